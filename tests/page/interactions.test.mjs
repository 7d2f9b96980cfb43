// What the user does to the pet and what it keeps between runs: the click, the menu and
// its actions, saving, hiding and quitting, and the start sequence that restores the pet.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { setTimeout as sleep } from 'node:timers/promises';
import { openPet, startSuite, TICK_MS } from './lib/pet-page.mjs';

let suite;
before(async () => {
  suite = await startSuite();
});
after(() => suite.close());

// The sprite's centre in the 280-px window (stage 240, sprite 160 at 48, 42).
const PET_CENTRE = { x: 128, y: 122 };

function clickPet(pet) {
  return pet.page.mouse.click(PET_CENTRE.x, PET_CENTRE.y);
}

async function openMenu(pet) {
  await clickPet(pet);
  await pet.run(140);
}

function choose(pet, action) {
  return pet.page.locator(`#petMenu [data-action="${action}"]`).click({ force: true });
}

function menuShown(pet) {
  return pet.page.evaluate(() => ({
    state: petState.menuOpen,
    shown: document.getElementById('petMenu').classList.contains('show'),
  }));
}

const OPEN = { state: true, shown: true };
const CLOSED = { state: false, shown: false };

function record(fields = {}) {
  return { name: '豆豆', mode: 'idle', x: 900, y: 400, mood: 60, intimacy: 30, customPetImage: null, savedAt: 1, ...fields };
}

describe('clicking the pet', () => {
  test('shows 摸摸我 in play for 900 ms and opens the menu 140 ms later', async () => {
    const pet = await openPet(suite);
    await pet.run(4300); // the cursor no longer counts as active
    await clickPet(pet);
    const clickedAt = await pet.now();
    let state = await pet.state();
    assert.deepEqual([state.mode, state.modeUntil], ['play', clickedAt + 900]);
    assert.deepEqual(await pet.bubble(), { text: '摸摸我', shown: true });
    await pet.run(139);
    assert.deepEqual(await menuShown(pet), CLOSED);
    await pet.run(1);
    assert.deepEqual(await menuShown(pet), OPEN);
    state = await pet.state();
    assert.equal(state.mode, 'play');
    await pet.close();
  });

  test('while the cursor still counts as active, the next tick replaces play', async () => {
    const pet = await openPet(suite);
    await clickPet(pet);
    await pet.ticks(1);
    assert.equal((await pet.state()).mode, 'idle');
    assert.deepEqual(await pet.bubble(), { text: '摸摸我', shown: true });
    await pet.run(140);
    assert.deepEqual(await menuShown(pet), OPEN);
    await pet.close();
  });

  test('a second click keeps the menu open', async () => {
    const pet = await openPet(suite);
    await openMenu(pet);
    await clickPet(pet);
    assert.deepEqual(await menuShown(pet), OPEN);
    await pet.run(140);
    assert.deepEqual(await menuShown(pet), OPEN);
    await pet.close();
  });
});

