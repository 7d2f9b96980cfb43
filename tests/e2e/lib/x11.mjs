// A real X server (Xvfb) with a window manager for the shell's end-to-end tests,
// plus small wrappers over the X tools that drive and inspect it.
import { spawn, execFile } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { createServer } from "node:http";
import { tmpdir } from "node:os";
import { join, resolve, dirname } from "node:path";
import { fileURLToPath } from "node:url";
import { promisify } from "node:util";
import { startXorgDummy, arrangeMonitors } from "./xorg.mjs";

const run = promisify(execFile);
export const repoRoot = resolve(dirname(fileURLToPath(import.meta.url)), "../../..");
export const buildDir = process.env.ZUB_BUILD_DIR || join(repoRoot, "build");
export const petBinary = join(buildDir, "zub-desktop-pet");
export const fixtureBinary = join(buildDir, "zub-desktop-pet-fixture");

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// The desktop behind the pet in screenshots under the compositor.
export const DESKTOP_COLOUR = "#5b7fa8";

export async function waitFor(check, { timeout = 10000, interval = 50, what = "condition" } = {}) {
  const until = Date.now() + timeout;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > until) throw new Error(`timed out waiting for ${what}`);
    await sleep(interval);
  }
}

// Xvfb picks a free display itself and writes its number to the given descriptor,
// so parallel runs never race for the same one.
function startXvfb(width, height) {
  const xvfb = spawn("Xvfb", ["-displayfd", "3", "-screen", "0", `${width}x${height}x24`, "-nolisten", "tcp", "+extension", "Composite"],
    { stdio: ["ignore", "ignore", "ignore", "pipe"] });
  const number = new Promise((resolve, reject) => {
    let text = "";
    xvfb.stdio[3].on("data", (d) => {
      text += d;
      if (text.includes("\n")) resolve(Number(text.trim()));
    });
    xvfb.on("exit", (code) => reject(new Error(`Xvfb exited with ${code}`)));
  });
  return { server: xvfb, number };
}

// A pet service that has no pets, on a free port: without it the pets under test would ask
// the default address, where the user's own service may be running.
async function startEmptyService() {
  const server = createServer((req, res) => {
    req.resume();
    res.writeHead(404, { "Content-Type": "application/json", "Access-Control-Allow-Origin": "*" });
    res.end(JSON.stringify({ ok: false, error: "no pets here" }));
  });
  await new Promise((resolve, reject) => {
    server.once("error", reject);
    server.listen(0, "127.0.0.1", resolve);
  });
  return {
    api: `http://127.0.0.1:${server.address().port}/api`,
    close() {
      server.closeAllConnections();
      return new Promise((resolve) => server.close(resolve));
    },
  };
}

// This process's environment with every user folder of the pet inside `home`, software GL
// and no accessibility bus: what each test desktop gives the pet.
export function petHomeEnv(home) {
  return {
    ...process.env,
    HOME: home,
    XDG_DATA_HOME: join(home, "data"),
    XDG_CACHE_HOME: join(home, "cache"),
    XDG_CONFIG_HOME: join(home, "config"),
    XDG_RUNTIME_DIR: home,
    APPDATA: join(home, "appdata"),
    NO_AT_BRIDGE: "1",
    LIBGL_ALWAYS_SOFTWARE: "1",
  };
}

// Starts Xvfb (+ openbox, + xcompmgr when asked) and returns a handle with the env to use.
// With `monitors` ([{ x, y, width, height }]) it starts Xorg's dummy driver instead, with one
// output per monitor.
export async function startDesktop({ width = 1920, height = 1080, compositor = false, monitors = null } = {}) {
  const { server, number: displayNumber } = monitors ? startXorgDummy(monitors) : startXvfb(width, height);
  const children = [server];
  const display = `:${await displayNumber}`;
  const home = mkdtempSync(join(tmpdir(), "zub-e2e-"));
  const service = await startEmptyService();
  const env = { ...petHomeEnv(home), DISPLAY: display, GDK_BACKEND: "x11", ZUB_API_BASE: service.api };
  delete env.WAYLAND_DISPLAY;
  delete env.LOCALAPPDATA;
  await waitFor(async () => {
    try { await run("xdpyinfo", [], { env }); return true; } catch { return false; }
  }, { timeout: 30000, what: "the X server" });
  if (monitors) await arrangeMonitors(env, monitors);
  // Openbox sometimes loses a race with a display that was just recycled: start it again then.
  let wmLog = "";
  for (let attempt = 1; ; attempt++) {
    const openbox = spawn("openbox", ["--sm-disable"], { env, stdio: ["ignore", "ignore", "pipe"] });
    openbox.stderr.on("data", (d) => { wmLog += d; });
    children.push(openbox);
    try {
      await waitFor(async () => {
        try {
          const { stdout } = await run("xprop", ["-root", "_NET_SUPPORTING_WM_CHECK"], { env });
          return stdout.includes("window id");
        } catch { return false; }
      }, { timeout: 10000, what: "openbox" });
      break;
    } catch (error) {
      openbox.kill("SIGKILL");
      if (attempt === 3) throw new Error(`${error.message}: ${wmLog}`);
    }
  }
  if (compositor) {
    // xcompmgr draws only a root pixmap named by _XROOTPMAP_ID, never a plain root colour.
    await run("hsetroot", ["-solid", DESKTOP_COLOUR], { env });
    children.push(spawn("xcompmgr", [], { env, stdio: "ignore" }));
  }

  return {
    display, env, home,
    async stop() {
      for (const child of children.reverse()) child.kill("SIGTERM");
      await service.close();
      await sleep(100);
      rmSync(home, { recursive: true, force: true });
    },
  };
}

// Runs the shell; `exited` settles with its exit status (or signal).
export function startShell(desktop, binary = petBinary, extraEnv = {}) {
  const child = spawn(binary, [], { env: { ...desktop.env, ...extraEnv }, stdio: ["ignore", "pipe", "pipe"] });
  let stderr = "";
  child.stderr.on("data", (d) => { stderr += d; });
  child.stdout.on("data", () => {});
  const exited = new Promise((resolve) => child.on("exit", (code, signal) => resolve({ code, signal })));
  return { child, exited, stderr: () => stderr, startedAt: Date.now() };
}

export async function x(desktop, tool, ...args) {
  const { stdout } = await run(tool, args, { env: desktop.env });
  return stdout;
}

export async function findWindow(desktop, name = "Zub Desktop Pet", timeout = 15000) {
  return waitFor(async () => {
    try {
      const ids = (await x(desktop, "xdotool", "search", "--onlyvisible", "--name", `^${name}$`)).trim().split("\n").filter(Boolean);
      return ids[0];
    } catch { return null; }
  }, { timeout, what: `window "${name}"` });
}

export async function windowExists(desktop, name = "Zub Desktop Pet") {
  try {
    return (await x(desktop, "xdotool", "search", "--onlyvisible", "--name", `^${name}$`)).trim() !== "";
  } catch { return false; }
}

// Outer geometry of the top-level frame, in root coordinates.
export async function geometry(desktop, id) {
  const text = await x(desktop, "xwininfo", "-id", id, "-frame");
  const field = (label) => Number(text.match(new RegExp(`${label}:\\s+(-?\\d+)`))[1]);
  return { x: field("Absolute upper-left X"), y: field("Absolute upper-left Y"), width: field("Width"), height: field("Height") };
}

export async function moveCursor(desktop, px, py) {
  await x(desktop, "xdotool", "mousemove", String(px), String(py));
}
