// The action manifest: where the pet looks for it, and which medium each mode shows.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { readFile } from 'node:fs/promises';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { openPet, startSuite, WEB_PET } from './lib/pet-page.mjs';

let suite;
before(async () => {
  suite = await startSuite();
});
after(() => suite.close());

const SERVICE = 'http://127.0.0.1:8787';
const manifestFor = (id) => ({ pet_id: id, fallback: { type: 'image', src: `https://media.test/${id}.png` }, actions: {} });

// Answers the pet service from a table of paths; records every request it sees, in order.
function petService(answers, seen) {
  return [
    `${SERVICE}/**`,
    (route) => {
      const request = route.request();
      seen.push(describeRequest(request));
      const answer = answers[new URL(request.url()).pathname];
      if (!answer) return route.abort();
      return route.fulfill({
        status: answer.status ?? 200,
        headers: { 'access-control-allow-origin': '*', 'content-type': 'application/json' },
        body: typeof answer.body === 'string' ? answer.body : JSON.stringify(answer.body),
      });
    },
  ];
}

// Records requests for the built-in manifest; serves it, or answers 404 when `missing`.
function builtinFile(seen, missing = false) {
  return [
    (url) => url.pathname.endsWith('/assets/pet-actions.json'),
    (route) => {
      seen.push(describeRequest(route.request()));
      return missing ? route.fulfill({ status: 404, body: '' }) : route.continue();
    },
  ];
}

function describeRequest(request) {
  const url = new URL(request.url());
  return `${url.pathname}${url.search.replace(/t=\d+/, 't=T')}`;
}

