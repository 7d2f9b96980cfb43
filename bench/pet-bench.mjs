// The living pet's running costs under Xvfb (+ openbox + xcompmgr), printed, never judged:
// over an interval each with the cursor resting (the pet idles and animates, and roams by
// itself) and with the cursor kept moving (the pet chases it):
//   - CPU of the whole pet (the shell and all its WebKit processes), in % of one core;
//   - their memory (PSS);
//   - the tick period measured inside the page (mean, p99).
// Beside them, in the same run, two floors: the same shell around a still page, and a
// native cairo window animating at 60 fps (bench/floors/), with the ratios to them; and
// the time from process start to the first pet pixel on screen.
// It runs the benchmark shell (zub-desktop-pet-probe: the real page plus bench/probe/).
// Beside the page's own figures, the frames that reached the screen: the X server's damage
// reports on the pet window (bench/floors/frame_counter.c), whoever drew them.
//   node bench/pet-bench.mjs [seconds per case, default 30] [--paused] [--no-compositor] [--pack]
//     --paused        also measure each case with every page animation held still
//     --css=<rules>   add these style rules on top of the page's (to find where the time goes)
//     --pack          the pet wears a pack of clips made by the real pet service (build/service)
//     --no-sheets     with --pack: the pack as one made before frame sheets, played from its videos
//     --start-only    only the start: where the time goes in a few starts, and the start times
import { readFileSync, readdirSync, existsSync } from "node:fs";
import { execFile, execFileSync, spawn } from "node:child_process";
import { join } from "node:path";
import { startDesktop, startShell, findWindow, geometry, moveCursor, sleep, waitFor, buildDir, fixtureBinary, petBinary } from "../tests/e2e/lib/x11.mjs";
import { startDriver } from "../tests/e2e/lib/driver.mjs";
import { startService, removeData, makePhoto, readBytes, uploadPhoto, submitPack, pollJob } from "../tests/service/lib/service.mjs";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";

const args = process.argv.slice(2);
const SECONDS = Number(args.find((a) => /^\d+(\.\d+)?$/.test(a)) ?? 30);
const WITH_PAUSED = args.includes("--paused");
const COMPOSITOR = !args.includes("--no-compositor");
const EXTRA_CSS = (args.find((a) => a.startsWith("--css=")) ?? "").slice("--css=".length);
const WITH_PACK = args.includes("--pack");
const WITHOUT_SHEETS = args.includes("--no-sheets");
const START_ONLY = args.includes("--start-only");
const probeBinary = process.env.ZUB_PROBE_BINARY || join(buildDir, "zub-desktop-pet-probe");
const CLOCK_TICKS = Number(execFileSync("getconf", ["CLK_TCK"]).toString().trim());
const WARM_UP_MS = 3000;
const CURSOR_ACTIVE_MS = 4200;

const TARGETS = { idleCpu: 3, chaseCpu: 15, memoryMiB: 120, meanTickMs: 34, idleToNative: 2, memoryToStill: 1.3, tickP99Ms: 50, startMs: 1500 };
const cairoBinary = join(buildDir, "zub-cairo-floor");
const frameCounter = join(buildDir, "zub-frame-counter");
const firstPixels = join(buildDir, "zub-first-pixels");

/* ---- processes ---- */

function readStat(pid) {
  try {
    const text = readFileSync(`/proc/${pid}/stat`, "utf8");
    const close = text.lastIndexOf(")");
    const name = text.slice(text.indexOf("(") + 1, close);
    const fields = text.slice(close + 2).split(" ");
    return { pid, name, ppid: Number(fields[1]), cpuTicks: Number(fields[11]) + Number(fields[12]) };
  } catch {
    return null;
  }
}

// The shell and every process below it (WebKit's web and network processes and helpers).
function processTree(rootPid) {
  const all = readdirSync("/proc").filter((d) => /^\d+$/.test(d)).map(Number).map(readStat).filter(Boolean);
  const tree = [];
  const queue = [rootPid];
  while (queue.length) {
    const pid = queue.shift();
    const stat = all.find((s) => s.pid === pid);
    if (!stat) continue;
    tree.push(stat);
    for (const child of all) if (child.ppid === pid) queue.push(child.pid);
  }
  return tree;
}

// CPU per process between two readings of a process tree, in % of one core.
function cpuSince(before, after, seconds) {
  return after.map((s) => {
    const start = before.find((b) => b.pid === s.pid);
    return { name: s.name, percent: ((s.cpuTicks - (start ? start.cpuTicks : 0)) / CLOCK_TICKS / seconds) * 100 };
  });
}