describe('menu', () => {
  test('a press beside the buttons does nothing; a press outside menu and pet closes it', async () => {
    const pet = await openPet(suite);
    await openMenu(pet);
    await sleep(200); // the menu's show transition runs on real time
    const box = await pet.page.locator('#petMenu').boundingBox();
    await pet.page.mouse.click(box.x + 3, box.y + box.height / 2); // the padding left of the buttons
    assert.deepEqual(await menuShown(pet), OPEN);
    assert.deepEqual(await pet.calls('save_pet_state'), []);
    await pet.page.mouse.click(10, 10);
    assert.deepEqual(await menuShown(pet), CLOSED);
    await pet.close();
  });

  test('stays open while the cursor moves inside the pet window and closes when it leaves', async () => {
    const pet = await openPet(suite);
    await openMenu(pet);
    // The window spans x 500..779 and y 300..579 on the fake desktop.
    for (const cursor of [{ x: 600, y: 560 }, { x: 779, y: 579 }, { x: 500, y: 300 }]) {
      await pet.steer({ cursor });
      await pet.ticks(1);
      assert.deepEqual(await menuShown(pet), OPEN, JSON.stringify(cursor));
    }
    assert.deepEqual(await pet.calls('move_pet_window'), []);
    await pet.steer({ cursor: { x: 780, y: 579 } });
    await pet.ticks(1);
    assert.deepEqual(await menuShown(pet), CLOSED);
    await pet.ticks(1);
    assert.equal((await pet.state()).mode, 'chase');
    await pet.close();
  });

  const care = [
    { action: 'feed', mood: [95, 100], intimacy: [8, 9], mode: 'play', text: '小黄鸭吃饱了', holdMs: 2800 },
    { action: 'feed', mood: [150, 100], intimacy: [999, 1000], mode: 'play', text: '小黄鸭吃饱了', holdMs: 2800 },
    { action: 'play', mood: [72, 77], intimacy: [8, 9], mode: 'play', text: '小黄鸭很开心', holdMs: 4200 },
    { action: 'sleep', mood: [150, 150], intimacy: [8, 8], mode: 'sleep', text: '小黄鸭要睡一会儿', holdMs: 9000 },
  ];
  for (const c of care) {
    test(`${c.action} at mood ${c.mood[0]}: mood ${c.mood[1]}, intimacy +${c.intimacy[1] - c.intimacy[0]}, ${c.mode}, saved at once`, async () => {
      const pet = await openPet(suite);
      await openMenu(pet);
      const at = await pet.now();
      // A save went out just now: only a forced one can follow.
      await pet.setState({ mood: c.mood[0], intimacy: c.intimacy[0], lastSaveAt: at });
      await choose(pet, c.action);
      const state = await pet.state();
      assert.deepEqual(await menuShown(pet), CLOSED);
      assert.deepEqual(
        [state.mood, state.intimacy, state.mode, state.modeUntil],
        [c.mood[1], c.intimacy[1], c.mode, at + c.holdMs],
      );
      assert.equal((await pet.sprite()).mode, c.mode);
      assert.deepEqual(await pet.bubble(), { text: c.text, shown: true });
      const saves = await pet.calls('save_pet_state');
      assert.equal(saves.length, 1);
      assert.deepEqual([saves[0].at, saves[0].args.state.mood, saves[0].args.state.intimacy], [at, c.mood[1], c.intimacy[1]]);
      await pet.close();
    });
  }

  test('reset-pet drops the custom picture, shows the default one and saves at once', async () => {
    const pet = await openPet(suite, { saved: record({ customPetImage: await tinyPng() }) });
    assert.equal((await pet.state()).customPetImage !== null, true);
    await openMenu(pet);
    await choose(pet, 'reset-pet');
    const look = await pet.page.evaluate(() => ({
      custom: petState.customPetImage,
      picture: document.getElementById('desktopPetImage').getAttribute('src'),
      classes: [...document.getElementById('petSprite').classList].filter((c) => c.startsWith('has-')).sort(),
    }));
    assert.deepEqual(look, { custom: null, picture: './assets/pet-duck-idle.png', classes: ['has-image', 'has-rig'] });
    assert.deepEqual(await pet.bubble(), { text: '已恢复默认宠物', shown: true });
    const [save] = await pet.calls('save_pet_state');
    assert.equal(save.args.state.customPetImage, null);
    await pet.close();
  });
});

