// The behaviour engine: the mouse reaction by distance band and the free behaviour
// while the cursor rests.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { openPet, startSuite, TICK_MS } from './lib/pet-page.mjs';

let suite;
before(async () => {
  suite = await startSuite();
});
after(() => suite.close());

// The window sits at (500, 300), 280 px square: its anchor is (640, 300 + 0.62 * 280).
const ANCHOR_X = 640;
const ANCHOR_Y = 300 + 280 * 0.62;

describe('mouse reaction', () => {
  // The cursor lies straight right (or left) of the anchor, so the distance is exact.
  const bands = [
    { d: 38, mode: 'idle', x: 500 },
    { d: 39, mode: 'walk', x: 502 }, // 1.8 px
    { d: 62, mode: 'walk', x: 502 },
    { d: 63, mode: 'chase', x: 503 }, // 2.6 px
    { d: 159, mode: 'chase', x: 503 },
    { d: 160, mode: 'chase', x: 504 }, // 4.3 px
    { d: 429, mode: 'chase', x: 504 },
    { d: 430, mode: 'run', x: 509 }, // 8.8 px
    { d: -430, mode: 'run', x: 491 },
    { d: -62, mode: 'walk', x: 498 },
  ];
  for (const band of bands) {
    test(`a cursor ${band.d} px from the anchor gives ${band.mode}, to x ${band.x}`, async () => {
      const pet = await openPet(suite, { desktop: { cursor: { x: ANCHOR_X + band.d, y: ANCHOR_Y } } });
      await pet.ticks(1);
      const state = await pet.state();
      assert.equal(state.mode, band.mode);
      assert.deepEqual([state.x, state.y], [band.x, 300]);
      assert.equal(state.facing, band.d < 0 ? 'left' : 'right');
      const sprite = await pet.sprite();
      assert.deepEqual([sprite.mode, sprite.facing], [band.mode, state.facing]);
      if (band.mode === 'idle') assert.equal(state.nextFreeAt, (await pet.lastTickAt()) + 1600);
      await pet.close();
    });
  }

  // A running pet keeps its gait until it is 40 px nearer than where it broke into a run,
  // so a cursor about as fast as the pet does not switch the gait on every tick.
  const afterRunning = [
    { d: 429, mode: 'run', x: 518 },
    { d: 390, mode: 'run', x: 518 },
    { d: 389, mode: 'chase', x: 513 },
    { d: 38, mode: 'idle', x: 509 },
  ];
  for (const next of afterRunning) {
    test(`a running pet with the cursor ${next.d} px away goes on in ${next.mode}, to x ${next.x}`, async () => {
      const pet = await openPet(suite, { desktop: { cursor: { x: ANCHOR_X + 430, y: ANCHOR_Y } } });
      await pet.ticks(1);
      assert.deepEqual([(await pet.state()).mode, (await pet.state()).x], ['run', 509]);
      await pet.steer({ cursor: { x: 509 + 140 + next.d, y: ANCHOR_Y } });
      await pet.ticks(1);
      const state = await pet.state();
      assert.deepEqual([state.mode, state.x], [next.mode, next.x]);
      await pet.close();
    });
  }

  test('a cursor beyond the work area presses the pet against the edge without arriving', async () => {
    const pet = await openPet(suite, {
      desktop: { window: { x: 1600, y: 770, width: 280, height: 280 }, cursor: { x: 1919, y: 1079 } },
    });
    await pet.ticks(20);
    const state = await pet.state();
    assert.deepEqual([state.x, state.y, state.mode], [1632, 792, 'chase']);
    const [last] = (await pet.calls('move_pet_window')).slice(-1);
    assert.deepEqual(last.args, { x: 1632, y: 792 });
    await pet.close();
  });

  test('the cursor counts as active for 4200 ms after start, then the free behaviour takes over at once', async () => {
    // A 4K work area, so that the pet is still running when the cursor stops counting as active.
    const pet = await openPet(suite, {
      desktop: { workArea: { x: 0, y: 0, width: 3840, height: 2160 }, cursor: { x: 3800, y: 2100 } },
    });
    const createdAt = (await pet.state()).lastMouseMoveAt;
    await pet.run(4000);
    const modes = [];
    for (let i = 0; i < 12; i += 1) {
      await pet.ticks(1);
      const tickAt = await pet.lastTickAt();
      modes.push({ at: tickAt - createdAt, mode: (await pet.state()).mode });
    }
    const lastRun = modes.findLast((m) => m.mode === 'run');
    const first = modes[modes.indexOf(lastRun) + 1];
    assert.ok(lastRun.at < 4200 && first.at >= 4200, `${lastRun.at} / ${first.at}`);
    // nextFreeAt passed long ago: the run turns idle and a free action starts in the same tick.
    assert.equal(first.mode, 'play');
    assert.deepEqual(await pet.bubble(), { text: '小黄鸭自己玩起来了', shown: true });
    await pet.close();
  });
});

