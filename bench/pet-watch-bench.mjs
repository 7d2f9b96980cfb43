// What it costs the running pet to watch its pet service for a new pet, printed, never
// judged. The benchmark shell (the real page plus bench/probe/) is paired with the real
// pet service through a pairing link handed to it as a second launch would; the CPU of
// the pet's whole process tree is measured:
//   (a) with the watch stopped (the floor),
//   (b) watching at its own pace, the service up, then down (its port closed),
//   (c) the same rounds a hundred times faster, to measure one round above the noise.
// The cost at its own pace is (b) - (a), and the cost of one round times the rounds per
// second, from (c).
//   node bench/pet-watch-bench.mjs [seconds per case, default 30]
import { readFileSync, readdirSync, existsSync } from "node:fs";
import { execFile, execFileSync } from "node:child_process";
import { join } from "node:path";
import { promisify } from "node:util";
import { startDesktop, startShell, findWindow, geometry, moveCursor, sleep, waitFor, buildDir } from "../tests/e2e/lib/x11.mjs";
import { startDriver } from "../tests/e2e/lib/driver.mjs";
import { startService, removeData } from "../tests/service/lib/service.mjs";

const run = promisify(execFile);
const SECONDS = Number(process.argv.slice(2).find((a) => /^\d+(\.\d+)?$/.test(a)) ?? 30);
const probeBinary = process.env.ZUB_PROBE_BINARY || join(buildDir, "zub-desktop-pet-probe");
const CLOCK_TICKS = Number(execFileSync("getconf", ["CLK_TCK"]).toString().trim());
const VISITOR = "BenchVisitor_0123456789";
const FAST_MS = 30;
const TARGET_PERCENT = 0.2;

function readStat(pid) {
  try {
    const text = readFileSync(`/proc/${pid}/stat`, "utf8");
    const fields = text.slice(text.lastIndexOf(")") + 2).split(" ");
    return { pid, ppid: Number(fields[1]), cpuTicks: Number(fields[11]) + Number(fields[12]) };
  } catch {
    return null;
  }
}

function treeTicks(rootPid) {
  const all = readdirSync("/proc").filter((d) => /^\d+$/.test(d)).map(Number).map(readStat).filter(Boolean);
  let ticks = 0;
  const queue = [rootPid];
  while (queue.length) {
    const pid = queue.shift();
    const stat = all.find((s) => s.pid === pid);
    if (!stat) continue;
    ticks += stat.cpuTicks;
    for (const child of all) if (child.ppid === pid) queue.push(child.pid);
  }
  return ticks;
}

const fixed = (n, digits = 3) => Number(n).toFixed(digits);

if (!existsSync(probeBinary)) {
  console.error(`missing ${probeBinary}: build the shell with its tests (the benchmark shell is one of its targets)`);
  process.exit(1);
}

const desktop = await startDesktop({ compositor: true });
const driver = await startDriver();
let service = await startService();
let shell;
try {
  const loaded = driver.nextLoad();
  shell = startShell(desktop, probeBinary, driver.env);
  await loaded;
  const id = await findWindow(desktop);
  await waitFor(async () => (await driver.run("zubProbe.ticksSeen()")) > 30, { timeout: 30000, what: "the tick loop" });
  // Held in idle with the cursor on it, so the pet's own free actions do not add noise.
  await driver.run(`(() => { petState.menuOpen = true; applyMode("idle"); return true; })()`);
  const g = await geometry(desktop, id);
  await moveCursor(desktop, g.x + g.width / 2, Math.round(g.y + g.height * 0.62));
  // Paired as a visitor of the real service, as the site's link does it.
  await run(probeBinary, [`zubpet://pair?api=${encodeURIComponent(service.api)}&user=${VISITOR}`], { env: { ...desktop.env, ...driver.env } });
  await waitFor(async () => (await driver.run("petWatch.service.userId")) === VISITOR, { timeout: 20000, what: "the pairing" });
  console.log(`pet watch benchmark: ${SECONDS} s per case, load average ${readFileSync("/proc/loadavg", "utf8").split(" ").slice(0, 3).join(" ")}`);

  // One interval: the probe's job lasts it, so the probe's own polling is quiet meanwhile.
  async function measure(pace) {
    await driver.run(`(() => {
      const wasStopped = petWatch.stopped;
      petWatch.stopped = ${pace === null};
      petWatch.everyMs = ${pace ?? 3000};
      if (wasStopped && !petWatch.stopped) watchPetService();
      return true;
    })()`);
    await sleep(4000);
    const rounds0 = await driver.run("petWatch.rounds || 0");
    const before = treeTicks(shell.child.pid);
    const serviceBefore = readStat(service.child.pid)?.cpuTicks ?? 0;
    const t0 = process.hrtime.bigint();
    await driver.run(`new Promise((resolve) => setTimeout(() => resolve(true), ${SECONDS * 1000}))`, SECONDS * 1000 + 30000);
    const seconds = Number(process.hrtime.bigint() - t0) / 1e9;
    const rounds = (await driver.run("petWatch.rounds || 0")) - rounds0;
    const percent = ((treeTicks(shell.child.pid) - before) / CLOCK_TICKS / seconds) * 100;
    const servicePercent = (((readStat(service.child.pid)?.cpuTicks ?? serviceBefore) - serviceBefore) / CLOCK_TICKS / seconds) * 100;
    return { percent, rounds, seconds, servicePercent };
  }

  const report = (label, floor, normal, fast) => {
    const perRoundMs = fast.rounds ? ((fast.percent - floor.percent) / 100) * fast.seconds * 1000 / fast.rounds : NaN;
    const derived = (perRoundMs / 1000) * (normal.rounds / normal.seconds) * 100;
    console.log(`\n${label}`);
    console.log(`  at its own pace (${normal.rounds} rounds): ${fixed(normal.percent, 2)} % of one core, ${fixed(normal.percent - floor.percent)} % above the floor`);
    console.log(`  ${fast.rounds} rounds every ${FAST_MS} ms: ${fixed(fast.percent, 2)} %; one round costs ${fixed(perRoundMs, 2)} ms of CPU`);
    console.log(`  watching at its own pace, from one round's cost: ${fixed(derived)} % of one core  (target <= ${TARGET_PERCENT} %)`);
    if (normal.servicePercent || fast.servicePercent) console.log(`  (the service answering: ${fixed(normal.servicePercent)} % at the pet's pace, not the pet's cost)`);
  };

  const floor = await measure(null);
  console.log(`\n(a) floor, the watch stopped: ${fixed(floor.percent, 2)} % of one core`);
  report("(b, c) the service up", floor, await measure(3000), await measure(FAST_MS));
  await service.stop();
  report("(b, c) the service down", floor, await measure(3000), await measure(FAST_MS));
} finally {
  if (shell && shell.child.exitCode === null && shell.child.signalCode === null) {
    shell.child.kill("SIGTERM");
    await shell.exited;
  }
  await driver.close();
  await desktop.stop();
  await service.stop();
  removeData(service.data);
}