describe('menu actions that hold', () => {
  // The window spans x 500..779 and y 300..579; the user's way to a button ends here.
  const BUTTON = { x: 600, y: 520 };
  const nudge = (dx, dy = 0) => ({ x: BUTTON.x + dx, y: BUTTON.y + dy });

  async function chooseAtButton(pet, action) {
    await openMenu(pet);
    await pet.steer({ cursor: BUTTON });
    await pet.ticks(1); // the way to the button is cursor movement, and the menu stays open
    assert.deepEqual(await menuShown(pet), OPEN);
    await choose(pet, action);
    return pet.now();
  }

  const held = [
    { action: 'feed', mode: 'play', holdMs: 2800 },
    { action: 'play', mode: 'play', holdMs: 4200 },
    { action: 'sleep', mode: 'sleep', holdMs: 9000 },
  ];
  for (const c of held) {
    test(`${c.action}: ${c.mode} holds to its end while the cursor keeps moving about the button`, async () => {
      const pet = await openPet(suite);
      const at = await chooseAtButton(pet, c.action);
      for (let step = 0; (step + 1) * 400 < c.holdMs; step += 1) {
        await pet.steer({ cursor: nudge(step % 2 ? 40 : -40, 20) });
        await pet.run(400);
        assert.equal((await pet.state()).mode, c.mode, `${(await pet.now()) - at} ms after the click`);
      }
      assert.deepEqual(await pet.calls('move_pet_window'), []);
      assert.equal((await pet.state()).mood, (await pet.fake()).saved.mood, 'no free action began meanwhile');
      // Its end passed with the cursor still active: the mouse reaction takes over again.
      await pet.steer({ cursor: BUTTON });
      await pet.run(at + c.holdMs + 2 * TICK_MS - (await pet.now()));
      assert.equal((await pet.state()).mode, 'walk');
      await pet.close();
    });
  }

  const broken = [
    { name: 'leaves the pet window', cursor: { x: 790, y: 520 }, mode: 'chase' },
    { name: 'moves more than 96 px from the click inside the window', cursor: nudge(97), mode: 'chase' },
  ];
  for (const c of broken) {
    test(`the hold ends when the cursor ${c.name}, and stays ended`, async () => {
      const pet = await openPet(suite);
      await chooseAtButton(pet, 'sleep');
      await pet.steer({ cursor: nudge(90) });
      await pet.ticks(2);
      assert.equal((await pet.state()).mode, 'sleep', 'still within reach');
      await pet.steer({ cursor: c.cursor });
      await pet.ticks(1);
      assert.equal((await pet.state()).mode, c.mode);
      await pet.steer({ cursor: BUTTON });
      await pet.ticks(1);
      assert.equal((await pet.state()).mode, 'walk', 'back at the button, the mouse reaction goes on');
      await pet.close();
    });
  }

  test('a click on the pet itself still gives way to the mouse reaction at the next tick', async () => {
    const pet = await openPet(suite);
    await pet.steer({ cursor: BUTTON });
    await pet.ticks(1);
    await clickPet(pet);
    await pet.ticks(1);
    assert.equal((await pet.state()).mode, 'walk');
    await pet.close();
  });
});