function pssKiB(pid) {
  try {
    const match = readFileSync(`/proc/${pid}/smaps_rollup`, "utf8").match(/^Pss:\s+(\d+) kB/m);
    return match ? Number(match[1]) : 0;
  } catch {
    return 0;
  }
}

// Memory the process alone holds (private clean and dirty pages): unlike PSS, it does not
// change with what other processes on the machine share with it.
function privateKiB(pid) {
  try {
    const text = readFileSync(`/proc/${pid}/smaps_rollup`, "utf8");
    return ["Private_Clean", "Private_Dirty"].reduce((sum, field) => sum + Number(text.match(new RegExp(`^${field}:\\s+(\\d+) kB`, "m"))?.[1] || 0), 0);
  } catch {
    return 0;
  }
}

// The GStreamer libraries a process has mapped, core and plugins.
function gstreamerLibraries(pid) {
  try {
    const paths = new Set(readFileSync(`/proc/${pid}/maps`, "utf8").split("\n").map((line) => line.split(/\s+/)[5] || ""));
    // WebKit links GStreamer's core; a decoded video loads its plugins (demuxer, decoder).
    const plugins = [...paths].filter((path) => /\/gstreamer-1\.0\/[^/]+\.so/.test(path)).length;
    const core = [...paths].filter((path) => /\/libgst[^/]*\.so/.test(path) && !path.includes("/gstreamer-1.0/")).length;
    return `${core} core, ${plugins} plugins`;
  } catch {
    return "-";
  }
}

// PSS and private memory of each process.
function memoryOf(processes) {
  return processes.map((s) => ({ name: s.name, kib: pssKiB(s.pid), privateKib: privateKiB(s.pid) }));
}

function findPids(name) {
  return readdirSync("/proc").filter((d) => /^\d+$/.test(d)).map(Number).map(readStat).filter((s) => s && s.name === name);
}

/* ---- the cursor ---- */

// Moves the cursor around a wide ellipse about 20 times a second, faster than the pet's
// chase speed, so the pet keeps chasing (and now and then running) for the whole interval.
function startCursorLoop(desktop) {
  let stopped = false;
  const done = (async () => {
    const t0 = Date.now();
    while (!stopped) {
      const a = ((Date.now() - t0) / 14000) * 2 * Math.PI;
      const px = Math.round(960 + 620 * Math.cos(a));
      const py = Math.round(540 + 330 * Math.sin(a));
      await moveCursor(desktop, px, py).catch(() => {});
      await sleep(50);
    }
  })();
  return async () => {
    stopped = true;
    await done;
  };
}

/* ---- one measured interval ---- */

async function measure(desktop, driver, shell, id, { chase, paused, holdIdle = false }) {
  // Generous waits: a page that decodes clips on a loaded machine answers late.
  await driver.run(`zubProbe.pauseAnimations(${paused})`, 60000);
  // Held in idle: the engine leaves a pet with its menu flagged open alone (the menu stays
  // hidden), so the random free actions cannot make the phase noisy; its beats go on.
  await driver.run(`(() => { petState.menuOpen = ${holdIdle}; if (${holdIdle}) applyMode("idle"); return true; })()`, 60000);
  const stopCursor = chase ? startCursorLoop(desktop) : null;
  if (!chase) {
    // Rest the cursor on the pet, so that it has nothing to chase once the cursor stops counting.
    const g = await geometry(desktop, id);
    await moveCursor(desktop, g.x + g.width / 2, Math.round(g.y + g.height * 0.62));
  }
  await sleep(chase ? WARM_UP_MS : CURSOR_ACTIVE_MS + WARM_UP_MS);

  const before = processTree(shell.child.pid);
  const xBefore = [...findPids("Xvfb"), ...findPids("xcompmgr")].filter((s) => desktop.pids.includes(s.pid));
  const t0 = process.hrtime.bigint();
  const screenFrames = countScreenFrames(desktop, id, SECONDS);
  // The probe's job runs for the whole interval, so its own polling is quiet meanwhile.
  const ticks = await driver.run(`zubProbe.measureTicks(${SECONDS * 1000})`, SECONDS * 1000 + 30000);
  const seconds = Number(process.hrtime.bigint() - t0) / 1e9;
  const after = processTree(shell.child.pid);
  const memory = memoryOf(after);
  if (stopCursor) await stopCursor();

  const cpu = cpuSince(before, after, seconds);
  const xCpu = xBefore.map((b) => {
    const now = readStat(b.pid);
    return { name: b.name, percent: now ? ((now.cpuTicks - b.cpuTicks) / CLOCK_TICKS / seconds) * 100 : 0 };
  });
  const frames = await driver.run("zubProbe.measureFrames(3000)", 30000);
  return { seconds, ticks, cpu, xCpu, memory, frames, screen: await screenFrames };
}

