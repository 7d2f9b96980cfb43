// The studio's client of the pet service in Chromium: the service is played by the test
// through Playwright's routing, the page clock is paused (polls come only when the test
// runs the clock) and wall-clock time is fixed.
import { describe, it, before, after, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { startSuite } from './lib/pet-page.mjs';
import { deferred, fakeService, makePhoto, openSite, saveShot } from './lib/site-page.mjs';

const NOW = new Date('2026-06-24T09:00:01Z').getTime();
const PHOTO = { width: 64, height: 48, quarters: { tl: [90, 120, 200], tr: [90, 120, 200], bl: [120, 80, 40], br: [120, 80, 40] } };

const TEXTS = {
  candidatesReady: '已生成 3 张候选图，点击任意一张即可切换预览。',
  chooseThenGenerate: '选择套餐后生成动作包。标准 8 个动作一般需要 4-10 分钟，页面会显示进度。',
  noUsableCandidate: '服务器没有返回可用抠图，请换一张主体更清楚、背景更简单的照片。',
  fallbackTip: '服务器抠像暂不可用，已使用浏览器本地快速预览。',
  fallbackAlert: '当前只是本地预览图，还没有上传到云端，暂时不能生成动作包。请稍后重试或换图重新上传。',
  noCandidate: '还没有选中可生成动作的抠图。请先上传照片，等 3 张候选图出现后，点选其中一张，再生成动作包。',
  undecodable: '本地预览失败，换一张主体更清楚、背景更简单的图片试试。',
  standardTime: '标准 8 个动作通常需要 4-10 分钟。',
  basicTime: '基础 6 个动作通常需要 3-8 分钟。',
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
    { name: 'an error status', reply: { status: 500, json: { ok: false, error: { message: 'boom' } } } },
    { name: 'a body that is not JSON', reply: { body: '<html>gateway</html>' } },
    { name: 'a success status without a true ok', reply: { json: { ok: 'yes', candidates: threeCandidates() } } },
  ];
  for (const row of failures) {
    it(`falls back to the local preview when ${row.name}`, async () => {
      const service = fakeService({ candidates: () => row.reply });
      site = await openSite(suite, { service });
      await upload(site);
      const studio = await studioView(site);
      assert.equal(studio.uploadTip, TEXTS.fallbackTip);
      assert.equal(studio.alert, TEXTS.fallbackAlert);
      assert.equal(studio.videoTip, TEXTS.fallbackAlert);
      assert.match(studio.previewSrc, /^data:image\/png;base64,/);
      assert.deepEqual(studio.previewClasses, ['transparent-preview', 'has-image']);
      assert.deepEqual(studio.cards, []);
      assert.equal(studio.selectedKey, null);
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

  it('reports a photo that cannot be decoded and asks the service nothing', async () => {
    const service = fakeService({ candidates: () => ({ json: { ok: true, candidates: threeCandidates() } }) });
    site = await openSite(suite, { service });
    const before = await studioView(site);
    await site.page.setInputFiles('#petUpload', { name: 'broken.png', mimeType: 'image/png', buffer: Buffer.from('not a picture') });
    await site.waitFor((tip) => document.getElementById('uploadTip').textContent === tip, TEXTS.undecodable);
    const studio = await studioView(site);
    assert.equal(service.seen.candidates.length, 0);
    assert.deepEqual({ ...studio, uploadTip: before.uploadTip }, before);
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
    assert.deepEqual(pending.buttons, [{ text: '正在提交...', disabled: true }]);
    held.resolve({ json: job('queued') });
  });

  it('submits the selected candidate with the chosen package and polls every 5 s without the cache', async () => {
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
    assert.equal(submitted.progress.detail, `任务已提交，后端会同时生成 2 个动作。${TEXTS.basicTime}`);
    assert.equal(submitted.tip, '动作包任务已开始：0/6。后端会同时生成 2 个动作，下面会每 5 秒更新一次。');

    await site.run(4999);
    assert.equal(service.seen.status.length, 0, 'nothing before 5 s');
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
    const { progress } = await progressView(site);
    assert.equal(progress.count, '4/8');
    assert.equal(progress.bar, '50%');
    assert.equal(progress.detail, '任务状态：动作生成中。成功 3 个，失败 1 个。');
  });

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
    assert.equal(preview.videoTip, '正在预览「待机」。这些视频后面会作为桌宠动作素材使用。');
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
      assert.equal(studio.downloadHref, `${origin}/downloads/linux/zub-desktop-pet_0.1.0_amd64.deb`);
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

  it('ends a job whose final status is "failed" like a failed request, with the record\'s message', async () => {
    const final = job('failed', {
      completed: 0,
      failed: 6,
      error: { message: '所有动作都渲染失败' },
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
    assert.deepEqual(view.progress, { title: '动作包生成失败', count: '8/8', bar: '100%', detail: '动作包生成失败：所有动作都渲染失败' });
    assert.equal(view.nextStepShown, false);
    const stored = await site.page.evaluate(() => [localStorage.getItem('zubGeneratedPetId'), localStorage.getItem('zubGeneratedActionManifest')]);
    assert.deepEqual(stored, [null, null]);
  });

  const submitFailures = [
    { name: 'the error object\'s message', reply: { status: 503, json: { ok: false, error: { message: '队列已满，请稍后重试' } } }, message: '队列已满，请稍后重试' },
    { name: 'an error string', reply: { status: 400, json: { ok: false, error: 'bad package' } }, message: 'bad package' },
    { name: 'a default when the service says nothing', reply: { json: { ok: false } }, message: 'action pack failed' },
    { name: 'the platform\'s message for a failed connection', reply: { abort: true }, message: 'Failed to fetch' },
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
    assert.deepEqual(cleared.buttons, [{ text: '正在提交...', disabled: true }], 'the job still runs');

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
    await site.page.waitForFunction(() => [...document.images].every((image) => image.complete));
    await saveShot(site.page.locator('.studio-grid'), 'studio-1280-running', { style: '.site-header { visibility: hidden; }' });
  });
});

// ---- helpers -----------------------------------------------------------------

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
    return asked && !tip.startsWith('正在生成');
  }, before);
}

// Clicks generate and waits until the submit's answer is on the page.
async function generate(site) {
  await site.page.getByRole('button', { name: '生成动作包' }).click();
  await site.waitFor(() => document.getElementById('videoTip').textContent.startsWith('动作包任务已开始'));
}

// Runs the clock to the next poll and waits until its answer is on the page: the page
// keeps the record (marked with its request number), or the flow has ended.
async function pollOnce(site, service) {
  const number = service.seen.status.length + 1;
  await site.run(5000);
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