describe('start gate', () => {
  // Holds every request for the default picture until the test lets it through.
  function heldPicture() {
    const waiting = [];
    const route = [(url) => url.pathname.endsWith('/pet-duck-idle.png'), (r) => new Promise((resolve) => waiting.push(() => resolve(r.continue())))];
    return { route, release: () => waiting.splice(0).forEach((go) => go()), count: () => waiting.length };
  }

  const shown = (pet) =>
    pet.page.evaluate(() => ({
      stage: getComputedStyle(document.getElementById('petStage')).visibility,
      bubble: document.getElementById('petBubble').classList.contains('show'),
    }));

  test('nothing shows until the picture can paint; then pet and greeting show at once, in place', async () => {
    const picture = heldPicture();
    const pet = await openPet(suite, { saved: record(), random: [0.5, 0.5], routes: [picture.route], waitForStart: false });
    await pet.waitFor(() => { try { return petState.x === 900; } catch { return false; } });
    await pet.run(500);
    assert.deepEqual(await shown(pet), { stage: 'hidden', bubble: false });
    assert.deepEqual((await pet.calls('move_pet_window')).map((call) => call.args), [{ x: 900, y: 400 }], 'placed before it shows');
    assert.equal((await pet.calls('desktop_snapshot')).length, 1, 'only the start\'s own snapshot: no tick before the pet shows');
    assert.ok(picture.count() > 0);
    picture.release();
    await pet.waitFor(() => document.getElementById('petStage').classList.contains('ready'));
    assert.deepEqual(await shown(pet), { stage: 'visible', bubble: true });
    assert.deepEqual(await pet.sprite().then((s) => s.classes.filter((c) => c.startsWith('has-')).sort()), ['has-image', 'has-rig']);
    await pet.close();
  });

  test('the start waits for a move still in flight, so the pet first shows where it stands', async () => {
    const pet = await openPet(suite, { saved: record(), knobs: { hold: { move_pet_window: true } }, waitForStart: false });
    await pet.waitFor(() => { try { return petState.movingWindow; } catch { return false; } });
    await pet.run(500);
    assert.deepEqual(await shown(pet), { stage: 'hidden', bubble: false });
    await pet.release('move_pet_window');
    await pet.waitFor(() => document.getElementById('petStage').classList.contains('ready'));
    await pet.close();
  });

  test('with no medium that can load, the drawn stand-in shows', async () => {
    const pet = await openPet(suite, {
      routes: [[(url) => url.pathname.endsWith('/pet-duck-idle.png'), (r) => r.abort()]],
      waitForStart: false,
    });
    await pet.waitFor(() => document.getElementById('petStage').classList.contains('ready'));
    assert.deepEqual(await shown(pet), { stage: 'visible', bubble: true });
    const classes = (await pet.sprite()).classes;
    assert.ok(!classes.includes('has-image') && !classes.includes('has-video'), classes.join(' '));
    await pet.close();
  });

  test('a picture\'s drop shadow is its silhouette, blurred once: dark under the pet, clear far off', async () => {
    const pet = await openPet(suite);
    const shadow = await pet.page.evaluate(() => {
      const canvas = document.getElementById('petSilhouette');
      const context = canvas.getContext('2d');
      const alpha = (x, y) => context.getImageData(Math.round(x * canvas.width), Math.round(y * canvas.height), 1, 1).data[3];
      return { centre: alpha(0.5, 0.55), corner: alpha(0.02, 0.02), source: canvas.dataset.source.endsWith('/pet-duck-idle.png') };
    });
    assert.ok(shadow.centre > 30 && shadow.centre <= 52, `centre alpha ${shadow.centre}`);
    assert.deepEqual([shadow.corner, shadow.source], [0, true]);
    await pet.close();
  });
});

describe('saving', () => {
  test('ticks save at most once per 1800 ms; a forced save restarts the wait', async () => {
    const pet = await openPet(suite);
    const start = await pet.now();
    await pet.setState({ lastSaveAt: start }); // as at page start, where the clock begins at 0
    await pet.run(4000);
    let times = (await pet.calls('save_pet_state')).map((call) => call.at - start);
    assert.equal(times.length, 2);
    assert.ok(times[0] >= 1800 && times[0] < 1800 + TICK_MS, `first save after ${times[0]} ms`);
    assert.ok(times[1] - times[0] >= 1800 && times[1] - times[0] < 1800 + TICK_MS);

    await pet.page.evaluate(() => saveState(true));
    const forcedAt = await pet.now();
    await pet.run(2000);
    times = (await pet.calls('save_pet_state')).map((call) => call.at).filter((at) => at > forcedAt);
    assert.equal(times.length, 1);
    assert.ok(times[0] - forcedAt >= 1800 && times[0] - forcedAt < 1800 + TICK_MS);
    await pet.close();
  });

  test('the record holds the eight fields in order, with a rounded position', async () => {
    const picture = await tinyPng();
    const pet = await openPet(suite);
    await pet.setState({ x: 10.5, y: -3.5, mood: 80, customPetImage: picture });
    await pet.page.evaluate(() => saveState(true));
    const [save] = await pet.calls('save_pet_state');
    assert.deepEqual(Object.keys(save.args), ['state']);
    assert.deepEqual(save.args.state, {
      name: '小黄鸭',
      mode: 'idle',
      x: 11,
      y: -3,
      mood: 80,
      intimacy: 8,
      customPetImage: picture,
      savedAt: Date.parse('2026-06-24T09:00:01Z'),
    });
    assert.deepEqual(Object.keys(save.args.state), ['name', 'mode', 'x', 'y', 'mood', 'intimacy', 'customPetImage', 'savedAt']);
    await pet.close();
  });

  test('a failed save is ignored and the next unforced one comes 1800 ms later', async () => {
    const pet = await openPet(suite, { knobs: { failSaves: true } });
    await pet.setState({ lastSaveAt: await pet.now() });
    await pet.run(4000);
    const times = (await pet.calls('save_pet_state')).map((call) => call.at);
    assert.equal(times.length, 2);
    assert.ok(times[1] - times[0] >= 1800 && times[1] - times[0] < 1800 + TICK_MS);
    await pet.close();
  });

  test('the unload warning asks for a forced save', async () => {
    const pet = await openPet(suite);
    await pet.setState({ lastSaveAt: await pet.now() });
    await pet.page.evaluate(() => window.dispatchEvent(new Event('beforeunload')));
    assert.equal((await pet.calls('save_pet_state')).length, 1);
    await pet.close();
  });
});