// Frames the window showed while `seconds` pass (null when the counter is not built).
function countScreenFrames(desktop, id, seconds) {
  if (!existsSync(frameCounter)) return Promise.resolve(null);
  return new Promise((resolve) => {
    execFile(frameCounter, [id, String(seconds)], { env: desktop.env }, (error, stdout) => {
      resolve(error ? null : JSON.parse(stdout));
    });
  });
}

// The same shell around the end-to-end tests' nearly empty page: the floor under the pet's figures.
async function measureFloor(desktop, driver, seconds) {
  const loaded = driver.nextLoad();
  const shell = startShell(desktop, fixtureBinary, driver.env);
  try {
    await loaded;
    await findWindow(desktop);
    await sleep(WARM_UP_MS);
    const before = processTree(shell.child.pid);
    const t0 = process.hrtime.bigint();
    await sleep(seconds * 1000);
    const elapsed = Number(process.hrtime.bigint() - t0) / 1e9;
    const after = processTree(shell.child.pid);
    const cpu = cpuSince(before, after, elapsed);
    return { seconds: elapsed, cpu, memory: memoryOf(after) };
  } finally {
    shell.child.kill("SIGTERM");
    await shell.exited;
  }
}

// Any program's process tree, idle for the interval: the native cairo floor.
async function measureProgram(desktop, binary, seconds) {
  const child = spawn(binary, [], { env: desktop.env, stdio: "ignore" });
  const exited = new Promise((resolve) => child.on("exit", resolve));
  try {
    await sleep(WARM_UP_MS);
    const before = processTree(child.pid);
    const t0 = process.hrtime.bigint();
    await sleep(seconds * 1000);
    const elapsed = Number(process.hrtime.bigint() - t0) / 1e9;
    const after = processTree(child.pid);
    const cpu = cpuSince(before, after, elapsed);
    return { seconds: elapsed, cpu, memory: memoryOf(after) };
  } finally {
    child.kill("SIGTERM");
    await exited;
  }
}

// When the pet's yellow first shows on the screen, read in place by a small X client
// (bench/floors/first_pixels.c): a grab by a separate program takes ~0.35 s here, which
// made the moment late by up to that much and slowed the start it watched.
function watchFirstPixels(desktop) {
  const child = spawn(firstPixels, ["2000", "30"], { env: desktop.env, stdio: ["ignore", "pipe", "pipe"] });
  let out = "";
  let err = "";
  child.stdout.on("data", (d) => { out += d; });
  child.stderr.on("data", (d) => { err += d; });
  return new Promise((resolve, reject) => child.on("exit", (code) => (code === 0 ? resolve(Number(out.trim())) : reject(new Error(`first pixels: ${err.trim() || code}`)))));
}

// Process start to the first pet pixels on screen.
async function measureStart(desktop, runs) {
  const times = [];
  for (let i = 0; i < runs; i += 1) {
    const seen = watchFirstPixels(desktop);
    await sleep(100);
    const shell = startShell(desktop, petBinary);
    try {
      times.push((await seen) - shell.startedAt);
    } finally {
      shell.child.kill("SIGTERM");
      await shell.exited;
    }
  }
  const sorted = [...times].sort((a, b) => a - b);
  sorted.inOrder = times;
  return sorted;
}

// Where one start's time goes, in the benchmark shell: the window, the page's navigation,
// the page's own marks (its start sequence) and the first pet pixels on screen.
async function measureStartPhases(desktop, driver) {
  const loaded = driver.nextLoad();
  const seen = watchFirstPixels(desktop);
  await sleep(100);
  const shell = startShell(desktop, probeBinary, driver.env);
  try {
    let windowAt = null;
    findWindow(desktop, undefined, 30000).then(() => { windowAt = Date.now(); }, () => {});
    const seenAt = await seen;
    await loaded;
    const page = await driver.run(`({ origin: performance.timeOrigin, marks: performance.getEntriesByType("mark").map((m) => [m.name, m.startTime]),
      load: performance.getEntriesByType("navigation").map((e) => e.loadEventEnd)[0] })`);
    const since = (at) => `${Math.round(at - shell.startedAt)} ms`;
    const phases = [["window mapped", windowAt], ["page navigation starts", page.origin],
      ...page.marks.map(([name, at]) => [name, page.origin + at]), ["page load event", page.origin + page.load], ["first pet pixels seen", seenAt]];
    return phases.filter(([, at]) => at).sort((a, b) => a[1] - b[1]).map(([name, at]) => `${name} ${since(at)}`).join(", ");
  } finally {
    shell.child.kill("SIGTERM");
    await shell.exited;
  }
}