describe('free behaviour', () => {
  // Random numbers in draw order: the action, then (walk only) the target x and y, then
  // the hold and the pause. Ranges are [lo, hi] in ms from the tick that starts the action.
  const actions = [
    { r: 0, mode: 'walk', text: '', mood: [72, 72], hold: [2500, 5200], pause: [600, 1800] },
    { r: 0.3599, mode: 'walk', text: '', mood: [72, 72], hold: [2500, 5200], pause: [600, 1800] },
    { r: 0.36, mode: 'play', text: '小黄鸭自己玩起来了', mood: [72, 74], hold: [2600, 4300], pause: [1200, 3200] },
    { r: 0.5799, mode: 'play', text: '小黄鸭自己玩起来了', mood: [99, 100], hold: [2600, 4300], pause: [1200, 3200] },
    { r: 0.58, mode: 'rest', text: '', mood: [72, 72], hold: [3600, 7200], pause: [1200, 3000] },
    { r: 0.8, mode: 'sleep', text: '小黄鸭睡着了', mood: [100, 100], hold: [7000, 12000], pause: [2000, 5000] },
    { r: 0.9999, mode: 'sleep', text: '小黄鸭睡着了', mood: [150, 100], hold: [7000, 12000], pause: [2000, 5000] },
  ];
  for (const a of actions) {
    test(`r = ${a.r} starts ${a.mode} (mood ${a.mood[0]} -> ${a.mood[1]})`, async () => {
      const draws = a.mode === 'walk' ? [a.r, 0.25, 0.75, 0.25, 0.75] : [a.r, 0.25, 0.75];
      const pet = await openPet(suite, { random: draws });
      await pet.setState({ mood: a.mood[0] });
      // The cursor rests on the anchor: the first free action comes 1600 ms after it stops counting as active.
      const started = await runUntil(pet, (state) => state.mode !== 'idle', 6000);
      const state = await pet.state();
      const quiet = started - state.lastMouseMoveAt;
      assert.ok(quiet >= 5800 - TICK_MS && quiet < 5800 + TICK_MS, `first free action after ${quiet} ms`);
      assert.equal(state.mode, a.mode);
      assert.equal((await pet.sprite()).mode, a.mode);
      assert.equal(state.mood, a.mood[1]);
      assert.equal(state.modeUntil, started + lerp(a.hold, 0.25));
      assert.equal(state.nextFreeAt, state.modeUntil + lerp(a.pause, 0.75));
      const bubble = await pet.bubble();
      assert.equal(bubble.shown ? bubble.text : '', a.text);
      await pet.close();
    });
  }

  test('a free walk heads for its target at 2.1 px per tick, facing it, and turns idle on arrival', async () => {
    // Bounds of the default desktop: x 8..1632, y 8..792. Target (469.2, 300): 30.8 px to the left.
    const tx = 469.2;
    const pet = await openPet(suite, { random: [0.1, (tx - 8) / 1624, (300 - 8) / 784, 0.5, 0.5, 0.5] });
    await runUntil(pet, (state) => state.mode === 'walk', 6000);
    let state = await pet.state();
    assert.equal(state.facing, 'left');
    assert.ok(Math.abs(state.targetX - tx) < 1e-9 && Math.abs(state.targetY - 300) < 1e-9);

    const xs = [];
    while ((await pet.state()).mode === 'walk') {
      await pet.ticks(1);
      xs.push((await pet.state()).x);
    }
    // Each step is 2.1 px from the stored (rounded) position; the last one lands on the target.
    assert.deepEqual(xs, [498, 496, 494, 492, 490, 488, 486, 484, 482, 480, 478, 476, 474, 472, 470, 469]);
    state = await pet.state();
    assert.equal(state.mode, 'idle');
    const arrivedAt = await pet.lastTickAt();
    assert.equal(state.nextFreeAt, arrivedAt + lerp([800, 2200], 0.5));
    await pet.close();
  });

  test('a walk left over from the mouse reaction goes on toward the free target until its deadline', async () => {
    const pet = await openPet(suite);
    await pet.ticks(1);
    // A menu action or click set a deadline; the cursor is resting and the pet walks.
    const start = await pet.now();
    await pet.setState({ mode: 'walk', modeUntil: start + 10 * TICK_MS, lastMouseMoveAt: start - 5000 });
    await pet.ticks(12);
    const state = await pet.state();
    // Toward the first free target (0, 0), clamped to (8, 8); then idle once the deadline passed.
    assert.deepEqual([state.x, state.y], [482, 291]);
    assert.equal(state.mode, 'idle');
    await pet.close();
  });

  test('play, rest and sleep hold until their deadline, then the pet turns idle', async () => {
    const pet = await openPet(suite);
    await pet.ticks(1);
    const start = await pet.now();
    await pet.page.evaluate(() => applyMode('rest'));
    await pet.setState({ modeUntil: start + 5 * TICK_MS, nextFreeAt: start + 1e6, lastMouseMoveAt: start - 5000 });
    await pet.ticks(4);
    assert.equal((await pet.state()).mode, 'rest');
    await pet.ticks(2);
    assert.equal((await pet.state()).mode, 'idle');
    assert.deepEqual(await pet.calls('move_pet_window'), []);
    await pet.close();
  });
});

function lerp([lo, hi], r) {
  return lo + r * (hi - lo);
}

// Runs tick by tick until the predicate holds for the pet state; returns the time of that tick.
// Nothing is checked during the first skipMs.
async function runUntil(pet, predicate, limitMs, skipMs = 5600) {
  await pet.run(skipMs);
  for (let spent = skipMs; spent <= limitMs; spent += TICK_MS) {
    await pet.ticks(1);
    if (predicate(await pet.state())) return await pet.lastTickAt();
  }
  throw new Error('condition never met');
}
