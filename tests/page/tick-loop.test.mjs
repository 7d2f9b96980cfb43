// Script start, the 33 ms tick loop and window positioning of the desktop pet.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { openPet, startSuite, TICK_MS } from './lib/pet-page.mjs';

let suite;
before(async () => {
  suite = await startSuite();
});
after(() => suite.close());

describe('script start', () => {
  const cases = [
    { name: 'desktop=1 without the bridge', query: 'desktop=1', bridge: false, desktop: true, debug: false },
    { name: 'the bridge alone', query: '', bridge: true, desktop: true, debug: false },
    { name: 'desktop=true is not desktop mode', query: 'desktop=true', bridge: false, desktop: false, debug: false },
    { name: 'no parameters, no bridge', query: '', bridge: false, desktop: false, debug: false },
    { name: 'debug=1', query: 'desktop=1&debug=1', bridge: true, desktop: true, debug: true },
  ];
  for (const c of cases) {
    test(`${c.name}: desktop ${c.desktop}, debug ${c.debug}`, async () => {
      const pet = await openPet(suite, { query: c.query, bridge: c.bridge, waitForStart: c.desktop });
      const seen = await pet.page.evaluate(() => {
        const shown = (id) => getComputedStyle(document.getElementById(id)).display !== 'none';
        return {
          rootDesktop: document.documentElement.classList.contains('desktop'),
          debug: document.body.classList.contains('debug'),
          world: shown('petWorld'),
          site: shown('siteShell'),
          debugLine: shown('debugPanel'),
        };
      });
      assert.deepEqual(seen, {
        rootDesktop: c.desktop,
        debug: c.debug,
        world: c.desktop,
        site: !c.desktop,
        debugLine: c.debug,
      });
      await pet.close();
    });
  }

  test('the debug line shows mode, rounded position and mood after each tick', async () => {
    const pet = await openPet(suite, { query: 'desktop=1&debug=1' });
    await pet.ticks(1);
    assert.equal(await pet.page.textContent('#debugPanel'), 'idle x:500 y:300 mood:72');
    await pet.close();
  });
});

describe('tick loop', () => {
  test('no tick runs before the start sequence has armed it, then one every 33 ms', async () => {
    const pet = await openPet(suite);
    assert.deepEqual(await pet.tickSnapshots(), []);
    await pet.ticks(4);
    const times = (await pet.tickSnapshots()).map((call) => call.at);
    assert.equal(times.length, 4);
    assert.deepEqual(gaps(times), [TICK_MS, TICK_MS, TICK_MS]);
    await pet.close();
  });

  test('the next tick is armed only after the snapshot has answered', async () => {
    const pet = await openPet(suite);
    await pet.steer({ snapshotDelayMs: 100 });
    await pet.run(3 * (TICK_MS + 100));
    const times = (await pet.tickSnapshots()).map((call) => call.at);
    assert.deepEqual(gaps(times), [TICK_MS + 100, TICK_MS + 100]);
    await pet.close();
  });

  test('a failed snapshot changes nothing and is retried 33 ms later', async () => {
    const pet = await openPet(suite, { desktop: { window: { x: 700, y: 200, width: 280, height: 280 } } });
    await pet.steer({ failSnapshots: 2, cursor: { x: 1500, y: 900 } });
    await pet.ticks(2);
    const during = await pet.state();
    assert.equal(during.initialized, false);
    assert.deepEqual([during.x, during.y, during.mode, during.lastCursorX], [0, 0, 'idle', null]);
    assert.deepEqual(await pet.calls('move_pet_window'), []);

    await pet.ticks(1);
    const times = (await pet.tickSnapshots()).map((call) => call.at);
    assert.deepEqual(gaps(times), [TICK_MS, TICK_MS]);
    const afterwards = await pet.state();
    assert.equal(afterwards.initialized, true);
    assert.equal(afterwards.mode, 'run');
    await pet.close();
  });

  test('the first successful tick adopts the window position, later ticks keep their own', async () => {
    const pet = await openPet(suite, {
      desktop: { window: { x: 700, y: 200, width: 280, height: 280 }, cursor: { x: 840, y: 374 } },
    });
    await pet.ticks(1);
    let state = await pet.state();
    assert.deepEqual([state.x, state.y, state.initialized], [700, 200, true]);

    // Someone else moves the window: the page keeps believing its own position.
    await pet.steer({ window: { x: 10, y: 10, width: 300, height: 260 } });
    await pet.ticks(1);
    state = await pet.state();
    assert.deepEqual([state.x, state.y], [700, 200]);
    assert.deepEqual(state.windowRect, { x: 10, y: 10, width: 300, height: 260 });
    await pet.close();
  });
});