describe('hide and exit', () => {
  const cases = [
    { action: 'hide', command: 'hide_pet_window', saveFails: false },
    { action: 'hide', command: 'hide_pet_window', saveFails: true },
    { action: 'exit', command: 'exit_app', saveFails: false },
    { action: 'exit', command: 'exit_app', saveFails: true },
  ];
  for (const c of cases) {
    test(`${c.action} waits for its save to settle (${c.saveFails ? 'failing' : 'succeeding'}) before ${c.command}`, async () => {
      const pet = await openPet(suite, { knobs: { failSaves: c.saveFails, hold: { save_pet_state: true } } });
      await openMenu(pet);
      await choose(pet, c.action);
      assert.deepEqual(await menuShown(pet), CLOSED);
      let commands = (await pet.calls()).map((call) => call.command).filter((name) => name !== 'desktop_snapshot');
      assert.deepEqual(commands.slice(-1), ['save_pet_state']);
      assert.deepEqual(await pet.calls(c.command), []);

      assert.equal(await pet.release('save_pet_state'), 1);
      await pet.waitFor((command) => window.__fake.calls.some((call) => call.command === command), c.command);
      commands = (await pet.calls()).map((call) => call.command);
      assert.deepEqual(commands.slice(-2), ['save_pet_state', c.command]);

      // The page itself goes on: hidden, the pet keeps ticking.
      const before = (await pet.tickSnapshots()).length;
      await pet.ticks(3);
      assert.equal((await pet.tickSnapshots()).length, before + 3);
      await pet.close();
    });
  }

  test('without the shell, hide and exit only close the menu', async () => {
    const pet = await openPet(suite, { bridge: false, query: 'desktop=1' });
    for (const action of ['hide', 'exit']) {
      await openMenu(pet);
      await choose(pet, action);
      assert.deepEqual(await menuShown(pet), CLOSED);
    }
    await pet.ticks(3);
    await pet.close();
  });
});

