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
      await driver.run(`(${instrument.toString()})()`);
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
  const shell = startShell(desktop, probeBinary);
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

function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
}

function ms(value) {
  return `${value.toFixed(1)} ms`.padStart(9);
}

// ---- page side (run inside the pet page) ----------------------------------------

// Times each phase by wrapping the page's cutout functions and the canvas calls they make,
// and defines benchCutout(file): the change-pet upload from a chosen file to the picture shown.
function instrument() {
  if (window.benchCutout) return;
  const clock = {};
  const add = (key, t) => { clock[key] = (clock[key] ?? 0) + t; };
  const timed = (key, fn) => function (...args) {
    const start = performance.now();
    try {
      return fn.apply(this, args);
    } finally {
      add(key, performance.now() - start);
    }
  };
  const passes = ["markWarmPixels", "growMask", "smoothMask", "applyMaskAlpha",
    "backgroundKey", "markBackgroundLike", "floodBackground", "applyKeyAlpha"];
  for (const name of passes) window[name] = timed(`pass:${name}`, window[name]);
  const canvas2d = CanvasRenderingContext2D.prototype;
  canvas2d.drawImage = timed("draw", canvas2d.drawImage);
  canvas2d.getImageData = timed("read", canvas2d.getImageData);
  canvas2d.putImageData = timed("write", canvas2d.putImageData);
  HTMLCanvasElement.prototype.toDataURL = timed("encode", HTMLCanvasElement.prototype.toDataURL);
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

// The synthetic photos of bench/cutout-bench.mjs: soft light, sensor noise and a subject,
// saved as JPEG; resolves with a File, as the file chooser would hand it over.
async function drawPhoto({ width, height, quality, kind }) {
  const canvas = document.createElement("canvas");
  canvas.width = width;
  canvas.height = height;
  const g = canvas.getContext("2d");
  const ellipse = (x, y, rx, ry, fill, rotation = 0) => {
    g.fillStyle = fill;
    g.beginPath();
    g.ellipse(x * width, y * height, rx * width, ry * height, rotation, 0, Math.PI * 2);
    g.fill();
  };
  const backdrop = g.createLinearGradient(0, 0, width, height);
  if (kind === "duck") {
    backdrop.addColorStop(0, "#6f8fa3");
    backdrop.addColorStop(1, "#49677a");
    g.fillStyle = backdrop;
    g.fillRect(0, 0, width, height);
    ellipse(0.5, 0.9, 0.3, 0.05, "rgba(20, 30, 40, 0.35)");
    ellipse(0.42, 0.8, 0.035, 0.02, "#f08a1c");
    ellipse(0.56, 0.8, 0.035, 0.02, "#f08a1c");
    ellipse(0.28, 0.55, 0.08, 0.05, "#f6c342", -0.6);
    ellipse(0.48, 0.6, 0.2, 0.19, "#f7c948");
    ellipse(0.46, 0.56, 0.14, 0.12, "#ffe07a");
    ellipse(0.55, 0.3, 0.11, 0.16, "#f9cd4d");
    ellipse(0.54, 0.27, 0.07, 0.1, "#ffe58c");
    ellipse(0.67, 0.33, 0.06, 0.035, "#f39a2a");
    ellipse(0.59, 0.25, 0.014, 0.025, "#1c1612");
  } else {
    backdrop.addColorStop(0, "#c9d3cf");
    backdrop.addColorStop(1, "#b9c4c0");
    g.fillStyle = backdrop;
    g.fillRect(0, 0, width, height);
    ellipse(0.5, 0.62, 0.2, 0.24, "#7d7470");
    ellipse(0.5, 0.3, 0.13, 0.16, "#857c77");
    ellipse(0.41, 0.16, 0.035, 0.06, "#6f6662");
    ellipse(0.59, 0.16, 0.035, 0.06, "#6f6662");
    ellipse(0.5, 0.66, 0.12, 0.14, "#a49b95");
    ellipse(0.46, 0.28, 0.012, 0.018, "#2a2624");
    ellipse(0.54, 0.28, 0.012, 0.018, "#2a2624");
  }
  const pixels = g.getImageData(0, 0, width, height);
  let seed = 12345;
  for (let i = 0; i < pixels.data.length; i += 4) {
    seed = (seed * 1103515245 + 12345) >>> 0;
    const noise = ((seed >>> 16) % 17) - 8;
    pixels.data[i] += noise;
    pixels.data[i + 1] += noise;
    pixels.data[i + 2] += noise;
  }
  g.putImageData(pixels, 0, 0);
  const blob = await new Promise((resolve) => canvas.toBlob(resolve, "image/jpeg", quality));
  return new File([blob], `${kind}.jpg`, { type: "image/jpeg" });
}
