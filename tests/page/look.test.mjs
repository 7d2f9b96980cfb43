// The pet's look: drawing layers, sizes, per-mode motions and the transparent page,
// read back from Chromium's computed styles and running animations.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { setTimeout as sleep } from 'node:timers/promises';
import { openPet, startSuite } from './lib/pet-page.mjs';

let suite;
let pet;
let page;
before(async () => {
  suite = await startSuite();
  pet = await openPet(suite);
  page = pet.page;
});
after(async () => {
  await pet.close();
  await suite.close();
});

// Puts the sprite into a look directly, as the runtime would.
function dress(classes, mode = 'idle', facing = 'right') {
  return page.evaluate(
    ({ classes, mode, facing }) => {
      const sprite = document.getElementById('petSprite');
      sprite.className = ['pet-sprite', ...classes].join(' ');
      sprite.dataset.mode = mode;
      sprite.dataset.facing = facing;
    },
    { classes, mode, facing },
  );
}

describe('drawing layers', () => {
  const layers = [
    { classes: [], shown: ['drawn'] },
    { classes: ['has-video'], shown: ['video'] },
    { classes: ['has-image'], shown: ['picture'] },
    { classes: ['has-image', 'has-video'], shown: ['picture'] },
    { classes: ['has-image', 'has-rig'], shown: ['picture', 'rig'] },
    { classes: ['has-image', 'has-video', 'has-rig'], shown: ['picture', 'rig'] },
    { classes: ['has-rig'], shown: ['drawn', 'rig'] },
  ];
  for (const row of layers) {
    test(`sprite classes [${row.classes.join(' ')}] show ${row.shown.join(' + ')}`, async () => {
      await dress(row.classes);
      const shown = await page.evaluate(() => {
        const layer = { video: '.pet-video', drawn: '.css-pet', picture: '.pet-image', rig: '.rig-pet' };
        return Object.keys(layer).filter(
          (name) => getComputedStyle(document.querySelector(`#petSprite ${layer[name]}`)).display !== 'none',
        );
      });
      assert.deepEqual(shown.sort(), [...row.shown].sort());
    });
  }

  test('under the rig the picture is a faint copy without its own motion, in every mode', async () => {
    for (const mode of ['idle', 'walk', 'run', 'play', 'rest', 'sleep']) {
      await dress(['has-image', 'has-rig'], mode);
      const style = await page.evaluate(() => {
        const s = getComputedStyle(document.getElementById('desktopPetImage'));
        return { opacity: s.opacity, animation: s.animationName, filter: s.filter };
      });
      assert.deepEqual(style, {
        opacity: '0.18',
        animation: 'none',
        filter: 'blur(0.2px) drop-shadow(rgba(0, 0, 0, 0.08) 0px 16px 18px)',
      });
    }
  });

  test('layers stack video 1, drawn pet 2, picture 3, rig 4, bubble 6, menu 9', async () => {
    const z = await page.evaluate(() =>
      ['.pet-shadow', '.pet-video', '.css-pet', '.pet-image', '.rig-pet', '.sleep-mark', '#petBubble', '#petMenu'].map(
        (selector) => getComputedStyle(document.querySelector(selector)).zIndex,
      ),
    );
    assert.deepEqual(z, ['0', '1', '2', '3', '4', '4', '6', '9']);
  });
});

describe('sizes', () => {
  const viewports = [
    { width: 280, stage: 240, sprite: 160 },
    { width: 640, stage: 240, sprite: 160 },
    { width: 641, stage: 280, sprite: 176 },
  ];
  for (const v of viewports) {
    test(`a ${v.width}-px viewport gives a ${v.stage}-px stage and a ${v.sprite}-px sprite; rig boxes keep their pixels`, async () => {
      await page.setViewportSize({ width: v.width, height: 400 });
      await dress(['has-image', 'has-rig']);
      const sizes = await page.evaluate(() => {
        const box = (selector) => {
          const e = document.querySelector(selector);
          return [e.offsetLeft, e.offsetTop, e.offsetWidth, e.offsetHeight];
        };
        return {
          stage: document.getElementById('petStage').offsetWidth,
          sprite: box('#petSprite'),
          head: box('.rig-head'),
          leftLeg: box('.rig-leg-left'),
          headPicture: box('.rig-head img'),
        };
      });
      assert.deepEqual(sizes, {
        stage: v.stage,
        sprite: [48, 42, v.sprite, v.sprite],
        head: [42, 10, 92, 78],
        leftLeg: [48, 116, 58, 54],
        headPicture: [-42, -10, v.sprite, v.sprite],
      });
    });
  }
  after(() => page.setViewportSize({ width: 280, height: 280 }));
});

