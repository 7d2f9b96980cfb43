// The pack's clips in the shell: decoded once into frames and drawn into the pet's one
// canvas from the tick. Real VP9 clips with alpha, made by ffmpeg: every frame one colour,
// red telling the clip and green the frame, inside a transparent border, so the canvas
// says which frame of which clip shows. The same frames also come as frame sheets, as the
// service lays them out (cropped to what shows, one clear pixel around each cell); a pack
// with sheets is read from them alone.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { openPet, startSuite, TICK_MS } from './lib/pet-page.mjs';

const FPS = 24;
const FRAMES = 12;
const GREEN_STEP = 20;
// Clip -> its red. The pack has no rest clip: rest shows the idle one.
const CLIP_RED = { idle: 60, walk: 140, run: 220, click: 100 };

let suite;
let folder;
const clips = {};
const sheets = {};
// The frame sheets' layout, as the service describes it: 4 x 3 cells of the 48 px that show.
const SHEET_LAYOUT = {
  count: FRAMES, fps: FPS, duration_ms: (FRAMES / FPS) * 1000, side: 64,
  cell: { x: 8, y: 8, width: 48, height: 48 }, columns: 4, gutter: 1, order: [...Array(FRAMES).keys()],
};
before(async () => {
  folder = mkdtempSync(join(tmpdir(), 'zub-clips-'));
  for (const [name, red] of Object.entries(CLIP_RED)) {
    const file = join(folder, `${name}.webm`);
    const pixels = `geq=r='${red}':g='N*${GREEN_STEP}':b='100':a='if(between(X\\,8\\,55)*between(Y\\,8\\,55)\\,255\\,0)'`;
    execFileSync('ffmpeg', ['-hide_banner', '-loglevel', 'error', '-y', '-f', 'lavfi',
      '-i', `color=c=black:s=64x64:r=${FPS}:d=${FRAMES / FPS},format=rgba,${pixels}`,
      '-c:v', 'libvpx-vp9', '-pix_fmt', 'yuva420p', '-lossless', '1', '-auto-alt-ref', '0', file]);
    clips[name] = readFileSync(file);
    const sheet = join(folder, `${name}-frames.png`);
    execFileSync('ffmpeg', ['-hide_banner', '-loglevel', 'error', '-y', '-f', 'lavfi',
      '-i', `color=c=black:s=64x64:r=${FPS}:d=${FRAMES / FPS},format=rgba,${pixels},crop=48:48:8:8,tile=4x3:margin=1:padding=1:color=0x00000000`,
      '-frames:v', '1', '-update', '1', sheet]);
    sheets[name] = readFileSync(sheet);
  }
  suite = await startSuite();
});
after(async () => {
  await suite.close();
  rmSync(folder, { recursive: true, force: true });
});

const pack = {
  pet_id: 'clip-pet',
  fallback: { type: 'image', src: './assets/pet-duck-idle.png' },
  actions: Object.fromEntries(Object.keys(CLIP_RED).map((name) => [name, { type: 'video', src: `/media/${name}.webm`, transparent: true }])),
};
const sheetPack = {
  ...pack,
  actions: Object.fromEntries(Object.entries(pack.actions).map(([name, action]) => [name, { ...action, frames_url: `/media/${name}-frames.png`, frames: SHEET_LAYOUT }])),
};

// The media files asked for, in order.
const requested = [];

// The clips and sheets from /media/ once `held` settles, a broken one as bytes that are no
// picture. `videos: false`: every clip is broken, so only the sheets can show frames.
// `late`: file -> a promise it waits for besides.
function serveClips(held, { videos = true, late = {} } = {}) {
  return [(url) => url.pathname.startsWith('/media/'), async (route) => {
    await held;
    const file = new URL(route.request().url()).pathname.slice('/media/'.length);
    await late[file];
    requested.push(file);
    const sheet = file.endsWith('-frames.png') && sheets[file.replace('-frames.png', '')];
    const clip = videos && file.endsWith('.webm') && clips[file.replace('.webm', '')];
    if (sheet) route.fulfill({ status: 200, contentType: 'image/png', body: sheet });
    else if (clip) route.fulfill({ status: 200, contentType: 'video/webm', body: clip });
    else route.fulfill({ status: 200, contentType: file.endsWith('.png') ? 'image/png' : 'video/webm', body: 'not a clip' });
  }];
}

async function openPackPet(manifest = pack, held = null, serving = {}) {
  return openPet(suite, { storage: { zubGeneratedActionManifest: JSON.stringify(manifest) }, routes: [serveClips(held, serving)] });
}

