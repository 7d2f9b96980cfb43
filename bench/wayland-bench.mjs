// The pet on a layer-shell surface (headless sway) and the pet on GNOME through XWayland
// (a headless GNOME Shell with the pet's extension) beside the pet on X11 (Xvfb + openbox +
// xcompmgr), in the same run: CPU of each whole pet (the shell and its WebKit processes),
// in % of one core, printed, never judged. All run at the same time, living by themselves
// (the pointer resting); then the X11 and GNOME pets chase a moving pointer while the
// layer-shell pet, which cannot see the pointer, lives on by itself. GNOME Shell's own CPU
// (with its XWayland) is printed with the extension enabled and disabled: the cost of
// the pet's question per snapshot.
//   node bench/wayland-bench.mjs [seconds per phase, default 30]
import { readFileSync, readdirSync, mkdtempSync, rmSync } from "node:fs";
import { execFile, execFileSync } from "node:child_process";
import { promisify } from "node:util";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { startDesktop, startShell, findWindow, geometry, moveCursor, sleep, buildDir } from "../tests/e2e/lib/x11.mjs";
import { writeState } from "../tests/e2e/lib/pet.mjs";
import { startSway } from "../tests/e2e/lib/sway.mjs";
import { startGnome, PET_EXTENSION } from "../tests/e2e/lib/gnome.mjs";

const run = promisify(execFile);
const SECONDS = Number(process.argv[2] ?? 30);
const CLOCK_TICKS = Number(execFileSync("getconf", ["CLK_TCK"]).toString().trim());
const SEED = { name: "豆豆", mode: "idle", x: 700, y: 400, mood: 60, intimacy: 3, customPetImage: null, savedAt: Date.now() };

