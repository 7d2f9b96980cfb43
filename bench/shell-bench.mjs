// Prints the shell's figures under Xvfb: the bridge round trip of desktop_snapshot measured
// in the page, beside the same round trip to a bare WebKitGTK message handler with a fixed
// answer (bench/floors/webkit_floor.c) in the same run; the time from process start to the
// page's load event; and the program's size.
import { statSync } from "node:fs";
import { join } from "node:path";
import { startDesktop, startShell, findWindow, fixtureBinary, petBinary, buildDir } from "../tests/e2e/lib/x11.mjs";
import { startDriver } from "../tests/e2e/lib/driver.mjs";

const calls = 4000;
const batch = 20;
const starts = 5;
const floorBinary = join(buildDir, "zub-webkit-floor");

// WebKit's page clock ticks in whole milliseconds, so single calls cannot be timed: time
// batches of consecutive calls and take each batch's mean as one sample.
const ROUND_TRIPS = `(async () => {
  const invoke = __PET_SHELL__.core.invoke;
  for (let i = 0; i < 200; i++) await invoke("desktop_snapshot");
  const samples = [];
  const started = performance.now();
  for (let b = 0; b < ${calls / batch}; b++) {
    const t0 = performance.now();
    for (let i = 0; i < ${batch}; i++) await invoke("desktop_snapshot");
    samples.push((performance.now() - t0) / ${batch});
  }
  const mean = (performance.now() - started) / ${calls};
  samples.sort((a, b) => a - b);
  const at = (q) => samples[Math.min(samples.length - 1, Math.floor(q * samples.length))];
  return { mean, p50: at(0.5), p99: at(0.99), max: samples[samples.length - 1] };
})()`;

const desktop = await startDesktop();
const driver = await startDriver();
try {
  const startTimes = [];
  for (let i = 0; i < starts; i++) {
    const loaded = driver.nextLoad();
    const shell = startShell(desktop, fixtureBinary, driver.env);
    const load = await loaded;
    startTimes.push(load.at - shell.startedAt);
    if (i < starts - 1) {
      driver.invoke("exit_app").catch(() => {});
      await shell.exited;
    }
  }
  await findWindow(desktop);
  const figures = await driver.run(ROUND_TRIPS, 120000);
  driver.invoke("exit_app").catch(() => {});

  const floorLoaded = driver.nextLoad();
  const floor = startShell(desktop, floorBinary, driver.env);
  await floorLoaded;
  const bare = await driver.run(ROUND_TRIPS, 120000);
  floor.child.kill("SIGTERM");
  await floor.exited;

  startTimes.sort((a, b) => a - b);
  const ms = (v) => `${v.toFixed(3)} ms`;
  console.log(`bridge round trip of desktop_snapshot over ${calls} calls: mean ${ms(figures.mean)}; per call in batches of ${batch}: p50 ${ms(figures.p50)}, p99 ${ms(figures.p99)}, max ${ms(figures.max)}`);
  console.log(`the same to a bare WebKitGTK handler with a fixed answer: mean ${ms(bare.mean)}; p50 ${ms(bare.p50)}, p99 ${ms(bare.p99)}, max ${ms(bare.max)}`);
  console.log(`ratio of the p50s, shell / bare handler: ${(figures.p50 / bare.p50).toFixed(2)} (target <= 1.5)`);
  console.log(`process start to page load event over ${starts} starts: median ${startTimes[Math.floor(starts / 2)]} ms (min ${startTimes[0]}, max ${startTimes[starts - 1]})`);
  console.log(`program size: ${(statSync(petBinary).size / 1048576).toFixed(2)} MiB (zub-desktop-pet, page included)`);
} finally {
  await driver.close();
  await desktop.stop();
}
