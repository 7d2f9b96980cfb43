// Runs in the page before its own script (page.addInitScript): a fake shell bridge that
// records every command and answers from a desktop the test controls, a predictable
// Math.random, and a record of each fetch's cache mode. All live on window.__fake.
export function installFakeShell(config) {
  // Page time starts at 0 with each document, as in a freshly opened window, although
  // the test clock goes on across the documents loaded into one test page.
  const clockNow = performance.now.bind(performance);
  const documentStart = clockNow();
  performance.now = () => clockNow() - documentStart;

  const copy = (value) => (value === undefined ? undefined : JSON.parse(JSON.stringify(value)));
  const fake = {
    calls: [],
    cursor: config.desktop.cursor,
    window: config.desktop.window,
    workArea: config.desktop.workArea,
    saved: config.saved,
    // Steering knobs.
    failSnapshots: 0, // this many coming snapshots reject
    snapshotDelayMs: 0, // answer snapshots after this many (page clock) ms
    failMoves: false,
    failSaves: false,
    failLoad: false,
    offersWaits: false, // answers wait_desktop_change (else refuses it, as an older shell)
    hold: { move_pet_window: false, save_pet_state: false },
    pending: { move_pet_window: [], save_pet_state: [] },
    release(command) {
      const waiting = fake.pending[command].splice(0);
      waiting.forEach((settle) => settle());
      return waiting.length;
    },
    random: { queue: config.random.slice(), fallback: config.randomFallback },
    fetches: [],
  };
  const { hold = {}, ...knobs } = config.knobs;
  Object.assign(fake, knobs);
  Object.assign(fake.hold, hold);
  window.__fake = fake;
  Math.random = () => (fake.random.queue.length ? fake.random.queue.shift() : fake.random.fallback);
  const realFetch = window.fetch.bind(window);
  window.fetch = (input, init) => {
    fake.fetches.push({ url: String(input), cache: init && init.cache });
    return realFetch(input, init);
  };

  // outcome is { value } or { error }; a held command settles when the test releases it.
  function answer(command, outcome) {
    const settle = (resolve, reject) => ('error' in outcome ? reject(outcome.error) : resolve(outcome.value));
    if (!fake.hold[command]) return new Promise(settle);
    return new Promise((resolve, reject) => fake.pending[command].push(() => settle(resolve, reject)));
  }

  const handlers = {
    desktop_snapshot() {
      if (fake.failSnapshots > 0) {
        fake.failSnapshots -= 1;
        return Promise.reject('snapshot unavailable');
      }
      const snap = { cursor: copy(fake.cursor), window: copy(fake.window), work_area: copy(fake.workArea) };
      // Set by the test: every monitor ({ geometry, work_area }), and whether the cursor is live.
      if (fake.monitors) snap.monitors = copy(fake.monitors);
      if (fake.cursorLive !== undefined) snap.cursor_live = fake.cursorLive;
      if (!fake.snapshotDelayMs) return Promise.resolve(snap);
      return new Promise((resolve) => setTimeout(() => resolve(snap), fake.snapshotDelayMs));
    },
    // As the shell: a snapshot once it differs from `since`, looked at every 33 ms, or when the wait is over.
    wait_desktop_change(args) {
      if (!fake.offersWaits) return Promise.reject('unknown command wait_desktop_change');
      const until = performance.now() + args.wait_ms;
      return new Promise((resolve, reject) => {
        const look = () => handlers.desktop_snapshot().then((snap) => {
          if (JSON.stringify(snap) !== JSON.stringify(args.since) || performance.now() >= until) resolve(snap);
          else setTimeout(look, 33);
        }, reject);
        look();
      });
    },
    move_pet_window(args) {
      if (fake.failMoves) return Promise.reject('move refused');
      fake.window = { ...fake.window, x: args.x, y: args.y };
      return answer('move_pet_window', { value: null });
    },
    save_pet_state(args) {
      if (fake.failSaves) return answer('save_pet_state', { error: 'disk full' });
      fake.saved = copy(args.state);
      return answer('save_pet_state', { value: null });
    },
    load_pet_state() {
      return fake.failLoad ? Promise.reject('unreadable state file') : Promise.resolve(copy(fake.saved));
    },
    hide_pet_window: () => Promise.resolve(null),
    exit_app: () => Promise.resolve(null),
    set_input_regions: () => Promise.resolve(null),
  };

  if (!config.bridge) return;
  window.__PET_SHELL__ = {
    core: {
      invoke(command, args) {
        fake.calls.push({ command, args: copy(args), at: performance.now() });
        const handler = handlers[command];
        return handler ? handler(args) : Promise.reject(`unknown command ${command}`);
      },
    },
  };
}