describe('start sequence', () => {
  const cases = [
    {
      name: 'a whole record restores name, mood (unclamped), intimacy and position',
      saved: record({ mode: 'walk', mood: 150 }),
      expect: { name: '豆豆', mood: 150, intimacy: 30, x: 900, y: 400, mode: 'idle', moved: true },
    },
    {
      name: 'a saved sleep comes back as rest, without a deadline',
      saved: record({ mode: 'sleep' }),
      expect: { name: '豆豆', mood: 60, intimacy: 30, x: 900, y: 400, mode: 'rest', moved: true },
    },
    {
      name: 'a non-numeric x restores nothing',
      saved: record({ x: '900' }),
      expect: { name: '小黄鸭', mood: 72, intimacy: 8, x: 0, y: 0, mode: 'idle', moved: false },
    },
    {
      name: 'an empty name and a non-numeric mood keep their defaults',
      saved: record({ name: '', mood: 'high' }),
      expect: { name: '小黄鸭', mood: 72, intimacy: 30, x: 900, y: 400, mode: 'idle', moved: true },
    },
    {
      name: 'the position lands up to 24 px left and 18 px above the saved one',
      saved: record(),
      random: [0, 0],
      expect: { name: '豆豆', mood: 60, intimacy: 30, x: 876, y: 382, mode: 'idle', moved: true },
    },
    {
      name: 'the position lands up to 24 px right and 18 px below the saved one',
      saved: record(),
      random: [0.99999, 0.99999],
      expect: { name: '豆豆', mood: 60, intimacy: 30, x: 924, y: 418, mode: 'idle', moved: true },
    },
    {
      name: 'the position is clamped into the work area of the start-up snapshot',
      saved: record({ x: 5000, y: -300 }),
      expect: { name: '豆豆', mood: 60, intimacy: 30, x: 1632, y: 8, mode: 'idle', moved: true },
    },
    {
      name: 'an unreadable state file counts as no record',
      saved: record(),
      knobs: { failLoad: true },
      expect: { name: '小黄鸭', mood: 72, intimacy: 8, x: 0, y: 0, mode: 'idle', moved: false },
    },
  ];
  for (const c of cases) {
    test(c.name, async () => {
      const pet = await openPet(suite, { saved: c.saved, random: c.random ?? [], knobs: c.knobs });
      const state = await pet.state();
      const moves = await pet.calls('move_pet_window');
      assert.deepEqual(
        { name: state.name, mood: state.mood, intimacy: state.intimacy, x: state.x, y: state.y, mode: state.mode, moved: moves.length > 0 },
        c.expect,
      );
      if (moves.length) assert.deepEqual(moves[0].args, { x: c.expect.x, y: c.expect.y });
      assert.equal((await pet.sprite()).mode, c.expect.mode);
      assert.equal(state.modeUntil, 0);
      assert.deepEqual(await pet.bubble(), { text: `${c.expect.name}住进来了`, shown: true });
      assert.deepEqual(
        (await pet.calls()).map((call) => call.command).slice(0, 2),
        ['load_pet_state', 'desktop_snapshot'],
      );
      await pet.close();
    });
  }

  test('a restored rest lasts until the first tick that runs the engine', async () => {
    const pet = await openPet(suite, { saved: record({ mode: 'sleep' }), desktop: { cursor: { x: 1040, y: 574 } } });
    assert.equal((await pet.state()).mode, 'rest');
    await pet.ticks(1);
    assert.equal((await pet.state()).mode, 'idle');
    await pet.close();
  });

  test('a saved picture comes back and stays in the next save', async () => {
    const picture = await tinyPng();
    const pet = await openPet(suite, { saved: record({ customPetImage: picture }) });
    const look = await pet.page.evaluate(() => ({
      src: document.getElementById('desktopPetImage').getAttribute('src'),
      classes: [...document.getElementById('petSprite').classList].filter((c) => c.startsWith('has-')).sort(),
    }));
    assert.deepEqual(look, { src: picture, classes: ['has-image', 'has-rig'] });
    await pet.page.evaluate(() => saveState(true));
    assert.equal((await pet.calls('save_pet_state'))[0].args.state.customPetImage, picture);
    await pet.close();
  });

  test('with a generated manifest the saved picture is not shown, and the next save drops it', async () => {
    const generated = {
      pet_id: 'gen-1',
      fallback: { type: 'image', src: 'https://media.test/gen-1/still.png' },
      actions: { idle: { type: 'image', src: 'https://media.test/gen-1/still.png' } },
    };
    const pet = await openPet(suite, {
      query: 'desktop=1',
      storage: { zubGeneratedActionManifest: JSON.stringify(generated) },
      saved: record({ customPetImage: await tinyPng() }),
      routes: [['https://media.test/**', (route) => route.abort()]],
    });
    const state = await pet.state();
    assert.deepEqual([state.customPetImage, state.currentAssetKey, state.name], [null, 'image:https://media.test/gen-1/still.png', '豆豆']);
    await pet.page.evaluate(() => saveState(true));
    assert.equal((await pet.calls('save_pet_state'))[0].args.state.customPetImage, null);
    await pet.close();
  });

  test('without the shell nothing is loaded or saved, and the pet still starts', async () => {
    const pet = await openPet(suite, { bridge: false, query: 'desktop=1' });
    assert.equal(await pet.page.evaluate(() => typeof window.__PET_SHELL__), 'undefined');
    await pet.run(4000);
    assert.equal((await pet.state()).initialized, true);
    await pet.close();
  });
});