/* ---- report ---- */

const sum = (list, key) => list.reduce((total, item) => total + item[key], 0);
const fixed = (value, digits = 1) => (value === null || value === undefined ? "-" : value.toFixed(digits));

function byName(list, key) {
  const out = new Map();
  for (const item of list) out.set(item.name, (out.get(item.name) ?? 0) + item[key]);
  return [...out].map(([name, value]) => `${name} ${fixed(value, /kib/i.test(key) ? 0 : 2)}`).join(", ");
}

function report(label, result, cpuTarget) {
  const cpu = sum(result.cpu, "percent");
  const memoryMiB = sum(result.memory, "kib") / 1024;
  const { ticks } = result;
  const modes = Object.entries(ticks.modes ?? {}).map(([mode, n]) => `${mode} ${Math.round((100 * n) / ticks.ticks)}%`).join(", ");
  console.log(`\n${label} (${fixed(result.seconds)} s)`);
  console.log(`  CPU of the whole pet:   ${fixed(cpu, 2)} % of one core  (target <= ${cpuTarget} %)  [${byName(result.cpu, "percent")}]`);
  console.log(`  memory (PSS):           ${fixed(memoryMiB)} MiB  (target <= ${TARGETS.memoryMiB} MB)  [KiB: ${byName(result.memory, "kib")}]`);
  console.log(`    private:              ${fixed(sum(result.memory, "privateKib") / 1024)} MiB  [KiB: ${byName(result.memory, "privateKib")}]`);
  console.log(`  ticks:                  ${ticks.ticks}, of which ${ticks.waits ?? 0} waited in the shell for the desktop to change (a still pose with nothing due)`);
  console.log(`  tick period:            mean ${fixed(ticks.mean, 2)} ms (target <= ${TARGETS.meanTickMs}), p50 ${fixed(ticks.p50, 2)}, p99 ${fixed(ticks.p99, 2)}, max ${fixed(ticks.max, 2)} (after the plain ticks)`);
  console.log(`    of which in the tick:  mean ${fixed(ticks.meanBusy, 2)} ms (snapshot round trip and the tick's work; the rest is the 33-ms timer and its lateness)`);
  console.log(`  modes by tick:          ${modes}`);
  const screen = result.screen;
  console.log(`  frames on screen:       ${screen ? `${fixed(screen.frames / screen.seconds)} per second (${screen.frames} in ${screen.seconds} s, ${screen.areaPerFrame} px each)` : "- (zub-frame-counter not built)"}`);
  if (screen) console.log(`    painted in place:      ${fixed((screen.frames - screen.moved) / screen.seconds)} per second; ${fixed(screen.moved / screen.seconds)} per second came with a window move (the X server damages a moved window whole)`);
  console.log(`  page drawn at:          ${fixed(result.frames.perSecond)} frames per second (requestAnimationFrame, after the interval)`);
  console.log(`  X server side:          ${byName(result.xCpu, "percent")} % of one core (not counted above)`);
}

/* ---- run ---- */

if (!existsSync(probeBinary)) {
  console.error(`missing ${probeBinary}: build the shell with its tests (the benchmark shell is one of its targets)`);
  process.exit(1);
}
// A pack of clips from the real service, made before the desktop starts.
async function makePack() {
  const folder = mkdtempSync(join(tmpdir(), "zub-bench-photo-"));
  const service = await startService();
  try {
    const upload = await uploadPhoto(service, readBytes(await makePhoto(folder, { width: 640, height: 480 })));
    const { body } = await submitPack(service, upload.body.candidates[0].url, "basic", "bench-pet");
    const job = await pollJob(service, body.job_id, { timeout: 900000, interval: 1000 });
    if (job.status !== "succeeded") throw new Error(`the pack did not render: ${JSON.stringify(job)}`);
    return { service, petId: job.pet_id };
  } finally {
    rmSync(folder, { recursive: true, force: true });
  }
}

