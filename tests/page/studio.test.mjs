// The studio's client of the pet service in Chromium: the service is played by the test
// through Playwright's routing, the page clock is paused (polls come only when the test
// runs the clock) and wall-clock time is fixed.
import { describe, it, before, after, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { startSuite } from './lib/pet-page.mjs';
import { mkdtemp, rm, truncate, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { deferred, fakeService, makePhoto, openSite, saveShot } from './lib/site-page.mjs';
import { PROJECT_VERSION } from './lib/static-server.mjs';

const NOW = new Date('2026-06-24T09:00:01Z').getTime();
const PHOTO = { width: 64, height: 48, quarters: { tl: [90, 120, 200], tr: [90, 120, 200], bl: [120, 80, 40], br: [120, 80, 40] } };

const TEXTS = {
  candidatesReady: '已生成 3 张候选图，点击任意一张即可切换预览。',
  chooseThenGenerate: '选择套餐后生成动作包。标准 8 个动作一般需要 15–40 秒，页面会显示进度。',
  noUsableCandidate: '宠物服务没有从这张照片里抠出可用的形象，请换一张主体更清楚、背景更简单的照片。',
  fallbackTip: '宠物服务暂时连不上，下面是浏览器本地的快速抠图预览。',
  fallbackAlert: '这只是本机的快速预览：照片没有送到宠物服务，所以还不能生成动作包，也不能放到桌面。请稍后重新选择照片上传。',
  noCandidate: '还没有选中可生成动作的抠图。请先上传照片，等 3 张候选图出现后，点选其中一张，再生成动作包。',
  notPicture: '这个文件不是图片，或者图片已经损坏。请选择一张 JPG、PNG 或 WebP 格式的宠物照片。',
  standardTime: '标准 8 个动作通常需要 15–40 秒。',
  basicTime: '基础 6 个动作通常需要 10–30 秒。',
};

let suite;
let site = null;
let origin;

before(async () => {
  suite = await startSuite();
  origin = suite.server.origin;
});

afterEach(async () => {
  const open = site;
  site = null;
  await open?.close();
});

after(async () => {
  await suite?.close();
  await Promise.all(tempFolders.map((folder) => rm(folder, { recursive: true, force: true })));
});

describe('upload flow', () => {
  const names = [
    { file: 'my.cat.photo.png', petName: 'my.cat.photo' },
    { file: '.png', petName: '宠物' },
    { file: `${'橘'.repeat(30)}.jpg`, petName: '橘'.repeat(24) },
    { file: 'abcdefghijklmnopqrstuvwxyz0123.png', petName: 'abcdefghijklmnopqrstuvwx' },
    { file: 'kitten', petName: 'kitten' },
    { file: 'kitten.', petName: 'kitten.' },
  ];
  for (const row of names) {
    it(`sends the file ${row.file} as the pet_name ${row.petName}`, async () => {
      const service = fakeService({ candidates: () => ({ json: { ok: true, candidates: threeCandidates() } }) });
      site = await openSite(suite, { service });
      await upload(site, { name: row.file });
      const [request] = service.seen.candidates;
      assert.equal(request.method, 'POST');
      assert.match(request.headers['content-type'], /^application\/json/);
      assert.equal(request.body.pet_name, row.petName);
      assert.equal(request.body.pet_id, `web-${NOW}`);
      assert.match(request.body.image_base64, /^data:image\/png;base64,iVBORw0KGgo/);
    });
  }

  it('selects the "sticker" candidate in second place and marks its card', async () => {
    const service = fakeService({ candidates: () => ({ json: { ok: true, candidates: threeCandidates() } }) });
    site = await openSite(suite, { service });
    await upload(site);
    const studio = await studioView(site);
    assert.equal(studio.selectedKey, 'sticker');
    assert.deepEqual(studio.cards, [
      { key: 'soft', active: false, src: `${origin}/assets/pet-duck-idle.png?soft-preview`, alt: '柔和边缘', caption: '柔和边缘' },
      { key: 'sticker', active: true, src: `${origin}/assets/pet-duck-idle.png?sticker-preview`, alt: '贴纸描边', caption: '贴纸描边' },
      { key: 'tight', active: false, src: `${origin}/assets/pet-duck-idle.png?tight`, alt: 'tight', caption: 'tight' },
    ]);
    assert.equal(studio.previewSrc, `${origin}/assets/pet-duck-idle.png?sticker`);
    assert.deepEqual(studio.previewClasses, ['transparent-preview', 'has-image']);
    assert.equal(studio.uploadTip, TEXTS.candidatesReady);
    assert.equal(studio.videoTip, TEXTS.chooseThenGenerate);
    assert.equal(studio.alert, null);

    await site.page.locator('.candidate-card[data-key="soft"]').click();
    const switched = await studioView(site);
    assert.equal(switched.selectedKey, 'soft');
    assert.deepEqual(switched.cards.map((card) => card.active), [true, false, false]);
    assert.equal(switched.previewSrc, `${origin}/assets/pet-duck-idle.png?soft`);
  });

  it('hides the local crop row once the candidates arrive: the preview is what "生成动作包" sends', async () => {
    const service = fakeService({
      candidates: (n) => (n === 1 ? { abort: true } : { json: { ok: true, candidates: threeCandidates() } }),
      submit: () => ({ json: job('queued') }),
    });
    site = await openSite(suite, { service });
    assert.equal((await studioView(site)).cropRowShown, false, 'nothing to crop before a photo');
    await upload(site);
    assert.equal((await studioView(site)).cropRowShown, true, 'the local preview may be cropped');

    await upload(site, { name: 'again.png' });
    await site.page.locator('.candidate-card[data-key="tight"]').click();
    const studio = await studioView(site);
    assert.equal(studio.cropRowShown, false);
    assert.equal(studio.previewSrc, `${origin}/assets/pet-duck-idle.png?tight`);
    await generate(site);
    assert.equal(service.seen.submit[0].body.image_url, studio.previewSrc);
  });

  it('offers the white border when the service sends bordered pictures, for the preview and the action pack', async () => {
    const picture = `${origin}/assets/pet-duck-idle.png`;
    const bordered = threeCandidates().map((candidate) => (candidate.key === 'tight' ? candidate : { ...candidate, outline_url: `${picture}?${candidate.key}-outline` }));
    const border = () => site.page.evaluate(() => {
      const toggle = document.getElementById('candidateBorder');
      return toggle && { shown: toggle.checkVisibility(), text: toggle.textContent };
    });
    const service = fakeService({ candidates: (n) => ({ json: { ok: true, candidates: n === 1 ? threeCandidates() : bordered } }), submit: () => ({ json: job('queued') }) });
    site = await openSite(suite, { service });
    await upload(site);
    assert.equal((await border()).shown, false, 'no bordered pictures, no choice');

    await upload(site, { name: 'again.png' });
    assert.deepEqual(await border(), { shown: true, text: '加白边（贴纸风格）' });
    await site.page.getByLabel('加白边（贴纸风格）').check();
    const rows = [
      { key: 'sticker', src: `${picture}?sticker-outline` },
      { key: 'tight', src: `${picture}?tight` }, // no bordered picture: the plain one
      { key: 'soft', src: `${picture}?soft-outline` },
    ];
    for (const row of rows) {
      if (row.key !== 'sticker') await site.page.locator(`.candidate-card[data-key="${row.key}"]`).click();
      assert.equal((await studioView(site)).previewSrc, row.src, row.key);
    }
    await generate(site);
    assert.equal(service.seen.submit[0].body.image_url, `${picture}?soft-outline`);

    await site.page.getByLabel('加白边（贴纸风格）').uncheck();
    assert.equal((await studioView(site)).previewSrc, `${picture}?soft`);
  });

  it('selects the first candidate when none is "sticker"', async () => {
    const candidates = threeCandidates().map((candidate, n) => ({ ...candidate, key: `c${n}` }));
    const service = fakeService({ candidates: () => ({ json: { ok: true, candidates } }) });
    site = await openSite(suite, { service });
    await upload(site);
    const studio = await studioView(site);
    assert.equal(studio.selectedKey, 'c0');
    assert.deepEqual(studio.cards.map((card) => card.active), [true, false, false]);
  });

  it('asks for a clearer photo when the chosen candidate has no url, and generating asks for a selection', async () => {
    const candidates = threeCandidates().map(({ url, ...rest }) => rest);
    const service = fakeService({ candidates: () => ({ json: { ok: true, candidates } }) });
    site = await openSite(suite, { service });
    await upload(site);
    const studio = await studioView(site);
    assert.equal(studio.selectedKey, null);
    assert.equal(studio.alert, TEXTS.noUsableCandidate);
    assert.equal(studio.videoTip, TEXTS.chooseThenGenerate);
    assert.equal(studio.cards.length, 3);

    await site.page.locator('.candidate-card[data-key="soft"]').click();
    assert.equal((await studioView(site)).selectedKey, null, 'a card without url cannot be selected');
    await site.page.getByRole('button', { name: '生成动作包' }).click();
    assert.equal((await studioView(site)).alert, TEXTS.noCandidate);
    assert.equal(service.seen.submit.length, 0);
  });

  const failures = [
    { name: 'the service cannot be reached', reply: { abort: true } },
    { name: 'an error status', reply: { status: 500, json: { ok: false } } },
    { name: 'a body that is not JSON', reply: { body: '<html>gateway</html>' } },
    { name: 'a success status without a true ok', reply: { json: { ok: 'yes', candidates: threeCandidates() } } },
    {
      name: 'the service is too busy, saying so',
      reply: { status: 503, json: { ok: false, error: { message: 'the service cannot reach its store right now; try again shortly' } } },
      tip: '宠物服务暂时忙不过来，请稍等几秒再试。下面先用浏览器本地的快速抠图预览。',
    },
    {
      name: 'an error status with a reason of its own',
      reply: { status: 500, json: { ok: false, error: { message: 'boom' } } },
      tip: '宠物服务说明：boom。下面先用浏览器本地的快速抠图预览。',
    },
  ];
  for (const row of failures) {
    it(`falls back to the local preview when ${row.name}`, async () => {
      const service = fakeService({ candidates: () => row.reply });
      site = await openSite(suite, { service });
      await upload(site);
      const studio = await studioView(site);
      assert.equal(studio.uploadTip, row.tip ?? TEXTS.fallbackTip);
      assert.equal(studio.alert, TEXTS.fallbackAlert);
      assert.equal(studio.videoTip, TEXTS.fallbackAlert);
      assert.match(studio.previewSrc, /^data:image\/png;base64,/);
      assert.deepEqual(studio.previewClasses, ['transparent-preview', 'has-image']);
      assert.deepEqual(studio.cards, []);
      assert.equal(studio.selectedKey, null);
      assert.equal(studio.cropRowShown, true, 'the crop row serves the local preview');
    });
  }

  it('leaves no selection after a failing second upload', async () => {
    const service = fakeService({
      candidates: (n) => (n === 1 ? { json: { ok: true, candidates: threeCandidates() } } : { status: 503, json: { ok: false } }),
    });
    site = await openSite(suite, { service });
    await upload(site);
    assert.equal((await studioView(site)).selectedKey, 'sticker');
    await upload(site, { name: 'second.png' });
    const studio = await studioView(site);
    assert.equal(studio.selectedKey, null);
    assert.deepEqual(studio.cards, []);
    await site.page.getByRole('button', { name: '生成动作包' }).click();
    assert.equal((await studioView(site)).alert, TEXTS.noCandidate);
    assert.equal(service.seen.submit.length, 0);
  });

  // Refused before anything is sent: the file is not a picture, or it is too large.
  const localRefusals = [
    { name: 'a text file', file: { name: 'notes.txt', mimeType: 'text/plain', buffer: Buffer.from('hello') }, tip: TEXTS.notPicture },
    { name: 'a picture that cannot be decoded', file: { name: 'broken.png', mimeType: 'image/png', buffer: Buffer.from('not a picture') }, tip: TEXTS.notPicture },
    {
      name: 'a 26 MB photo',
      // A sparse file on disk: Chromium reads it by path, nothing crosses the wire.
      file: () => sparseFile('huge.jpg', 26 * 1024 * 1024),
      tip: '这张照片有 26.0 MB，超过了 25 MB 的上限。请换一张小一些的照片，或先压缩后再上传。',
    },
  ];
  for (const row of localRefusals) {
    it(`tells ${row.name} what is wrong and asks the service nothing`, async () => {
      const service = fakeService({ candidates: () => ({ json: { ok: true, candidates: threeCandidates() } }) });
      site = await openSite(suite, { service });
      const before = await studioView(site);
      await site.page.setInputFiles('#petUpload', typeof row.file === 'function' ? await row.file() : row.file);
      await site.waitFor((tip) => document.getElementById('uploadTip').textContent === tip, row.tip);
      const studio = await studioView(site);
      assert.equal(service.seen.candidates.length, 0);
      assert.deepEqual({ ...studio, uploadTip: before.uploadTip, uploadTipError: before.uploadTipError }, before);
      assert.equal(studio.uploadTipError, true);
    });
  }

  // Refused by the service with its reason: the reason, in the visitor's words, and no local preview.
  const serviceRefusals = [
    {
      name: '413 with its reason',
      reply: { status: 413, json: { ok: false, error: { message: 'the photo is larger than 25 MB' } } },
      tip: '这张照片超过了 25 MB 的上限。请换一张小一些的照片，或先压缩后再上传。',
    },
    {
      name: '413 from the HTTP layer',
      reply: { status: 413, json: { ok: false, error: { message: 'the request body is too large (a photo may have at most 25 MB)' } } },
      tip: '这张照片超过了 25 MB 的上限。请换一张小一些的照片，或先压缩后再上传。',
    },
    {
      name: '422 for a picture the service cannot read',
      reply: { status: 422, json: { ok: false, error: { message: 'the image cannot be decoded: truncated JPEG' } } },
      tip: '宠物服务读不出这张图片。请换一张 JPG 或 PNG 格式的照片再试。',
    },
    {
      name: '422 with a reason in Chinese',
      reply: { status: 422, json: { ok: false, error: { message: '照片里没有找到主体，换一张试试' } } },
      tip: '照片里没有找到主体，换一张试试',
    },
  ];
  for (const row of serviceRefusals) {
    it(`shows the service's refusal: ${row.name}`, async () => {
      const service = fakeService({ candidates: () => row.reply });
      site = await openSite(suite, { service });
      await upload(site);
      const studio = await studioView(site);
      assert.equal(studio.uploadTip, row.tip);
      assert.equal(studio.uploadTipError, true);
      assert.equal(studio.previewSrc, null, 'no local preview for a refused photo');
      assert.deepEqual(studio.previewClasses, ['transparent-preview']);
      assert.equal(studio.cropRowShown, false);
      assert.equal(studio.alert, null);
    });
  }

  it('shows the photo itself under a spinner while it uploads, then the chosen candidate', async () => {
    const held = deferred();
    const service = fakeService({ candidates: () => ({ hold: held.promise }) });
    site = await openSite(suite, { service });
    await site.page.setInputFiles('#petUpload', await makePhoto(site.page, PHOTO));
    await site.waitFor(() => document.getElementById('transparentPreview').classList.contains('is-uploading'));
    const uploading = await site.page.evaluate(() => ({
      src: document.getElementById('petImage').src,
      image: document.getElementById('petImage').checkVisibility(),
      spinner: document.querySelector('.preview-spinner').checkVisibility(),
      placeholder: document.getElementById('previewPlaceholder').checkVisibility(),
      tip: document.getElementById('uploadTip').textContent,
    }));
    assert.match(uploading.src, /^blob:/);
    assert.deepEqual({ ...uploading, src: undefined }, { src: undefined, image: true, spinner: true, placeholder: false, tip: '正在上传照片并抠图，通常只要几秒钟…' });

    held.resolve({ json: { ok: true, candidates: threeCandidates() } });
    await site.waitFor(() => !document.getElementById('transparentPreview').classList.contains('is-uploading'));
    const studio = await studioView(site);
    assert.equal(studio.previewSrc, `${origin}/assets/pet-duck-idle.png?sticker`);
    assert.equal(await site.page.locator('.preview-spinner').isVisible(), false);
  });

  it('shows a candidate label holding markup as text', async () => {
    const label = '<img src=x onerror="window.__hacked=1"><b>粗体</b>';
    const candidates = [{ key: 'sticker" onclick="x', url: `${origin}/assets/pet-duck-idle.png`, label }];
    const service = fakeService({ candidates: () => ({ json: { ok: true, candidates } }) });
    site = await openSite(suite, { service });
    await upload(site);
    const card = await site.page.evaluate(() => {
      const element = document.querySelector('.candidate-card');
      return {
        images: element.querySelectorAll('img').length,
        bold: element.querySelectorAll('b').length,
        caption: element.querySelector('span').textContent,
        alt: element.querySelector('img').alt,
        key: element.dataset.key,
        onclick: element.getAttribute('onclick'),
        hacked: window.__hacked ?? null,
      };
    });
    assert.deepEqual(card, { images: 1, bold: 0, caption: label, alt: label, key: 'sticker" onclick="x', onclick: null, hacked: null });
  });
});

describe('generation flow', () => {
  it('shows the pending standard job as 0/8 with a 2 % bar while the submit is on its way', async () => {
    const held = deferred();
    const service = uploadedService({ submit: () => ({ hold: held.promise }) });
    site = await openSite(suite, { service });
    await upload(site);
    await site.page.getByRole('button', { name: '生成动作包' }).click();
    await site.waitFor(() => document.getElementById('actionProgress').hidden === false);

    const pending = await progressView(site);
    assert.deepEqual(pending.progress, {
      title: '正在提交任务',
      count: '0/8',
      bar: '2%',
      detail: `正在提交动作包任务。${TEXTS.standardTime}请不要关闭页面。`,
    });
    assert.equal(pending.tip, `已开始提交任务。${TEXTS.standardTime}生成期间会自动刷新进度。`);
    assert.deepEqual(pending.cards.map((card) => card.key), ['idle', 'walk', 'run', 'jump', 'happy', 'click', 'sleep', 'look']);
    assert.ok(pending.cards.every((card) => card.classes === 'action-pack-card queued' && card.disabled && card.status === '排队中'));
    assert.deepEqual(pending.cards.slice(0, 3).map((card) => card.title), ['待机', '走路', '追鼠标跑']);
    assert.deepEqual(pending.buttons, [{ text: '正在提交…', disabled: true }]);
    held.resolve({ json: job('queued') });
  });

  it('submits the selected candidate with the chosen package and polls after 1 s without the cache', async () => {
    const basic = { total: 6, actions: ['idle', 'walk', 'run', 'happy', 'click', 'sleep'].map((key) => ({ key, status: 'queued' })) };
    const service = uploadedService({
      submit: () => ({ json: job('queued', basic) }),
      status: (n) => ({ json: job(n < 2 ? 'running' : 'succeeded', basic) }),
    });
    site = await openSite(suite, { service });
    await upload(site);
    await site.page.getByText('基础 6 个').click();
    await generate(site);

    const [submit] = service.seen.submit;
    // This browser's own visitor key, made on its first visit: 128 random bits, base64url.
    const visitor = await site.page.evaluate(() => localStorage.getItem('zubVisitorKey'));
    assert.match(visitor, /^[A-Za-z0-9_-]{22}$/);
    assert.equal(submit.method, 'POST');
    assert.match(submit.headers['content-type'], /^application\/json/);
    assert.deepEqual(submit.body, {
      image_url: `${origin}/assets/pet-duck-idle.png?sticker`,
      pet_name: '栗糖窝',
      run_id: `web-pet-${NOW}`,
      pet_id: `web-pet-${NOW}`,
      user_id: visitor,
      package_key: 'basic',
    });
    const submitted = await progressView(site);
    assert.equal(submitted.progress.detail, `任务已提交，马上开始生成。${TEXTS.basicTime}`);
    assert.equal(submitted.tip, '动作包任务已开始：0/6，正在排队，轮到它就会开始生成。');
    assert.deepEqual(submitted.buttons, [{ text: '正在生成 0/6…', disabled: true }]);

    await site.run(999);
    assert.equal(service.seen.status.length, 0, 'nothing before 1 s');
    await site.run(1);
    await site.waitFor(() => document.getElementById('actionProgressTitle').textContent === '动作生成中');
    assert.equal(service.seen.status.length, 1);
    assert.equal(service.seen.status[0].url, `${origin}/api/pet-video/action-pack/job%2F1%20a`);
    await pollOnce(site, service);
    const statusFetches = (await site.fake()).fetches.filter((fetch) => fetch.url.includes('/action-pack/'));
    assert.deepEqual(statusFetches.map((fetch) => fetch.cache), ['no-store', 'no-store']);
    await site.waitFor(() => !document.querySelector('[data-action-pack]').disabled);
    assert.deepEqual((await progressView(site)).buttons, [{ text: '生成动作包', disabled: false }]);
  });

  // The name field beside the photo: trimmed, cut to 12 characters, the default when empty.
  const names = [
    { typed: null, sent: '栗糖窝' },
    { typed: '  豆包 ', sent: '豆包' },
    { typed: '   ', sent: '栗糖窝' },
    { typed: '一二三四五六七八九十壹贰叁', sent: '一二三四五六七八九十壹贰' },
  ];
  for (const row of names) {
    it(`sends the name field ${JSON.stringify(row.typed)} as the pet_name ${row.sent}`, async () => {
      const service = uploadedService();
      site = await openSite(suite, { service });
      if (row.typed !== null) await site.page.fill('#petNameInput', row.typed);
      await upload(site);
      await generate(site);
      assert.equal(service.seen.submit[0].body.pet_name, row.sent);
    });
  }

  it('counts finished and failed actions: 3 + 1 of 8 is 4/8 and 50 %', async () => {
    const service = uploadedService({ status: () => ({ json: job('running', { total: 8, completed: 3, failed: 1, actions: [] }) }) });
    site = await openSite(suite, { service });
    await upload(site);
    await generate(site);
    await pollOnce(site, service);
    const { progress, buttons, tip } = await progressView(site);
    assert.equal(progress.count, '4/8');
    assert.equal(progress.bar, '50%');
    assert.equal(progress.detail, '任务状态：动作生成中。成功 3 个，失败 1 个。');
    assert.deepEqual(buttons, [{ text: '正在生成 4/8…', disabled: true }], 'the button counts along');
    // 4 of 8 in the 5 s the test ran the clock: the other 4 take about as long.
    assert.equal(tip, '动作包生成中：4/8。每做好一个动作，下面的卡片就会亮起，点一下就能预览。按现在的速度，大约还要 5 秒。');
  });

  // The wait before each next status request: a second while actions render, longer
  // and longer while the job only waits in the queue.
  const cadences = [
    { name: 'every second while actions render', running: true, delays: [1000, 1000, 1000, 1000] },
    { name: 'backing off to 5 s while the job waits in the queue', running: false, delays: [1000, 1500, 2250, 3375, 5000, 5000] },
  ];
  for (const row of cadences) {
    it(`polls ${row.name}`, async () => {
      const actions = [{ key: 'idle', status: row.running ? 'running' : 'queued' }];
      const service = uploadedService({ status: () => ({ json: job(row.running ? 'running' : 'queued', { total: 1, actions }) }) });
      site = await openSite(suite, { service });
      await upload(site);
      await generate(site);
      for (const [n, delay] of row.delays.entries()) {
        await site.run(delay - 1);
        assert.equal(service.seen.status.length, n, `request ${n + 1} not before ${delay} ms`);
        await site.run(1);
        await site.waitFor((count) => siteState.actionPack && siteState.actionPack.seq === count, n + 1);
      }
    });
  }

  it('names the running actions in the detail', async () => {
    const actions = [
      { key: 'idle', status: 'succeeded', video_url: `${origin}/clips/idle.webm` },
      { key: 'walk', status: 'running' },
      { key: 'jump', status: 'running' },
      { key: 'sleep', status: 'queued' },
    ];
    const service = uploadedService({ status: () => ({ json: job('running', { total: 4, completed: 1, actions }) }) });
    site = await openSite(suite, { service });
    await upload(site);
    await generate(site);
    await pollOnce(site, service);
    const view = await progressView(site);
    assert.equal(view.progress.detail, '正在生成：走路、跳一下。成功 1 个，失败 0 个。');
    assert.deepEqual(view.cards.map(({ classes, disabled, status }) => ({ classes, disabled, status })), [
      { classes: 'action-pack-card succeeded', disabled: false, status: '可预览' },
      { classes: 'action-pack-card running', disabled: true, status: '生成中' },
      { classes: 'action-pack-card running', disabled: true, status: '生成中' },
      { classes: 'action-pack-card queued', disabled: true, status: '排队中' },
    ]);

    await site.page.locator('.action-pack-card[data-action-key="idle"]').click();
    const preview = await studioView(site);
    assert.equal(preview.videoSrc, `${origin}/clips/idle.webm`);
    assert.ok(preview.previewClasses.includes('has-video'));
    assert.equal(preview.videoTip, '正在预览「待机」。放到桌面后，桌宠做这个动作时就是这个样子。');
    // The clip plays straight over the checkerboard, with our own small play/pause.
    const player = await site.page.evaluate(() => {
      const video = document.getElementById('generatedVideo');
      return {
        controls: video.controls,
        background: getComputedStyle(video).backgroundColor,
        toggle: document.getElementById('previewPlayToggle').checkVisibility(),
      };
    });
    assert.deepEqual(player, { controls: false, background: 'rgba(0, 0, 0, 0)', toggle: true });
  });

  const handOvers = [
    { name: 'a "partial" pack with a manifest and a pet_id', record: { pet_id: 'pet/42 猫', run_id: 'run-7' }, petId: 'pet/42 猫' },
    { name: 'a final record with only a run_id', record: { run_id: 'run-7' }, petId: 'run-7' },
  ];
  for (const row of handOvers) {
    it(`hands ${row.name} to the desktop pet`, async () => {
      const manifest = { pet_id: row.petId, actions: { idle: { type: 'video', src: `${origin}/clips/idle.webm`, transparent: true } } };
      const actions = [
        { key: 'idle', status: 'failed' },
        { key: 'walk', status: 'succeeded', video_url: `${origin}/clips/walk.webm` },
        { key: 'run', status: 'succeeded', video_url: `${origin}/clips/run.webm` },
      ];
      const final = job('partial', { total: 3, completed: 2, failed: 1, actions, manifest, ...row.record });
      delete final.job_id;
      const service = uploadedService({ status: () => ({ json: final }) });
      site = await openSite(suite, { service });
      await upload(site);
      await generate(site);
      await pollOnce(site, service);
      await site.waitFor(() => !document.getElementById('desktopNextStep').hidden);

      const storage = await site.page.evaluate(() => ({
        petId: localStorage.getItem('zubGeneratedPetId'),
        manifest: JSON.parse(localStorage.getItem('zubGeneratedActionManifest')),
      }));
      assert.deepEqual(storage, { petId: row.petId, manifest });
      const link = await site.page.evaluate(() => {
        const element = document.getElementById('desktopPreviewLink');
        return { href: element.href, target: element.target, rel: element.rel, pair: document.getElementById('desktopPairLink').href, visitor: localStorage.getItem('zubVisitorKey') };
      });
      const api = encodeURIComponent(`${origin}/api`);
      assert.deepEqual(link, {
        href: `${origin}/index.html?desktop=1&pet_id=${encodeURIComponent(row.petId)}&api_base=${api}&user_id=${link.visitor}`,
        target: '_blank',
        rel: 'noreferrer',
        pair: `zubpet://pair?api=${api}&user=${link.visitor}`,
        visitor: link.visitor,
      });
      const view = await progressView(site);
      assert.equal(view.progress.title, '动作包部分完成');
      assert.equal(view.progress.count, '3/3');
      assert.equal(view.tip, '动作包完成：成功 2/3，失败 1。点击下方任一动作可预览，也可以下载 Linux 桌宠放到桌面。');
      const studio = await studioView(site);
      assert.equal(studio.videoSrc, `${origin}/clips/walk.webm`, 'the first clip that exists');
      assert.ok(studio.previewClasses.includes('has-video'));
      assert.equal(studio.downloadHref, `${origin}/downloads/linux/zub-desktop-pet_${PROJECT_VERSION}_amd64.deb`);
    });
  }

  it('ends with every action failed when the third status request fails, keeping the cards of the second', async () => {
    const second = [
      { key: 'idle', status: 'succeeded', video_url: `${origin}/clips/idle.webm` },
      { key: 'walk', status: 'running' },
    ];
    const service = uploadedService({
      status: (n) => {
        if (n === 1) return { json: job('queued') };
        if (n === 2) return { json: job('running', { completed: 1, actions: second }) };
        return { status: 500, json: { ok: false, error: { message: '渲染队列已满' } } };
      },
    });
    site = await openSite(suite, { service });
    await upload(site);
    await site.page.getByText('基础 6 个').click();
    await generate(site);
    await pollOnce(site, service);
    await pollOnce(site, service);
    await pollOnce(site, service);
    await site.waitFor(() => !document.querySelector('[data-action-pack]').disabled);

    const view = await progressView(site);
    assert.deepEqual(view.progress, { title: '动作包生成失败', count: '6/6', bar: '100%', detail: '动作包生成失败：渲染队列已满' });
    assert.equal(view.tip, '动作包生成失败：渲染队列已满');
    assert.deepEqual(view.cards.map((card) => [card.key, card.classes]), [
      ['idle', 'action-pack-card succeeded'],
      ['walk', 'action-pack-card running'],
    ]);
    assert.deepEqual(view.buttons, [{ text: '生成动作包', disabled: false }]);
    assert.equal(view.nextStepShown, false);
  });

  const failedPacks = [
    { name: 'a reason in Chinese as it is', reason: '所有动作都渲染失败', detail: '动作包生成失败：所有动作都渲染失败' },
    {
      name: 'the service\'s own reason in the visitor\'s words',
      reason: 'every action failed to render: ffmpeg exited with 1',
      detail: '动作包生成失败：所有动作都没能生成出来。换一张抠图或稍后再试。',
    },
  ];
  for (const row of failedPacks) {
    it(`ends a job whose final status is "failed" like a failed request, with ${row.name}`, async () => {
      const final = job('failed', {
        completed: 0,
        failed: 6,
        error: { message: row.reason },
        manifest: { pet_id: 'x', actions: {} },
        pet_id: 'x',
        actions: [{ key: 'idle', status: 'failed' }],
      });
      const service = uploadedService({ status: () => ({ json: final }) });
      site = await openSite(suite, { service });
      await upload(site);
      await generate(site);
      await pollOnce(site, service);
      await site.waitFor(() => !document.querySelector('[data-action-pack]').disabled);

      const view = await progressView(site);
      assert.deepEqual(view.progress, { title: '动作包生成失败', count: '8/8', bar: '100%', detail: row.detail });
      assert.equal(view.tip, row.detail);
      assert.equal(view.nextStepShown, false);
      const stored = await site.page.evaluate(() => [localStorage.getItem('zubGeneratedPetId'), localStorage.getItem('zubGeneratedActionManifest')]);
      assert.deepEqual(stored, [null, null]);
    });
  }

  const submitFailures = [
    { name: 'the error object\'s message', reply: { status: 503, json: { ok: false, error: { message: '队列已满，请稍后重试' } } }, message: '队列已满，请稍后重试' },
    { name: 'an error string', reply: { status: 400, json: { ok: false, error: 'bad package' } }, message: '宠物服务说明：bad package。' },
    { name: 'a known reason in the visitor\'s words', reply: { status: 503, json: { ok: false, error: { message: 'too many action packs are waiting; try again in a minute' } } }, message: '现在排队的动作包太多了，请过一分钟再试。' },
    { name: 'a default when the service says nothing', reply: { json: { ok: false } }, message: '宠物服务没有接受这个任务，请稍后再试。' },
    { name: 'that the service cannot be reached', reply: { abort: true }, message: '连不上宠物服务，请检查网络后再试。' },
  ];
  for (const row of submitFailures) {
    it(`shows ${row.name} when the submit fails`, async () => {
      const service = uploadedService({ submit: () => row.reply });
      site = await openSite(suite, { service });
      await upload(site);
      await site.page.getByRole('button', { name: '生成动作包' }).click();
      await site.waitFor(() => !document.querySelector('[data-action-pack]').disabled);
      const view = await progressView(site);
      assert.equal(view.progress.detail, `动作包生成失败：${row.message}`);
      assert.equal(view.tip, `动作包生成失败：${row.message}`);
      assert.equal(view.progress.count, '8/8');
      assert.ok(view.cards.every((card) => card.classes === 'action-pack-card queued'), 'the pending cards stay');
      assert.deepEqual(view.buttons, [{ text: '生成动作包', disabled: false }]);
    });
  }

  it('lets a new selection clear the running job\'s boxes; the next poll redraws them and the job hands over its own pet', async () => {
    const service = uploadedService({
      status: (n) => ({ json: n < 2 ? job('running') : job('succeeded', { completed: 8, pet_id: 'own-pet', manifest: { pet_id: 'own-pet' } }) }),
    });
    site = await openSite(suite, { service });
    await upload(site);
    await generate(site);
    await site.page.locator('.candidate-card[data-key="soft"]').click();
    const cleared = await progressView(site);
    assert.equal(cleared.progressShown, false);
    assert.equal(cleared.cards.length, 0);
    assert.deepEqual(cleared.buttons, [{ text: '正在生成 0/8…', disabled: true }], 'the job still runs');

    await pollOnce(site, service);
    const redrawn = await progressView(site);
    assert.equal(redrawn.progressShown, true);
    assert.equal(redrawn.cards.length, 8);
    await pollOnce(site, service);
    await site.waitFor(() => !document.getElementById('desktopNextStep').hidden);
    assert.equal(await site.page.evaluate(() => localStorage.getItem('zubGeneratedPetId')), 'own-pet');
    assert.equal((await studioView(site)).selectedKey, 'soft');
  });

  it('shows a running job in the studio (screenshot)', async () => {
    const actions = ['idle', 'walk', 'run', 'jump', 'happy', 'click', 'sleep', 'look'].map((key, n) => ({
      key,
      status: n < 5 ? 'succeeded' : n === 5 ? 'failed' : 'running',
      video_url: n < 5 ? `${origin}/clips/${key}.webm` : undefined,
    }));
    const service = uploadedService({ status: () => ({ json: job('running', { completed: 5, failed: 1, actions }) }) });
    site = await openSite(suite, { service });
    await upload(site);
    await generate(site);
    await pollOnce(site, service);
    await site.page.waitForFunction(() => [...document.images].every((image) => image.complete || !image.checkVisibility()));
    await saveShot(site.page.locator('.studio-grid'), 'studio-1280-running', { style: '.site-header { visibility: hidden; }' });
  });
});

// ---- helpers -----------------------------------------------------------------

const tempFolders = [];

async function sparseFile(name, bytes) {
  const folder = await mkdtemp(join(tmpdir(), 'zub-studio-'));
  tempFolders.push(folder);
  const path = join(folder, name);
  await writeFile(path, '');
  await truncate(path, bytes);
  return path;
}

function threeCandidates() {
  const picture = `${origin}/assets/pet-duck-idle.png`;
  return [
    { key: 'soft', url: `${picture}?soft`, preview_url: `${picture}?soft-preview`, label: '柔和边缘' },
    { key: 'sticker', url: `${picture}?sticker`, preview_url: `${picture}?sticker-preview`, label: '贴纸描边' },
    { key: 'tight', url: `${picture}?tight` },
  ];
}

// A job record as the service gives it; `job_id` holds characters that need encoding.
function job(status, fields = {}) {
  const keys = ['idle', 'walk', 'run', 'jump', 'happy', 'click', 'sleep', 'look'];
  return {
    ok: true,
    job_id: 'job/1 a',
    status,
    total: 8,
    completed: 0,
    failed: 0,
    actions: keys.map((key) => ({ key, status: 'queued', label: key })),
    ...fields,
  };
}

// A service whose candidates call succeeds; `submit` defaults to a queued job.
// Status records carry `seq`, their request's number, so that a test can tell them apart.
function uploadedService({ submit = () => ({ json: job('queued') }), status } = {}) {
  const numbered = status && ((n, body) => {
    const reply = status(n, body);
    return reply.json ? { ...reply, json: { ...reply.json, seq: n } } : reply;
  });
  return fakeService({ candidates: () => ({ json: { ok: true, candidates: threeCandidates() } }), submit, status: numbered });
}

async function upload(site, { name = 'photo.png' } = {}) {
  const before = await site.page.evaluate(() => window.__fake.fetches.length);
  await site.page.setInputFiles('#petUpload', await makePhoto(site.page, { ...PHOTO, name }));
  // Done when the candidates request has been answered and the tip says how it went.
  await site.waitFor((count) => {
    const asked = window.__fake.fetches.length > count;
    const tip = document.getElementById('uploadTip').textContent;
    return asked && !tip.startsWith('正在上传');
  }, before);
}

// Clicks generate and waits until the submit's answer is on the page.
async function generate(site) {
  await site.page.getByRole('button', { name: '生成动作包' }).click();
  await site.waitFor(() => document.getElementById('videoTip').textContent.startsWith('动作包任务已开始'));
}

// Runs the clock, in small steps, to the next poll and waits until its answer is on the
// page: the page keeps the record (marked with its request number), or the flow has ended.
async function pollOnce(site, service) {
  const number = service.seen.status.length + 1;
  const asked = () => site.page.evaluate(() => window.__fake.fetches.filter((fetch) => fetch.url.includes('/action-pack/')).length);
  const before = await asked();
  for (let ms = 0; ms < 5000 && (await asked()) === before; ms += 500) await site.run(500);
  await site.waitFor((n) => {
    const pack = siteState.actionPack;
    return (pack && pack.seq === n) || !document.querySelector('[data-action-pack]').disabled;
  }, number);
}

function studioView(site) {
  return site.page.evaluate(() => {
    const alert = document.getElementById('actionAlert');
    return {
      selectedKey: siteState.selectedCandidate ? siteState.selectedCandidate.key : null,
      cards: [...document.querySelectorAll('.candidate-card')].map((card) => ({
        key: card.dataset.key,
        active: card.classList.contains('active'),
        src: card.querySelector('img').src,
        alt: card.querySelector('img').alt,
        caption: card.querySelector('span').textContent,
      })),
      previewSrc: document.getElementById('petImage').getAttribute('src'),
      previewClasses: [...document.getElementById('transparentPreview').classList],
      videoSrc: document.getElementById('generatedVideo').getAttribute('src'),
      uploadTip: document.getElementById('uploadTip').textContent,
      videoTip: document.getElementById('videoTip').textContent,
      alert: alert.hidden ? null : alert.textContent,
      downloadHref: document.getElementById('desktopDownloadLink').href,
      uploadTipError: document.getElementById('uploadTip').classList.contains('is-error'),
      cropRowShown: document.querySelector('.crop-row').checkVisibility(),
    };
  });
}

function progressView(site) {
  return site.page.evaluate(() => {
    const byId = (id) => document.getElementById(id);
    return {
      progressShown: !byId('actionProgress').hidden,
      progress: {
        title: byId('actionProgressTitle').textContent,
        count: byId('actionProgressCount').textContent,
        bar: byId('actionProgressBar').style.width,
        detail: byId('actionProgressDetail').textContent,
      },
      tip: byId('videoTip').textContent,
      cards: [...document.querySelectorAll('.action-pack-card')].map((card) => ({
        key: card.dataset.actionKey,
        classes: card.className,
        disabled: card.disabled,
        title: card.querySelector('strong').textContent,
        status: card.querySelector('span').textContent,
      })),
      buttons: [...document.querySelectorAll('[data-action-pack]')].map((button) => ({ text: button.textContent, disabled: button.disabled })),
      nextStepShown: !byId('desktopNextStep').hidden,
    };
  });
}