// The two ways a pack's frames come: its clips' videos, or the frame sheets alone. The
// clips held ahead: every video; of the sheets, those of the modes the cursor's moves go
// between (a click's is cut when it shows).
const PATHS = [
  { name: 'video', manifest: pack, serving: {}, held: Object.keys(CLIP_RED) },
  { name: 'frame sheet', manifest: sheetPack, serving: { videos: false }, held: ['idle', 'walk', 'run'] },
];

// The colour at the middle of the sprite, as the canvas draws it.
function middleColour(pet) {
  return pet.page.evaluate(() => {
    const canvas = document.querySelector('.pet-canvas');
    const sprite = document.getElementById('petSprite');
    const ratio = canvas.width / canvas.clientWidth;
    const x = Math.round((sprite.offsetLeft + sprite.offsetWidth / 2 - canvas.offsetLeft) * ratio);
    const y = Math.round((sprite.offsetTop + sprite.offsetHeight / 2 - canvas.offsetTop) * ratio);
    return Array.from(canvas.getContext('2d').getImageData(x, y, 1, 1).data);
  });
}

// Which clip and frame the colour is, or what else it is.
function frameOf([r, g, b, a]) {
  const clip = Object.keys(CLIP_RED).find((name) => Math.abs(CLIP_RED[name] - r) <= 8 && Math.abs(b - 100) <= 8 && a > 240);
  return clip ? { clip, frame: Math.round(g / GREEN_STEP) } : { rgba: [r, g, b, a] };
}

// Generous: a clip that loses frames on a busy machine is played again, and where its end
// goes unreported a pass ends only when the player's stall timer runs out.
function waitForClips(pet, names) {
  const sources = names.map((name) => new URL(`/media/${name}.webm`, suite.server.origin).href);
  return pet.waitFor((list) => list.every((src) => clipPlayer.isReady(src)), sources, 60000);
}

for (const path of PATHS) describe(`pack clips drawn from the tick, from the ${path.name}`, () => {
  test('the duck stands in until the clip is ready; then the clip shows in the one canvas, no video playing', async () => {
    let release;
    const pet = await openPackPet(path.manifest, new Promise((resolve) => { release = resolve; }), path.serving);
    await pet.ticks(3);
    const start = await pet.page.evaluate(() => ({
      classes: [...el.sprite.classList].filter((c) => c.startsWith('has-')).sort(),
      picture: el.image.getAttribute('src'),
      shown: el.stage.classList.contains('ready') && el.stage.classList.contains('canvas-drawn'),
    }));
    assert.deepEqual(start, { classes: ['has-image', 'has-rig', 'has-video'], picture: './assets/pet-duck-idle.png', shown: true });
    // The duck's yellow in the middle of the canvas.
    const [r, g, b] = await middleColour(pet);
    assert.ok(r > 200 && g > 170 && b < 140, `duck yellow: ${[r, g, b]}`);
    release();
    await waitForClips(pet, ['idle']);
    await pet.ticks(2);
    assert.deepEqual(frameOf(await middleColour(pet)), { clip: 'idle', frame: 0 });
    const look = await pet.page.evaluate(() => ({
      classes: [...el.sprite.classList].filter((c) => c.startsWith('has-')).sort(),
      canvasDrawn: el.stage.classList.contains('canvas-drawn'),
      video: el.video.getAttribute('src'),
      videos: [...document.querySelectorAll('video')].filter((v) => !v.paused).length,
    }));
    assert.deepEqual(look, { classes: ['has-video'], canvasDrawn: true, video: null, videos: 0 });
    await pet.close();
  });

  test('each mode shows the right frame of its clip; a still mode holds the first frame between beats', async () => {
    const pet = await openPackPet(path.manifest, null, path.serving);
    await waitForClips(pet, path.held);
    // Held with its menu flagged open, the pet changes mode only when the test says so.
    await pet.setState({ menuOpen: true });
    // mode, ticks since its clip was put on, clip and frame. A frame is 41.7 ms (24 fps), a
    // tick 33; the clip starts with the tick that puts it on or with the next one, so each
    // count is one where both give the same frame.
    const cases = [
      { mode: 'walk', ticks: 1, clip: 'walk', frame: 0 },
      { mode: 'walk', ticks: 5, clip: 'walk', frame: 3 },
      { mode: 'chase', ticks: 10, clip: 'walk', frame: 7 }, // the same clip plays on
      { mode: 'run', ticks: 1, clip: 'run', frame: 0 },
      { mode: 'run', ticks: 20, clip: 'run', frame: 3 }, // past its 500 ms it loops
      { mode: 'idle', act: 'click', ticks: 5, clip: 'click', frame: 3 }, // an act's clip plays through
      { mode: 'rest', ticks: 30, clip: 'idle', frame: 0 }, // no rest clip; no beat yet
    ];
    const seen = [];
    let clip = null;
    let ticked = 0;
    for (const c of cases) {
      await pet.page.evaluate(({ mode, act = null }) => {
        if (petState.mode !== mode || petState.act !== act) applyMode(mode, '', act);
        petState.nextBeatAt = Infinity;
      }, c);
      if (c.clip !== clip) {
        // A clip not held ahead starts once it is cut; the one before shows until then.
        if (!path.held.includes(c.clip)) await waitForClips(pet, [c.clip]);
        ticked = 0;
      }
      clip = c.clip;
      await pet.ticks(c.ticks - ticked);
      ticked = c.ticks;
      seen.push({ mode: c.mode, ...(c.act ? { act: c.act } : {}), ticks: c.ticks, ...frameOf(await middleColour(pet)) });
    }
    assert.deepEqual(seen, cases);

    // Between beats nothing is drawn; a beat plays the clip once through, then it holds again.
    const drawnBefore = await pet.page.evaluate(() => rigPainter.drawnFrames);
    await pet.ticks(20);
    assert.equal(await pet.page.evaluate(() => rigPainter.drawnFrames), drawnBefore, 'a still pose draws nothing');
    await pet.page.evaluate(() => {
      petState.nextBeatAt = 0;
      wakeTick();
    });
    await pet.ticks(6); // about 200 ms into the beat
    const beat = frameOf(await middleColour(pet));
    assert.ok(beat.clip === 'idle' && beat.frame >= 3 && beat.frame <= 6, JSON.stringify(beat));
    await pet.page.evaluate(() => { petState.nextBeatAt = Infinity; });
    await pet.ticks(30);
    assert.deepEqual(frameOf(await middleColour(pet)), { clip: 'idle', frame: 0 });

    // Another pack's clip in the same still pose is drawn at once, not at the next beat.
    await pet.page.evaluate((run) => {
      petState.actionManifest = { ...petState.actionManifest, actions: { idle: run } };
      petState.currentAssetKey = null;
      applyActionAssetForMode(petState.mode);
    }, path.manifest.actions.run);
    await pet.ticks(2);
    assert.deepEqual(frameOf(await middleColour(pet)), { clip: 'run', frame: 0 });
    await pet.close();
  });
});