// The pet's page takes the pack as its start sequence would from the service.
function wearPack(driver, pack) {
  return driver.run(`(async () => {
    const answer = await fetch(${JSON.stringify(`${pack.service.api}/pets/${encodeURIComponent(pack.petId)}/action-manifest`)});
    petState.actionManifest = (await answer.json()).manifest;
    if (${WITHOUT_SHEETS}) for (const asset of Object.values(petState.actionManifest.actions)) delete asset.frames_url;
    petState.currentAssetKey = null;
    applyActionAssetForMode(petState.mode);
    // A pet that decodes its clips once (clip-player.js) is measured once they are held.
    const started = performance.now();
    let decodedMs = null;
    if (typeof clipPlayer !== "undefined" && clipPlayer) {
      // The clips the page holds; a page that holds them all decodes them one after another.
      const sheetOf = typeof frameSheetOf === "function" ? frameSheetOf : () => null;
      if (typeof clipsPrepared !== "undefined") await clipsPrepared;
      else for (const asset of Object.values(petState.actionManifest.actions)) await clipPlayer.prepare(normalizeAssetSrc(asset.src), sheetOf(asset));
      decodedMs = Math.round(performance.now() - started);
    }
    return { video: el.sprite.classList.contains("has-video"), decodedMs, heldBytes: clipPlayer ? clipPlayer.heldBytes() : 0 };
  })()`, 300000);
}

// Lines of the audio stack's complaints (a sink opened for clips without sound).
const audioWarnings = (text) => text.split("\n").filter((line) => /ALSA|audio ?sink|pulse/i.test(line)).length;

