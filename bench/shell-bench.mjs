// Prints the shell's figures under Xvfb: the bridge round trip of desktop_snapshot measured
// in the page, the time from process start to the page's load event, and the program's size.
import { statSync } from "node:fs";
import { startDesktop, startShell, findWindow, fixtureBinary, petBinary } from "../tests/e2e/lib/x11.mjs";
import { startDriver } from "../tests/e2e/lib/driver.mjs";

const calls = 3000;
const starts = 5;

const desktop = await startDesktop();
const driver = await startDriver();
try {
  const startTimes = [];
  for (let i = 0; i < starts; i++) {
    const loaded = driver.nextLoad();
    const shell = startShell(desktop, fixtureBinary);
    const load = await loaded;
    startTimes.push(load.at - shell.startedAt);
    if (process.env.BENCH_VERBOSE) console.log("start", i, load.at - shell.startedAt);
    if (i < starts - 1) {
      driver.invoke("exit_app").catch(() => {});
      await shell.exited;
    }
  }
  await findWindow(desktop);
  const figures = await driver.run(`(async () => {
    const invoke = __PET_SHELL__.core.invoke;
    for (let i = 0; i < 200; i++) await invoke("desktop_snapshot");
    const times = [];
    for (let i = 0; i < ${calls}; i++) {
      const t0 = performance.now();
      await invoke("desktop_snapshot");
      times.push(performance.now() - t0);
    }
    times.sort((a, b) => a - b);
    const at = (q) => times[Math.min(times.length - 1, Math.floor(q * times.length))];
    return { p50: at(0.5), p99: at(0.99), max: times[times.length - 1] };
  })()`, 120000);
  driver.invoke("exit_app").catch(() => {});

  startTimes.sort((a, b) => a - b);
  const mb = (bytes) => (bytes / 1048576).toFixed(2);
  console.log(`bridge round trip of desktop_snapshot over ${calls} calls: p50 ${figures.p50.toFixed(3)} ms, p99 ${figures.p99.toFixed(3)} ms, max ${figures.max.toFixed(3)} ms`);
  console.log(`process start to page load event over ${starts} starts: median ${startTimes[Math.floor(starts / 2)]} ms (min ${startTimes[0]}, max ${startTimes[starts - 1]})`);
  console.log(`program size: ${mb(statSync(petBinary).size)} MiB (zub-desktop-pet, page included)`);
} finally {
  await driver.close();
  await desktop.stop();
}