describe('manifest sources', () => {
  const cases = [
    {
      name: 'the query pet_id goes straight to its manifest',
      query: 'desktop=1&pet_id=q%201&user_id=u1',
      service: { '/api/pets/q%201/action-manifest': { body: { manifest: manifestFor('svc-q') } } },
      requests: ['/api/pets/q%201/action-manifest?t=T'],
      result: 'svc-q',
    },
    {
      name: 'the stored pet id comes before the profile',
      query: 'desktop=1&user_id=u1',
      storage: { zubGeneratedPetId: 's1' },
      service: { '/api/pets/s1/action-manifest': { body: { manifest: manifestFor('svc-s1') } } },
      requests: ['/api/pets/s1/action-manifest?t=T'],
      result: 'svc-s1',
    },
    {
      name: "the profile's current pet",
      query: 'desktop=1&user_id=u%201',
      service: {
        '/api/user/profile': { body: { user: { current_pet_id: 'p7' } } },
        '/api/pets/p7/action-manifest': { body: { manifest: manifestFor('svc-p7') } },
      },
      requests: ['/api/user/profile?user_id=u%201', '/api/pets/p7/action-manifest?t=T'],
      result: 'svc-p7',
    },
    {
      name: 'a profile answering with an error status still names the pet',
      query: 'desktop=1&user_id=u1',
      service: {
        '/api/user/profile': { status: 500, body: { user: { current_pet_id: 'p7' } } },
        '/api/pets/p7/action-manifest': { body: { manifest: manifestFor('svc-p7') } },
      },
      requests: ['/api/user/profile?user_id=u1', '/api/pets/p7/action-manifest?t=T'],
      result: 'svc-p7',
    },
    {
      name: 'the first listed pet when the profile names none',
      query: 'desktop=1&user_id=u1',
      service: {
        '/api/user/profile': { body: { user: {} } },
        '/api/pets': { body: { pets: [{ id: 'l1' }, { id: 'l2' }] } },
        '/api/pets/l1/action-manifest': { body: { manifest: manifestFor('svc-l1') } },
      },
      requests: ['/api/user/profile?user_id=u1', '/api/pets?user_id=u1&t=T', '/api/pets/l1/action-manifest?t=T'],
      result: 'svc-l1',
    },
    {
      name: 'no pet found at the service: the stored manifest',
      query: 'desktop=1&user_id=u1',
      storage: { zubGeneratedActionManifest: JSON.stringify(manifestFor('local')) },
      service: { '/api/user/profile': { body: 'not json' }, '/api/pets': { body: { pets: [] } } },
      requests: ['/api/user/profile?user_id=u1', '/api/pets?user_id=u1&t=T'],
      result: 'local',
    },
    {
      name: 'a manifest answer with an error status is not used',
      query: 'desktop=1',
      storage: { zubGeneratedPetId: 's1', zubGeneratedActionManifest: JSON.stringify(manifestFor('local')) },
      service: { '/api/pets/s1/action-manifest': { status: 404, body: { manifest: manifestFor('svc-s1') } } },
      requests: ['/api/pets/s1/action-manifest?t=T'],
      result: 'local',
    },
    {
      name: 'a null manifest member is not used',
      query: 'desktop=1',
      storage: { zubGeneratedPetId: 's1', zubGeneratedActionManifest: JSON.stringify(manifestFor('local')) },
      service: { '/api/pets/s1/action-manifest': { body: { manifest: null } } },
      requests: ['/api/pets/s1/action-manifest?t=T'],
      result: 'local',
    },
    {
      name: 'an unreachable service, then the built-in file',
      query: 'desktop=1&user_id=web-demo-user',
      service: {},
      requests: [
        '/api/user/profile?user_id=web-demo-user',
        '/api/pets?user_id=web-demo-user&t=T',
        '/assets/pet-actions.json?t=T',
      ],
      result: 'demo-pet-001',
    },
    {
      name: 'a stored manifest that is not JSON is removed, then the built-in file',
      query: 'desktop=1',
      storage: { zubGeneratedActionManifest: '{"pet_id": ' },
      service: {},
      requests: ['/assets/pet-actions.json?t=T'],
      result: 'demo-pet-001',
      storedAfter: null,
    },
    {
      name: 'a stored manifest of "null" yields no manifest, and the built-in file is not asked',
      query: 'desktop=1',
      storage: { zubGeneratedActionManifest: 'null' },
      service: {},
      requests: [],
      result: null,
      storedAfter: 'null',
    },
    {
      name: 'nothing anywhere',
      query: 'desktop=1&user_id=u1',
      service: {},
      builtinMissing: true,
      requests: ['/api/user/profile?user_id=u1', '/api/pets?user_id=u1&t=T', '/assets/pet-actions.json?t=T'],
      result: null,
    },
    {
      name: 'api_base overrides the service address',
      query: `desktop=1&pet_id=a&api_base=${encodeURIComponent(`${SERVICE}/v2`)}`,
      service: { '/v2/pets/a/action-manifest': { body: { manifest: manifestFor('svc-v2') } } },
      requests: ['/v2/pets/a/action-manifest?t=T'],
      result: 'svc-v2',
    },
  ];

  for (const c of cases) {
    test(c.name, async () => {
      const seen = [];
      const pet = await openPet(suite, {
        query: c.query,
        storage: c.storage,
        routes: [petService(c.service, seen), builtinFile(seen, c.builtinMissing)],
      });
      const loaded = await pet.page.evaluate(() => ({
        manifest: petState.actionManifest,
        stored: localStorage.getItem('zubGeneratedActionManifest'),
        cacheModes: [...new Set(window.__fake.fetches.map((f) => f.cache))],
      }));
      assert.deepEqual(seen, c.requests);
      assert.deepEqual(loaded.cacheModes, c.requests.length ? ['no-store'] : []);
      assert.equal(loaded.manifest === null ? null : loaded.manifest.pet_id, c.result);
      if ('storedAfter' in c) assert.equal(loaded.stored, c.storedAfter);
      await pet.close();
    });
  }

  test("a slow service holds nothing back: the pet starts with the built-in manifest and takes the service's when it answers", async () => {
    let answerProfile;
    const profileAsked = new Promise((resolve) => {
      answerProfile = resolve;
    });
    let releaseProfile;
    const released = new Promise((resolve) => {
      releaseProfile = resolve;
    });
    const slowProfile = [
      (url) => url.pathname === '/api/user/profile',
      async (route) => {
        answerProfile();
        await released;
        await route.fulfill({
          headers: { 'access-control-allow-origin': '*', 'content-type': 'application/json' },
          body: JSON.stringify({ user: { current_pet_id: 'p7' } }),
        });
      },
    ];
    const seen = [];
    const pet = await openPet(suite, {
      routes: [petService({ '/api/pets/p7/action-manifest': { body: { manifest: manifestFor('svc-p7') } } }, seen), slowProfile],
      saved: { name: '豆豆', mode: 'idle', x: 900, y: 400, mood: 60, intimacy: 3, customPetImage: null, savedAt: 1 },
      waitForStart: false,
    });
    await profileAsked;
    await pet.run(400); // the service's moment passes unanswered
    await pet.waitFor(() => document.getElementById('petBubble').textContent === '豆豆住进来了');
    assert.deepEqual(
      (await pet.calls()).map((call) => call.command),
      ['load_pet_state', 'desktop_snapshot', 'move_pet_window'],
    );
    assert.equal(await pet.page.evaluate(() => petState.actionManifest.pet_id), 'demo-pet-001');
    await pet.ticks(1);
    assert.equal((await pet.calls())[3].command, 'desktop_snapshot');

    releaseProfile();
    await pet.waitFor(() => petState.actionManifest.pet_id === 'svc-p7');
    assert.deepEqual(seen, ['/api/pets/p7/action-manifest?t=T']);
    await pet.close();
  });
});