const pack = WITH_PACK ? await makePack() : null;
const desktop = await startDesktop({ compositor: COMPOSITOR });
// This run's X server and compositor are children of this process.
desktop.pids = [...findPids("Xvfb"), ...findPids("xcompmgr")].filter((s) => s.ppid === process.pid).map((s) => s.pid);
const driver = await startDriver();
let shell;
try {
  if (START_ONLY) {
    console.log(`pet start benchmark: Xvfb 1920x1080${COMPOSITOR ? " with xcompmgr" : ""}, load average ${readFileSync("/proc/loadavg", "utf8").split(" ").slice(0, 3).join(" ")}`);
    for (let i = 0; i < 3; i += 1) console.log(`  where one start's time goes (benchmark shell): ${await measureStartPhases(desktop, driver)}`);
    const starts = await measureStart(desktop, Math.max(3, Math.round(SECONDS)));
    const median = starts[Math.floor(starts.length / 2)];
    console.log(`process start to the first pet pixels on screen over ${starts.length} starts: median ${median} ms (min ${starts[0]}, max ${starts.at(-1)})  (target <= ${TARGETS.startMs} ms)`);
    console.log(`  every start, in order: ${starts.inOrder.join(", ")} ms; load average after ${readFileSync("/proc/loadavg", "utf8").split(" ").slice(0, 3).join(" ")}`);
    process.exitCode = 0;
  } else {
  const loaded = driver.nextLoad();
  shell = startShell(desktop, probeBinary, driver.env);
  const load = await loaded;
  if (!load.probeWrapped) throw new Error("the probe could not find the page's tick");
  const id = await findWindow(desktop);
  await waitFor(async () => (await driver.run("zubProbe.ticksSeen()")) > 30, { timeout: 30000, what: "the tick loop" });
  if (EXTRA_CSS) await driver.run(`zubProbe.overrideStyle(${JSON.stringify(EXTRA_CSS)})`);
  // The one-time decode of the clips, measured apart: the cases below start once it is over.
  const decodeStart = processTree(shell.child.pid);
  const decodeT0 = process.hrtime.bigint();
  const worn = pack ? await wearPack(driver, pack) : null;
  const decodeCpu = sum(cpuSince(decodeStart, processTree(shell.child.pid), Number(process.hrtime.bigint() - decodeT0) / 1e9), "percent");
  if (pack && !worn.video) throw new Error("the pet did not take the pack's clips");
  const g = await geometry(desktop, id);
  if (pack) console.log(`GStreamer libraries mapped after wearing the pack: ${processTree(shell.child.pid).map((s) => `${s.name} ${gstreamerLibraries(s.pid)}`).join(", ")}`);
  console.log(`pet benchmark: ${SECONDS} s per case, Xvfb 1920x1080${COMPOSITOR ? " with xcompmgr" : ""}, window ${g.width}x${g.height}${pack ? `, wearing a pack of clips from the pet service${worn.decodedMs === null ? "" : ` (decoded into frames in ${worn.decodedMs} ms at ${fixed(decodeCpu, 1)} % of one core, ${fixed(worn.heldBytes / 1048576, 1)} MiB held)`}` : ""}${EXTRA_CSS ? `, extra style: ${EXTRA_CSS}` : ""}, load average ${readFileSync("/proc/loadavg", "utf8").split(" ").slice(0, 3).join(" ")}`);

  const cases = [
    { key: "held", label: "(a) held in idle: still between its beats", chase: false, holdIdle: true, target: TARGETS.idleCpu },
    { key: "resting", label: "(b) cursor resting: idle with beats, roaming, playing, resting, sleeping by itself", chase: false, target: TARGETS.idleCpu },
    { key: "chase", label: "(c) chasing a cursor kept moving by xdotool", chase: true, target: TARGETS.chaseCpu },
  ];
  const results = {};
  for (const c of cases) {
    results[c.key] = await measure(desktop, driver, shell, id, { chase: c.chase, paused: false, holdIdle: c.holdIdle });
    report(c.label, results[c.key], c.target);
    if (WITH_PAUSED) report(`${c.label}, animations paused`, await measure(desktop, driver, shell, id, { chase: c.chase, paused: true, holdIdle: c.holdIdle }), c.target);
  }
  shell.child.kill("SIGTERM");
  await shell.exited;
  console.log(`\naudio warnings from the pet's processes: ${audioWarnings(shell.stderr())} lines`);
  const floorSeconds = Math.min(SECONDS, 15);
  const floor = await measureFloor(desktop, driver, floorSeconds);
  console.log(`\n(d) floor: the same shell around a nearly empty, still page (${fixed(floor.seconds)} s)`);
  console.log(`  CPU:                    ${fixed(sum(floor.cpu, "percent"), 2)} % of one core  [${byName(floor.cpu, "percent")}]`);
  console.log(`  memory (PSS):           ${fixed(sum(floor.memory, "kib") / 1024)} MiB  [KiB: ${byName(floor.memory, "kib")}]`);
  console.log(`    private:              ${fixed(sum(floor.memory, "privateKib") / 1024)} MiB  [KiB: ${byName(floor.memory, "privateKib")}]`);
  const native = await measureProgram(desktop, cairoBinary, floorSeconds);
  console.log(`\n(e) floor: a native cairo window, 280x280, transparent, redrawn at 60 fps (${fixed(native.seconds)} s)`);
  console.log(`  CPU:                    ${fixed(sum(native.cpu, "percent"), 2)} % of one core  [${byName(native.cpu, "percent")}]`);
  console.log(`  memory (PSS):           ${fixed(sum(native.memory, "kib") / 1024)} MiB`);
  const phases = await measureStartPhases(desktop, driver);
  const starts = await measureStart(desktop, 3);
  console.log(`\n(f) process start to the first pet pixels on screen over ${starts.length} starts: median ${starts[1]} ms (min ${starts[0]}, max ${starts.at(-1)})  (target <= ${TARGETS.startMs} ms)`);
  console.log(`    where one start's time goes (benchmark shell): ${phases}`);

  const cpuOf = (r) => sum(r.cpu, "percent");
  const pssOf = (r) => sum(r.memory, "kib");
  console.log("\nratios (same run):");
  console.log(`  held idle CPU / native floor:     ${fixed(cpuOf(results.held) / cpuOf(native), 2)}  (target <= ${TARGETS.idleToNative})`);
  console.log(`  resting CPU / native floor:       ${fixed(cpuOf(results.resting) / cpuOf(native), 2)}`);
  console.log(`  chasing CPU:                      ${fixed(cpuOf(results.chase), 1)} % of one core  (target <= ${TARGETS.chaseCpu} %)`);
  console.log(`  PSS / still-page floor:           ${fixed(pssOf(results.held) / pssOf(floor), 2)} held idle, ${fixed(pssOf(results.chase) / pssOf(floor), 2)} chasing  (target <= ${TARGETS.memoryToStill})`);
  console.log(`  tick p99:                         ${fixed(results.held.ticks.p99, 1)} ms held idle, ${fixed(results.chase.ticks.p99, 1)} ms chasing  (target <= ${TARGETS.tickP99Ms} ms)`);
  }
} finally {
  if (shell && shell.child.exitCode === null && shell.child.signalCode === null) {
    shell.child.kill("SIGTERM");
    await shell.exited;
  }
  await driver.close();
  await desktop.stop();
  if (pack) {
    await pack.service.stop();
    removeData(pack.service.data);
  }
}
