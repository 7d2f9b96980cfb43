// Local cutout benchmark: from choosing a 3000 x 2000 photo to the cut-out picture on
// screen, in Chromium, for each of the two cutout paths. Prints figures only.
//   node bench/cutout-bench.mjs [runs]
import { mkdtemp, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { launchBrowser } from '../tests/page/lib/browser.mjs';
import { startStaticServer } from '../tests/page/lib/static-server.mjs';
import { photoBytes } from './lib/photo.mjs';
import { median, ms, timeCutoutPhases } from './lib/cutout-phases.mjs';

const RUNS = Number(process.argv[2] ?? 7);
const PHOTO = { width: 3000, height: 2000, quality: 0.9 };
const PAGE_FOLDER = fileURLToPath(new URL('../web-pet', import.meta.url));

// Phases as the page sees them, in the order they happen.
const PHASES = [
  ['load', 'loadImageFromFile (file read, header)'],
  ['draw', 'drawImage call (only records the draw)'],
  ['read', 'getImageData (runs the deferred decode and draw)'],
  ['passes', 'cutout passes'],
  ['write', 'putImageData'],
  ['encode', 'toDataURL PNG encoding'],
  ['other', 'rest of transparentCutout'],
  ['show', 'new picture decoded and on screen'],
  ['total', 'total'],
];

const PATHS = [
  { name: 'warm path (yellow duck on a cool backdrop)', draw: 'duck' },
  { name: 'key path (grey plush on a plain backdrop)', draw: 'plush' },
];

const browser = await launchBrowser();
const folder = await mkdtemp(join(tmpdir(), 'cutout-bench-'));
const server = await startStaticServer(PAGE_FOLDER);

try {
  console.log(`Chromium ${browser.version()}, photo ${PHOTO.width} x ${PHOTO.height} JPEG, ${RUNS} runs after one cold run`);
  for (const path of PATHS) {
    const file = join(folder, `${path.draw}.jpg`);
    const painter = await browser.newPage();
    const jpeg = await photoBytes(painter, { ...PHOTO, kind: path.draw });
    await painter.close();
    await writeFile(file, jpeg);

    // A fresh page per path, so the cold run is what a user's first change of picture costs.
    const page = await openCutoutPage(browser);
    await page.evaluate(`(${instrument})(${timeCutoutPhases})`);
    const runs = [];
    for (let n = 0; n <= RUNS; n += 1) runs.push(await chooseAndShow(page, file));
    report(path.name, runs[0], runs.slice(1), Math.round(jpeg.length * 0.75 / 1024));
    await page.close();
  }
} finally {
  await browser.close();
  await server.close();
  await rm(folder, { recursive: true, force: true });
}

async function chooseAndShow(page, file) {
  await page.evaluate(() => { window.pendingCutout = window.nextCutout; });
  await page.setInputFiles('#photo', file);
  return page.evaluate(() => window.pendingCutout);
}

function report(name, cold, runs, photoKiB) {
  console.log(`\n${name}: ${photoKiB} KiB, ${runs[0].path} path, output ${runs[0].size}, PNG ${runs[0].pngKiB} KiB`);
  console.log(`  ${'phase'.padEnd(50)}${'cold'.padStart(9)}${'median'.padStart(9)}${'min'.padStart(9)}${'share'.padStart(8)}`);
  const total = median(runs.map((run) => run.total));
  for (const [key, label] of PHASES) {
    const times = runs.map((run) => run[key]);
    const mid = median(times);
    console.log(
      `  ${label.padEnd(50)}${ms(cold[key])}${ms(mid)}${ms(Math.min(...times))}` +
      `${`${Math.round((mid / total) * 100)} %`.padStart(8)}`,
    );
  }
  const share = (keys) => `${Math.round(keys.reduce((sum, key) =>
    sum + median(runs.map((run) => run[key])), 0) / total * 100)} %`;
  console.log(`  of the median total: decoding (load, getImageData) ${share(['load', 'read'])}, ` +
    `cutout passes ${share(['passes'])}, PNG encoding ${share(['write', 'encode'])}, ` +
    `showing ${share(['show'])}`);
  const passes = Object.keys(runs[0].passTimes).map((fn) =>
    `${fn} ${cold.passTimes[fn].toFixed(1)} / ${median(runs.map((run) => run.passTimes[fn])).toFixed(1)}`);
  console.log(`  passes (cold / median ms): ${passes.join(', ')}`);
}



// ---- page side ---------------------------------------------------------------

// Times each phase by wrapping the cutout's page functions and the canvas calls they make.
function instrument(timeCutoutPhases) {
  const clock = timeCutoutPhases();

  const input = Object.assign(document.createElement('input'), { type: 'file', id: 'photo', accept: 'image/*' });
  const shown = Object.assign(document.createElement('img'), { id: 'shown', width: 160, height: 160 });
  document.body.append(input, shown);
  let finish;
  const arm = () => { window.nextCutout = new Promise((resolve) => { finish = resolve; }); };
  arm();

  input.addEventListener('change', async () => {
    for (const key of Object.keys(clock)) delete clock[key];
    const start = performance.now();
    const image = await loadImageFromFile(input.files[0]);
    const loaded = performance.now();
    const url = transparentCutout(image, 'full');
    const cut = performance.now();
    shown.src = url;
    await shown.decode();
    await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
    const end = performance.now();

    const passTimes = Object.fromEntries(Object.entries(clock)
      .filter(([key]) => key.startsWith('pass:')).map(([key, t]) => [key.slice(5), t]));
    const passSum = Object.values(passTimes).reduce((a, b) => a + b, 0);
    const surface = document.getElementById('cutoutCanvas');
    input.value = '';
    const result = {
      load: loaded - start,
      draw: clock.draw ?? 0,
      read: clock.read ?? 0,
      passes: passSum,
      write: clock.write ?? 0,
      encode: clock.encode ?? 0,
      other: cut - loaded - (clock.draw ?? 0) - (clock.read ?? 0) - passSum - (clock.write ?? 0) - (clock.encode ?? 0),
      show: end - cut,
      total: end - start,
      path: 'markWarmPixels' in passTimes && 'growMask' in passTimes ? 'warm' : 'key',
      passTimes,
      size: `${surface.width} x ${surface.height}`,
      pngKiB: Math.round(url.length * 0.75 / 1024),
    };
    const resolve = finish;
    arm();
    resolve(result);
  });
}


// The real page as a plain site page, where the cutout runs as it does for the pet.
async function openCutoutPage(browser) {
  const page = await browser.newPage();
  await page.goto(`${server.origin}/index.html`);
  return page;
}