describe('the built-in manifest', () => {
  test('names every clip on the media host and falls back to the default picture', async () => {
    const manifest = JSON.parse(await readFile(join(WEB_PET, 'assets/pet-actions.json'), 'utf8'));
    const pet = await openPet(suite, { query: 'desktop=1' });
    const mediaHost = await pet.page.evaluate(() => PAGE_SETTINGS.mediaHost);
    await pet.close();
    assert.equal(manifest.pet_id, 'demo-pet-001');
    assert.deepEqual(manifest.fallback, { type: 'image', src: './assets/pet-duck-idle.png', loop: true });
    const folder = `${mediaHost}/pets/demo-pet-001/videos/duck-action-pack-20260621T142508Z/`;
    assert.deepEqual(
      Object.entries(manifest.actions).map(([key, a]) => [key, a.type, a.src === `${folder}${a.asset_key}.mp4`, a.loop]),
      [
        ['idle', 'video', true, true],
        ['walk', 'video', true, true],
        ['run', 'video', true, true],
        ['sleep', 'video', true, true],
        ['click', 'video', true, false],
        ['happy', 'video', true, false],
      ],
    );
  });

  test('shows the default picture with the rig in every mode', async () => {
    const pet = await openPet(suite, { query: 'desktop=1' });
    for (const mode of ['idle', 'walk', 'chase', 'run', 'play', 'rest', 'sleep']) {
      await pet.page.evaluate((m) => applyMode(m), mode);
      const look = await readLook(pet);
      assert.deepEqual(look, {
        classes: ['has-image', 'has-rig'],
        picture: `${suite.server.origin}/assets/pet-duck-idle.png`,
        rig: 'same',
        video: null,
      }, mode);
    }
    await pet.close();
  });
});