describe('motion per mode', () => {
  // name, period, and C for the overshooting hop curve (ease-in-out otherwise); '-' is no motion.
  const motions = {
    idle: {
      sprite: 'idle-breathe 1.8s', picture: 'image-idle 1.8s',
      head: 'rig-head-idle 2.1s', body: 'rig-body-idle 1.8s', tail: 'rig-tail-idle 1.6s', legL: '-', legR: '-',
      shadow: '-', mark: '-', filter: 'none',
    },
    walk: {
      sprite: 'walk-bob 0.36s', picture: 'image-walk 0.36s',
      head: 'rig-head-walk 0.52s', body: 'rig-body-walk 0.36s', tail: 'rig-tail-walk 0.46s',
      legL: 'rig-leg-a 0.36s', legR: 'rig-leg-b 0.36s', shadow: 'shadow-walk 0.36s', mark: '-', filter: 'none',
    },
    run: {
      sprite: 'run-bob 0.21s', picture: 'image-run 0.21s',
      head: 'rig-head-run 0.3s', body: 'rig-body-run 0.21s', tail: 'rig-tail-run 0.24s',
      legL: 'rig-leg-run-a 0.21s', legR: 'rig-leg-run-b 0.21s', shadow: 'shadow-run 0.21s', mark: '-', filter: 'none',
    },
    play: {
      sprite: 'play-hop 0.56s C', picture: 'image-play 0.56s C',
      head: 'rig-head-play 0.56s C', body: 'rig-body-play 0.56s C', tail: 'rig-tail-play 0.56s', legL: '-', legR: '-',
      shadow: 'shadow-play 0.56s', mark: '-', filter: 'none',
    },
    rest: {
      sprite: 'rest-settle 2.4s', picture: 'image-rest 2.4s',
      head: 'rig-rest 2.4s', body: 'rig-rest 2.4s', tail: '-', legL: '-', legR: '-',
      shadow: '-', mark: '-', filter: 'saturate(0.94)',
    },
    sleep: {
      sprite: 'sleep-breathe 2.6s', picture: 'image-sleep 2.6s',
      head: 'rig-sleep 2.6s', body: 'rig-sleep 2.6s', tail: 'rig-sleep 2.6s', legL: 'rig-sleep 2.6s', legR: 'rig-sleep 2.6s',
      shadow: '-', mark: 'sleep-z 1.8s', filter: 'brightness(0.92) saturate(0.86)',
    },
  };
  motions.chase = motions.walk;

  for (const [mode, expected] of Object.entries(motions)) {
    test(`${mode}`, async () => {
      await dress(['has-image'], mode);
      const picture = (await readMotions()).picture;
      await dress(['has-image', 'has-rig'], mode);
      assert.deepEqual({ ...(await readMotions()), picture }, expected);
    });
  }

  test('walk to chase carries every running cycle on; walk to run restarts them all', async () => {
    await dress(['has-image', 'has-rig'], 'walk');
    await sleep(120);
    await page.evaluate(() => {
      window.cycles = () =>
        document.getElementById('petSprite').getAnimations({ subtree: true }).filter((a) => a instanceof CSSAnimation);
      window.walkCycles = window.cycles();
    });
    const check = (mode) =>
      page.evaluate(async (mode) => {
        const sprite = document.getElementById('petSprite');
        const before = window.walkCycles.map((a) => a.currentTime);
        sprite.dataset.mode = mode;
        getComputedStyle(sprite).animationName; // apply the style change now
        const now = window.cycles();
        return {
          count: now.length,
          kept: now.filter((a) => window.walkCycles.includes(a)).length,
          advanced: now.every((a, i) => !window.walkCycles.includes(a) || a.currentTime >= before[i]),
          running: now.every((a) => a.playState === 'running'),
        };
      }, mode);
    assert.deepEqual(await check('chase'), { count: 7, kept: 7, advanced: true, running: true });
    assert.deepEqual(await check('walk'), { count: 7, kept: 7, advanced: true, running: true });
    const toRun = await check('run');
    assert.deepEqual([toRun.count, toRun.kept], [7, 0]);
  });

  test('facing left mirrors the sprite at once while the whole-body tilt keeps its screen direction', async () => {
    const at50 = (facing) =>
      page.evaluate(async (facing) => {
        const sprite = document.getElementById('petSprite');
        sprite.dataset.facing = facing;
        const [bob] = sprite.getAnimations();
        bob.pause();
        bob.currentTime = 180; // the 50% frame of the 360 ms walk-bob
        const s = getComputedStyle(sprite);
        return { transform: s.transform, rotate: s.rotate, translate: s.translate, transition: s.transitionProperty };
      }, facing);
    await dress(['has-image', 'has-rig'], 'walk');
    const right = await at50('right');
    const left = await at50('left');
    assert.deepEqual(right, { transform: 'matrix(1, 0, 0, 1, 0, 0)', rotate: '2.2deg', translate: '2px -7px', transition: 'filter' });
    assert.deepEqual(left, { ...right, transform: 'matrix(-1, 0, 0, 1, 0, 0)' });
  });
});

