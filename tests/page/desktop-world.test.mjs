// The pet on a desktop of several monitors, a window moved by someone else, a pointer the
// shell cannot see, and the pet picked up and carried.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { openPet, startSuite } from './lib/pet-page.mjs';

let suite;
before(async () => {
  suite = await startSuite();
});
after(() => suite.close());

const monitor = (x, y, width, height, workHeight = height) => ({
  geometry: { x, y, width, height },
  work_area: { x, y, width, height: workHeight },
});
const SIDE_BY_SIDE = [monitor(0, 0, 1920, 1080, 1040), monitor(1920, 0, 1920, 1080)];
// The right monitor lower and shorter: an L with a dead corner above it.
const L_SHAPE = [monitor(0, 0, 1920, 1080), monitor(1920, 400, 1280, 1024)];

describe('all monitors are one world', () => {
  const cases = [
    { name: 'a place over the seam is kept', monitors: SIDE_BY_SIDE, at: [1800, 300], expected: [1800, 300] },
    { name: 'a place on the right monitor is kept', monitors: SIDE_BY_SIDE, at: [3000, 500], expected: [3000, 500] },
    { name: 'past the right monitor: its padded edge', monitors: SIDE_BY_SIDE, at: [9000, 500], expected: [3552, 500] },
    { name: 'below the shorter work area: its padded edge', monitors: SIDE_BY_SIDE, at: [500, 1000], expected: [500, 752] },
    { name: 'L: the dead corner above the lower monitor', monitors: L_SHAPE, at: [2500, 10], expected: [2500, 408] },
    { name: 'L: over the seam where both monitors are', monitors: L_SHAPE, at: [1800, 600], expected: [1800, 600] },
    { name: 'one monitor: the padded work area as always', monitors: [monitor(0, 0, 1920, 1080)], at: [-50, 5000], expected: [8, 792] },
  ];
  for (const c of cases) {
    test(`clampPosition: ${c.name}`, async () => {
      const pet = await openPet(suite, { knobs: { monitors: c.monitors } });
      await pet.ticks(1);
      const place = await pet.page.evaluate(([x, y]) => clampPosition(x, y), c.at);
      assert.deepEqual([place.x, place.y], c.expected);
      await pet.close();
    });
  }

  test('a chase crosses the seam onto the other monitor', async () => {
    const pet = await openPet(suite, {
      knobs: { monitors: SIDE_BY_SIDE },
      desktop: { window: { x: 1500, y: 300, width: 280, height: 280 }, cursor: { x: 3000, y: 474 } },
    });
    await pet.ticks(150);
    const state = await pet.state();
    assert.ok(state.x > 1920, `crossed: ${state.x}`);
    assert.ok((await pet.calls('move_pet_window')).some((move) => move.args.x > 1640 && move.args.x < 1920), 'stood over the seam on the way');
    await pet.close();
  });

  test('roaming picks its targets on every monitor', async () => {
    const pet = await openPet(suite, { knobs: { monitors: SIDE_BY_SIDE } });
    await pet.ticks(1);
    // Each target takes three draws: the monitor's region, then x and y.
    await pet.queueRandom(...[0.1, 0.9].flatMap((r) => [r, 0.1, 0.5]));
    const targets = await pet.page.evaluate(() => {
      const seen = [];
      for (let i = 0; i < 2; i++) {
        chooseFreeTarget();
        seen.push(petState.targetX);
      }
      return seen;
    });
    assert.ok(targets.some((x) => x > 1920) && targets.some((x) => x < 1640), `${Math.min(...targets)}..${Math.max(...targets)}`);
    await pet.close();
  });

  test('a monitor that goes away brings the pet back into view', async () => {
    const pet = await openPet(suite, {
      knobs: { monitors: SIDE_BY_SIDE },
      desktop: { window: { x: 3000, y: 300, width: 280, height: 280 }, cursor: { x: 3140, y: 474 } },
    });
    await pet.ticks(2);
    await pet.steer({ monitors: [SIDE_BY_SIDE[0]] });
    await pet.ticks(2);
    const moves = await pet.calls('move_pet_window');
    assert.deepEqual(moves.at(-1).args, { x: 1632, y: 300 });
    await pet.close();
  });
});

describe('a move by someone else is adopted', () => {
  test('the pet goes on from the place the window was moved to, not from its own', async () => {
    const pet = await openPet(suite, { desktop: { cursor: { x: 1800, y: 1000 } } });
    await pet.ticks(3);
    await pet.steer({ window: { x: 100, y: 600, width: 280, height: 280 } });
    await pet.ticks(1);
    const state = await pet.state();
    const last = (await pet.calls('move_pet_window')).at(-1).args;
    // One step from the new place toward the cursor, at run speed.
    assert.ok(Math.abs(last.x - 100) <= 9 && Math.abs(last.y - 600) <= 9, JSON.stringify(last));
    assert.deepEqual([state.x, state.y], [last.x, last.y]);
    await pet.close();
  });

  test('a snapshot taken while its own move is on the way changes nothing', async () => {
    const pet = await openPet(suite, { desktop: { cursor: { x: 1800, y: 1000 } }, knobs: { hold: { move_pet_window: true } } });
    await pet.ticks(1);
    const [first] = await pet.calls('move_pet_window');
    // The fake has taken the move's place; the window was elsewhere when the move went out.
    await pet.steer({ window: { x: 500, y: 300, width: 280, height: 280 } });
    await pet.ticks(3);
    const state = await pet.state();
    assert.ok(state.x > first.args.x, `walked on: ${state.x}`);
    await pet.close();
  });
});