function cpuTicksOfTree(rootPid) {
  const all = readdirSync("/proc").filter((d) => /^\d+$/.test(d)).map((pid) => {
    try {
      const text = readFileSync(`/proc/${pid}/stat`, "utf8");
      const fields = text.slice(text.lastIndexOf(")") + 2).split(" ");
      // Its own time and that of its children it has reaped (a WebKit helper that ended).
      return { pid: Number(pid), ppid: Number(fields[1]), ticks: Number(fields[11]) + Number(fields[12]) + Number(fields[13]) + Number(fields[14]) };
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

async function measure(pids, seconds) {
  const before = pids.map((pid) => cpuTicksOfTree(pid));
  const t0 = Date.now();
  await sleep(seconds * 1000);
  const elapsed = (Date.now() - t0) / 1000;
  return pids.map((pid, i) => ((cpuTicksOfTree(pid) - before[i]) / CLOCK_TICKS / elapsed) * 100);
}

const sway = await startSway();
const x11 = await startDesktop({ compositor: true });
const gnome = await startGnome();
await gnome.setExtension(PET_EXTENSION, true);
const home = mkdtempSync(join(tmpdir(), "zub-wayland-bench-"));
const waylandEnv = {
  ...process.env, HOME: home, XDG_DATA_HOME: join(home, "data"), XDG_CACHE_HOME: join(home, "cache"), XDG_CONFIG_HOME: join(home, "config"),
  XDG_RUNTIME_DIR: home, APPDATA: join(home, "appdata"), NO_AT_BRIDGE: "1", LIBGL_ALWAYS_SOFTWARE: "1", ZUB_API_BASE: x11.env.ZUB_API_BASE, ...sway.clientEnv,
};
for (const name of ["DISPLAY", "GDK_BACKEND", "LOCALAPPDATA"]) delete waylandEnv[name];
const gnomeHome = mkdtempSync(join(tmpdir(), "zub-gnome-bench-"));
const gnomeEnv = {
  ...waylandEnv, HOME: gnomeHome, XDG_DATA_HOME: join(gnomeHome, "data"), XDG_CACHE_HOME: join(gnomeHome, "cache"), XDG_CONFIG_HOME: join(gnomeHome, "config"),
  XDG_RUNTIME_DIR: gnomeHome, APPDATA: join(gnomeHome, "appdata"), ...gnome.clientEnv,
};
writeState(x11, SEED);
writeState({ env: waylandEnv }, SEED);
writeState({ env: gnomeEnv }, SEED);
await moveCursor(x11, 200, 1000);
await gnome.warp(200, 1000);
const onX11 = startShell(x11);
const onWayland = startShell({ env: waylandEnv });
const onGnome = startShell({ env: gnomeEnv });
const pets = [onWayland, onGnome, onX11];
try {
  const id = await findWindow(x11, undefined, 30000);
  const gnomeId = await findWindow({ env: gnomeEnv }, undefined, 30000);
  await sleep(15000); // the pages loaded and settled
  const g = await geometry(x11, id);
  await moveCursor(x11, Math.round(g.x + g.width / 2), Math.round(g.y + g.height * 0.62));
  const h = await geometry({ env: gnomeEnv }, gnomeId);
  await gnome.warp(Math.round(h.x + h.width / 2), Math.round(h.y + h.height * 0.62));
  await sleep(5000); // the cursor stops counting as moving
  const rest = await measure([...pets.map((p) => p.child.pid), gnome.pid], SECONDS);
  await gnome.setExtension(PET_EXTENSION, false);
  await sleep(2000);
  const restWithout = await measure([onGnome.child.pid, gnome.pid], SECONDS);
  await gnome.setExtension(PET_EXTENSION, true);
  let chasing = true;
  const loop = (async () => {
    const t0 = Date.now();
    while (chasing) {
      const a = ((Date.now() - t0) / 14000) * 2 * Math.PI;
      const at = [Math.round(960 + 620 * Math.cos(a)), Math.round(540 + 330 * Math.sin(a))];
      await Promise.all([moveCursor(x11, ...at).catch(() => {}), gnome.warp(...at).catch(() => {})]);
      await sleep(50);
    }
  })();
  await sleep(3000);
  const chase = await measure([...pets.map((p) => p.child.pid), gnome.pid], SECONDS);
  chasing = false;
  await loop;
  const f = (n) => n.toFixed(1);
  // GNOME Shell's CPU per question, with the pets gone: a burst of questions against the
  // shell's CPU while idle.
  for (const pet of pets) pet.child.kill("SIGTERM");
  await Promise.all(pets.map((p) => p.exited));
  await sleep(2000);
  const [idle] = await measure([gnome.pid], 5);
  const QUESTIONS = 5000;
  const before = cpuTicksOfTree(gnome.pid);
  const t0 = Date.now();
  const { stdout: wallPerQuestion } = await run(join(buildDir, "zub-pointer-calls"), [String(QUESTIONS)], { env: { ...process.env, ...gnome.clientEnv } });
  const burstSeconds = (Date.now() - t0) / 1000;
  const shellCpuPerQuestionUs = (((cpuTicksOfTree(gnome.pid) - before) / CLOCK_TICKS - (idle / 100) * burstSeconds) / QUESTIONS) * 1e6;
  const ratio = (a, b) => `${f(a / b)}×`;
  console.log(`wayland bench: ${SECONDS} s per phase, three pets at once, load average ${readFileSync("/proc/loadavg", "utf8").split(" ").slice(0, 3).join(" ")}`);
  console.log(`at rest:          layer shell ${f(rest[0])} % (${ratio(rest[0], rest[2])})   GNOME ${f(rest[1])} % (${ratio(rest[1], rest[2])})   X11 ${f(rest[2])} %   GNOME Shell ${f(rest[3])} %`);
  console.log(`at rest, GNOME without the extension: GNOME ${f(restWithout[0])} %   GNOME Shell ${f(restWithout[1])} %`);
  console.log(`GNOME Shell per question: ${f(shellCpuPerQuestionUs)} µs of CPU (${wallPerQuestion.trim()} µs round trip); at 30 questions a second (pointer moving) ${f(shellCpuPerQuestionUs * 30 / 1e4)} % of a core, at 10 (resting) ${f(shellCpuPerQuestionUs * 10 / 1e4)} %`);
  console.log(`chasing:          layer shell ${f(chase[0])} % (lives by itself, ${ratio(chase[0], chase[2])})   GNOME ${f(chase[1])} % (${ratio(chase[1], chase[2])})   X11 ${f(chase[2])} %   GNOME Shell ${f(chase[3])} %`);
} finally {
  for (const pet of pets) pet.child.kill("SIGTERM");
  await Promise.all(pets.map((p) => p.exited));
  await x11.stop();
  await sway.stop();
  await gnome.stop();
  rmSync(home, { recursive: true, force: true });
  rmSync(gnomeHome, { recursive: true, force: true });
}
