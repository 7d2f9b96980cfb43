// The pet on a layer-shell surface (headless sway) beside the pet on X11 (Xvfb + openbox +
// xcompmgr), in the same run: CPU of each whole pet (the shell and its WebKit processes),
// in % of one core, printed, never judged. Both run at the same time, living by themselves
// (the pointer resting); then the X11 pet chases a moving cursor while the Wayland pet,
// which cannot see the pointer, lives on by itself.
//   node bench/wayland-bench.mjs [seconds per phase, default 30]
import { readFileSync, readdirSync, mkdtempSync, rmSync } from "node:fs";
import { execFileSync } from "node:child_process";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { startDesktop, startShell, findWindow, geometry, moveCursor, sleep } from "../tests/e2e/lib/x11.mjs";
import { writeState } from "../tests/e2e/lib/pet.mjs";
import { startSway } from "../tests/e2e/lib/sway.mjs";

const SECONDS = Number(process.argv[2] ?? 30);
const CLOCK_TICKS = Number(execFileSync("getconf", ["CLK_TCK"]).toString().trim());
const SEED = { name: "豆豆", mode: "idle", x: 700, y: 400, mood: 60, intimacy: 3, customPetImage: null, savedAt: Date.now() };

function cpuTicksOfTree(rootPid) {
  const all = readdirSync("/proc").filter((d) => /^\d+$/.test(d)).map((pid) => {
    try {
      const text = readFileSync(`/proc/${pid}/stat`, "utf8");
      const fields = text.slice(text.lastIndexOf(")") + 2).split(" ");
      return { pid: Number(pid), ppid: Number(fields[1]), ticks: Number(fields[11]) + Number(fields[12]) };
    } catch { return null; }
  }).filter(Boolean);
  let total = 0;
  const queue = [rootPid];
  while (queue.length) {
    const pid = queue.shift();
    const stat = all.find((s) => s.pid === pid);
    if (!stat) continue;
    total += stat.ticks;
    for (const child of all) if (child.ppid === pid) queue.push(child.pid);
  }
  return total;
}

async function measure(pets, seconds) {
  const before = pets.map((p) => cpuTicksOfTree(p.child.pid));
  const t0 = Date.now();
  await sleep(seconds * 1000);
  const elapsed = (Date.now() - t0) / 1000;
  return pets.map((p, i) => ((cpuTicksOfTree(p.child.pid) - before[i]) / CLOCK_TICKS / elapsed) * 100);
}

const sway = await startSway();
const x11 = await startDesktop({ compositor: true });
const home = mkdtempSync(join(tmpdir(), "zub-wayland-bench-"));
const waylandEnv = {
  ...process.env, HOME: home, XDG_DATA_HOME: join(home, "data"), XDG_CACHE_HOME: join(home, "cache"), XDG_CONFIG_HOME: join(home, "config"),
  XDG_RUNTIME_DIR: home, APPDATA: join(home, "appdata"), NO_AT_BRIDGE: "1", LIBGL_ALWAYS_SOFTWARE: "1", ZUB_API_BASE: x11.env.ZUB_API_BASE, ...sway.clientEnv,
};
for (const name of ["DISPLAY", "GDK_BACKEND", "LOCALAPPDATA"]) delete waylandEnv[name];
writeState(x11, SEED);
writeState({ env: waylandEnv }, SEED);
await moveCursor(x11, 200, 1000);
const onX11 = startShell(x11);
const onWayland = startShell({ env: waylandEnv });
try {
  const id = await findWindow(x11, undefined, 30000);
  await sleep(15000); // both pages loaded and settled
  const g = await geometry(x11, id);
  await moveCursor(x11, Math.round(g.x + g.width / 2), Math.round(g.y + g.height * 0.62));
  await sleep(5000); // the cursor stops counting as moving
  const rest = await measure([onWayland, onX11], SECONDS);
  let chasing = true;
  const loop = (async () => {
    const t0 = Date.now();
    while (chasing) {
      const a = ((Date.now() - t0) / 14000) * 2 * Math.PI;
      await moveCursor(x11, Math.round(960 + 620 * Math.cos(a)), Math.round(540 + 330 * Math.sin(a))).catch(() => {});
      await sleep(50);
    }
  })();
  await sleep(3000);
  const chase = await measure([onWayland, onX11], SECONDS);
  chasing = false;
  await loop;
  const f = (n) => n.toFixed(1);
  console.log(`wayland bench: ${SECONDS} s per phase, both pets at once, load average ${readFileSync("/proc/loadavg", "utf8").split(" ").slice(0, 3).join(" ")}`);
  console.log(`at rest:            layer shell ${f(rest[0])} %   X11 ${f(rest[1])} %   ratio ${f(rest[0] / rest[1])}`);
  console.log(`X11 pet chasing:    layer shell ${f(chase[0])} % (lives by itself)   X11 ${f(chase[1])} %   ratio ${f(chase[0] / chase[1])}`);
} finally {
  for (const pet of [onX11, onWayland]) pet.child.kill("SIGTERM");
  await Promise.all([onX11.exited, onWayland.exited]);
  await x11.stop();
  await sway.stop();
  rmSync(home, { recursive: true, force: true });
}