describe('page and overlays', () => {
  test('the desktop page is transparent: only the pet reaches the window', async () => {
    await dress([], 'idle');
    await page.evaluate(() => document.getElementById('petBubble').classList.remove('show'));
    const backgrounds = await page.evaluate(() =>
      [document.documentElement, document.body, ...['petWorld', 'petStage', 'petSprite'].map((id) => document.getElementById(id))].map(
        (e) => `${getComputedStyle(e).backgroundColor} ${getComputedStyle(e).backgroundImage}`,
      ),
    );
    assert.deepEqual(new Set(backgrounds), new Set(['rgba(0, 0, 0, 0) none']));

    const png = await page.screenshot({ omitBackground: true });
    const alpha = await page.evaluate(async (base64) => {
      const bitmap = await createImageBitmap(await (await fetch(`data:image/png;base64,${base64}`)).blob());
      const canvas = new OffscreenCanvas(bitmap.width, bitmap.height);
      const context = canvas.getContext('2d');
      context.drawImage(bitmap, 0, 0);
      const at = (x, y) => context.getImageData(x, y, 1, 1).data[3];
      return { corners: [at(0, 0), at(279, 0), at(0, 279), at(279, 279)], belly: at(128, 140) };
    }, png.toString('base64'));
    assert.deepEqual(alpha, { corners: [0, 0, 0, 0], belly: 255 });
  });

  test('the bubble and the hidden menu take no pointer events; the shown menu does', async () => {
    const read = () =>
      page.evaluate(() => ({
        bubble: getComputedStyle(document.getElementById('petBubble')).pointerEvents,
        menu: getComputedStyle(document.getElementById('petMenu')).pointerEvents,
      }));
    await page.evaluate(() => document.getElementById('petMenu').classList.remove('show'));
    assert.deepEqual(await read(), { bubble: 'none', menu: 'none' });
    await page.evaluate(() => document.getElementById('petMenu').classList.add('show'));
    assert.deepEqual(await read(), { bubble: 'none', menu: 'auto' });
    await page.evaluate(() => document.getElementById('petMenu').classList.remove('show'));
  });

  test('the seven menu buttons sit in rows of three, three and one, inside the window', async () => {
    await page.evaluate(() => document.getElementById('petMenu').classList.add('show'));
    await sleep(200);
    const rows = await page.evaluate(() => {
      const buttons = [...document.querySelectorAll('#petMenu button')].map((b) => b.getBoundingClientRect());
      const tops = [...new Set(buttons.map((r) => Math.round(r.top)))];
      const menu = document.getElementById('petMenu').getBoundingClientRect();
      return {
        perRow: tops.map((top) => buttons.filter((r) => Math.round(r.top) === top).length),
        inside: menu.left >= 0 && menu.right <= 280 && menu.bottom <= 280.5,
      };
    });
    assert.deepEqual(rows, { perRow: [3, 3, 1], inside: true });
    await page.evaluate(() => document.getElementById('petMenu').classList.remove('show'));
  });
});

async function readMotions() {
  return page.evaluate(() => {
    const parts = {
      sprite: '#petSprite',
      picture: '#desktopPetImage',
      head: '.rig-head',
      body: '.rig-body',
      tail: '.rig-tail',
      legL: '.rig-leg-left',
      legR: '.rig-leg-right',
      shadow: '.pet-shadow',
      mark: '.sleep-mark',
    };
    const out = {};
    for (const [part, selector] of Object.entries(parts)) {
      const s = getComputedStyle(document.querySelector(selector));
      if (s.animationName === 'none') {
        out[part] = '-';
        continue;
      }
      if (s.animationIterationCount !== 'infinite' || s.animationDirection !== 'normal') throw new Error(`${part} must repeat forwards`);
      const curve = s.animationTimingFunction === 'ease-in-out' ? '' : s.animationTimingFunction === 'cubic-bezier(0.2, 0.82, 0.28, 1.08)' ? ' C' : ` ${s.animationTimingFunction}`;
      out[part] = `${s.animationName} ${s.animationDuration}${curve}`;
    }
    // Read the filter where its 180 ms fade ends.
    const sprite = document.getElementById('petSprite');
    sprite.getAnimations().filter((a) => a instanceof CSSTransition).forEach((a) => a.finish());
    out.filter = getComputedStyle(sprite).filter;
    return out;
  });
}
