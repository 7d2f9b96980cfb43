// Screenshots of the product site for looking at it, at a laptop and a phone size: the
// top of the page and the whole page, then the studio in its states against a pet
// service played by the script (uploading, candidates, a refused photo, a running job,
// a clip playing). The clip is a transparent WebM given on the command line (without
// it the clip scene is left out).
// Usage: node tests/page/lib/site-shots.mjs <output folder> [clip.webm]
import { mkdir, readFile } from 'node:fs/promises';
import { join } from 'node:path';
import { startSuite } from './pet-page.mjs';
import { FRAME_MS, deferred, fakeService, makePhoto, openSite } from './site-page.mjs';

const [outDir, clipPath] = process.argv.slice(2);
if (!outDir) {
  console.error('usage: node tests/page/lib/site-shots.mjs <output folder> [clip.webm]');
  process.exit(2);
}

const SIZES = [
  { width: 1280, height: 800 },
  { width: 390, height: 844 },
];
const PHOTO = { width: 640, height: 480, quarters: { tl: [120, 170, 220], tr: [140, 190, 230], bl: [160, 120, 70], br: [150, 110, 60] } };
const KEYS = ['idle', 'walk', 'run', 'jump', 'happy', 'click', 'sleep', 'look'];

await mkdir(outDir, { recursive: true });
const clip = clipPath ? await readFile(clipPath) : null;
const suite = await startSuite();
const origin = suite.server.origin;
const picture = `${origin}/assets/pet-duck-idle.png`;
const candidates = ['sticker', 'soft', 'tight'].map((key) => ({ key, url: `${picture}?${key}`, preview_url: `${picture}?${key}`, label: key }));
const job = (status, fields) => ({
  ok: true,
  job_id: 'shot',
  status,
  total: 8,
  completed: 0,
  failed: 0,
  actions: KEYS.map((key) => ({ key, status: 'queued' })),
  ...fields,
});

async function shot(site, name, size, { full = false, studio = false } = {}) {
  await site.page.evaluate(() => document.fonts.ready);
  await site.page.waitForFunction(() => [...document.images].every((image) => image.complete || !image.checkVisibility()));
  const path = join(outDir, `${name}-${size.width}x${size.height}.png`);
  if (studio) {
    const panel = site.page.locator('.studio-panel').nth(size.width > 920 ? 0 : 1);
    await panel.scrollIntoViewIfNeeded();
    await site.page.locator('.studio-grid').screenshot({ path, style: '.site-header { visibility: hidden; }' });
  } else {
    await site.page.screenshot({ path, fullPage: full });
  }
  console.log(path);
}

async function upload(site) {
  await site.page.setInputFiles('#petUpload', await makePhoto(site.page, PHOTO));
}

const scenes = [
  async function page(size) {
    const site = await openSite(suite, { viewport: size });
    await site.run(FRAME_MS * 40);
    await shot(site, 'site', size);
    await shot(site, 'site-full', size, { full: true });
    return site;
  },
  async function uploading(size) {
    const held = deferred();
    const site = await openSite(suite, { viewport: size, service: fakeService({ candidates: () => ({ hold: held.promise }) }) });
    await upload(site);
    await site.waitFor(() => document.getElementById('transparentPreview').classList.contains('is-uploading'));
    await shot(site, 'studio-uploading', size, { studio: true });
    held.resolve({ abort: true });
    return site;
  },
  async function refused(size) {
    const reply = { status: 413, json: { ok: false, error: { message: 'the photo is larger than 25 MB' } } };
    const site = await openSite(suite, { viewport: size, service: fakeService({ candidates: () => reply }) });
    await upload(site);
    await site.waitFor(() => document.getElementById('uploadTip').classList.contains('is-error'));
    await shot(site, 'studio-refused', size, { studio: true });
    return site;
  },
  async function local(size) {
    const site = await openSite(suite, { viewport: size });
    await upload(site);
    await site.waitFor(() => document.getElementById('transparentPreview').classList.contains('has-image'));
    await shot(site, 'studio-local', size, { studio: true });
    return site;
  },
  async function running(size) {
    const actions = KEYS.map((key, n) => ({ key, status: n < 3 ? 'succeeded' : n < 5 ? 'running' : 'queued', video_url: n < 3 ? `${origin}/clips/${key}.webm` : undefined }));
    const service = fakeService({
      candidates: () => ({ json: { ok: true, candidates } }),
      submit: () => ({ json: job('queued') }),
      status: () => ({ json: job('running', { completed: 3, actions }) }),
    });
    const site = await openSite(suite, { viewport: size, service });
    await upload(site);
    await site.waitFor(() => document.querySelectorAll('.candidate-card').length === 3);
    await site.page.getByRole('button', { name: '生成动作包' }).click();
    await site.waitFor(() => document.getElementById('videoTip').textContent.startsWith('动作包任务已开始'));
    await site.run(6000);
    await site.waitFor(() => document.getElementById('actionProgressCount').textContent === '3/8');
    await shot(site, 'studio-running', size, { studio: true });
    return site;
  },
  async function playing(size) {
    if (!clip) return null;
    const site = await openSite(suite, { viewport: size, service: fakeService({ candidates: () => ({ json: { ok: true, candidates } }) }) });
    await site.page.route(`${origin}/clips/*`, (route) => route.fulfill({ status: 200, contentType: 'video/webm', body: clip }));
    await upload(site);
    await site.waitFor(() => document.querySelectorAll('.candidate-card').length === 3);
    await site.page.evaluate((src) => playPreviewVideo(src), `${origin}/clips/idle.webm`);
    await site.page.waitForFunction(() => document.getElementById('generatedVideo').readyState >= 2);
    await site.page.evaluate(() => document.getElementById('generatedVideo').pause());
    await shot(site, 'studio-clip', size, { studio: true });
    return site;
  },
];

try {
  for (const size of SIZES) {
    for (const scene of scenes) {
      const site = await scene(size);
      await site?.close();
    }
  }
} finally {
  await suite.close();
}
