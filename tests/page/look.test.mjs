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
function dress(classes, mode = 'idle', facing = 'right', beat = '') {
  return page.evaluate(
    ({ classes, mode, facing, beat }) => {
      const sprite = document.getElementById('petSprite');
      sprite.className = ['pet-sprite', ...classes].join(' ');
      sprite.dataset.mode = mode;
      sprite.dataset.facing = facing;
      if (beat) sprite.dataset.beat = beat;
      else delete sprite.dataset.beat;
    },
    { classes, mode, facing, beat },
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

  test('under the rig no copy of the picture stands behind the parts, in any mode or beat', async () => {
    for (const mode of ['idle', 'walk', 'run', 'play', 'rest', 'sleep']) {
      await dress(['has-image', 'has-rig'], mode, 'right', 'breathe');
      const style = await page.evaluate(() => {
        const s = getComputedStyle(document.getElementById('desktopPetImage'));
        return { visibility: s.visibility, animation: s.animationName };
      });
      assert.deepEqual(style, { visibility: 'hidden', animation: 'none' }, mode);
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
        head: [42, 0, 118, 88],
        leftLeg: [48, 116, 58, 54],
        headPicture: [-42, 0, v.sprite, v.sprite],
      });
    });
  }
  after(() => page.setViewportSize({ width: 280, height: 280 }));
});

