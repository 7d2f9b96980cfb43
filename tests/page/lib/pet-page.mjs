// Shared set-up for the page's browser tests: one Chromium, one static server and one
// page per test file, the pet page loaded afresh for each test, its clock paused and
// driven by the test.
import { fileURLToPath } from 'node:url';
import { setTimeout as sleep } from 'node:timers/promises';
import { launchBrowser } from './browser.mjs';
import { startStaticServer } from './static-server.mjs';
import { installFakeShell } from './fake-shell.mjs';

// ZUB_PAGE_DIR serves another copy of the page (for looking at an older look beside this one).
export const WEB_PET = process.env.ZUB_PAGE_DIR || fileURLToPath(new URL('../../../web-pet', import.meta.url));
export const TICK_MS = 33;
export const DEFAULT_API = 'http://127.0.0.1:8787/api';

// A 1920 x 1080 desktop with the 280-px window at (500, 300) and the cursor on its
// anchor point (half the width, 0.62 of the height), where the pet stands still.
export function defaultDesktop() {
  return {
    workArea: { x: 0, y: 0, width: 1920, height: 1080 },
    window: { x: 500, y: 300, width: 280, height: 280 },
    cursor: { x: 640, y: 474 },
  };
}

export async function startSuite() {
  const [browser, server] = await Promise.all([launchBrowser(), startStaticServer(WEB_PET)]);
  const context = await browser.newContext();
  const page = await context.newPage();
  const suite = {
    browser,
    server,
    page,
    errors: [],
    async close() {
      await browser.close();
      await server.close();
    },
  };
  page.on('pageerror', (error) => suite.errors.push(error));
  return suite;
}

/**
 * Loads the pet page afresh in the suite's page (one page per test file: a new document
 * is far cheaper than a new browser context) and waits for its start sequence to end
 * (the greeting bubble). The page clock is set back and paused: nothing ticks until the
 * test runs it. Page time (performance.now) goes on from the previous pet; wall-clock
 * time starts at 2026-06-24T09:00:01Z.
 * `knobs` set the fake shell's steering fields before the page starts (see fake-shell.mjs);
 * `routes` lists [URL pattern, handler] pairs for Playwright's routing; `storage` replaces
 * the origin's local storage.
 */
export async function openPet(suite, options = {}) {
  const {
    query = 'desktop=1&user_id=web-demo-user',
    bridge = true,
    desktop = {},
    saved = null,
    knobs = {},
    random = [],
    randomFallback = 0.5,
    viewport = { width: 280, height: 280 },
    storage = {},
    routes = [],
    waitForStart = true,
  } = options;
  const { page } = suite;
  suite.errors.length = 0;
  await page.setViewportSize(viewport);

  await page.unrouteAll({ behavior: 'ignoreErrors' });
  // Nothing may reach a pet service that happens to run on this machine.
  await page.route(`${DEFAULT_API}/**`, (route) => route.abort());
  for (const [pattern, handler] of routes) await page.route(pattern, handler);

  await page.clock.install({ time: new Date('2026-06-24T09:00:00Z') });
  await page.clock.pauseAt(new Date('2026-06-24T09:00:01Z'));
  const scripts = [
    await page.addInitScript(installFakeShell, {
      bridge,
      desktop: { ...defaultDesktop(), ...desktop },
      saved,
      knobs,
      random,
      randomFallback,
    }),
    await page.addInitScript((entries) => {
      window.localStorage.clear();
      for (const [key, value] of Object.entries(entries)) window.localStorage.setItem(key, value);
    }, storage),
  ];

  // Without the wait for the start, a held picture may keep the load event back.
  await page.goto(`${suite.server.origin}/index.html${query ? `?${query}` : ''}`, { waitUntil: waitForStart ? 'load' : 'domcontentloaded' });
  const pet = new Pet(suite, scripts);
  if (waitForStart) {
    await pet.waitFor(() => document.getElementById('petBubble').textContent.endsWith('住进来了'));
    pet.startCallCount = (await pet.fake()).calls.length;
  }
  return pet;
}

export class Pet {
  constructor(suite, scripts) {
    this.suite = suite;
    this.page = suite.page;
    this.scripts = scripts;
    this.startCallCount = 0;
  }

  /** Polls from the test side, so it works while the page clock stands still. */
  async waitFor(predicate, arg, timeoutMs = 5000) {
    const deadline = Date.now() + timeoutMs;
    for (;;) {
      if (await this.page.evaluate(predicate, arg)) return;
      if (Date.now() > deadline) throw new Error(`timed out waiting for ${predicate}`);
      await sleep(10);
    }
  }

  ticks(count = 1) {
    return this.page.clock.runFor(TICK_MS * count);
  }

  run(ms) {
    return this.page.clock.runFor(ms);
  }

  now() {
    return this.page.evaluate(() => performance.now());
  }

  state() {
    return this.page.evaluate(() => JSON.parse(JSON.stringify(petState)));
  }

  setState(fields) {
    return this.page.evaluate((f) => Object.assign(petState, f), fields);
  }

  fake() {
    return this.page.evaluate(() => JSON.parse(JSON.stringify(window.__fake)));
  }

  steer(fields) {
    return this.page.evaluate((f) => {
      for (const [key, value] of Object.entries(f)) {
        if (key === 'hold') Object.assign(window.__fake.hold, value);
        else window.__fake[key] = value;
      }
    }, fields);
  }

  release(command) {
    return this.page.evaluate((c) => window.__fake.release(c), command);
  }

  async calls(command) {
    const { calls } = await this.fake();
    return command ? calls.filter((call) => call.command === command) : calls;
  }

  /** The snapshots asked for by ticks, after the start sequence's own. */
  async tickSnapshots() {
    const { calls } = await this.fake();
    return calls.slice(this.startCallCount).filter((call) => call.command === 'desktop_snapshot');
  }

  /** Time of the latest tick, taken from its snapshot request. */
  async lastTickAt() {
    return (await this.tickSnapshots()).at(-1).at;
  }

  queueRandom(...values) {
    return this.page.evaluate((v) => window.__fake.random.queue.push(...v), values);
  }

  sprite() {
    return this.page.evaluate(() => {
      const sprite = document.getElementById('petSprite');
      return { mode: sprite.dataset.mode, facing: sprite.dataset.facing, classes: [...sprite.classList] };
    });
  }

  bubble() {
    return this.page.evaluate(() => {
      const bubble = document.getElementById('petBubble');
      return { text: bubble.textContent, shown: bubble.classList.contains('show') };
    });
  }

  /** Ends this pet's set-up; a script error in the page fails the test. */
  async close() {
    await Promise.all(this.scripts.map((script) => script.dispose()));
    await this.page.goto('about:blank');
    if (this.suite.errors.length) throw this.suite.errors[0];
  }
}
