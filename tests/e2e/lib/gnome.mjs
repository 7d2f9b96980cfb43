// GNOME's compositor for the end-to-end tests: a headless GNOME Shell (mutter inside) with
// XWayland, on session and system buses of its own, its extensions from a folder of the
// test's own (the pet's, and a test one that moves the pointer and takes pictures: a
// headless shell has no mouse and lets no program take its screenshot).
import { spawn, execFile } from "node:child_process";
import { cpSync, mkdirSync, mkdtempSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { promisify } from "node:util";
import { repoRoot, waitFor, sleep } from "./x11.mjs";
import { readPpm } from "./ppm.mjs";

const run = promisify(execFile);

export const OUTPUT = Object.freeze({ width: 1920, height: 1080 });
export const PET_EXTENSION = "pointer43@zubpet.app";
const TEST_EXTENSION = "test-desktop@tests.zubpet.app";

// A bus that starts no services: what the shell asks for and is missing it does without.
// `anyUser` lets other users than the bus's own connect.
function busConfig(type, socket, anyUser) {
  return `<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>${type}</type>
  <listen>unix:path=${socket}</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>${anyUser ? '\n    <allow user="*"/>' : ""}
  </policy>
</busconfig>
`;
}

export function startBus(root, type, { anyUser = false } = {}) {
  const socket = join(root, `${type}-bus`);
  const config = join(root, `${type}-bus.conf`);
  writeFileSync(config, busConfig(type, socket, anyUser));
  const child = spawn("dbus-daemon", ["--nofork", `--config-file=${config}`], { stdio: "ignore" });
  return { child, address: `unix:path=${socket}`, socket };
}

// Starts the shell; returns the environment for an XWayland client of it and its controls.
export async function startGnome() {
  const root = mkdtempSync(join(tmpdir(), "zub-gnome-"));
  const runtime = join(root, "runtime");
  mkdirSync(runtime, { mode: 0o700 });
  const extensions = join(root, "data", "gnome-shell", "extensions");
  mkdirSync(extensions, { recursive: true });
  cpSync(join(repoRoot, "desktop", "shell", "gnome-extension", PET_EXTENSION), join(extensions, PET_EXTENSION), { recursive: true });
  cpSync(join(repoRoot, "tests", "e2e", "gnome-fixture", TEST_EXTENSION), join(extensions, TEST_EXTENSION), { recursive: true });

  const system = startBus(root, "system");
  const session = startBus(root, "session");
  const children = [system.child, session.child];
  await waitFor(() => readdirSync(root).includes("system-bus") && readdirSync(root).includes("session-bus"), { what: "the buses" });

  const env = {
    PATH: process.env.PATH,
    HOME: root,
    XDG_RUNTIME_DIR: runtime,
    XDG_DATA_HOME: join(root, "data"),
    XDG_CONFIG_HOME: join(root, "config"),
    XDG_CACHE_HOME: join(root, "cache"),
    DBUS_SESSION_BUS_ADDRESS: session.address,
    DBUS_SYSTEM_BUS_ADDRESS: system.address,
    // Settings live in memory: enabling an extension touches no one's dconf.
    GSETTINGS_BACKEND: "memory",
    LIBGL_ALWAYS_SOFTWARE: "1",
    NO_AT_BRIDGE: "1",
  };
  let log = "";
  const shell = spawn("gnome-shell", ["--headless", "--wayland", "--virtual-monitor", `${OUTPUT.width}x${OUTPUT.height}`, "--wayland-display=wayland-zub"],
    { env, stdio: ["ignore", "pipe", "pipe"] });
  shell.stdout.on("data", (d) => { log += d; });
  shell.stderr.on("data", (d) => { log += d; });
  const exited = new Promise((resolve) => shell.on("exit", resolve));
  children.push(shell);

  const call = async (path, method, ...args) => {
    const { stdout } = await run("gdbus", ["call", "--session", "--dest", "org.gnome.Shell", "--object-path", path, "--method", method, "--", ...args.map(String)], { env });
    return stdout.trim();
  };
  try {
    await waitFor(async () => {
      if (shell.exitCode !== null) throw new Error(`gnome-shell exited: ${log}`);
      try {
        await call("/org/gnome/Shell", "org.freedesktop.DBus.Properties.Get", "org.gnome.Shell", "ShellVersion");
        return true;
      } catch { return false; }
    }, { timeout: 60000, interval: 250, what: "GNOME Shell on the bus" });
    const display = await waitFor(() => log.match(/Using public X11 display (:\d+)/)?.[1], { timeout: 30000, what: "XWayland" });
    const auth = await waitFor(() => readdirSync(runtime).find((name) => name.startsWith(".mutter-Xwaylandauth.")), { what: "XWayland's cookie" });
    await call("/org/gnome/Shell", "org.gnome.Shell.Extensions.EnableExtension", TEST_EXTENSION);
    await waitFor(async () => {
      try { await call("/app/zubpet/tests/Desktop", "app.zubpet.tests.Desktop.Warp", 0, 0); return true; } catch { return false; }
    }, { timeout: 15000, what: "the test extension" });
    // The shell starts in the overview, which shows windows as small pictures: the desktop.
    await waitFor(async () => {
      await call("/org/gnome/Shell", "org.freedesktop.DBus.Properties.Set", "org.gnome.Shell", "OverviewActive", "<false>");
      await sleep(300);
      return (await call("/org/gnome/Shell", "org.freedesktop.DBus.Properties.Get", "org.gnome.Shell", "OverviewActive")).includes("false");
    }, { timeout: 15000, interval: 200, what: "the overview closed" });

    return {
      log: () => log,
      pid: shell.pid,
      // A client on this desktop through XWayland, as on a GNOME Wayland session.
      clientEnv: {
        DISPLAY: display,
        XAUTHORITY: join(runtime, auth),
        WAYLAND_DISPLAY: join(runtime, "wayland-zub"),
        XDG_SESSION_TYPE: "wayland",
        XDG_CURRENT_DESKTOP: "GNOME",
        DBUS_SESSION_BUS_ADDRESS: session.address,
      },
      busEnv: { ...env },
      call,
      warp: (x, y) => call("/app/zubpet/tests/Desktop", "app.zubpet.tests.Desktop.Warp", Math.round(x), Math.round(y)),
      setExtension: (uuid, on) => call("/org/gnome/Shell", `org.gnome.Shell.Extensions.${on ? "EnableExtension" : "DisableExtension"}`, uuid),
      // What the pet's extension answers, as [x, y]; throws when it is not enabled.
      async petExtensionAnswer() {
        const text = await call("/app/zubpet/desktop/Pointer", "app.zubpet.desktop.Pointer.GetPosition");
        return text.match(/-?\d+/g).map(Number);
      },
      // A picture of the whole stage as RGB pixels.
      async grab(name = "screen") {
        const png = join(root, `${name}.png`);
        await call("/app/zubpet/tests/Desktop", "app.zubpet.tests.Desktop.Screenshot", png);
        const ppm = join(root, `${name}.ppm`);
        await run("convert", [png, "-depth", "8", `ppm:${ppm}`]);
        return { file: png, ...readPpm(ppm) };
      },
      async stop() {
        shell.kill("SIGTERM");
        await Promise.race([exited, sleep(10000)]);
        for (const child of children) child.kill("SIGTERM");
        await sleep(100);
        rmSync(root, { recursive: true, force: true });
      },
    };
  } catch (error) {
    for (const child of children) child.kill("SIGKILL");
    rmSync(root, { recursive: true, force: true });
    throw error;
  }
}