describe('cursor test', () => {
  test('a cursor drifting 1 px per tick counts as moving on the fourth tick', async () => {
    const pet = await openPet(suite);
    await pet.ticks(1);
    const seen = [];
    for (let step = 1; step <= 4; step += 1) {
      await pet.steer({ cursor: { x: 640 + step, y: 474 } });
      await pet.ticks(1);
      const state = await pet.state();
      const [last] = (await pet.tickSnapshots()).slice(-1);
      seen.push({ recordedX: state.lastCursorX, movedNow: state.lastMouseMoveAt === last.at });
    }
    assert.deepEqual(seen, [
      { recordedX: 640, movedNow: false },
      { recordedX: 640, movedNow: false },
      { recordedX: 640, movedNow: false },
      { recordedX: 644, movedNow: true },
    ]);
    await pet.close();
  });
});

describe('window position', () => {
  const boundsCases = [
    {
      name: 'a full-HD work area',
      workArea: { x: 0, y: 0, width: 1920, height: 1080 },
      window: { x: 500, y: 300, width: 280, height: 280 },
      bounds: { minX: 8, minY: 8, maxX: 1632, maxY: 792 },
      clamps: [[[5000, -50], [1632, 8]]],
    },
    {
      name: 'a window reported 0 wide and 0 high counts as 280',
      workArea: { x: 0, y: 0, width: 1920, height: 1080 },
      window: { x: 500, y: 300, width: 0, height: 0 },
      bounds: { minX: 8, minY: 8, maxX: 1632, maxY: 792 },
      clamps: [[[1700, 900], [1632, 792]]],
    },
    {
      name: 'a work area narrower than the window plus 16 px clamps everything to the far edge',
      workArea: { x: 100, y: 50, width: 200, height: 150 },
      window: { x: 100, y: 50, width: 280, height: 280 },
      bounds: { minX: 108, minY: 58, maxX: 12, maxY: -88 },
      clamps: [
        [[0, 0], [12, -88]],
        [[500, 500], [12, -88]],
      ],
    },
    {
      name: 'a monitor left of the primary one',
      workArea: { x: -1920, y: 0, width: 1920, height: 1080 },
      window: { x: -1000, y: 300, width: 280, height: 280 },
      bounds: { minX: -1912, minY: 8, maxX: -288, maxY: 792 },
      clamps: [[[-2.5, 400.5], [-288, 401]]],
    },
  ];
  for (const c of boundsCases) {
    test(`bounds for ${c.name}`, async () => {
      const pet = await openPet(suite, { desktop: { workArea: c.workArea, window: c.window } });
      await pet.ticks(1);
      const result = await pet.page.evaluate(
        (inputs) => ({ bounds: bounds(), clamped: inputs.map(([x, y]) => clampPosition(x, y)) }),
        c.clamps.map(([input]) => input),
      );
      assert.deepEqual(result.bounds, c.bounds);
      assert.deepEqual(
        result.clamped.map(({ x, y }) => [x, y]),
        c.clamps.map(([, output]) => output),
      );
      await pet.close();
    });
  }

  test('positions round halves toward positive infinity and travel as integers', async () => {
    const pet = await openPet(suite, { desktop: { workArea: { x: -1000, y: -1000, width: 3000, height: 3000 } } });
    await pet.ticks(1);
    const rounded = await pet.page.evaluate(() =>
      [-2.5, 2.5, -2.51, 0.49, -0.5].map((v) => clampPosition(v, v).x),
    );
    assert.deepEqual(rounded.map((v) => v + 0), [-2, 3, -3, 0, 0]);

    await pet.page.evaluate(() => setPosition(-2.5, 7.5));
    const [move] = (await pet.calls('move_pet_window')).slice(-1);
    assert.deepEqual(move.args, { x: -2, y: 8 });
    await pet.close();
  });

  test('moves requested while another is in flight are not queued: only the last place goes out after it', async () => {
    const pet = await openPet(suite);
    await pet.steer({ hold: { move_pet_window: true }, cursor: { x: 1800, y: 1000 } });
    await pet.ticks(4);
    let moves = await pet.calls('move_pet_window');
    assert.equal(moves.length, 1);
    assert.deepEqual(moves[0].args, { x: 508, y: 304 });
    const state = await pet.state();
    assert.equal(state.x > 520, true, 'the page keeps stepping while the move is in flight');

    // The pet now stands still under the cursor: of the moves passed over only its own place
    // goes out, once the one in flight settles, so the window ends where the pet is.
    const here = await pet.state();
    await pet.steer({ cursor: { x: here.x + 140, y: here.y + 174 } });
    await pet.release('move_pet_window');
    await pet.ticks(3);
    moves = await pet.calls('move_pet_window');
    assert.deepEqual(moves.slice(1).map((move) => move.args), [{ x: here.x, y: here.y }]);
    assert.equal((await pet.state()).mode, 'idle');
    await pet.close();
  });

  // The window stays where it is: the pet goes on from there, so it never walks (or
  // saves) a way it could not take.
  test('a refused move leaves the pet where the window is, and the next step is sent from there', async () => {
    const pet = await openPet(suite);
    await pet.steer({ failMoves: true, cursor: { x: 1800, y: 1000 } });
    await pet.ticks(3);
    const moves = await pet.calls('move_pet_window');
    assert.deepEqual(
      moves.map((move) => move.args),
      [
        { x: 508, y: 304 },
        { x: 508, y: 304 },
        { x: 508, y: 304 },
      ],
    );
    assert.equal((await pet.state()).movingWindow, false);
    await pet.close();
  });

  test('without the shell the pet follows the pointer inside the page by moving its stage', async () => {
    const pet = await openPet(suite, { bridge: false, query: 'desktop=1', viewport: { width: 900, height: 700 } });
    await pet.page.mouse.move(800, 600);
    await pet.ticks(10);
    const seen = await pet.page.evaluate(() => ({
      x: petState.x,
      y: petState.y,
      mode: petState.mode,
      transform: document.getElementById('petStage').style.transform,
    }));
    assert.equal(seen.mode, 'run');
    assert.ok(seen.x > 50 && seen.y > 50, `stepped toward the pointer: ${seen.x}, ${seen.y}`);
    assert.equal(seen.transform, `translate(${seen.x}px, ${seen.y}px)`);
    await pet.close();
  });
});