describe('motion per mode', () => {
  // name, period, C for the overshooting hop curve (ease-in-out otherwise), "once" for a
  // single run; '-' is no motion. The moving modes cycle for as long as they last; the still
  // modes hold a pose and move only in a beat, once.
  const still = {
    sprite: '-', picture: '-', rig: '-', head: '-', body: '-', tail: '-', legL: '-', legR: '-', shadow: '-', mark: '-',
  };
  const motions = {
    idle: still,
    'idle breathe': {
      ...still, sprite: 'idle-breathe 1.8s once', picture: 'image-idle 1.8s once',
      head: 'rig-head-idle 1.8s once', body: 'rig-body-idle 1.8s once',
    },
    'idle wag': { ...still, tail: 'rig-tail-idle 1.6s once' },
    'idle look': { ...still, head: 'rig-head-idle 2.1s once' },
    walk: {
      ...still, sprite: 'walk-bob 0.36s', picture: 'image-walk 0.36s',
      head: 'rig-head-walk 0.52s', body: 'rig-body-walk 0.36s', tail: 'rig-tail-walk 0.46s',
      legL: 'rig-leg-a 0.36s', legR: 'rig-leg-b 0.36s', shadow: 'shadow-walk 0.36s',
    },
    run: {
      ...still, sprite: 'run-bob 0.21s', picture: 'image-run 0.21s',
      head: 'rig-head-run 0.3s', body: 'rig-body-run 0.21s', tail: 'rig-tail-run 0.24s',
      legL: 'rig-leg-run-a 0.21s', legR: 'rig-leg-run-b 0.21s', shadow: 'shadow-run 0.21s',
    },
    play: {
      ...still, sprite: 'play-hop 0.56s C', picture: 'image-play 0.56s C',
      head: 'rig-head-play 0.56s C', body: 'rig-body-play 0.56s C', tail: 'rig-tail-play 0.56s', shadow: 'shadow-play 0.56s',
      legL: 'rig-leg-play 0.56s C', legR: 'rig-leg-play 0.56s C',
    },
    rest: still,
    'rest breathe': { ...still, sprite: 'rest-settle 2.4s once', picture: 'image-rest 2.4s once', rig: 'rig-rest 2.4s once' },
    sleep: still,
    'sleep breathe': {
      ...still, sprite: 'sleep-breathe 2.6s once', picture: 'image-sleep 2.6s once', rig: 'rig-sleep 2.6s once', mark: 'sleep-z 1.8s once',
    },
  };
  motions.chase = motions.walk;

  for (const [look, expected] of Object.entries(motions)) {
    test(`${look}`, async () => {
      const [mode, beat = ''] = look.split(' ');
      await dress(['has-image'], mode, 'right', beat);
      const picture = (await readMotions()).picture;
      await dress(['has-image', 'has-rig'], mode, 'right', beat);
      assert.deepEqual({ ...(await readMotions()), picture }, expected);
    });
  }

  test('no filter anywhere on the pet, and motions move only transforms and opacity', async () => {
    const looks = [[], ['has-image'], ['has-image', 'has-rig'], ['has-video']];
    for (const classes of looks) {
      for (const mode of ['idle', 'walk', 'run', 'play', 'rest', 'sleep']) {
        await dress(classes, mode, 'left', 'breathe');
        const found = await page.evaluate(() => {
          const stage = document.getElementById('petStage');
          const filtered = [stage, ...stage.querySelectorAll('*')]
            .filter((e) => getComputedStyle(e).filter !== 'none')
            .map((e) => e.className || e.id);
          const cheap = new Set(['transform', 'opacity', 'translate', 'rotate', 'scale', 'offset', 'easing', 'composite', 'computedOffset']);
          const costly = stage.getAnimations({ subtree: true })
            .flatMap((a) => a.effect.getKeyframes().flatMap((k) => Object.keys(k)))
            .filter((key) => !cheap.has(key));
          return { filtered, costly: [...new Set(costly)] };
        });
        assert.deepEqual(found, { filtered: [], costly: [] }, `${classes.join(' ')} ${mode}`);
      }
    }
  });

  test('a still pose runs nothing between beats: resting and sleeping, the whole rig takes the pose', async () => {
    for (const mode of ['idle', 'rest', 'sleep']) {
      await dress(['has-image', 'has-rig'], mode);
      const { running, rig } = await page.evaluate(() => ({
        running: document.getElementById('petStage').getAnimations({ subtree: true }).filter((a) => a instanceof CSSAnimation).length,
        rig: getComputedStyle(document.getElementById('rigPet')).transform,
      }));
      assert.equal(running, 0, mode);
      assert.equal(rig === 'none', mode === 'idle', `${mode}: rig transform ${rig}`);
    }
  });

  test('the pose a beat starts from is the pose the mode holds, so a beat never jumps', async () => {
    for (const [mode, beat] of [['idle', 'breathe'], ['idle', 'wag'], ['idle', 'look'], ['rest', 'breathe'], ['sleep', 'breathe']]) {
      await dress(['has-image', 'has-rig'], mode);
      const read = () => page.evaluate(() => ['#petSprite', '#rigPet', '.rig-head', '.rig-body', '.rig-tail'].map((selector) => {
        const s = getComputedStyle(document.querySelector(selector));
        // Identity written either way is the same pose.
        const plain = (value) => (['matrix(1, 0, 0, 1, 0, 0)', '0px', '0px 0px', '1'].includes(value) ? 'none' : value);
        return [s.transform, s.translate, s.scale].map(plain).join(' ');
      }));
      const held = await read();
      await dress(['has-image', 'has-rig'], mode, 'right', beat);
      await page.evaluate(() => document.getElementById('petStage').getAnimations({ subtree: true }).forEach((a) => { a.pause(); a.currentTime = 0; }));
      assert.deepEqual(await read(), held, `${mode} ${beat}`);
    }
  });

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
          // In the shell the tick moves them on (tick-frames): they stand paused in between.
          waiting: now.every((a) => a.playState === 'paused'),
        };
      }, mode);
    assert.deepEqual(await check('chase'), { count: 7, kept: 7, advanced: true, waiting: true });
    assert.deepEqual(await check('walk'), { count: 7, kept: 7, advanced: true, waiting: true });
    const toRun = await check('run');
    assert.deepEqual([toRun.count, toRun.kept], [7, 0]);
  });

  test('in the shell the rig is one canvas, drawn by the tick: a moving pose once per tick, a still pose never', async () => {
    // The menu flag keeps the engine from changing the mode meanwhile.
    await dress(['has-image', 'has-rig'], 'idle');
    await page.evaluate(() => { petState.menuOpen = true; applyMode('run'); });
    await pet.ticks(1);
    const read = () => page.evaluate(() => ({
      drawn: rigPainter.drawnFrames,
      canvas: rigPainter.active && document.getElementById('petStage').classList.contains('canvas-drawn'),
      // The style sheet's motions stand still, unseen: the tick leaves the styles alone.
      times: document.getElementById('petStage').getAnimations({ subtree: true }).map((a) => a.currentTime),
    }));
    const before = await read();
    assert.equal(before.canvas, true);
    await sleep(200); // real time passes, no tick
    assert.equal((await read()).drawn, before.drawn);
    await pet.ticks(3);
    const running = await read();
    assert.deepEqual({ drawn: running.drawn - before.drawn, times: running.times }, { drawn: 3, times: before.times });

    await page.evaluate(() => { applyMode('idle'); petState.nextBeatAt = Infinity; });
    await pet.ticks(1);
    const still = (await read()).drawn;
    await pet.ticks(6);
    assert.equal((await read()).drawn, still, 'a still pose drew again');
    await page.evaluate(() => { petState.menuOpen = false; petState.nextBeatAt = now(); });
  });

  test('slow motions step every other tick, the run and the hop every tick; a turn, and the pose after a beat, are never lost', async () => {
    await dress(['has-image', 'has-rig'], 'idle');
    await page.evaluate(() => { petState.menuOpen = true; });
    // Which of twelve ticks drew, the ticks `gaps` ms apart, from a fresh start in another mode.
    const drawnOverTicks = (mode, gaps) => page.evaluate(({ mode, gaps }) => {
      let t = now() + 100000 * Math.random();
      rigPainter.draw(t - 1000, { mode: 'rest', beat: null, facing: 'right' });
      return [0, ...gaps].map((gap) => (rigPainter.draw((t += gap), { mode, beat: null, facing: 'right' }) ? 'x' : '.')).join('');
    }, { mode, gaps });
    const even = Array(11).fill(33);
    // Late, uneven ticks as on a busy machine: the steps stay every other tick.
    const uneven = [51, 49, 51, 48, 56, 56, 44, 44, 50, 58, 47];
    const rows = [
      ['walk', even, 'x.x.x.x.x.x.'], ['chase', even, 'x.x.x.x.x.x.'], ['chase', uneven, 'x.x.x.x.x.x.'],
      ['walk', Array(11).fill(70), 'xxxxxxxxxxxx'], ['run', even, 'xxxxxxxxxxxx'], ['play', even, 'xxxxxxxxxxxx'],
    ];
    for (const [mode, gaps, expected] of rows) assert.equal(await drawnOverTicks(mode, gaps), expected, `${mode} ${gaps}`);

    const turnAndBeatEnd = await page.evaluate(() => {
      const t0 = now() + 200000;
      const draw = (t, state) => [rigPainter.draw(t0 + t, { beat: null, facing: 'right', ...state }), rigPainter.moving];
      return {
        walk: draw(0, { mode: 'walk' }),
        turned: draw(33, { mode: 'walk', facing: 'left' }),
        breathIn: draw(1000, { mode: 'idle', beat: 'breathe' }),
        breath: draw(1900, { mode: 'idle', beat: 'breathe' }),
        // Cut short 20 ms later: the pose after it waits for the next tick, which must come.
        over: draw(1920, { mode: 'idle' }),
        next: draw(1953, { mode: 'idle' }),
      };
    });
    assert.deepEqual(turnAndBeatEnd, {
      walk: [true, true], turned: [true, true], breathIn: [true, true], breath: [true, true], over: [false, true], next: [true, false],
    });
    await page.evaluate(() => { petState.menuOpen = false; });
  });

  test('the canvas draws the pet as the style sheet does, in every mode, at the same moment of its motions', async () => {
    await dress(['has-image', 'has-rig'], 'idle');
    // The bubble is no part of the pet and may still be fading out: out of the pictures.
    await page.evaluate(() => { petState.menuOpen = true; el.bubble.style.visibility = 'hidden'; });
    await pet.ticks(1);
    const looks = [
      ['idle', '', 'right', 0], ['walk', '', 'right', 90], ['run', '', 'right', 150], ['play', '', 'right', 210],
      ['rest', '', 'right', 0], ['sleep', 'breathe', 'right', 900], ['idle', 'breathe', 'left', 700], ['chase', '', 'left', 250],
    ];
    const clip = { x: 0, y: 0, width: 280, height: 280 };
    for (const [mode, beat, facing, ms] of looks) {
      // The style sheet's look, its motions held at `ms`.
      await page.evaluate(({ mode, beat, facing, ms }) => {
        document.getElementById('petStage').classList.remove('canvas-drawn');
        Object.assign(el.sprite.dataset, { mode, facing });
        if (beat) el.sprite.dataset.beat = beat;
        else delete el.sprite.dataset.beat;
        for (const motion of el.stage.getAnimations({ subtree: true })) motion.currentTime = ms;
      }, { mode, beat, facing, ms });
      const css = await page.screenshot({ clip, omitBackground: true });
      // The canvas's, its motions started `ms` earlier.
      await page.evaluate(({ mode, beat, facing, ms }) => {
        const t = now();
        rigPainter.draw(t, { mode: 'rest', beat: null, facing });
        rigPainter.draw(t, { mode, beat, facing });
        rigPainter.draw(t + ms, { mode, beat, facing });
        document.getElementById('petStage').classList.add('canvas-drawn');
      }, { mode, beat, facing, ms });
      const drawn = await page.screenshot({ clip, omitBackground: true });
      const [x, y] = [(await pixelsOf(page, css)).data, (await pixelsOf(page, drawn)).data];
      let differing = 0;
      let painted = 0;
      for (let i = 0; i < x.length; i += 4) {
        if (x[i + 3] > 128) painted += 1;
        // Colours weighed by their alpha: a clear pixel's colour is anything.
        const far = [0, 1, 2, 3].some((k) => Math.abs((x[i + k] * x[i + 3]) - (y[i + k] * y[i + 3])) / 255 > 48);
        if (far) differing += 1;
      }
      assert.ok(painted > 5000, `${mode}: ${painted} pet pixels`);
      assert.ok(differing < 0.03 * painted, `${mode} ${beat} ${facing} at ${ms} ms: ${differing} of ${painted} pixels differ`);
    }
    await page.evaluate(() => { petState.menuOpen = false; el.bubble.style.visibility = ''; });
  });

  test('the canvas, cut to where the pet can reach, holds every pixel of every pose in every look', async () => {
    // A new picture: the canvas covers the page until the reach is worked out.
    await dress([], 'idle');
    await pet.ticks(1);
    // The bubble is no part of the pet and may still be fading out: out of the pictures.
    await page.evaluate(() => { petState.menuOpen = true; applyMode('idle'); endBeat(now()); petState.nextBeatAt = Infinity; el.bubble.style.visibility = 'hidden'; });
    await dress(['has-image', 'has-rig'], 'idle');
    await pet.ticks(1);
    const shot = () => page.screenshot({ clip: { x: 0, y: 0, width: 280, height: 280 }, omitBackground: true });
    const whole = await shot();
    await pet.run(2000);
    // Cut down under a still pose: the pose is drawn again at once, no tick needed.
    // Drawn at another offset, a pixel may round one level apart.
    assert.equal(await differingPixels(whole, await shot(), 2), 0, 'the still pose changed when the canvas was cut');
    const { cut, clipped } = await page.evaluate(() => {
      const canvas = document.querySelector('.pet-canvas');
      const pen = canvas.getContext('2d');
      const { width, height } = canvas;
      // An edge on the page's own edge cuts the pet as the window does: only the others count.
      const edges = [
        ['left', canvas.offsetLeft > 0, (i) => [0, i], height],
        ['top', canvas.offsetTop > 0, (i) => [i, 0], width],
        ['right', canvas.offsetLeft + canvas.clientWidth < innerWidth, (i) => [width - 1, i], height],
        ['bottom', canvas.offsetTop + canvas.clientHeight < innerHeight, (i) => [i, height - 1], width],
      ].filter(([, inside]) => inside);
      const looks = [['idle', null], ['idle', 'breathe'], ['idle', 'wag'], ['idle', 'look'], ['walk', null], ['chase', null],
        ['run', null], ['play', null], ['rest', null], ['rest', 'breathe'], ['sleep', null], ['sleep', 'breathe']];
      const clipped = new Set();
      let t = now() + 300000;
      for (const facing of ['left', 'right']) {
        for (const [mode, beat] of looks) {
          // 7 ms apart over 2.1 s: every moment of each motion, against many of the others'.
          for (let i = 0; i < 300; i += 1) {
            t += 7;
            if (!rigPainter.draw(t, { mode, beat, facing })) continue;
            const data = pen.getImageData(0, 0, width, height).data;
            for (const [edge, , at, length] of edges) {
              for (let k = 0; k < length; k += 1) {
                const [x, y] = at(k);
                if (data[(y * width + x) * 4 + 3]) clipped.add(`${mode} ${beat || ''} ${facing}: ${edge}`);
              }
            }
          }
        }
      }
      return { cut: width * height < 0.9 * innerWidth * innerHeight * devicePixelRatio ** 2, clipped: [...clipped] };
    });
    assert.deepEqual({ cut, clipped }, { cut: true, clipped: [] });
    await page.evaluate(() => { petState.menuOpen = false; petState.nextBeatAt = now(); el.bubble.style.visibility = ''; });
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
    assert.deepEqual(right, { transform: 'matrix(1, 0, 0, 1, 0, 0)', rotate: '2.2deg', translate: '2px -7px', transition: 'all' });
    assert.deepEqual(left, { ...right, transform: 'matrix(-1, 0, 0, 1, 0, 0)' });
  });
});

