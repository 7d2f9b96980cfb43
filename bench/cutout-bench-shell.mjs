// Local cutout benchmark in the shell's own WebKit: from a chosen 3000 x 2000 photo to the
// cut-out picture on the pet, through the real page's applyUploadedPet, for each of the two
// cutout paths; the same phases and the same synthetic photos as bench/cutout-bench.mjs
// (which measures in Chromium). Prints figures only. Unlike Chromium, WebKit decodes the
// JPEG inside drawImage, so that is where the decoding shows.
// It runs the benchmark shell (zub-desktop-pet-probe: the real page plus bench/probe/) under
// Xvfb with a compositor; a fresh shell per path, so the first run is a user's first change.
//   node bench/cutout-bench-shell.mjs [runs, default 7]
import { existsSync } from "node:fs";
import { join } from "node:path";
import { startDesktop, startShell, findWindow, waitFor, buildDir } from "../tests/e2e/lib/x11.mjs";
import { startDriver } from "../tests/e2e/lib/driver.mjs";
import { drawPhoto } from "./lib/photo.mjs";
import { median, ms, timeCutoutPhases } from "./lib/cutout-phases.mjs";

const RUNS = Number(process.argv[2] ?? 7);
const PHOTO = { width: 3000, height: 2000, quality: 0.9 };
const probeBinary = process.env.ZUB_PROBE_BINARY || join(buildDir, "zub-desktop-pet-probe");

const PHASES = [
  ["load", "loadImageFromFile (file read, header)"],
  ["draw", "drawImage (WebKit decodes and scales here)"],
  ["read", "getImageData"],
  ["passes", "cutout passes"],
  ["write", "putImageData"],
  ["encode", "toDataURL PNG encoding"],
  ["other", "rest of transparentCutout"],
  ["show", "new picture on the pet, decoded and drawn"],
  ["total", "total"],
];

const PATHS = [
  { name: "warm path (yellow duck on a cool backdrop)", draw: "duck" },
  { name: "key path (grey plush on a plain backdrop)", draw: "plush" },
];

// Each case: the pet as it lives (animations running), and with its animations held still.
const PET_STATES = [
  { label: "pet animating", paused: false },
  { label: "pet animations paused", paused: true },
];

if (!existsSync(probeBinary)) {
  console.error(`missing ${probeBinary}: build the shell with its tests (the benchmark shell is one of its targets)`);
  process.exit(1);
}

const desktop = await startDesktop({ compositor: true });
const driver = await startDriver();
try {
  console.log(`shell WebKit (WebKitGTK, benchmark shell around the real page), photo ${PHOTO.width} x ${PHOTO.height} JPEG, ${RUNS} runs after one cold run`);
  for (const path of PATHS) {
    const shell = await startPet();
    try {
      await driver.run(`(${instrument})(${timeCutoutPhases})`);
      const photoKiB = await driver.run(`(${drawPhoto.toString()})(${JSON.stringify({ ...PHOTO, kind: path.draw })}).then((file) => { window.benchPhoto = file; return Math.round(file.size / 1024); })`, 60000);
      for (const state of PET_STATES) {
        await driver.run(`zubProbe.pauseAnimations(${state.paused})`);
        const runs = [];
        for (let n = 0; n <= RUNS; n += 1) runs.push(await driver.run("benchCutout(window.benchPhoto)", 60000));
        report(`${path.name}, ${state.label}`, runs[0], runs.slice(1), photoKiB);
      }
    } finally {
      shell.child.kill("SIGTERM");
      await shell.exited;
    }
  }
} finally {
  await driver.close();
  await desktop.stop();
}

async function startPet() {
  const loaded = driver.nextLoad();
  const shell = startShell(desktop, probeBinary, driver.env);
  await loaded;
  await findWindow(desktop);
  await waitFor(async () => (await driver.run("zubProbe.ticksSeen()")) > 10, { timeout: 30000, what: "the tick loop" });
  return shell;
}

function report(name, cold, runs, photoKiB) {
  console.log(`\n${name}: ${photoKiB} KiB, ${runs[0].path} path, output ${runs[0].size}, PNG ${runs[0].pngKiB} KiB`);
  console.log(`  ${"phase".padEnd(50)}${"cold".padStart(9)}${"median".padStart(9)}${"min".padStart(9)}${"share".padStart(8)}`);
  const total = median(runs.map((run) => run.total));
  for (const [key, label] of PHASES) {
    const times = runs.map((run) => run[key]);
    const share = key === "total" ? "" : `${Math.round((100 * median(times)) / total)} %`;
    console.log(`  ${label.padEnd(50)}${ms(cold[key])}${ms(median(times))}${ms(Math.min(...times))}${share.padStart(8)}`);
  }
  const share = (keys) => `${Math.round((100 * keys.reduce((sum, key) => sum + median(runs.map((run) => run[key])), 0)) / total)} %`;
  console.log(`  of the median total: decoding (load, drawImage, getImageData) ${share(["load", "draw", "read"])}, ` +
    `cutout passes ${share(["passes"])}, PNG encoding ${share(["write", "encode"])}, showing ${share(["show"])}`);
}



// ---- page side (run inside the pet page) ----------------------------------------

// Times each phase by wrapping the page's cutout functions and the canvas calls they make,
// and defines benchCutout(file): the change-pet upload from a chosen file to the picture shown.
function instrument(timeCutoutPhases) {
  if (window.benchCutout) return;
  const clock = timeCutoutPhases();
  const marks = {};
  const petLoad = window.loadImageFromFile;
  window.loadImageFromFile = async (file) => {
    const image = await petLoad(file);
    marks.loaded = performance.now();
    return image;
  };
  const petRestore = window.restoreCustomPetImage;
  window.restoreCustomPetImage = (dataUrl) => {
    marks.cut = performance.now();
    marks.url = dataUrl;
    return petRestore(dataUrl);
  };

  window.benchCutout = async (file) => {
    for (const key of Object.keys(clock)) delete clock[key];
    for (const key of Object.keys(marks)) delete marks[key];
    const start = performance.now();
    await applyUploadedPet(file);
    if (!marks.cut) throw new Error("the cutout failed");
    await document.getElementById("desktopPetImage").decode();
    await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
    const end = performance.now();

    const passTimes = Object.fromEntries(Object.entries(clock)
      .filter(([key]) => key.startsWith("pass:")).map(([key, t]) => [key.slice(5), t]));
    const passSum = Object.values(passTimes).reduce((a, b) => a + b, 0);
    const surface = document.getElementById("cutoutCanvas");
    const inCanvas = (clock.draw ?? 0) + (clock.read ?? 0) + passSum + (clock.write ?? 0) + (clock.encode ?? 0);
    return {
      load: marks.loaded - start,
      draw: clock.draw ?? 0,
      read: clock.read ?? 0,
      passes: passSum,
      write: clock.write ?? 0,
      encode: clock.encode ?? 0,
      other: marks.cut - marks.loaded - inCanvas,
      show: end - marks.cut,
      total: end - start,
      path: "growMask" in passTimes ? "warm" : "key",
      size: `${surface.width} x ${surface.height}`,
      pngKiB: Math.round((marks.url.length * 0.75) / 1024),
    };
  };
}

