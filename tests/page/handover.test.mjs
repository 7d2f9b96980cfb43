// The running pet and its pet service: a pet that becomes the user's current pet is worn
// at the next round of the watch, by its name; "恢复默认" keeps the duck until another pet
// comes; every clip of a pack is in use (click, eat, jump and the resting fidgets), and a
// pack without one falls back. The service is Playwright's routing, the clock the page's.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { openPet, startSuite } from './lib/pet-page.mjs';

const SERVICE = 'http://127.0.0.1:8787';
const WATCH_MS = 3000;

// A pack whose clips are pictures (the page shows those at once), each named by its key.
function pack(id, name, keys) {
  const actions = Object.fromEntries(keys.map((key) => [key, { type: 'image', src: `./assets/pet-duck-idle.png?${id}-${key}` }]));
  return { pet_id: id, pet_name: name, fallback: { type: 'image', src: `https://media.test/${id}.png` }, actions };
}
const FULL = ['idle', 'walk', 'run', 'happy', 'click', 'sleep', 'rest', 'eat', 'jump', 'stretch', 'look', 'shake'];

// The service as a table the test changes as it goes: the current pet and the packs.
function petService(world) {
  return [`${SERVICE}/**`, (route) => {
    const path = new URL(route.request().url()).pathname;
    if (world.down) return route.abort('connectionrefused');
    let body = null;
    if (path === '/api/user/profile') body = { ok: true, user: { id: 'web-demo-user', current_pet_id: world.current } };
    const match = path.match(/^\/api\/pets\/([^/]+)\/action-manifest$/);
    if (match && world.packs[match[1]]) body = { ok: true, manifest: world.packs[match[1]] };
    if (!body) return route.fulfill({ status: 404, headers: { 'access-control-allow-origin': '*' }, body: '{"ok":false}' });
    return route.fulfill({ status: 200, headers: { 'access-control-allow-origin': '*', 'content-type': 'application/json' }, body: JSON.stringify(body) });
  }];
}

const shown = (pet) => pet.page.evaluate(() => document.getElementById('desktopPetImage').getAttribute('src') || '');

