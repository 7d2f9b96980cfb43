// The page's cutout and its C++ port in the service must give the same alpha for the same
// surface: Chromium cuts photos drawn here, and the service's test binary cuts the same
// pixels with its port and compares (cutout_tests, PageHeuristic.AgreesWithThePage).
import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { launchBrowser } from './lib/browser.mjs';
import { startStaticServer } from './lib/static-server.mjs';

const TESTS = fileURLToPath(new URL('../../build/service/cutout_tests', import.meta.url));
const skip = existsSync(TESTS) ? false : 'the service tests are not built (build/service/cutout_tests)';

// Noisy photos for both paths: a yellow pet with dark eyes on a cool backdrop (warm path),
// a grey plush on a light wall, a dark animal on a pale floor, one with an enclosed hole.
const PHOTOS = [
  { name: 'warm', width: 320, height: 240, back: [70, 110, 170], shapes: [[160, 130, 90, [245, 205, 50]], [140, 110, 8, [20, 20, 20]]] },
  { name: 'key', width: 300, height: 300, back: [205, 200, 190], shapes: [[150, 160, 100, [120, 118, 125]], [150, 160, 20, [200, 196, 188]]] },
  { name: 'dark', width: 257, height: 193, back: [225, 220, 210], shapes: [[120, 100, 70, [40, 35, 30]]] },
];

describe('the page cutout and its port', { skip }, () => {
  let browser, server, folder;
  before(async () => {
    browser = await launchBrowser();
    server = await startStaticServer(fileURLToPath(new URL('../../web-pet', import.meta.url)));
    folder = mkdtempSync(join(tmpdir(), 'cutout-port-'));
  });
  after(async () => {
    await browser?.close();
    await server?.close();
    rmSync(folder, { recursive: true, force: true });
  });

  it('give the same alpha on every photo', async () => {
    const page = await browser.newPage();
    await page.goto(`${server.origin}/index.html`);
    for (const photo of PHOTOS) {
      const { input, output } = await page.evaluate(async ({ width, height, back, shapes }) => {
        const source = Object.assign(document.createElement('canvas'), { width, height });
        const context = source.getContext('2d');
        const pixels = context.createImageData(width, height);
        let seed = 7;
        const noise = () => ((seed = (seed * 1103515245 + 12345) % 2147483648) / 2147483648 - 0.5) * 24;
        for (let y = 0; y < height; y += 1) {
          for (let x = 0; x < width; x += 1) {
            let rgb = back;
            for (const [cx, cy, r, colour] of shapes) if ((x - cx) ** 2 + (y - cy) ** 2 < r * r) rgb = colour;
            pixels.data.set([...rgb.map((v) => Math.max(0, Math.min(255, Math.round(v + noise())))), 255], (y * width + x) * 4);
          }
        }
        context.putImageData(pixels, 0, 0);
        const blob = await new Promise((resolve) => source.toBlob(resolve, 'image/png'));
        const image = await loadImageFromFile(new File([blob], 'photo.png', { type: 'image/png' }));
        return { input: source.toDataURL('image/png'), output: transparentCutout(image, 'full') };
      }, photo);
      const png = (url) => Buffer.from(url.slice(url.indexOf(',') + 1), 'base64');
      writeFileSync(join(folder, `${photo.name}.input.png`), png(input));
      writeFileSync(join(folder, `${photo.name}.page.png`), png(output));
    }
    await page.close();

    const run = () => execFileSync(TESTS, ['--gtest_filter=PageHeuristic.AgreesWithThePage'], { env: { ...process.env, ZUB_PAGE_CUTOUTS: folder }, encoding: 'utf8' });
    let report;
    try {
      report = run();
    } catch (error) {
      assert.fail(`the port disagrees with the page:\n${error.stdout}`);
    }
    assert.match(report, /\[  PASSED  \] 1 test/);
    assert.match(report, new RegExp(`compared ${PHOTOS.length} photos`));
  });
});
