// Prints the window's longest stall (the longest gap between two answered bridge calls)
// while the shell saves a state with a 5 MB picture, on the normal disk and on one whose
// fsync takes 500 ms longer (an LD_PRELOAD shim), under Xvfb. Each run also measures the
// same call loop without a save, right before, as the floor of this machine at that time.
import { startDesktop, startShell, findWindow, fixtureBinary, buildDir } from "../tests/e2e/lib/x11.mjs";
import { startDriver } from "../tests/e2e/lib/driver.mjs";
import { saveStallProbe } from "../tests/e2e/lib/save-stall.mjs";
import { slowDiskShim } from "../tests/e2e/slow-disk/build.mjs";

const pictureBytes = 5 * 1024 * 1024;
const runs = 3;
const disks = [
  { name: "normal disk", env: {} },
  { name: "slowed disk (fsync + 500 ms)", env: { LD_PRELOAD: await slowDiskShim(buildDir), ZUB_SLOW_FSYNC_MS: "500" } },
];

const desktop = await startDesktop();
const driver = await startDriver();
try {
  for (const disk of disks) {
    const loaded = driver.nextLoad();
    const shell = startShell(desktop, fixtureBinary, { ...driver.env, ...disk.env });
    await loaded;
    await findWindow(desktop);
    const results = [];
    for (let i = 0; i < runs; i++) results.push(await driver.run(saveStallProbe(pictureBytes), 60000));
    driver.invoke("exit_app").catch(() => {});
    await shell.exited;
    const ms = (v) => `${v.toFixed(0)} ms`;
    const worst = results.reduce((a, b) => (b.longestGapMs > a.longestGapMs ? b : a));
    console.log(`${disk.name}: save of a ${pictureBytes / 1048576} MB picture took ${results.map((r) => ms(r.saveMs)).join(", ")}; ` +
      `longest stall ${results.map((r) => ms(r.longestGapMs)).join(", ")} (worst ${ms(worst.longestGapMs)}, target 5 ms); ` +
      `floor without a save ${results.map((r) => ms(r.floorLongestGapMs)).join(", ")}; calls answered during the saves ${results.map((r) => r.answered).join(", ")}`);
  }
} finally {
  await driver.close();
  await desktop.stop();
}