// A screenshot's RGBA pixels, decoded by the page's own PNG decoder.
async function pixelsOf(onPage, png) {
  return onPage.evaluate(async (base64) => {
    const bitmap = await createImageBitmap(await (await fetch(`data:image/png;base64,${base64}`)).blob());
    const context = new OffscreenCanvas(bitmap.width, bitmap.height).getContext('2d');
    context.drawImage(bitmap, 0, 0);
    return { width: bitmap.width, data: Array.from(context.getImageData(0, 0, bitmap.width, bitmap.height).data) };
  }, png.toString('base64'));
}

// How many pixels of two screenshots differ by more than `levels` in any channel.
async function differingPixels(a, b, levels) {
  const [x, y] = [(await pixelsOf(page, a)).data, (await pixelsOf(page, b)).data];
  // Colours weighed by their alpha: a faint pixel's colour swings with one level of alpha.
  const weighed = (p, i, k) => (k === 3 ? p[i + 3] : (p[i + k] * p[i + 3]) / 255);
  let differing = 0;
  for (let i = 0; i < x.length; i += 4) if ([0, 1, 2, 3].some((k) => Math.abs(weighed(x, i, k) - weighed(y, i, k)) > levels)) differing += 1;
  return differing;
}

// The alpha of a screenshot of `onPage` without its background, as `at(x, y)`; `at.painted`
// counts the pixels that are not fully clear.
async function screenshotAlpha(onPage) {
  const { width, data } = await pixelsOf(onPage, await onPage.screenshot({ omitBackground: true }));
  const alpha = Array.from({ length: data.length / 4 }, (_, i) => data[i * 4 + 3]);
  const at = (x, y) => alpha[y * width + x];
  at.painted = alpha.filter((a) => a !== 0).length;
  return at;
}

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

    const at = await screenshotAlpha(page);
    assert.deepEqual(
      { corners: [at(0, 0), at(279, 0), at(0, 279), at(279, 279)], belly: at(128, 140) },
      { corners: [0, 0, 0, 0], belly: 255 },
    );
  });

  // The window shows its first frames before the scripts at the end of the body have run:
  // the site that shares the page must not flash in them.
  test('the desktop page paints nothing before its scripts run', async () => {
    const context = await suite.browser.newContext({ viewport: { width: 280, height: 280 } });
    try {
      const early = await context.newPage();
      await early.route('**/*.js*', (route) => route.abort());
      await early.goto(`${suite.server.origin}/index.html?desktop=1`, { waitUntil: 'load' });
      const at = await screenshotAlpha(early);
      assert.equal(at.painted, 0, `${at.painted} pixels painted`);
    } finally {
      await context.close();
    }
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
      rig: '#rigPet',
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
      if (s.animationDirection !== 'normal') throw new Error(`${part} must run forwards`);
      const count = s.animationIterationCount === 'infinite' ? '' : s.animationIterationCount === '1' ? ' once' : ` ×${s.animationIterationCount}`;
      const curve = s.animationTimingFunction === 'ease-in-out' ? '' : s.animationTimingFunction === 'cubic-bezier(0.2, 0.82, 0.28, 1.08)' ? ' C' : ` ${s.animationTimingFunction}`;
      out[part] = `${s.animationName} ${s.animationDuration}${curve}${count}`;
    }
    return out;
  });
}