describe('change-pet', () => {
  test('clears the file input before opening the chooser', async () => {
    const pet = await openPet(suite);
    await pet.page.setInputFiles('#desktopPetUpload', { name: 'old.png', mimeType: 'image/png', buffer: Buffer.from('x') });
    await openMenu(pet);
    const [chooser] = await Promise.all([pet.page.waitForEvent('filechooser'), choose(pet, 'change-pet')]);
    assert.equal(await pet.page.evaluate(() => document.getElementById('desktopPetUpload').files.length), 0);
    assert.equal(chooser.element() !== null, true);
    assert.deepEqual(await menuShown(pet), CLOSED);
    await pet.close();
  });

  test('a chosen photo is cut out, shown as the pet, announced and saved; the same photo again runs again', async () => {
    const photo = { name: 'duck.png', mimeType: 'image/png', buffer: await duckPhoto() };
    const pet = await openPet(suite);
    const looks = [];
    for (let round = 1; round <= 2; round += 1) {
      await openMenu(pet);
      const [chooser] = await Promise.all([pet.page.waitForEvent('filechooser'), choose(pet, 'change-pet')]);
      await pet.page.evaluate(() => document.getElementById('petBubble').replaceChildren());
      await chooser.setFiles(photo);
      await pet.waitFor(() => document.getElementById('petBubble').textContent === '新宠物换好了');
      looks.push(
        await pet.page.evaluate(() => ({
          custom: petState.customPetImage,
          picture: document.getElementById('desktopPetImage').getAttribute('src'),
          classes: [...document.getElementById('petSprite').classList].filter((c) => c.startsWith('has-')).sort(),
        })),
      );
      const saves = await pet.calls('save_pet_state');
      assert.equal(saves.length, round);
      assert.equal(saves.at(-1).args.state.customPetImage, looks.at(-1).custom);
    }
    assert.match(looks[0].custom, /^data:image\/png;base64,/);
    assert.deepEqual(looks[0], { custom: looks[0].custom, picture: looks[0].custom, classes: ['has-image', 'has-rig'] });
    assert.deepEqual(looks[1], looks[0]);
    await pet.close();
  });

  test('a file that is no picture leaves the pet as it was', async () => {
    const pet = await openPet(suite);
    await pet.page.setInputFiles('#desktopPetUpload', { name: 'notes.png', mimeType: 'image/png', buffer: Buffer.from('not a picture') });
    await pet.waitFor(() => document.getElementById('petBubble').textContent === '换一张背景更简单的照片试试');
    const state = await pet.state();
    assert.equal(state.customPetImage, null);
    assert.deepEqual(await pet.calls('save_pet_state'), []);
    await pet.close();
  });
});

// A photo of a yellow blob with dark eyes on a pale backdrop, as PNG bytes.
async function duckPhoto() {
  const base64 = await suite.page.evaluate(() => {
    const canvas = document.createElement('canvas');
    canvas.width = 120;
    canvas.height = 90;
    const context = canvas.getContext('2d');
    context.fillStyle = '#e8eef0';
    context.fillRect(0, 0, 120, 90);
    context.fillStyle = '#ffd23f';
    context.beginPath();
    context.ellipse(60, 48, 34, 28, 0, 0, Math.PI * 2);
    context.fill();
    context.fillStyle = '#1b1b1b';
    context.fillRect(70, 38, 5, 6);
    return canvas.toDataURL('image/png').split(',')[1];
  });
  return Buffer.from(base64, 'base64');
}

// A 4 x 4 PNG data URL made by the browser, standing in for a cut-out pet.
function tinyPng() {
  return suite.page.evaluate(() => {
    const canvas = document.createElement('canvas');
    canvas.width = canvas.height = 4;
    canvas.getContext('2d').fillRect(1, 1, 2, 2);
    return canvas.toDataURL('image/png');
  });
}