describe('a pointer the shell cannot see', () => {
  test('a far, stale cursor is never chased: the pet lives by itself', async () => {
    const pet = await openPet(suite, { knobs: { cursorLive: false }, desktop: { cursor: { x: 1800, y: 1000 } } });
    await pet.ticks(40);
    const state = await pet.state();
    assert.notEqual(state.mode, 'run');
    assert.notEqual(state.mode, 'chase');
    const moves = await pet.calls('move_pet_window');
    assert.ok(moves.every((move) => Math.hypot(move.args.x - 500, move.args.y - 300) < 150), 'it did not run toward the cursor');
    await pet.close();
  });
});

describe('the menu where the shell cannot see the pointer', () => {
  const menuOpen = (pet) => pet.page.evaluate(() => petState.menuOpen && document.getElementById('petMenu').classList.contains('show'));

  // The pointer leaves the window (the page gets a mouseout to nowhere) and, in one case,
  // comes back within the grace period.
  const cases = [
    { name: 'closes once the pointer has left the window for a moment', off: { x: -20, y: -20 }, back: false, open: [true, false] },
    { name: 'closes once the pointer has stayed on the window\'s empty corner a moment', off: { x: 4, y: 276 }, back: false, open: [true, false] },
    { name: 'stays open when the pointer comes back at once', off: { x: -20, y: -20 }, back: true, open: [true, true] },
  ];
  for (const c of cases) {
    test(c.name, async () => {
      const pet = await openPet(suite, { knobs: { cursorLive: false } });
      await pet.ticks(1);
      await pet.page.mouse.click(128, 122);
      await pet.run(140);
      assert.equal(await menuOpen(pet), true);
      await pet.page.mouse.move(c.off.x, c.off.y);
      if (c.back) {
        await pet.run(300);
        await pet.page.mouse.move(128, 122);
      }
      await pet.run(600);
      assert.equal(await menuOpen(pet), c.open[0]);
      await pet.run(400);
      assert.equal(await menuOpen(pet), c.open[1]);
      await pet.close();
    });
  }
});

describe('picked up and carried', () => {
  // The sprite's middle, in the page (the window's top-left corner is the page's).
  async function spriteMiddle(pet) {
    return pet.page.evaluate(() => {
      const box = document.getElementById('petSprite').getBoundingClientRect();
      return { x: Math.round(box.left + box.width / 2), y: Math.round(box.top + box.height / 2) };
    });
  }

  test('dragged, it dangles, follows the hand and lands where it is let go; no menu opens', async () => {
    const pet = await openPet(suite, { knobs: { cursorLive: false } });
    await pet.ticks(1);
    const at = await spriteMiddle(pet);
    await pet.page.mouse.move(at.x, at.y);
    await pet.page.mouse.down();
    await pet.page.mouse.move(at.x + 30, at.y + 20);
    assert.equal((await pet.sprite()).mode, 'idle');
    assert.equal(await pet.page.evaluate(() => 'held' in document.getElementById('petSprite').dataset), true);
    // Behaviour stands still while held, whatever the time.
    await pet.ticks(100);
    assert.equal((await pet.state()).held, true);
    await pet.page.mouse.up();
    await pet.run(1000);
    const state = await pet.state();
    const fake = await pet.fake();
    assert.equal(state.held, false);
    assert.equal(await pet.page.evaluate(() => 'held' in document.getElementById('petSprite').dataset), false);
    assert.deepEqual([fake.window.x, fake.window.y], [530, 320]);
    assert.equal(state.menuOpen, false);
    assert.deepEqual([fake.saved.x, fake.saved.y], [530, 320]);
    await pet.close();
  });

  test('a press and release on the spot (under a few px) is a click: the menu opens', async () => {
    const pet = await openPet(suite);
    await pet.ticks(1);
    const at = await spriteMiddle(pet);
    await pet.page.mouse.move(at.x, at.y);
    await pet.page.mouse.down();
    await pet.page.mouse.move(at.x + 2, at.y + 1);
    await pet.page.mouse.up();
    await pet.run(300);
    const state = await pet.state();
    assert.equal(state.held, false);
    assert.equal(state.menuOpen, true);
    assert.deepEqual(await pet.calls('move_pet_window'), []);
    await pet.close();
  });
});
