// A real X server with several monitors: Xorg with the dummy video driver, its outputs
// arranged with xrandr. (Xvfb offers one screen only, which GTK sees as one monitor.)
import { spawn, execFile } from "node:child_process";
import { mkdtempSync, writeFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { promisify } from "node:util";

const run = promisify(execFile);

const CONFIG = (width, height) => `
Section "Device"
  Identifier "dummy"
  Driver "dummy"
  VideoRam 512000
EndSection
Section "Monitor"
  Identifier "monitor"
  HorizSync 5.0-1000.0
  VertRefresh 5.0-200.0
EndSection
Section "Screen"
  Identifier "screen"
  Device "dummy"
  Monitor "monitor"
  DefaultDepth 24
  SubSection "Display"
    Depth 24
    Virtual ${width} ${height}
  EndSubSection
EndSection
Section "ServerFlags"
  Option "AutoAddDevices" "false"
  Option "AutoAddGPU" "false"
  Option "DontVTSwitch" "true"
EndSection
`;

// The screen that holds all monitors.
function extent(monitors) {
  return {
    width: Math.max(...monitors.map((m) => m.x + m.width)),
    height: Math.max(...monitors.map((m) => m.y + m.height)),
  };
}

// Starts Xorg on a free display (it writes the number to descriptor 3), like startXvfb.
export function startXorgDummy(monitors) {
  const folder = mkdtempSync(join(tmpdir(), "zub-xorg-"));
  const size = extent(monitors);
  writeFileSync(join(folder, "xorg.conf"), CONFIG(size.width, size.height));
  const xorg = spawn("Xorg", ["-displayfd", "3", "-config", join(folder, "xorg.conf"), "-logfile", join(folder, "xorg.log"),
    "-nolisten", "tcp", "-noreset", "+extension", "Composite"], { stdio: ["ignore", "ignore", "ignore", "pipe"] });
  xorg.on("exit", () => rmSync(folder, { recursive: true, force: true }));
  const number = new Promise((resolve, reject) => {
    let text = "";
    xorg.stdio[3].on("data", (d) => {
      text += d;
      if (text.includes("\n")) resolve(Number(text.trim()));
    });
    xorg.on("exit", (code) => reject(new Error(`Xorg exited with ${code}`)));
  });
  return { server: xorg, number };
}

// Gives output DUMMYi the i-th monitor's size and place; the first is the primary one.
export async function arrangeMonitors(env, monitors) {
  const xrandr = (...args) => run("xrandr", args, { env });
  const args = [];
  for (const [i, m] of monitors.entries()) {
    const name = `pet${m.width}x${m.height}`;
    // A mode of that size at 60 Hz (CVT timings are not needed by the dummy outputs).
    const h = [m.width, m.width + 48, m.width + 80, m.width + 160].map(String);
    const v = [m.height, m.height + 3, m.height + 8, m.height + 30].map(String);
    const clock = (((m.width + 160) * (m.height + 30) * 60) / 1e6).toFixed(2);
    await xrandr("--newmode", name, clock, ...h, ...v, "+hsync", "+vsync").catch(() => {}); // made already
    await xrandr("--addmode", `DUMMY${i}`, name);
    args.push("--output", `DUMMY${i}`, "--mode", name, "--pos", `${m.x}x${m.y}`, ...(i === 0 ? ["--primary"] : []));
  }
  await xrandr(...args);
  // A full query has the driver look at its outputs again: until then the server keeps
  // reporting the new ones as disconnected to clients that ask for its current state (GTK).
  await xrandr("--query");
}

// Takes monitors away (the last ones first) or puts them back, as unplugging would.
export async function setMonitorsOn(env, monitors, count) {
  const args = [];
  for (const [i, m] of monitors.entries()) {
    if (i < count) args.push("--output", `DUMMY${i}`, "--mode", `pet${m.width}x${m.height}`, "--pos", `${m.x}x${m.y}`);
    else args.push("--output", `DUMMY${i}`, "--off");
  }
  await run("xrandr", args, { env });
  await run("xrandr", ["--query"], { env });
}