describe('a new pet for the running pet', () => {
  let suite;
  before(async () => { suite = await startSuite(); });
  after(async () => { await suite?.close(); });

  it('wears the new current pet at the next round, by its name, and keeps the duck after 恢复默认', async () => {
    const world = { current: null, packs: { a1: pack('a1', '团子', FULL), b2: pack('b2', '可可', ['idle', 'happy']) }, down: false };
    const pet = await openPet(suite, { routes: [petService(world)] });
    assert.equal((await pet.bubble()).text, '小黄鸭住进来了');

    // A service that is down: the rounds fail quietly and the pet ticks on.
    world.down = true;
    const before = (await pet.tickSnapshots()).length;
    await pet.run(2 * WATCH_MS);
    assert.ok((await pet.tickSnapshots()).length - before > 100, 'the tick goes on');
    world.down = false;

    world.current = 'a1';
    await pet.run(WATCH_MS);
    await pet.waitFor(() => document.getElementById('petBubble').textContent === '团子住进来了');
    assert.match(await shown(pet), /a1-(idle|walk|run|happy|sleep|rest)$/);
    await pet.waitFor(() => window.__fake.saved && window.__fake.saved.name === '团子');

    await pet.page.evaluate(() => handleAction('reset-pet'));
    assert.equal((await pet.state()).name, '小黄鸭');
    assert.equal(await shown(pet), './assets/pet-duck-idle.png');
    await pet.run(3 * WATCH_MS);
    assert.equal(await shown(pet), './assets/pet-duck-idle.png', 'the pet sent away is not worn again');
    assert.equal((await pet.state()).name, '小黄鸭');

    world.current = 'b2';
    await pet.run(WATCH_MS);
    await pet.waitFor(() => document.getElementById('petBubble').textContent === '可可住进来了');
    await pet.close();
  });

  it('follows the shell\'s pairing: a refused link is only a bubble, a new service and user bring their pet, unpairing the duck', async () => {
    const home = { current: null, packs: {}, down: false };
    const away = { current: 'c3', packs: { c3: pack('c3', '可可', FULL) }, down: false };
    const AWAY = 'http://127.0.0.1:9999';
    const pet = await openPet(suite, { routes: [petService(home), [`${AWAY}/**`, petService(away)[1]]] });
    // The shell's answer, as the test sets it; every other command goes to the fake shell.
    await pet.page.evaluate(() => {
      const core = window.__PET_SHELL__.core;
      const fakeInvoke = core.invoke;
      core.invoke = (command, args) => (command === 'pet_service' ? Promise.resolve(window.__pairing) : fakeInvoke(command, args));
    });
    const answer = (api_base, user_id, serial, outcome) => pet.page.evaluate((value) => { window.__pairing = value; },
      { api_base, user_id, paired: user_id !== 'web-demo-user', event: serial ? { serial, outcome } : null });
    const bubbleAfterRound = async (text) => {
      await pet.run(WATCH_MS);
      await pet.waitFor((t) => document.getElementById('petBubble').textContent === t, text);
    };

    await answer(`${SERVICE}/api`, 'web-demo-user', 1, 'refused');
    await bubbleAfterRound('这个配对链接用不了，桌宠没有改动');
    assert.match(await shown(pet), /pet-duck-idle\.png$/);

    await answer(`${AWAY}/api`, 'Zq3_fK9-aB7cD1eF2gH4iJ', 2, 'paired');
    await bubbleAfterRound('可可住进来了');
    assert.match(await shown(pet), /c3-/);

    await answer(`${SERVICE}/api`, 'web-demo-user', 3, 'unpaired');
    await bubbleAfterRound('小黄鸭住进来了');
    assert.match(await shown(pet), /pet-duck-idle\.png$/);
    await pet.close();
  });

  it('plays the pack\'s click, eat, jump and fidget clips, and falls back without them', async () => {
    const world = { current: 'a1', packs: { a1: pack('a1', '团子', FULL), b2: pack('b2', '可可', ['idle', 'happy']) }, down: false };
    const pet = await openPet(suite, { routes: [petService(world)] });
    const cases = [
      { act: () => document.getElementById('petSprite').click(), full: 'click', bare: 'happy' },
      { act: () => handleAction('feed'), full: 'eat', bare: 'happy' },
      { act: () => handleAction('play'), full: 'jump', bare: 'happy' },
    ];
    for (const [id, column] of [['a1', 'full'], ['b2', 'bare']]) {
      if (id === 'b2') {
        world.current = 'b2';
        await pet.run(WATCH_MS);
        await pet.waitFor(() => document.getElementById('petBubble').textContent === '可可住进来了');
      }
      for (const row of cases) {
        await pet.page.evaluate(() => applyMode('idle'));
        await pet.page.evaluate(row.act);
        assert.ok((await shown(pet)).endsWith(`${id}-${row[column]}`), `${row.act} on ${id}: ${await shown(pet)}`);
        await pet.page.evaluate(() => hideMenu());
      }
    }
    await pet.close();
  });

  it('fidgets now and then while resting when the pack has the clips; the duck draws no extra numbers', async () => {
    const world = { current: 'a1', packs: { a1: pack('a1', '团子', FULL) }, down: false };
    let pet = await openPet(suite, { routes: [petService(world)] });
    await pet.queueRandom(0.1, 0.5);
    await pet.page.evaluate(() => startFreeAction());
    assert.equal((await pet.state()).mode, 'rest');
    assert.ok((await shown(pet)).endsWith('a1-look'), await shown(pet));
    await pet.close();

    world.current = null;
    pet = await openPet(suite, { routes: [petService(world)] });
    await pet.queueRandom(0.1);
    await pet.page.evaluate(() => startFreeAction());
    assert.equal((await pet.state()).mode, 'walk', 'the first number still picks the free action');
    await pet.close();
  });
});
