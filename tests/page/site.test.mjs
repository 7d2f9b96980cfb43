// The product site in Chromium: the demo pet's frames under a paused clock and a
// predictable Math.random, the crop row with the local preview, the responsive steps,
// and screenshots of the whole page at a laptop and a phone size (build/shots/).
import { describe, it, before, after, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { startSuite } from './lib/pet-page.mjs';
import { FRAME_MS, makePhoto, openSite, pictureInfo, saveShot } from './lib/site-page.mjs';

const QUARTERS = {
  tl: [20, 20, 20],
  tr: [250, 210, 40],
  bl: [240, 140, 20],
  br: [200, 80, 20],
};

let suite;
let site = null;

before(async () => {
  suite = await startSuite();
});

afterEach(async () => {
  const open = site;
  site = null;
  await open?.close();
});

after(async () => {
  await suite?.close();
});

describe('demo pet', () => {
  // The pet's reference point is 56 px right of and 72 px below its top-left corner.
  const bands = [
    { distance: 30, mode: 'idle', speed: 0 },
    { distance: 50, mode: 'walk', speed: 0.9 },
    { distance: 150, mode: 'walk', speed: 2.1 },
    { distance: 250, mode: 'run', speed: 3.4 },
  ];
  for (const band of bands) {
    it(`moves ${band.speed} px per frame in mode ${band.mode} with the target ${band.distance} px away`, async () => {
      site = await openSite(suite);
      await placeDemo(site, { petX: 100, petY: 150, cursorX: 156 + band.distance, cursorY: 222, active: true });
      await site.run(FRAME_MS);
      const demo = await demoPet(site);
      assert.equal(demo.mode, band.mode);
      assert.ok(Math.abs(demo.petX - (100 + band.speed)) < 1e-9, `x ${demo.petX}`);
      assert.equal(demo.petY, 150);
      assert.equal(demo.left, `${demo.petX}px`);
    });
  }

  const above = [
    { name: 'walk', cursorY: 94 + 72 - 100, mode: 'walk' },
    { name: 'run', cursorY: -200, mode: 'run' },
  ];
  for (const row of above) {
    it(`stops at the top edge and keeps ${row.name}ing while the demo is active`, async () => {
      site = await openSite(suite);
      await placeDemo(site, { petX: 150, petY: 100, cursorX: 206, cursorY: row.cursorY, active: true });
      await site.run(FRAME_MS * 10);
      const demo = await demoPet(site);
      assert.equal(demo.petY, 94);
      assert.equal(demo.petX, 150);
      assert.equal(demo.mode, row.mode);
    });
  }

  it('turns idle 3.6 s after the last pointer move', async () => {
    site = await openSite(suite);
    const screen = await site.page.locator('#demoScreen').boundingBox();
    await site.page.mouse.move(screen.x + 300, screen.y + 150);
    const movedAt = await site.page.evaluate(() => siteState.lastMoveAt);
    assert.equal(movedAt, await site.now());

    await site.run(3600 - 3 * FRAME_MS);
    await placeDemo(site, { petX: 40, petY: 250 });
    await site.run(FRAME_MS);
    const stillActive = await demoPet(site);
    assert.notEqual(stillActive.mode, 'idle');
    assert.notEqual(stillActive.petX, 40);

    await site.run(3 * FRAME_MS);
    const idle = await demoPet(site);
    assert.ok((await site.now()) - movedAt >= 3600);
    assert.equal(idle.mode, 'idle');
    await site.run(FRAME_MS * 5);
    assert.deepEqual(await demoPet(site), idle, 'an idle pet stands still');
  });

  it('sends an idle pet to a random target of its own and leaves the ring in place', async () => {
    site = await openSite(suite);
    await placeDemo(site, { petX: 150, petY: 150, cursorX: 206, cursorY: 222, active: false });
    const ringBefore = await ring(site);
    // 0.01 is not below the chance of 0.01; 0.005 is. Then x and y of the new target.
    await site.queueRandom(0.01);
    await site.run(FRAME_MS);
    assert.equal((await demoPet(site)).cursorX, 206, 'no relocation at 0.01');

    await site.queueRandom(0.005, 0.25, 0.5);
    const before = await site.now();
    await site.run(FRAME_MS);
    const moved = await demoPet(site);
    const screen = await site.page.evaluate(() => {
      const element = document.getElementById('demoScreen');
      return { width: element.clientWidth, height: element.clientHeight };
    });
    // x in 70 ... width - 70, y in 80 ... height - 86.
    assert.equal(moved.cursorX, 70 + 0.25 * (screen.width - 140));
    assert.equal(moved.cursorY, 80 + 0.5 * (screen.height - 166));
    assert.ok(moved.lastMoveAt > before && moved.lastMoveAt <= (await site.now()), 'relocated in this frame');
    assert.deepEqual(await ring(site), ringBefore);

    await site.run(FRAME_MS);
    const walking = await demoPet(site);
    assert.notEqual(walking.mode, 'idle');
    assert.ok(walking.petY < 150, 'heads up toward the new target');
  });

  it('places the ring at the pointer', async () => {
    site = await openSite(suite);
    const screen = await site.page.locator('#demoScreen').boundingBox();
    await site.page.mouse.move(screen.x + 120, screen.y + 80);
    const demo = await demoPet(site);
    assert.ok(Math.abs(demo.cursorX - 120) < 0.01 && Math.abs(demo.cursorY - 80) < 0.01, `${demo.cursorX}, ${demo.cursorY}`);
    assert.deepEqual(await ring(site), { left: `${demo.cursorX}px`, top: `${demo.cursorY}px` });
  });

  const facing = [
    { name: 'left when the target is 1 px left of its reference line', cursorX: 205, scale: '-1 1' },
    // The browser writes the scale 1 1 back as 1.
    { name: 'right when the target is on the line', cursorX: 206, scale: '1' },
  ];
  for (const row of facing) {
    it(`faces ${row.name}`, async () => {
      site = await openSite(suite);
      await placeDemo(site, { petX: 150, petY: 150, cursorX: row.cursorX, cursorY: 100, active: false });
      await site.run(FRAME_MS);
      assert.equal((await demoPet(site)).scale, row.scale);
    });
  }
});

describe('crop row and local preview', () => {
  it('shows the crop row only with the local preview, and the next local preview keeps its quarter', async () => {
    site = await openSite(suite);
    assert.equal(await site.page.locator('.crop-row').isVisible(), false, 'nothing to crop before a photo');

    // No service answers, so the upload falls back to the local preview.
    const photo = await makePhoto(site.page, { width: 1000, height: 800, quarters: QUARTERS });
    await site.page.setInputFiles('#petUpload', photo);
    await site.waitFor(() => document.getElementById('transparentPreview').classList.contains('has-image'));
    assert.equal(await site.page.locator('.crop-row').isVisible(), true);
    await site.page.getByRole('button', { name: '右上' }).click();
    assert.equal(await site.page.evaluate(() => siteState.cropMode), 'tr');

    await site.page.setInputFiles('#petUpload', { ...photo, name: 'again.png' });
    await site.waitFor(() => document.getElementById('uploadTip').textContent.startsWith('宠物服务暂时连不上'));
    const picture = await pictureInfo(site.page, '#petImage');
    assert.deepEqual([picture.width, picture.height], [500, 400]);
    assert.deepEqual(picture.centre, [...QUARTERS.tr, 255]);
  });

  it('re-cuts the uploaded picture when a button is pressed after the upload', async () => {
    site = await openSite(suite);
    await site.page.setInputFiles('#petUpload', await makePhoto(site.page, { width: 1000, height: 800, quarters: QUARTERS }));
    await site.waitFor(() => document.getElementById('transparentPreview').classList.contains('has-image'));
    assert.deepEqual((await pictureInfo(site.page, '#petImage')).width, 768, 'the whole photo first');

    for (const [label, quarter] of [['左下', 'bl'], ['右下', 'br'], ['左上', 'tl']]) {
      await site.page.getByRole('button', { name: label }).click();
      assert.equal(await text(site, '#uploadTip'), `已切换到${label}区域。`);
      const picture = await pictureInfo(site.page, '#petImage');
      assert.deepEqual([picture.width, picture.height], [500, 400], label);
      assert.deepEqual(picture.centre, [...QUARTERS[quarter], 255], label);
    }
    const pressed = await site.page.$$eval('[data-crop].active', (buttons) => buttons.map((b) => b.dataset.crop));
    assert.deepEqual(pressed, ['tl']);
  });

  it('leaves a playing video preview in place', async () => {
    site = await openSite(suite);
    await site.page.setInputFiles('#petUpload', await makePhoto(site.page, { width: 1000, height: 800, quarters: QUARTERS }));
    await site.waitFor(() => document.getElementById('transparentPreview').classList.contains('has-image'));
    await site.page.evaluate(() => document.getElementById('transparentPreview').classList.add('has-video'));
    const before = await site.page.evaluate(() => document.getElementById('petImage').src);

    await site.page.getByRole('button', { name: '右上' }).click();
    const after = await site.page.evaluate(() => ({
      src: document.getElementById('petImage').src,
      imageShown: document.getElementById('petImage').checkVisibility(),
      videoShown: document.getElementById('generatedVideo').checkVisibility(),
    }));
    assert.notEqual(after.src, before, 'the new cut is ready behind the video');
    assert.equal(after.imageShown, false);
    assert.equal(after.videoShown, true);
    assert.equal(await hasClass(site, '#transparentPreview', 'has-video'), true);
  });
});

describe('on a phone', () => {
  it('opens the navigation from the menu button and closes it with a jump', async () => {
    site = await openSite(suite, { viewport: { width: 390, height: 844 } });
    const nav = site.page.locator('.site-nav');
    const button = site.page.getByRole('button', { name: '打开导航' });
    assert.equal(await nav.isVisible(), false);
    await button.click();
    assert.equal(await nav.isVisible(), true);
    assert.equal(await site.page.locator('[data-menu-button]').getAttribute('aria-expanded'), 'true');
    await site.page.locator('.site-nav a', { hasText: '下载' }).click();
    assert.equal(await nav.isVisible(), false);
    assert.equal(await site.page.getByRole('button', { name: '打开导航' }).isVisible(), true);
  });

  it('lets a finger lead the demo pet by a tap or a drag, without scrolling the page', async () => {
    site = await openSite(suite, { viewport: { width: 390, height: 844 } });
    const cdp = await site.page.context().newCDPSession(site.page);
    try {
      await cdp.send('Emulation.setTouchEmulationEnabled', { enabled: true, maxTouchPoints: 1 });
      await cdp.send('Emulation.setEmitTouchEventsForMouse', { enabled: false });
      await site.page.locator('#demoScreen').scrollIntoViewIfNeeded();
      const screen = await site.page.locator('#demoScreen').boundingBox();
      const scrollBefore = await site.page.evaluate(() => window.scrollY);
      const touch = (type, x, y) => cdp.send('Input.dispatchTouchEvent', {
        type,
        touchPoints: type === 'touchEnd' ? [] : [{ x: screen.x + x, y: screen.y + y }],
      });

      await touch('touchStart', 60, 200);
      await touch('touchEnd');
      const tapped = await demoPet(site);
      assert.ok(Math.abs(tapped.cursorX - 60) < 1 && Math.abs(tapped.cursorY - 200) < 1, `tap: ${tapped.cursorX}, ${tapped.cursorY}`);

      await touch('touchStart', 300, 220);
      for (let step = 1; step <= 6; step += 1) await touch('touchMove', 300 - step * 20, 220 - step * 20);
      await touch('touchEnd');
      const dragged = await demoPet(site);
      assert.ok(Math.abs(dragged.cursorX - 180) < 1 && Math.abs(dragged.cursorY - 100) < 1, `drag: ${dragged.cursorX}, ${dragged.cursorY}`);
      assert.equal(await site.page.evaluate(() => window.scrollY), scrollBefore, 'the page did not scroll');
      await site.run(FRAME_MS);
      assert.notEqual((await demoPet(site)).mode, 'idle', 'the pet sets off');
      assert.equal(await text(site, '.demo-hint'), '点一下或拖动，它会跟过来');
    } finally {
      await cdp.send('Emulation.setTouchEmulationEnabled', { enabled: false }).catch(() => {});
      await cdp.detach().catch(() => {});
    }
  });
});

describe('responsive steps', () => {
  const widths = [
    { width: 921, stacked: false, nav: true, cta: true, demoHeight: 390 },
    { width: 920, stacked: true, nav: false, cta: true, demoHeight: 390 },
    { width: 641, stacked: true, nav: false, cta: true, demoHeight: 390 },
    { width: 640, stacked: true, nav: false, cta: false, demoHeight: 300 },
  ];
  for (const row of widths) {
    it(`at ${row.width} px the panels ${row.stacked ? 'stack' : 'sit side by side'} and the demo screen is ${row.demoHeight} px high`, async () => {
      site = await openSite(suite, { viewport: { width: row.width, height: 800 } });
      const layout = await site.page.evaluate(() => {
        const box = (element) => element.getBoundingClientRect().toJSON();
        const shown = (selector) => document.querySelector(selector).checkVisibility();
        const panels = [...document.querySelectorAll('.studio-panel')].map(box);
        return {
          panels,
          nav: shown('.site-nav'),
          cta: shown('.header-cta'),
          demoHeight: box(document.getElementById('demoScreen')).height,
        };
      });
      const [first, second] = layout.panels;
      if (row.stacked) {
        assert.equal(second.left, first.left);
        assert.ok(second.top >= first.bottom, 'second panel below the first');
      } else {
        assert.ok(second.left >= first.right, 'second panel beside the first');
        assert.equal(second.top, first.top);
      }
      assert.equal(layout.nav, row.nav, 'navigation');
      assert.equal(layout.cta, row.cta, 'call to action');
      assert.equal(layout.demoHeight, row.demoHeight);
    });
  }

  it('at 640 px the pet\'s vertical range ends 126 px above the 300 px screen\'s bottom', async () => {
    site = await openSite(suite, { viewport: { width: 640, height: 800 } });
    await placeDemo(site, { petX: 100, petY: 150, cursorX: 156, cursorY: 1000, active: true });
    await site.run(FRAME_MS * 30);
    assert.equal((await demoPet(site)).petY, 300 - 126);
  });
});

describe('the whole page', () => {
  const sizes = [
    { width: 1280, height: 800 },
    { width: 390, height: 844 },
  ];
  for (const size of sizes) {
    it(`lays out at ${size.width} x ${size.height} without overflow or overlapping blocks`, async () => {
      site = await openSite(suite, { viewport: size });
      await site.page.evaluate(() => document.fonts.ready);
      await site.page.waitForFunction(() => [...document.images].every((image) => image.complete || !image.checkVisibility()));
      await site.run(FRAME_MS * 40); // the demo pet walks to its first target
      const name = `site-${size.width}x${size.height}`;
      await saveShot(site.page, name);
      await saveShot(site.page, `${name}-full`, { fullPage: true });

      const report = await site.page.evaluate(layoutReport);
      assert.deepEqual(report.outside, [], 'nothing sticks out sideways');
      assert.deepEqual(report.overlaps, [], 'no blocks overlap');
      assert.deepEqual(report.clipped, [], 'no text is cut off');
      assert.ok(report.fonts.includes('Noto Sans CJK SC'), report.fonts);
    });
  }
});

// ---- helpers -----------------------------------------------------------------

// Sets the demo's state; `active` makes the last move now (true) or long ago (false).
function placeDemo(site, { active, ...fields }) {
  return site.page.evaluate(({ fields, active }) => {
    Object.assign(siteState, fields);
    if (active !== undefined) siteState.lastMoveAt = active ? performance.now() : performance.now() - 100000;
  }, { fields, active });
}

function demoPet(site) {
  return site.page.evaluate(() => {
    const pet = document.getElementById('demoPet');
    const { petX, petY, cursorX, cursorY, lastMoveAt } = siteState;
    return { petX, petY, cursorX, cursorY, lastMoveAt, mode: pet.dataset.mode, left: pet.style.left, top: pet.style.top, scale: pet.style.scale };
  });
}

function ring(site) {
  return site.page.evaluate(() => {
    const ringElement = document.getElementById('demoCursor');
    return { left: ringElement.style.left, top: ringElement.style.top };
  });
}

function text(site, selector) {
  return site.page.locator(selector).textContent();
}

function hasClass(site, selector, name) {
  return site.page.evaluate(({ selector, name }) => document.querySelector(selector).classList.contains(name), { selector, name });
}

// Runs in the page: blocks that leave the viewport sideways, sibling blocks that
// overlap, text cut off by its box, and the fonts the text is drawn in.
function layoutReport() {
  const visible = (element) => element.checkVisibility() && element.getBoundingClientRect().width > 0;
  const label = (element) => `${element.tagName.toLowerCase()}.${[...element.classList].join('.')}#${element.id}`;
  const shell = document.getElementById('siteShell');
  const all = [...shell.querySelectorAll('*')].filter(visible);

  const outside = all
    .filter((element) => !element.closest('.hero-backdrop, .demo-screen'))
    .filter((element) => {
      const box = element.getBoundingClientRect();
      return box.left < -0.5 || box.right > window.innerWidth + 0.5;
    })
    .map(label);

  const groups = ['.hero-copy, .hero-demo', '.studio-panel', '.feature-card', '.hero-features li', '.crop-row button', '.package-option', '.download-inner > *', '.site-header > *'];
  const overlaps = [];
  for (const group of groups) {
    const boxes = [...document.querySelectorAll(group)].filter(visible).map((element) => [element, element.getBoundingClientRect()]);
    for (let i = 0; i < boxes.length; i += 1) {
      for (let j = i + 1; j < boxes.length; j += 1) {
        const [a, b] = [boxes[i][1], boxes[j][1]];
        const apart = a.right <= b.left + 0.5 || b.right <= a.left + 0.5 || a.bottom <= b.top + 0.5 || b.bottom <= a.top + 0.5;
        if (!apart) overlaps.push(`${label(boxes[i][0])} / ${label(boxes[j][0])}`);
      }
    }
  }

  const clipped = all
    .filter((element) => [...element.childNodes].some((node) => node.nodeType === Node.TEXT_NODE && node.textContent.trim()))
    .filter((element) => getComputedStyle(element).textOverflow !== 'ellipsis')
    .filter((element) => element.scrollWidth > element.clientWidth + 1 && getComputedStyle(element).overflowX !== 'visible')
    .map(label);

  const fonts = getComputedStyle(shell).fontFamily;
  return { outside, overlaps, clipped, fonts };
}