// In a browser a clip plays in the sprite's <video>, which these cases read; in the shell
// the clips are decoded into frames instead (clip-player.test.mjs).
describe('choosing the medium', () => {
  let pet;
  let origin;
  before(async () => {
    pet = await openPet(suite, {
      query: 'desktop=1',
      bridge: false,
      storage: { zubGeneratedActionManifest: 'null' },
      routes: [['https://media.test/**', (route) => route.abort()]],
    });
    origin = suite.server.origin;
  });
  after(() => pet.close());

  const video = (src, extra = {}) => ({ asset_key: 'clip', type: 'video', src, ...extra });
  const withFallback = (actions) => ({ fallback: { type: 'image', src: './assets/fallback.png' }, actions });
  const cases = [
    {
      name: 'a .webm address with a query part plays as a video',
      manifest: withFallback({ idle: video('https://media.test/idle.webm?sig=1') }),
      look: { classes: ['has-video'], video: 'https://media.test/idle.webm?sig=1', loop: true },
    },
    {
      name: 'an address ending in .WEBM plays as a video',
      manifest: withFallback({ idle: video('https://media.test/IDLE.WEBM') }),
      look: { classes: ['has-video'], video: 'https://media.test/IDLE.WEBM', loop: true },
    },
    {
      name: 'a .webm followed by a fragment plays as a video',
      manifest: withFallback({ idle: video('//media.test/idle.webm#t=2') }),
      look: { classes: ['has-video'], video: '//media.test/idle.webm#t=2', loop: true },
    },
    {
      name: 'an address ending in .webm.mp4 shows the fallback picture',
      manifest: withFallback({ idle: video('https://media.test/idle.webm.mp4') }),
      look: { classes: ['has-image', 'has-rig'], picture: '/assets/fallback.png' },
    },
    {
      name: 'an MP4 declared transparent plays as a video',
      manifest: withFallback({ idle: video('https://media.test/idle.mp4', { transparent: true }) }),
      look: { classes: ['has-video'], video: 'https://media.test/idle.mp4', loop: true },
    },
    {
      name: 'transparent must be exactly true',
      manifest: withFallback({ idle: video('https://media.test/idle.mp4', { transparent: 'true' }) }),
      look: { classes: ['has-image', 'has-rig'], picture: '/assets/fallback.png' },
    },
    {
      name: 'loop false plays the clip once',
      manifest: withFallback({ idle: video('https://media.test/idle.webm', { loop: false }) }),
      look: { classes: ['has-video'], video: 'https://media.test/idle.webm', loop: false },
    },
    {
      name: 'a manifest without fallback shows the default picture for a plain video',
      manifest: { actions: { idle: video('https://media.test/idle.mp4') } },
      look: { classes: ['has-image', 'has-rig'], picture: '/assets/pet-duck-idle.png' },
    },
    {
      name: 'rest without a rest action uses the idle action',
      mode: 'rest',
      manifest: withFallback({ idle: video('https://media.test/idle.webm'), sleep: video('https://media.test/sleep.webm') }),
      look: { classes: ['has-video'], video: 'https://media.test/idle.webm', loop: true },
    },
    {
      name: 'play shows the happy action',
      mode: 'play',
      manifest: withFallback({ idle: video('https://media.test/idle.webm'), happy: video('https://media.test/happy.webm') }),
      look: { classes: ['has-video'], video: 'https://media.test/happy.webm', loop: true },
    },
    {
      name: 'a picture action shows that picture with the rig, resolved against the page',
      manifest: withFallback({ idle: { type: 'image', src: 'assets/still.png' } }),
      look: { classes: ['has-image', 'has-rig'], picture: '/assets/still.png' },
    },
    {
      name: 'no action for the mode and no idle action: the default picture',
      mode: 'run',
      manifest: withFallback({ sleep: video('https://media.test/sleep.webm') }),
      look: { classes: ['has-image', 'has-rig'], picture: '/assets/pet-duck-idle.png' },
    },
  ];
  for (const c of cases) {
    test(c.name, async () => {
      const look = await pet.page.evaluate(
        ({ manifest, mode }) => {
          petState.actionManifest = manifest;
          petState.currentAssetKey = null;
          applyActionAssetForMode(mode);
          const sprite = document.getElementById('petSprite');
          const videoElement = document.getElementById('petVideo');
          const picture = document.getElementById('desktopPetImage');
          return {
            classes: [...sprite.classList].filter((c) => c.startsWith('has-')).sort(),
            video: videoElement.getAttribute('src'),
            loop: videoElement.loop,
            muted: videoElement.muted,
            picture: picture.getAttribute('src') === null ? null : picture.src,
            rig: [...document.querySelectorAll('.rig-part img')].map((img) => img.src),
          };
        },
        { manifest: c.manifest, mode: c.mode ?? 'idle' },
      );
      if (c.look.video) {
        assert.deepEqual(
          { classes: look.classes, video: look.video, loop: look.loop, muted: look.muted, picture: look.picture },
          { ...c.look, muted: true, picture: null },
        );
      } else {
        const picture = `${origin}${c.look.picture}`;
        assert.deepEqual(
          { classes: look.classes, video: look.video, picture: look.picture, rig: new Set(look.rig) },
          { classes: c.look.classes, video: null, picture, rig: new Set([picture]) },
        );
      }
    });
  }
});