describe('menu open', () => {
  test('holds the pet still while snapshots, the debug line and the loop go on', async () => {
    const pet = await openPet(suite, {
      query: 'desktop=1&user_id=web-demo-user&debug=1',
      desktop: { cursor: { x: 1800, y: 1000 } },
    });
    await pet.page.evaluate(() => showMenu());
    await pet.setState({ mood: 80 });
    await pet.ticks(10);
    const state = await pet.state();
    assert.deepEqual([state.mode, state.x, state.y, state.menuOpen], ['idle', 500, 300, true]);
    assert.deepEqual(await pet.calls('move_pet_window'), []);
    assert.equal((await pet.tickSnapshots()).length, 10);
    assert.equal(await pet.page.textContent('#debugPanel'), 'idle x:500 y:300 mood:80');

    // Once the menu closes, the far cursor (still counting as active) is chased.
    await pet.page.evaluate(() => hideMenu());
    await pet.ticks(1);
    assert.equal((await pet.state()).mode, 'run');
    await pet.close();
  });
});

function gaps(times) {
  return times.slice(1).map((time, i) => time - times[i]);
}

describe('a still pet waits for the desktop to change', () => {
  // Idle with the cursor long still, no beat and no free action due for a while.
  async function stillPet() {
    const pet = await openPet(suite, { knobs: { offersWaits: true }, desktop: { cursor: { x: 640, y: 474 } } });
    await pet.ticks(2);
    const t = await pet.now();
    await pet.setState({ lastMouseMoveAt: t - 60000, nextFreeAt: t + 60000, nextBeatAt: t + 60000 });
    await pet.ticks(2);
    return pet;
  }
  const waits = async (pet) => (await pet.calls('wait_desktop_change')).filter((call) => call.at >= pet.since);

  test('an unchanged desktop costs a tick a second, each waiting at most 1000 ms since the last snapshot', async () => {
    const pet = await stillPet();
    pet.since = await pet.now();
    const snapshotsBefore = (await pet.tickSnapshots()).length;
    await pet.run(3000);
    const seen = await waits(pet);
    assert.ok(seen.length >= 2 && seen.length <= 4, `${seen.length} waits in 3 s`);
    assert.ok(seen.every((call) => call.args.wait_ms >= 100 && call.args.wait_ms <= 1000));
    assert.deepEqual(seen.at(-1).args.since, (await pet.state()).lastSnapshot);
    assert.equal((await pet.tickSnapshots()).length, snapshotsBefore);
    assert.deepEqual(await pet.calls('move_pet_window'), []);
    await pet.close();
  });

  test('a moved cursor is answered within one look, and the pet runs after it', async () => {
    const pet = await stillPet();
    await pet.run(500);
    pet.since = await pet.now();
    await pet.steer({ cursor: { x: 1800, y: 1000 } });
    await pet.ticks(1);
    const [move] = await pet.calls('move_pet_window');
    assert.ok(move && move.at - pet.since <= TICK_MS, `moved ${move && move.at - pet.since} ms after the cursor`);
    assert.equal((await pet.state()).mode, 'run');
    await pet.close();
  });

  test('a change the page makes itself ends the wait at once', async () => {
    const pet = await stillPet();
    await pet.run(500);
    const at = await pet.now();
    await pet.page.evaluate(() => applyMode('play'));
    const snapshots = (await pet.tickSnapshots()).filter((call) => call.at >= at);
    assert.equal(snapshots.length, 1);
    assert.equal(snapshots[0].at, at);
    await pet.close();
  });

  test('a shell without the wait gets plain ticks every 33 ms', async () => {
    const pet = await openPet(suite, { desktop: { cursor: { x: 640, y: 474 } } });
    const t = await pet.now();
    await pet.setState({ lastMouseMoveAt: t - 60000, nextFreeAt: t + 60000, nextBeatAt: t + 60000 });
    await pet.ticks(6);
    assert.ok((await pet.calls('wait_desktop_change')).length <= 1);
    const times = (await pet.tickSnapshots()).map((call) => call.at).slice(-4);
    assert.deepEqual(gaps(times), [TICK_MS, TICK_MS, TICK_MS]);
    await pet.close();
  });
});

