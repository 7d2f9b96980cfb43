// A real Wayland compositor for the end-to-end tests: a headless sway (no XWayland) on a
// socket of its own, and grim to take pictures of its output. sway refuses to run as root:
// as root it runs as the unprivileged user `nobody`, in a runtime folder made for it.
// A headless sway has no pointer: with `pointer: true` sway shows its output in a window
// of an Xvfb of its own instead (wlroots' X11 backend), whose pointer xdotool moves.
import { spawn, execFile } from "node:child_process";
import { chmodSync, chownSync, mkdirSync, mkdtempSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { promisify } from "node:util";
import { waitFor, sleep } from "./x11.mjs";
import { readPpm } from "./ppm.mjs";

const run = promisify(execFile);
const NOBODY = { uid: 65534, gid: 65534 };

export const OUTPUT = Object.freeze({ width: 1920, height: 1080 });
export const DESKTOP_COLOUR = "#5b7fa8";

// An Xvfb for sway's output window, open to the user sway runs as.
async function startXvfbFor(width, height) {
  const xvfb = spawn("Xvfb", ["-displayfd", "3", "-screen", "0", `${width}x${height}x24`, "-nolisten", "tcp", "-ac"], { stdio: ["ignore", "ignore", "ignore", "pipe"] });
  const number = await new Promise((resolve, reject) => {
    let text = "";
    xvfb.stdio[3].on("data", (d) => {
      text += d;
      if (text.includes("\n")) resolve(Number(text.trim()));
    });
    xvfb.on("exit", (code) => reject(new Error(`Xvfb exited with ${code}`)));
  });
  return { xvfb, display: `:${number}` };
}

// Starts sway and returns the environment for its clients (no DISPLAY: no X server at all).
export async function startSway({ pointer = false } = {}) {
  const root = mkdtempSync(join(tmpdir(), "zub-sway-"));
  chmodSync(root, 0o755);
  const runtime = join(root, "runtime");
  mkdirSync(runtime, { mode: 0o700 });
  const config = join(root, "config");
  const x = pointer ? await startXvfbFor(OUTPUT.width, OUTPUT.height) : null;
  writeFileSync(config, [
    "xwayland disable",
    `output ${x ? "X11-1" : "HEADLESS-1"} resolution ${OUTPUT.width}x${OUTPUT.height} position 0 0 bg ${DESKTOP_COLOUR} solid_color`,
    "default_border none",
    "",
  ].join("\n"));
  const asRoot = process.getuid() === 0;
  if (asRoot) chownSync(runtime, NOBODY.uid, NOBODY.gid);
  const env = {
    PATH: process.env.PATH,
    HOME: runtime,
    XDG_RUNTIME_DIR: runtime,
    WLR_BACKENDS: "headless",
    WLR_LIBINPUT_NO_DEVICES: "1",
    WLR_RENDERER: "pixman",
    WLR_HEADLESS_OUTPUTS: "1",
    ...(x ? { WLR_BACKENDS: "x11", WLR_X11_OUTPUTS: "1", DISPLAY: x.display } : {}),
  };
  const command = asRoot ? ["setpriv", ["--reuid=nobody", "--regid=nogroup", "--clear-groups", "sway", "-c", config]] : ["sway", ["-c", config]];
  let log = "";
  const sway = spawn(command[0], command[1], { env, stdio: ["ignore", "pipe", "pipe"] });
  sway.stdout.on("data", (d) => { log += d; });
  sway.stderr.on("data", (d) => { log += d; });
  const exited = new Promise((resolve) => sway.on("exit", resolve));
  // sway names its socket itself (wayland-1 in a fresh runtime folder).
  const socketIn = () => readdirSync(runtime).find((name) => /^wayland-\d+$/.test(name));
  const stopX = () => x?.xvfb.kill("SIGTERM");
  try {
    await waitFor(() => socketIn() || sway.exitCode !== null, { timeout: 30000, what: "sway's socket" });
  } catch (error) {
    stopX();
    throw error;
  }
  if (!socketIn()) {
    stopX();
    throw new Error(`sway did not start: ${log}`);
  }
  const socket = join(runtime, socketIn());
  // Clients of this test reach the compositor by the socket's full path.
  const clientEnv = { WAYLAND_DISPLAY: socket };
  await waitFor(async () => {
    try {
      await run("grim", [join(root, "probe.png")], { env: { ...process.env, ...clientEnv, XDG_RUNTIME_DIR: root } });
      return true;
    } catch { return false; }
  }, { timeout: 30000, what: "sway's output" });
  return {
    socket,
    clientEnv,
    log: () => log,
    // The pointer over the output (only with `pointer: true`), in output pixels.
    pointer: x && {
      move: (px, py) => run("xdotool", ["mousemove", String(Math.round(px)), String(Math.round(py))], { env: { ...process.env, DISPLAY: x.display } }),
      click: () => run("xdotool", ["click", "1"], { env: { ...process.env, DISPLAY: x.display } }),
    },
    // A picture of the whole output as RGB pixels.
    async grab(name = "screen") {
      const file = join(root, `${name}.png`);
      await run("grim", ["-t", "png", file], { env: { ...process.env, ...clientEnv, XDG_RUNTIME_DIR: root } });
      const ppm = join(root, `${name}.ppm`);
      await run("convert", [file, "-depth", "8", `ppm:${ppm}`]);
      return { file, ...readPpm(ppm) };
    },
    async stop() {
      sway.kill("SIGTERM");
      await Promise.race([exited, sleep(5000)]);
      stopX();
      rmSync(root, { recursive: true, force: true });
    },
  };
}