describe('medium switches', () => {
  const webmPack = {
    fallback: { type: 'image', src: './assets/pet-duck-idle.png' },
    actions: {
      idle: { type: 'video', src: '/media/idle.webm' },
      walk: { type: 'video', src: '/media/walk.webm' },
      run: { type: 'video', src: '/media/run.webm' },
    },
  };

  test('walk and chase share one medium: switching between them leaves the clip alone', async () => {
    const pet = await openPet(suite, {
      query: 'desktop=1',
      bridge: false,
      storage: { zubGeneratedActionManifest: JSON.stringify(webmPack) },
      routes: [[(url) => url.pathname.startsWith('/media/'), (route) => route.abort()]],
    });
    const origin = suite.server.origin;
    const applyModes = (modes) =>
      pet.page.evaluate((list) => {
        const video = document.getElementById('petVideo');
        return list.map((mode) => {
          applyMode(mode);
          return video.getAttribute('src');
        });
      }, modes);
    await pet.page.evaluate(() => {
      window.clipLoads = 0;
      document.getElementById('petVideo').addEventListener('loadstart', () => (window.clipLoads += 1));
    });
    const loadsAfter = async () => {
      await sleep(150);
      return pet.page.evaluate(() => window.clipLoads);
    };

    // One mode per step: a clip set again within the same task would not show as a second load.
    const steps = [];
    for (const mode of ['walk', 'chase', 'walk', 'chase', 'run']) {
      const [src] = await applyModes([mode]);
      steps.push([mode, src.replace(origin, ''), await loadsAfter()]);
    }
    assert.deepEqual(steps, [
      ['walk', '/media/walk.webm', 1],
      ['chase', '/media/walk.webm', 1],
      ['walk', '/media/walk.webm', 1],
      ['chase', '/media/walk.webm', 1],
      ['run', '/media/run.webm', 2],
    ]);
    await pet.close();
  });

  test('a video that fails to load brings back the drawn pet until the next medium', async () => {
    const pet = await openPet(suite, {
      query: 'desktop=1',
      bridge: false,
      storage: { zubGeneratedActionManifest: JSON.stringify(webmPack) },
      routes: [[(url) => url.pathname.startsWith('/media/'), (route) => route.fulfill({ status: 404, body: '' })]],
    });
    await pet.waitFor(() => !document.getElementById('petSprite').classList.contains('has-video'));
    assert.deepEqual(await readLayers(pet), ['drawn']);
    await pet.close();
  });

  test('a picture that fails to load brings back the drawn pet too', async () => {
    const pack = { actions: { idle: { type: 'image', src: './assets/missing.png' } } };
    const pet = await openPet(suite, { query: 'desktop=1', storage: { zubGeneratedActionManifest: JSON.stringify(pack) } });
    await pet.waitFor(() => !document.getElementById('petSprite').classList.contains('has-image'));
    assert.deepEqual(await readLayers(pet), ['drawn']);
    await pet.close();
  });

  test('a custom picture wins over every mode until it is cleared', async () => {
    const pet = await openPet(suite, {
      query: 'desktop=1',
      bridge: false,
      storage: { zubGeneratedActionManifest: JSON.stringify(webmPack) },
      routes: [[(url) => url.pathname.startsWith('/media/'), (route) => route.abort()]],
    });
    const custom = await pet.page.evaluate(() => {
      const canvas = document.createElement('canvas');
      canvas.width = canvas.height = 4;
      canvas.getContext('2d').fillRect(0, 0, 2, 2);
      return canvas.toDataURL('image/png');
    });
    await pet.page.evaluate((url) => restoreCustomPetImage(url), custom);
    for (const mode of ['walk', 'run', 'sleep', 'idle']) {
      await pet.page.evaluate((m) => applyMode(m), mode);
      assert.deepEqual(
        await readLook(pet),
        { classes: ['has-image', 'has-rig'], picture: custom, rig: 'same', video: `${suite.server.origin}/media/idle.webm` },
        mode,
      );
    }
    // Cleared: the default picture until the next change of mode brings the manifest back.
    await pet.page.evaluate(() => clearCustomPetImage());
    const cleared = await readLook(pet);
    assert.deepEqual([cleared.classes, cleared.picture.endsWith('/assets/pet-duck-idle.png'), cleared.video], [['has-image', 'has-rig'], true, null]);
    await pet.page.evaluate(() => applyMode('walk'));
    assert.deepEqual((await readLook(pet)).classes, ['has-video']);
    await pet.close();
  });
});

async function readLook(pet) {
  return pet.page.evaluate(() => {
    const sprite = document.getElementById('petSprite');
    const picture = document.getElementById('desktopPetImage');
    const rig = [...document.querySelectorAll('.rig-part img')].map((img) => img.src);
    return {
      classes: [...sprite.classList].filter((c) => c.startsWith('has-')).sort(),
      picture: picture.getAttribute('src') === null ? null : picture.src,
      rig: rig.every((src) => src === picture.src) ? 'same' : rig,
      video: document.getElementById('petVideo').getAttribute('src'),
    };
  });
}

async function readLayers(pet) {
  return pet.page.evaluate(() => {
    const layer = { video: '.pet-video', drawn: '.css-pet', picture: '.pet-image', rig: '.rig-pet' };
    return Object.keys(layer).filter((name) => getComputedStyle(document.querySelector(`#petSprite ${layer[name]}`)).display !== 'none');
  });
}