describe('while the window stays put the ticks draw alone', () => {
  test('a hopping pet asks for no snapshot; a wait watches the desktop and a moved cursor is taken at once', async () => {
    const pet = await openPet(suite, { knobs: { offersWaits: true }, desktop: { cursor: { x: 640, y: 474 } } });
    await pet.ticks(2);
    const t = await pet.now();
    await pet.setState({ lastMouseMoveAt: t - 60000, nextFreeAt: t + 60000, nextBeatAt: t + 60000 });
    await pet.page.evaluate(() => {
      applyMode('play');
      petState.modeUntil = now() + 60000;
    });
    // Until the shell has answered one wait, every tick asks for its snapshot.
    await pet.run(1100);
    const since = await pet.now();
    const drawn = await pet.page.evaluate(() => rigPainter.drawnFrames);
    await pet.run(900);
    assert.equal((await pet.tickSnapshots()).filter((call) => call.at > since).length, 0);
    assert.ok((await pet.calls('wait_desktop_change')).filter((call) => call.at > since).length <= 2);
    assert.ok((await pet.page.evaluate(() => rigPainter.drawnFrames)) - drawn >= 10, 'the hop goes on being drawn');

    const movedAt = await pet.now();
    await pet.steer({ cursor: { x: 1800, y: 1000 } });
    await pet.run(TICK_MS);
    const state = await pet.state();
    assert.deepEqual(state.lastSnapshot.cursor, { x: 1800, y: 1000 });
    assert.ok(state.lastMouseMoveAt - movedAt <= TICK_MS, `taken ${state.lastMouseMoveAt - movedAt} ms after the move`);
    await pet.close();
  });
});
