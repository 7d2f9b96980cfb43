// Site benchmark, in Chromium. Prints figures only.
//   node bench/site-bench.mjs
// 1. Demo pet frames while the pointer moves over the demo: the script time of each
//    moveDemoPet call and the frame period, beside the frame period of an empty page
//    under the same pointer moves (the floor).
// 2. The page's CPU while the site sits in a tab untouched (after its demo has idled),
//    beside an empty page in the same browser (the floor).
// 3. With the pet service built (build/service/zub-pet-service): from choosing a
//    3000 x 2000 photo to the three candidate cards on screen, and from the generate
//    click to the hand-over of the basic package (the page polls every 5 s).
import { existsSync, readFileSync, readdirSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { launchBrowser } from '../tests/page/lib/browser.mjs';
import { startStaticServer } from '../tests/page/lib/static-server.mjs';
import { removeData, serviceBinary, startService } from '../tests/service/lib/service.mjs';
import { photoBytes } from './lib/photo.mjs';

const PAGE_FOLDER = fileURLToPath(new URL('../web-pet', import.meta.url));
const VIEWPORT = { width: 1280, height: 800 };
const POINTER_MS = 6000;
const IDLE_MS = 10000;
const CLOCK_TICKS = 100; // of /proc/<pid>/stat, per second

const browser = await launchBrowser();
const server = await startStaticServer(PAGE_FOLDER);
try {
  console.log(`Chromium ${browser.version()}, viewport ${VIEWPORT.width} x ${VIEWPORT.height}`);
  await demoFrames();
  await idleCpu();
  if (existsSync(serviceBinary)) await serviceFlow();
  else console.log('\n(pet service not built: build/service/zub-pet-service; its figures are skipped)');
} finally {
  await browser.close();
  await server.close();
}

/* ---- 1. demo frames ---- */

async function demoFrames() {
  const page = await browser.newPage({ viewport: VIEWPORT });
  await page.goto(`${server.origin}/index.html`);
  await page.waitForFunction(() => typeof siteState === 'object' && siteState !== null);
  // Wraps the frame function; the loop schedules itself by name, so it picks the wrapper up.
  await page.evaluate(() => {
    const original = window.moveDemoPet;
    window.__frames = { script: [], starts: [] };
    window.moveDemoPet = function timedFrame() {
      const start = performance.now();
      original();
      window.__frames.script.push(performance.now() - start);
      window.__frames.starts.push(start);
    };
  });
  const box = await page.locator('#demoScreen').boundingBox();
  await circlePointer(page, box);
  const site = await page.evaluate(() => window.__frames);
  await page.close();

  const empty = await browser.newPage({ viewport: VIEWPORT });
  await empty.setContent('<!doctype html><body style="margin:0;height:100vh"></body>');
  await empty.evaluate(() => {
    window.__frames = { starts: [] };
    const frame = (time) => {
      window.__frames.starts.push(performance.now());
      requestAnimationFrame(frame);
    };
    requestAnimationFrame(frame);
  });
  await circlePointer(empty, { x: 740, y: 248, width: 458, height: 390 });
  const floor = await empty.evaluate(() => window.__frames);
  await empty.close();

  const periods = (starts) => starts.slice(1).map((t, i) => t - starts[i]).slice(10);
  console.log(`\nDemo pet, pointer circling over the demo for ${POINTER_MS / 1000} s`);
  row('moveDemoPet script time per frame', stats(site.script.slice(10)), 3);
  row('frame period, site', stats(periods(site.starts)), 2);
  row('frame period, empty page (floor)', stats(periods(floor.starts)), 2);
}

async function circlePointer(page, box) {
  const cx = box.x + box.width / 2;
  const cy = box.y + box.height / 2;
  const end = Date.now() + POINTER_MS;
  for (let n = 0; Date.now() < end; n += 1) {
    const angle = n / 20;
    await page.mouse.move(cx + Math.cos(angle) * box.width * 0.35, cy + Math.sin(angle) * box.height * 0.3);
  }
}

/* ---- 2. idle CPU ---- */

async function idleCpu() {
  const results = [];
  for (const [name, url] of [['empty page (floor)', 'about:blank'], ['site, untouched', `${server.origin}/index.html`]]) {
    const page = await browser.newPage({ viewport: VIEWPORT });
    const cdp = await page.context().newCDPSession(page);
    await cdp.send('Performance.enable');
    await page.goto(url);
    await page.waitForTimeout(4500); // the demo idles 3.6 s after set-up
    const taskBefore = await taskDuration(cdp);
    const ticksBefore = browserTicks();
    const started = Date.now();
    await page.waitForTimeout(IDLE_MS);
    const wall = (Date.now() - started) / 1000;
    results.push({
      name,
      mainThread: (await taskDuration(cdp) - taskBefore) / (wall * 1000) * 100,
      processes: (browserTicks() - ticksBefore) / CLOCK_TICKS / wall * 100,
    });
    await page.close();
  }
  console.log(`\nCPU while the page sits in a tab, ${IDLE_MS / 1000} s after the demo idled (% of one core)`);
  for (const r of results) {
    console.log(`  ${r.name.padEnd(34)} page main thread ${r.mainThread.toFixed(2).padStart(6)} %   all Chromium processes ${r.processes.toFixed(1).padStart(5)} %`);
  }
  const [floor, site] = results;
  console.log(`  site over floor: main thread +${(site.mainThread - floor.mainThread).toFixed(2)} %, processes +${(site.processes - floor.processes).toFixed(1)} %`);
}

async function taskDuration(cdp) {
  const { metrics } = await cdp.send('Performance.getMetrics');
  return metrics.find((m) => m.name === 'TaskDuration').value * 1000;
}

// CPU clock ticks of every process this one started (the browser and its helpers).
function browserTicks() {
  const stats = new Map();
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const text = readFileSync(`/proc/${entry}/stat`, 'utf8');
      const fields = text.slice(text.lastIndexOf(')') + 2).split(' ');
      stats.set(Number(entry), { ppid: Number(fields[1]), ticks: Number(fields[11]) + Number(fields[12]) });
    } catch {
      // gone meanwhile
    }
  }
  let total = 0;
  for (const [pid, s] of stats) {
    for (let p = s.ppid; p > 1; p = stats.get(p)?.ppid ?? 0) {
      if (p === process.pid) {
        total += s.ticks;
        break;
      }
    }
  }
  return total;
}

