// Screenshots of the product site for looking at it: the top of the page and the whole
// page at a laptop and a phone size, and the studio with its candidates.
// Usage: node tests/page/lib/site-shots.mjs <output folder>
import { mkdir } from 'node:fs/promises';
import { join } from 'node:path';
import { startSuite } from './pet-page.mjs';
import { FRAME_MS, openSite } from './site-page.mjs';

const [outDir] = process.argv.slice(2);
if (!outDir) {
  console.error('usage: node tests/page/lib/site-shots.mjs <output folder>');
  process.exit(2);
}

const SIZES = [
  { width: 1280, height: 800 },
  { width: 390, height: 844 },
];

await mkdir(outDir, { recursive: true });
const suite = await startSuite();
try {
  for (const size of SIZES) {
    const site = await openSite(suite, { viewport: size });
    await site.page.evaluate(() => document.fonts.ready);
    await site.page.waitForFunction(() => [...document.images].every((image) => image.complete || !image.checkVisibility()));
    await site.run(FRAME_MS * 40);
    const name = `site-${size.width}x${size.height}`;
    await site.page.screenshot({ path: join(outDir, `${name}.png`) });
    await site.page.screenshot({ path: join(outDir, `${name}-full.png`), fullPage: true });
    console.log(join(outDir, name));
    await site.close();
  }
} finally {
  await suite.close();
}
