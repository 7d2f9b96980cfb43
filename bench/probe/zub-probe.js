/* Measuring probe, built only into the benchmark shell: it loads after the pet's own
   script, times the pet's ticks, and runs scripts handed to it by the benchmark's
   loopback server (the same protocol as the end-to-end fixture page). */
"use strict";

/* ==================== Config ==================== */

// The benchmark's server, given to the shell as the pet service's address.
const PROBE_SERVER = new URL(new URLSearchParams(location.search).get("api_base")).origin;
const PROBE_KEEP_TICKS = 4096;

/* ==================== State ==================== */

// Start times of the pet's ticks, in the page's clock; a ring so a long run stays small.
// Beside each start, when that tick ended (it arms the next one as it ends), and the
// pet's mode as the tick began.
const probeTicks = {
  starts: new Float64Array(PROBE_KEEP_TICKS),
  ends: new Float64Array(PROBE_KEEP_TICKS),
  modes: new Array(PROBE_KEEP_TICKS),
  // How long each tick waited for the desktop to change (0: a plain 33-ms tick).
  waits: new Float64Array(PROBE_KEEP_TICKS),
  count: 0,
};

// The pet's state record is a global binding of its script; read it only if it is there.
function petMode() {
  try {
    return petState ? petState.mode : "none";
  } catch {
    return "none";
  }
}

function petTickWait() {
  try {
    return petState ? petState.tickWait || 0 : 0;
  } catch {
    return 0;
  }
}

/* ==================== Tick timing ==================== */

// The pet's top-level `tick` is a global binding that `armTick` looks up at every call,
// so a wrapper put in its place sees every tick without touching the pet's code.
function wrapPetTick() {
  if (typeof window.tick !== "function") return false;
  const petTick = window.tick;
  window.tick = function probedTick() {
    const slot = probeTicks.count % PROBE_KEEP_TICKS;
    probeTicks.starts[slot] = performance.now();
    probeTicks.ends[slot] = NaN;
    probeTicks.modes[slot] = petMode();
    probeTicks.count += 1;
    const running = petTick.apply(this, arguments);
    // The tick decides its wait before its first await.
    probeTicks.waits[slot] = petTickWait();
    Promise.resolve(running).finally(() => {
      probeTicks.ends[slot] = performance.now();
    });
    return running;
  };
  return true;
}

function ticksSince(from) {
  const kept = Math.min(probeTicks.count, PROBE_KEEP_TICKS);
  const starts = [];
  const busy = [];
  const modes = {};
  const waited = [];
  for (let i = probeTicks.count - kept; i < probeTicks.count; i += 1) {
    const at = probeTicks.starts[i % PROBE_KEEP_TICKS];
    if (at < from) continue;
    starts.push(at);
    const end = probeTicks.ends[i % PROBE_KEEP_TICKS];
    waited.push(probeTicks.waits[i % PROBE_KEEP_TICKS] > 0);
    if (!Number.isNaN(end) && !waited.at(-1)) busy.push(end - at);
    const mode = probeTicks.modes[i % PROBE_KEEP_TICKS];
    modes[mode] = (modes[mode] || 0) + 1;
  }
  return { starts, busy, modes, waited };
}

// The periods after plain ticks: a tick that waited for the desktop to change lasts as
// long as nothing changes, by design.
function periodFigures(starts, waited) {
  const periods = [];
  for (let i = 1; i < starts.length; i += 1) if (!waited[i - 1]) periods.push(starts[i] - starts[i - 1]);
  periods.sort((a, b) => a - b);
  if (!periods.length) return { ticks: starts.length, mean: null, p50: null, p99: null, max: null };
  const at = (q) => periods[Math.min(periods.length - 1, Math.floor(q * periods.length))];
  const mean = periods.reduce((sum, p) => sum + p, 0) / periods.length;
  return { ticks: starts.length, mean, p50: at(0.5), p99: at(0.99), max: periods[periods.length - 1] };
}

// Waits `ms` and returns the tick periods seen meanwhile.
function measureTicks(ms) {
  const from = performance.now();
  return new Promise((resolve) => {
    setTimeout(() => {
      const { starts, busy, modes, waited } = ticksSince(from);
      const meanBusy = busy.length ? busy.reduce((sum, b) => sum + b, 0) / busy.length : null;
      resolve({ ...periodFigures(starts, waited), meanBusy, modes, waits: waited.filter(Boolean).length });
    }, ms);
  });
}

// Frames the page's compositor asks for while `ms` pass (requestAnimationFrame rate).
function measureFrames(ms) {
  return new Promise((resolve) => {
    let frames = 0;
    const until = performance.now() + ms;
    const step = (at) => {
      frames += 1;
      if (at < until) requestAnimationFrame(step);
      else resolve({ frames, perSecond: frames / (ms / 1000) });
    };
    requestAnimationFrame(step);
  });
}

// Holds every key-frame animation still, to tell drawing cost from script cost.
function pauseAnimations(paused) {
  let style = document.getElementById("probePause");
  if (!paused) {
    if (style) style.remove();
    return false;
  }
  if (!style) {
    style = document.createElement("style");
    style.id = "probePause";
    style.textContent = "*, *::before, *::after { animation-play-state: paused !important; transition: none !important; }";
    document.head.appendChild(style);
  }
  return true;
}

// Adds (or with "" removes) style rules on top of the page's, for experiments.
function overrideStyle(css) {
  let style = document.getElementById("probeOverride");
  if (!style) {
    style = document.createElement("style");
    style.id = "probeOverride";
    document.head.appendChild(style);
  }
  style.textContent = css;
  return true;
}

window.zubProbe = Object.freeze({ measureTicks, measureFrames, pauseAnimations, overrideStyle, ticksSeen: () => probeTicks.count });

/* ==================== Network ==================== */

async function probePost(path, body) {
  await fetch(PROBE_SERVER + path, { method: "POST", body: JSON.stringify(body) });
}

async function probePoll() {
  for (;;) {
    let job;
    try {
      const response = await fetch(PROBE_SERVER + "/next", { cache: "no-store" });
      job = await response.json();
    } catch {
      await new Promise((resolve) => setTimeout(resolve, 250));
      continue;
    }
    if (!job) continue;
    try {
      const value = await (0, eval)(job.code);
      await probePost("/result", { id: job.id, ok: true, value: value === undefined ? null : value });
    } catch (error) {
      await probePost("/result", { id: job.id, ok: false, error: String(error && error.message !== undefined ? error.message : error) });
    }
  }
}

/* ==================== Start ==================== */

const probeWrapped = wrapPetTick();
window.addEventListener("load", () => {
  probePost("/loaded", { at: Date.now(), probeWrapped, search: location.search, origin: location.origin, href: location.href }).catch(() => {});
  probePoll();
});