/* ---- 3. against the pet service ---- */

async function serviceFlow() {
  const service = await startService();
  try {
    const page = await browser.newPage({ viewport: VIEWPORT });
    await page.goto(`${service.origin}/`);
    await page.waitForFunction(() => typeof siteState === 'object' && siteState !== null);
    const photo = { name: 'duck.jpg', mimeType: 'image/jpeg', buffer: await photoBytes(page, { width: 3000, height: 2000, quality: 0.9, kind: 'duck' }) };

    const chosen = Date.now();
    await page.setInputFiles('#petUpload', photo);
    await page.waitForFunction(() => {
      const cards = [...document.querySelectorAll('.candidate-card img')];
      return cards.length === 3 && cards.every((image) => image.complete && image.naturalWidth > 0);
    }, null, { timeout: 120000, polling: 20 });
    const cardsMs = Date.now() - chosen;

    await page.getByText('基础 6 个').click();
    const clicked = Date.now();
    await page.getByRole('button', { name: '生成动作包' }).click();
    await page.waitForFunction(() => !document.getElementById('desktopNextStep').hidden, null, { timeout: 600000, polling: 50 });
    const handOverMs = Date.now() - clicked;
    const polls = await page.evaluate(() => performance.getEntriesByType('resource').filter((e) => e.name.includes('/pet-video/action-pack/')).length);
    const bytes = photo.buffer.length;
    await page.close();

    console.log('\nStudio against the real pet service (loopback)');
    console.log(`  3000 x 2000 JPEG (${(bytes / 1024).toFixed(0)} KiB) chosen -> three candidate cards on screen: ${cardsMs} ms`);
    console.log(`  generate "basic" -> hand-over shown: ${(handOverMs / 1000).toFixed(1)} s, ${polls} status polls (every second while actions render, backing off to 5 s)`);
  } finally {
    await service.stop();
    removeData(service.data);
  }
}

/* ---- figures ---- */

function stats(values) {
  const sorted = values.slice().sort((a, b) => a - b);
  const mean = sorted.reduce((sum, v) => sum + v, 0) / sorted.length;
  const p99 = sorted[Math.min(sorted.length - 1, Math.floor(sorted.length * 0.99))];
  return { n: sorted.length, mean, p99, max: sorted.at(-1) };
}

function row(name, s, digits) {
  console.log(`  ${name.padEnd(38)} mean ${s.mean.toFixed(digits).padStart(7)} ms   p99 ${s.p99.toFixed(digits).padStart(7)} ms   max ${s.max.toFixed(digits).padStart(7)} ms   (${s.n} frames)`);
}