describe('pack clips drawn from the tick', () => {
  test('a pack with frame sheets loads no video; a sheet that cannot be read, or whose layout names no cell, falls back to its clip', async () => {
    const broken = { ...sheetPack, actions: {
      ...sheetPack.actions,
      walk: { ...sheetPack.actions.walk, frames_url: '/media/nothing-frames.png' },
      run: { ...sheetPack.actions.run, frames: { ...SHEET_LAYOUT, order: SHEET_LAYOUT.order.map((n) => n - 1) } },
    } };
    requested.length = 0;
    const pet = await openPackPet(broken);
    try {
      await waitForClips(pet, ['idle', 'walk', 'run']);
      assert.deepEqual(requested.filter((file) => file.endsWith('.webm')).sort(), ['run.webm', 'walk.webm']);
      await pet.setState({ menuOpen: true });
      await pet.page.evaluate(() => applyMode('walk'));
      await pet.ticks(2);
      assert.equal(frameOf(await middleColour(pet)).clip, 'walk');
    } finally {
      await pet.close();
    }
  });

  test('a decoded clip leaves no video behind, and is ready even when its end is never reported', async () => {
    // WebKit now and then sends no `ended` at a clip's end: here it never does. A frame
    // callback still asked for keeps the video and its decoder alive for good.
    const watch = await suite.page.addInitScript(() => {
      const ask = HTMLVideoElement.prototype.requestVideoFrameCallback;
      const cancel = HTMLVideoElement.prototype.cancelVideoFrameCallback;
      const listen = HTMLMediaElement.prototype.addEventListener;
      window.pendingFrameCallbacks = new Set();
      HTMLVideoElement.prototype.requestVideoFrameCallback = function (callback) {
        const handle = ask.call(this, (...args) => {
          pendingFrameCallbacks.delete(handle);
          callback(...args);
        });
        pendingFrameCallbacks.add(handle);
        return handle;
      };
      HTMLVideoElement.prototype.cancelVideoFrameCallback = function (handle) {
        pendingFrameCallbacks.delete(handle);
        return cancel.call(this, handle);
      };
      HTMLMediaElement.prototype.addEventListener = function (type, ...rest) {
        if (type !== 'ended') listen.call(this, type, ...rest);
      };
    });
    const pet = await openPackPet();
    pet.scripts.push(watch);
    // The page keeps this test's init script until it is closed: the next tests need it gone.
    try {
      await waitForClips(pet, Object.keys(CLIP_RED));
      const left = await pet.page.evaluate(() => ({
        pending: pendingFrameCallbacks.size,
        playing: [...document.querySelectorAll('video')].filter((v) => !v.paused).length,
      }));
      assert.deepEqual(left, { pending: 0, playing: 0 });
      // Every frame of every clip made it, on its clip's sheet: the walk plays through, from
      // its first frame on screen (a loaded machine may take a tick or two to show it).
      await pet.setState({ menuOpen: true });
      await pet.page.evaluate(() => applyMode('walk'));
      for (let wait = 0; wait < 30 && frameOf(await middleColour(pet)).clip !== 'walk'; wait += 1) await pet.ticks(1);
      const seen = [];
      for (let i = 0; i < 12; i += 1) {
        await pet.ticks(1);
        seen.push(frameOf(await middleColour(pet)).frame);
      }
      assert.ok(new Set(seen).size >= 6 && seen.every((frame) => frame >= 0 && frame < FRAMES), JSON.stringify(seen));
    } finally {
      await pet.close();
    }
  });

  test('a sheet\'s clip not held ahead is cut when it shows, the clip before staying on show until then, and let go after', async () => {
    let release;
    const late = { 'click-frames.png': new Promise((resolve) => { release = resolve; }) };
    const pet = await openPackPet(sheetPack, null, { videos: false, late });
    const click = new URL('/media/click.webm', suite.server.origin).href;
    const clipOnShow = async () => frameOf(await middleColour(pet)).clip;
    try {
      await waitForClips(pet, ['idle', 'walk', 'run']);
      await pet.setState({ menuOpen: true });
      await pet.page.evaluate(() => applyMode('walk', '', null));
      await pet.ticks(2);
      await pet.page.evaluate(() => applyMode('idle', '', 'click'));
      const waiting = [];
      for (let i = 0; i < 5; i += 1) {
        await pet.ticks(1);
        waiting.push(await clipOnShow());
      }
      assert.deepEqual(waiting, Array(5).fill('walk'), 'no blank frame while the click is cut');
      release();
      await waitForClips(pet, ['click']);
      await pet.ticks(2);
      assert.equal(await clipOnShow(), 'click');
      const withClick = await pet.page.evaluate(() => clipPlayer.heldBytes());
      // The walk takes over; asked for next, the run lets the click go.
      await pet.page.evaluate(() => applyMode('walk', '', null));
      await pet.ticks(2);
      assert.equal(await clipOnShow(), 'walk');
      await pet.page.evaluate(() => applyMode('run', '', null));
      await pet.ticks(2);
      assert.equal(await clipOnShow(), 'run');
      const after = await pet.page.evaluate((src) => ({ ready: clipPlayer.isReady(src), bytes: clipPlayer.heldBytes() }), click);
      assert.equal(after.ready, false);
      assert.ok(after.bytes < withClick, JSON.stringify({ withClick, after }));
    } finally {
      await pet.close();
    }
  });

  test('a clip from a host that does not let the page read it back still shows, kept whole', async () => {
    const foreign = { ...pack, actions: { idle: { type: 'video', src: 'https://media.test/idle.webm', transparent: true } } };
    const pet = await openPet(suite, {
      storage: { zubGeneratedActionManifest: JSON.stringify(foreign) },
      // No Access-Control-Allow-Origin: a read-back fetch fails, a plain one plays.
      routes: [['https://media.test/**', (route) => route.fulfill({ status: 200, contentType: 'video/webm', body: clips.idle })]],
    });
    await pet.waitFor(() => clipPlayer.isReady('https://media.test/idle.webm'), undefined, 20000);
    await pet.ticks(2);
    const look = await pet.page.evaluate(() => ({ classes: [...el.sprite.classList].filter((c) => c.startsWith('has-')).sort(), drawn: rigPainter.active }));
    assert.deepEqual(look, { classes: ['has-video'], drawn: true });
    await pet.close();
  });

  test('a clip that cannot be decoded leaves the pack\'s own picture; the other clips still play', async () => {
    const broken = { ...pack, actions: { ...pack.actions, walk: { type: 'video', src: '/media/broken.webm' } } };
    const pet = await openPackPet(broken);
    await waitForClips(pet, ['idle']);
    await pet.setState({ menuOpen: true });
    await pet.page.evaluate(() => applyMode('walk'));
    await pet.waitFor(() => el.sprite.classList.contains('has-rig'), undefined, 20000);
    await pet.ticks(2);
    const look = await pet.page.evaluate(() => ({ classes: [...el.sprite.classList].filter((c) => c.startsWith('has-')).sort(), picture: el.image.getAttribute('src') }));
    assert.deepEqual(look, { classes: ['has-image', 'has-rig'], picture: `${suite.server.origin}/assets/pet-duck-idle.png` });
    await pet.page.evaluate(() => applyMode('run'));
    await waitForClips(pet, ['run']);
    await pet.ticks(2);
    assert.equal(frameOf(await middleColour(pet)).clip, 'run');
    await pet.close();
  });
});
