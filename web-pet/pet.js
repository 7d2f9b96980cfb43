/* Pet page script: one classic script for both page modes.
   Desktop mode is the pet itself, living in the shell's transparent window (or, in a
   plain browser, inside the page); site mode is the product site. */
"use strict";

/* ==================== Config and tables ==================== */

const PAGE_SETTINGS = Object.freeze({
  // The project's own pet service; the query parameter api_base overrides it.
  apiBase: "http://127.0.0.1:8787/api",
  // The remote media store; the built-in manifest's addresses live on this host too.
  mediaHost: "https://media.zubpet.example",
  // The package the site's download buttons hand out: the Linux build the project ships.
  // The build puts its version in for @ZUB_VERSION@.
  installerUrl: "/downloads/linux/zub-desktop-pet_@ZUB_VERSION@_amd64.deb",
});

const CONFIG = Object.freeze({
  tickMs: 33,
  saveMs: 1800,
  mouseStopMs: 4200,
  lookDistance: 62,
  stopRadius: 38,
  slowDistance: 160,
  runDistance: 430,
  creepSpeed: 1.8,
  walkSpeed: 4.3,
  runSpeed: 8.8,
  freeWalkSpeed: 2.1,
  edgePadding: 8,
});

// Behaviour mode -> style name shown in the sprite's data-mode.
const MODES = Object.freeze({
  idle: "idle",
  walk: "walk",
  run: "run",
  chase: "chase",
  play: "play",
  rest: "rest",
  sleep: "sleep",
});

// What the pet shows -> the pack's clips that can show it, best first. A behaviour mode
// names a row, and so does an act (a clip played over a mode: a click, a menu action, a
// short fidget). A pack with none of a row's clips shows its idle clip.
const CLIPS = Object.freeze({
  idle: ["idle"],
  walk: ["walk"],
  chase: ["walk"],
  run: ["run"],
  play: ["happy"],
  rest: ["rest"],
  sleep: ["sleep"],
  click: ["click", "happy"],
  eat: ["eat", "happy"],
  jump: ["jump", "happy"],
  stretch: ["stretch", "rest"],
  look: ["look", "rest"],
  shake: ["shake", "rest"],
});
const MODE_CLIP_FALLBACK = "idle";

// While the cursor rests, a pet whose pack has one of these clips now and then plays it
// (in the rest mode, for the act's hold) instead of its next free action.
const FIDGETS = Object.freeze({ share: 0.3, acts: ["stretch", "look", "shake"], hold: [1800, 3200], pause: [800, 2000] });

const DEFAULT_PET_IMAGE = "./assets/pet-duck-idle.png";
const BUILTIN_MANIFEST = "./assets/pet-actions.json";
const STORAGE_KEYS = Object.freeze({
  petId: "zubGeneratedPetId",
  manifest: "zubGeneratedActionManifest",
  // The pet the user sent away with "恢复默认": not worn again until another one comes.
  declinedPetId: "zubDeclinedPetId",
});

// Where the window's anchor sits, as fractions of its size: the point brought to the cursor.
const ANCHOR = Object.freeze({ x: 0.5, y: 0.62 });
const FALLBACK_WINDOW_SIZE = 280;
const BUBBLE_MS = 2200;
const MENU_DELAY_MS = 140;
const CLICK_PLAY_MS = 900;
// Start-up lands near the saved position, not on it.
const RESTORE_JITTER = Object.freeze({ x: 24, y: 18 });

// A running pet keeps running until it is this much nearer than where it broke into a run:
// a cursor about as fast as the pet would otherwise switch its gait on every tick.
const RUN_HOLD_PX = 40;
// Mouse reaction by distance from the anchor to the cursor: the band of the pet's own mode
// while it still holds, else the first band that fits.
const MOUSE_BANDS = Object.freeze([
  { fits: (d) => d <= CONFIG.stopRadius, mode: "idle", speed: 0 },
  { fits: (d) => d <= CONFIG.lookDistance, mode: "walk", speed: CONFIG.creepSpeed },
  { fits: (d) => d < CONFIG.slowDistance, mode: "chase", speed: CONFIG.creepSpeed + 0.8 },
  { fits: (d) => d < CONFIG.runDistance, mode: "chase", speed: CONFIG.walkSpeed },
  { fits: () => true, mode: "run", speed: CONFIG.runSpeed, holds: (d) => d >= CONFIG.runDistance - RUN_HOLD_PX },
]);
const STOP_PAUSE_MS = 1600;

// Free actions while the cursor rests, chosen by one random number r: the first row with r below `below`.
// `hold` is the mode's duration, `pause` the wait after it before the next action (ranges in ms).
const FREE_ACTIONS = Object.freeze([
  { below: 0.36, mode: "walk", hold: [2500, 5200], pause: [600, 1800], moodUp: 0, text: "", roams: true },
  { below: 0.58, mode: "play", hold: [2600, 4300], pause: [1200, 3200], moodUp: 2, text: "自己玩起来了" },
  { below: 0.8, mode: "rest", hold: [3600, 7200], pause: [1200, 3000], moodUp: 0, text: "" },
  { below: Infinity, mode: "sleep", hold: [7000, 12000], pause: [2000, 5000], moodUp: 1, text: "睡着了" },
]);
const ARRIVAL_PAUSE = Object.freeze([800, 2200]);
const TIMED_MOVES = Object.freeze(["walk", "run"]);
const TIMED_STILLS = Object.freeze(["play", "rest", "sleep"]);

// The menu's actions, by the buttons' data-action; `kind` picks the handler (see Events).
const MENU_ACTIONS = Object.freeze({
  feed: { kind: "care", moodUp: 8, intimacyUp: 1, mode: "play", act: "eat", text: "吃饱了", holdMs: 2800 },
  play: { kind: "care", moodUp: 5, intimacyUp: 1, mode: "play", act: "jump", text: "很开心", holdMs: 4200 },
  sleep: { kind: "care", moodUp: 0, intimacyUp: 0, mode: "sleep", text: "要睡一会儿", holdMs: 9000 },
  "change-pet": { kind: "choosePhoto" },
  "reset-pet": { kind: "reset", text: "已恢复默认宠物" },
  hide: { kind: "leave", command: "hide_pet_window" },
  exit: { kind: "leave", command: "exit_app" },
});

// After feed, play or sleep from the menu the action's mode holds until its end, unless the
// cursor leaves the pet window or moves this far (px) from where it was at the click.
const MENU_HOLD_RADIUS = 96;

// A pet that stands still stays alive with a short motion now and then (the style sheet's
// `data-beat` rules) rather than endless cycles, so it does not redraw 60 times a second.
// Beats take turns in order and wait the pauses in turn: no random numbers, so the
// behaviour's own draws stay as they are.
const BEATS = Object.freeze({
  idle: [{ name: "breathe", ms: 1800 }, { name: "wag", ms: 1600 }, { name: "breathe", ms: 1800 }, { name: "look", ms: 2100 }],
  rest: [{ name: "breathe", ms: 2400 }],
  sleep: [{ name: "breathe", ms: 2600 }],
});
const BEAT_PAUSES = Object.freeze([3200, 4400, 2600, 5000]);

// The pet shows once its first medium can paint; a clip that never gets there is waited for this long.
// A tick that would change nothing waits in the shell until the desktop changes (the
// pointer, the window, the monitors), at most until the pet has something due and never
// longer than this; a shorter wait is not worth the call.
const QUIET_WAIT = Object.freeze({ shortestMs: 100, longestMs: 1000 });

const FIRST_MEDIUM_WAIT_MS = 4000;
// How long the start waits for the pet service before it goes on with the manifest it has here.
const SERVICE_WAIT_MS = 300;

// The drop shadow under a picture: its silhouette, blurred once when the picture is set.
const SILHOUETTE = Object.freeze({ margin: 36, alpha: 0.2, blurPx: 9, passes: 3 });

const DEFAULT_PET_NAME = "小黄鸭";

const TEXTS = Object.freeze({
  greeting: "住进来了",
  touched: "摸摸我",
  newPet: "新宠物换好了",
  cuttingOut: "正在换新形象，稍等一下",
  badPhoto: "换一张背景更简单的照片试试",
});

/* ==================== State ==================== */

const pageQuery = new URLSearchParams(window.location.search);

// Read once at script start.
const PAGE = Object.freeze({
  // Set by the page's head, before anything painted.
  desktop: document.documentElement.classList.contains("desktop"),
  debug: pageQuery.get("debug") === "1",
  invoke: findShellInvoke(window.__PET_SHELL__),
});

let petState = null;
let bubbleHideTimer = 0;
// In the shell the rig is drawn into one canvas (pet-canvas.js).
let rigPainter = null;
// In the shell a pack's clips are decoded once and drawn by the rig painter (clip-player.js).
let clipPlayer = null;
// The move in flight, so that the pet first shows where it is going to stand.
let windowMove = Promise.resolve();
// Ends a tick's wait for the desktop: the page changed something by itself.
let wakeQuietTick = null;
// False once the shell has refused a wait (a shell without it): plain ticks from then on.
let quietWaitsOffered = true;
// True once the shell has answered one: until then a tick never goes without a snapshot.
let quietWaitsAnswered = false;
// While the window stays put, the wait in the shell that watches the desktop for the ticks.
let desktopWatch = null;
let tickTimer = 0;

function findShellInvoke(bridge) {
  const core = bridge && bridge.core;
  if (!core || typeof core.invoke !== "function") return null;
  return (command, args) => core.invoke(command, args);
}

function createPetState() {
  const createdAt = now();
  return {
    name: DEFAULT_PET_NAME,
    mode: "idle",
    act: null,
    x: 0,
    y: 0,
    targetX: 0,
    targetY: 0,
    mood: 72,
    intimacy: 8,
    facing: "right",
    lastCursorX: null,
    lastCursorY: null,
    lastMouseMoveAt: createdAt,
    nextFreeAt: createdAt + STOP_PAUSE_MS,
    modeUntil: 0,
    heldUntil: 0,
    heldCursor: null,
    beat: null,
    beatUntil: 0,
    beatTurn: 0,
    nextBeatAt: createdAt + BEAT_PAUSES[0],
    motionsAt: 0,
    lastSaveAt: 0,
    // The last snapshot the tick had, and how long the tick now running waits for a change.
    lastSnapshot: null,
    watchedSnapshot: null,
    tickWait: 0,
    movingWindow: false,
    menuOpen: false,
    initialized: false,
    customPetImage: null,
    actionManifest: null,
    currentAssetKey: null,
    cropMode: "full",
    workArea: { x: 0, y: 0, width: window.innerWidth, height: window.innerHeight },
    windowRect: { x: 0, y: 0, width: FALLBACK_WINDOW_SIZE, height: FALLBACK_WINDOW_SIZE },
    // Every monitor's work area from the last snapshot: the pet may stand on all of them.
    workAreas: null,
    // The place the last move asked the window for; another place after it settles was
    // chosen by someone else (the window manager, the user), and the pet takes it.
    sentX: null,
    sentY: null,
    // The pointer knows where it is on the whole desktop (false on Wayland).
    cursorLive: true,
    // Pressed on the sprite: { clientX, clientY, grabX, grabY } in the window; dragging once it moved.
    press: null,
    held: false,
    suppressClick: false,
  };
}

/* ==================== Element lookups ==================== */

let el = null;

function lookUpPetElements() {
  const byId = (id) => document.getElementById(id);
  const rig = byId("rigPet");
  return {
    world: byId("petWorld"),
    upload: byId("desktopPetUpload"),
    stage: byId("petStage"),
    sprite: byId("petSprite"),
    image: byId("desktopPetImage"),
    rig,
    rigImages: rig ? Array.from(rig.querySelectorAll(".rig-part img")) : [],
    silhouette: byId("petSilhouette"),
    video: byId("petVideo"),
    bubble: byId("petBubble"),
    menu: byId("petMenu"),
    debug: byId("debugPanel"),
  };
}

/* ==================== Behaviour ==================== */

/* ---- shared helpers (site mode uses them too) ---- */

function now() {
  return performance.now();
}

function clamp(value, min, max) {
  return Math.min(max, Math.max(min, value));
}

function randomBetween(min, max) {
  return min + Math.random() * (max - min);
}

function distance(ax, ay, bx, by) {
  return Math.hypot(bx - ax, by - ay);
}

function isFiniteNumber(value) {
  return typeof value === "number" && Number.isFinite(value);
}

function ignore() {}

/* ---- bubble and menu ---- */

function say(text) {
  el.bubble.textContent = text;
  el.bubble.classList.add("show");
  wakeTick();
  clearTimeout(bubbleHideTimer);
  bubbleHideTimer = setTimeout(() => el.bubble.classList.remove("show"), BUBBLE_MS);
}

function showMenu() {
  petState.menuOpen = true;
  el.menu.classList.add("show");
  reportInputRegions();
  wakeTick();
}

function hideMenu() {
  petState.menuOpen = false;
  el.menu.classList.remove("show");
  reportInputRegions();
  wakeTick();
}

/* ---- input regions: the window takes clicks only where the pet is drawn ---- */

// Rectangles grow by a margin (the menu is reported as it starts to grow in) and are
// snapped outward to a grid, so a breathing or bouncing sprite does not send a new shape
// every tick.
const INPUT_REGION_MARGIN = 8;
const INPUT_REGION_GRID = 8;
let lastInputRegions = "";
// While the mode stays, the sprite's rectangle only grows to take in each new pose: a step
// or a bob would otherwise reshape the window with most frames of a motion.
let heldSpriteRegion = null;

function inputRegionElements() {
  return [el.sprite, el.bubble.classList.contains("show") && el.bubble, el.menu.classList.contains("show") && el.menu];
}

// Physical pixels from the window's top-left corner, as the shell's other geometry.
function inputRegionRects() {
  const ratio = window.devicePixelRatio || 1;
  const snapDown = (v) => Math.floor(v / INPUT_REGION_GRID) * INPUT_REGION_GRID;
  const snapUp = (v) => Math.ceil(v / INPUT_REGION_GRID) * INPUT_REGION_GRID;
  return inputRegionElements().filter(Boolean).map((element) => {
    const box = element === el.sprite ? spriteBox() : element.getBoundingClientRect();
    const m = INPUT_REGION_MARGIN;
    const left = snapDown((box.left - m) * ratio);
    const top = snapDown((box.top - m) * ratio);
    const right = snapUp((box.right + m) * ratio);
    const bottom = snapUp((box.bottom + m) * ratio);
    return { x: left, y: top, width: Math.max(0, right - left), height: Math.max(0, bottom - top) };
  });
}

// The canvas draws the parts where the sprite's own box does not follow them (a hop).
function spriteBox() {
  const box = el.sprite.getBoundingClientRect();
  const drawn = rigPainter && rigPainter.active && rigPainter.bounds;
  if (!drawn) return box;
  return {
    left: Math.min(box.left, drawn.left),
    top: Math.min(box.top, drawn.top),
    right: Math.max(box.right, drawn.right),
    bottom: Math.max(box.bottom, drawn.bottom),
  };
}

function reportInputRegions() {
  if (!PAGE.invoke || !el) return;
  const rects = inputRegionRects();
  const held = heldSpriteRegion && heldSpriteRegion.mode === petState.mode ? heldSpriteRegion.rect : null;
  if (held) rects[0] = unionRect(held, rects[0]);
  heldSpriteRegion = { mode: petState.mode, rect: rects[0] };
  const text = JSON.stringify(rects);
  if (text === lastInputRegions) return;
  lastInputRegions = text;
  callShell("set_input_regions", { rects }).catch(() => { lastInputRegions = ""; });
}

function unionRect(a, b) {
  const x = Math.min(a.x, b.x);
  const y = Math.min(a.y, b.y);
  return { x, y, width: Math.max(a.x + a.width, b.x + b.width) - x, height: Math.max(a.y + a.height, b.y + b.height) - y };
}

/* ---- position ---- */

// Every place the window may stand, keeping the edge padding from each outer edge of the
// monitors (a seam between two monitors is no edge).
function standingRegions() {
  const width = petState.windowRect.width || FALLBACK_WINDOW_SIZE;
  const height = petState.windowRect.height || FALLBACK_WINDOW_SIZE;
  const pad = CONFIG.edgePadding;
  const areas = petState.workAreas || [petState.workArea];
  return standingRanges(width + 2 * pad, height + 2 * pad, areas)
    .map((r) => ({ minX: r.minX + pad, minY: r.minY + pad, maxX: r.maxX + pad, maxY: r.maxY + pad }));
}

// The work area of the window's monitor alone: the rule where the window fits on no monitor.
function bounds() {
  const area = petState.workArea;
  const width = petState.windowRect.width || FALLBACK_WINDOW_SIZE;
  const height = petState.windowRect.height || FALLBACK_WINDOW_SIZE;
  const pad = CONFIG.edgePadding;
  return {
    minX: area.x + pad,
    minY: area.y + pad,
    maxX: area.x + area.width - width - pad,
    maxY: area.y + area.height - height - pad,
  };
}

// Math.round sends halves toward +infinity, as the window position needs.
function clampPosition(x, y) {
  const place = nearestStandingPlace(Math.round(x), Math.round(y), standingRegions());
  if (place) return place;
  const b = bounds();
  return {
    x: clamp(Math.round(x), b.minX, b.maxX),
    y: clamp(Math.round(y), b.minY, b.maxY),
  };
}

function setPosition(x, y) {
  const next = clampPosition(x, y);
  petState.x = next.x;
  petState.y = next.y;
  if (!PAGE.invoke) {
    el.stage.style.transform = `translate(${next.x}px, ${next.y}px)`;
    return;
  }
  // Single flight: a slow shell must never build up a queue of stale moves.
  if (!petState.movingWindow) sendMove(next);
}

// The place asked while a move was on its way goes out once it settles: else a pet that
// stops right after a passed-over move stays short of its place on screen, and saves a
// place the window never reached.
function sendMove(place) {
  petState.movingWindow = true;
  petState.sentX = place.x;
  petState.sentY = place.y;
  windowMove = callShell("move_pet_window", { x: place.x, y: place.y })
    .catch(ignore)
    .finally(() => {
      petState.movingWindow = false;
      if (petState.x !== petState.sentX || petState.y !== petState.sentY) sendMove({ x: petState.x, y: petState.y });
    });
}

/* ---- modes and movement ---- */

// `act` names a clip played over the mode (see CLIPS) until the next change of either.
function applyMode(mode, message, act = null) {
  const next = Object.hasOwn(MODES, mode) ? mode : "idle";
  const nextAct = act && Object.hasOwn(CLIPS, act) ? act : null;
  if (next !== petState.mode || nextAct !== petState.act) {
    if (next !== petState.mode) {
      petState.mode = next;
      el.sprite.dataset.mode = MODES[next];
      endBeat(now());
    }
    petState.act = nextAct;
    applyActionAssetForMode(next);
    wakeTick();
  }
  if (message) say(message);
}

function setFacing(nextX) {
  const facing = nextX < petState.x + petState.windowRect.width / 2 ? "left" : "right";
  if (facing === petState.facing) return;
  petState.facing = facing;
  el.sprite.dataset.facing = facing;
  wakeTick();
}

function stepToward(targetX, targetY, speed) {
  const dx = targetX - petState.x;
  const dy = targetY - petState.y;
  const d = Math.hypot(dx, dy);
  if (d <= speed) {
    setPosition(targetX, targetY);
    return true;
  }
  setPosition(petState.x + (dx / d) * speed, petState.y + (dy / d) * speed);
  return false;
}

function handleMouseReaction(snap) {
  const w = snap.window.width;
  const h = snap.window.height;
  const cx = snap.cursor.x;
  const cy = snap.cursor.y;
  const d = distance(petState.x + w * ANCHOR.x, petState.y + h * ANCHOR.y, cx, cy);
  setFacing(cx);
  const band = MOUSE_BANDS.find((row) => row.mode === petState.mode && row.holds && row.holds(d)) || MOUSE_BANDS.find((row) => row.fits(d));
  applyMode(band.mode);
  if (band.speed === 0) {
    petState.nextFreeAt = now() + STOP_PAUSE_MS;
    return;
  }
  stepToward(cx - w * ANCHOR.x, cy - h * ANCHOR.y, band.speed);
}

// Anywhere the pet may stand: over several monitors a region by its size first.
function chooseFreeTarget() {
  const regions = standingRegions();
  let b = regions[0] || bounds();
  if (regions.length > 1) {
    const sizes = regions.map((r) => (r.maxX - r.minX + 1) * (r.maxY - r.minY + 1));
    let pick = Math.random() * sizes.reduce((sum, size) => sum + size, 0);
    b = regions.find((r, i) => (pick -= sizes[i]) < 0) || regions[regions.length - 1];
  }
  petState.targetX = randomBetween(b.minX, b.maxX);
  petState.targetY = randomBetween(b.minY, b.maxY);
}

function startFreeAction() {
  if (startFidget()) return;
  const r = Math.random();
  const action = FREE_ACTIONS.find((row) => r < row.below);
  if (action.roams) {
    chooseFreeTarget();
    // Compare the target's centre line with the window's, so the pet faces the way it walks.
    setFacing(petState.targetX + petState.windowRect.width / 2);
  }
  applyMode(action.mode, action.text ? petState.name + action.text : "");
  petState.modeUntil = now() + randomBetween(...action.hold);
  petState.nextFreeAt = petState.modeUntil + randomBetween(...action.pause);
  if (action.moodUp) petState.mood = clamp(petState.mood + action.moodUp, 0, 100);
}

// Only a pack with a fidget clip draws the extra random numbers: a pet without one keeps
// its free behaviour exactly as it was.
function startFidget() {
  const acts = FIDGETS.acts.filter((act) => packHasClip(act));
  if (!acts.length || Math.random() >= FIDGETS.share) return false;
  const act = acts[Math.floor(Math.random() * acts.length)];
  applyMode("rest", "", act);
  petState.modeUntil = now() + randomBetween(...FIDGETS.hold);
  petState.nextFreeAt = petState.modeUntil + randomBetween(...FIDGETS.pause);
  return true;
}

function handleFreeBehavior() {
  const t = now();
  if (TIMED_MOVES.includes(petState.mode) && t < petState.modeUntil) {
    if (stepToward(petState.targetX, petState.targetY, CONFIG.freeWalkSpeed)) {
      applyMode("idle");
      petState.nextFreeAt = now() + randomBetween(...ARRIVAL_PAUSE);
    }
    return;
  }
  if (TIMED_STILLS.includes(petState.mode) && t < petState.modeUntil) return;
  if (petState.mode !== "idle") applyMode("idle");
  if (now() >= petState.nextFreeAt) startFreeAction();
}

/* ---- beats: short motions of a pet that stands still ---- */

function updateBeat() {
  const t = now();
  if (petState.beat && t >= petState.beatUntil) endBeat(t);
  const beats = Object.hasOwn(BEATS, petState.mode) ? BEATS[petState.mode] : null;
  if (petState.beat || !beats || t < petState.nextBeatAt) return;
  const beat = beats[petState.beatTurn % beats.length];
  petState.beatTurn += 1;
  petState.beat = beat.name;
  petState.beatUntil = t + beat.ms;
  el.sprite.dataset.beat = beat.name;
}

// Also at every change of mode, so a new still mode waits a pause before its first beat.
function endBeat(t) {
  petState.beat = null;
  delete el.sprite.dataset.beat;
  petState.nextBeatAt = t + BEAT_PAUSES[petState.beatTurn % BEAT_PAUSES.length];
}

// In the shell the style sheet's motions stand paused (class `tick-frames`) and the tick
// moves them on: one redraw per tick, together with the window's move, instead of 60 a
// second besides; a cycle of a third of a second or more does not show the difference.
function advanceMotions() {
  const t = now();
  const step = t - (petState.motionsAt || t);
  petState.motionsAt = t;
  // The canvas draws a changed pose only; the style sheet's motions then stand still, unseen.
  if (rigPainter) rigPainter.draw(t, petState);
  if (rigPainter && rigPainter.active) return;
  if (!el.stage.classList.contains("tick-frames")) return;
  for (const motion of el.stage.getAnimations({ subtree: true })) {
    if (motion.playState === "paused") motion.currentTime = (motion.currentTime || 0) + step;
  }
}

/* ---- menu actions that hold ---- */

function holdMenuAction(until) {
  petState.heldUntil = until;
  petState.heldCursor = petState.lastCursorX === null ? null : { x: petState.lastCursorX, y: petState.lastCursorY };
}

// The action's mode outlasts the cursor's way to the button, not a cursor that goes away.
function isMenuActionHeld(snap) {
  if (!petState.heldUntil) return false;
  const cursor = snap.cursor;
  if (!petState.heldCursor) petState.heldCursor = { x: cursor.x, y: cursor.y };
  const held = now() < petState.heldUntil && isInsideWindow(cursor, snap.window) &&
    distance(cursor.x, cursor.y, petState.heldCursor.x, petState.heldCursor.y) <= MENU_HOLD_RADIUS;
  if (!held) {
    petState.heldUntil = 0;
    petState.heldCursor = null;
  }
  return held;
}

/* ---- appearance: which medium the sprite shows ---- */

function actionKeyForMode(mode) {
  return Object.hasOwn(CLIPS, mode) && Object.hasOwn(MODES, mode) ? CLIPS[mode][0] : MODE_CLIP_FALLBACK;
}

function manifestActions(manifest = petState.actionManifest) {
  return (manifest && manifest.actions) || {};
}

function packHasClip(key) {
  const actions = manifestActions();
  return Object.hasOwn(actions, key) && Boolean(actions[key]);
}

// The act's clips first, then the mode's, then the pack's idle clip.
function assetFor(mode, act, manifest = petState.actionManifest) {
  const actions = manifestActions(manifest);
  const rows = [act && CLIPS[act], [actionKeyForMode(mode)], [MODE_CLIP_FALLBACK]].filter(Boolean);
  for (const key of rows.flat()) if (Object.hasOwn(actions, key) && actions[key]) return actions[key];
  return null;
}

function normalizeAssetSrc(src) {
  if (!src) return "";
  const text = String(src);
  if (/^(https?:)?\/\//.test(text) || text.startsWith("data:")) return text;
  try {
    return new URL(text, window.location.href).href;
  } catch {
    return text;
  }
}

// Only a video with an alpha channel can be shown as a video: declared, or a WebM by its address.
function isTransparentVideo(asset, src) {
  return asset.transparent === true || /\.webm(?:[?#]|$)/i.test(src);
}

// A clip's frame sheet, when the pack has one for it: { url, layout }.
function frameSheetOf(asset) {
  const url = asset && asset.frames_url ? normalizeAssetSrc(asset.frames_url) : "";
  return url && asset.frames && typeof asset.frames === "object" ? { url, layout: asset.frames } : null;
}

function applyActionAssetForMode(mode) {
  // A custom picture takes precedence over every manifest medium.
  if (petState.customPetImage) return;
  const manifest = petState.actionManifest;
  const asset = assetFor(mode, petState.act);
  if (!asset) {
    restoreDefaultPetImage();
    return;
  }
  const src = normalizeAssetSrc(asset.src);
  const assetKey = `${asset.type}:${src}`;
  if (assetKey === petState.currentAssetKey) return;
  petState.currentAssetKey = assetKey;
  if (asset.type !== "video") {
    showPicture(src);
  } else if (isTransparentVideo(asset, src)) {
    showVideo(src, asset.loop !== false, frameSheetOf(asset));
  } else {
    showPicture(normalizeAssetSrc(manifest.fallback && manifest.fallback.src) || DEFAULT_PET_IMAGE);
  }
}

function showPicture(src) {
  // The picture on show stays: set again, it would be loaded and drawn again for nothing
  // (the built-in duck shows the same picture in every mode).
  const sprite = el.sprite.classList;
  if (el.image.getAttribute("src") === src && sprite.contains("has-image") && !sprite.contains("has-video") && !el.video.hasAttribute("src")) return;
  wakeTick();
  stopVideo();
  el.image.src = src;
  setRigPetImage(src);
  el.sprite.classList.add("has-image");
  el.sprite.classList.remove("has-video");
}

function showVideo(src, loop, sheet) {
  if (clipPlayer) {
    showClip(src, sheet);
    return;
  }
  // A clip loaded beforehand plays on from where it is.
  if (el.video.src !== src) el.video.src = src;
  el.video.loop = loop;
  el.video.muted = true;
  el.sprite.classList.add("has-video");
  el.sprite.classList.remove("has-image", "has-rig");
  el.image.removeAttribute("src");
  // The canvas lets go of the picture now, not a tick later over the clip.
  if (rigPainter) rigPainter.draw(now(), petState);
  const playing = el.video.play();
  if (playing) playing.catch(ignore);
}

// The look on show stays until the clip's frames are ready (the built-in duck stands in
// when there is none yet); a clip that cannot be shown leaves the pack's own picture.
function showClip(src, sheet) {
  stopVideo();
  const sprite = el.sprite.classList;
  if (!sprite.contains("has-video") && !sprite.contains("has-rig")) {
    el.image.src = DEFAULT_PET_IMAGE;
    setRigPetImage(DEFAULT_PET_IMAGE);
    sprite.add("has-image");
  }
  sprite.add("has-video");
  const key = petState.currentAssetKey;
  const shown = clipPlayer.show(src, sheet);
  prepareClips(petState.actionManifest);
  shown.then((ready) => {
    if (petState.currentAssetKey !== key) return;
    if (!ready) {
      showPicture(normalizeAssetSrc(petState.actionManifest?.fallback?.src) || DEFAULT_PET_IMAGE);
      return;
    }
    sprite.remove("has-image", "has-rig");
    el.image.removeAttribute("src");
    wakeTick();
  });
}

// The pack's other clips are decoded behind the one asked for, one at a time, so that a
// change of mode finds its clip ready. Of the clips cut from frame sheets, only those of
// the modes the pet goes between as the cursor moves (a chase turns into a run and back
// within a moment) are held; the others come after a pause or a click, are cut when shown
// (the clip before stays on show until then) and let go after.
const HELD_CLIP_MODES = Object.freeze(["idle", "walk", "chase", "run"]);
let preparedManifest = null;
// Settles once the clips are held (for the benchmark).
let clipsPrepared = Promise.resolve();
function prepareClips(manifest) {
  if (!manifest || manifest === preparedManifest) return;
  preparedManifest = manifest;
  const actions = manifestActions(manifest);
  const held = new Set([MODE_CLIP_FALLBACK, ...HELD_CLIP_MODES.flatMap((mode) => CLIPS[mode])]);
  // Clip address -> its frame sheet or null.
  const sources = new Map();
  const prepared = new Map();
  for (const key of new Set(Object.values(CLIPS).flat())) {
    const asset = Object.hasOwn(actions, key) && actions[key];
    const src = asset && asset.type === "video" ? normalizeAssetSrc(asset.src) : "";
    if (!src || !isTransparentVideo(asset, src)) continue;
    const sheet = frameSheetOf(asset);
    sources.set(src, sheet);
    if (held.has(key) || !sheet) prepared.set(src, sheet);
  }
  clipPlayer.keepOnly(sources);
  let queue = Promise.resolve();
  for (const [src, sheet] of prepared) queue = queue.then(() => manifest === preparedManifest && clipPlayer.prepare(src, sheet));
  clipsPrepared = queue;
}

function stopVideo() {
  el.video.pause();
  if (!el.video.hasAttribute("src")) return;
  el.video.removeAttribute("src");
  el.video.load(); // lets go of the old clip
}

function setRigPetImage(src) {
  if (!el.rig || !src) return;
  for (const image of el.rigImages) image.src = src;
  el.sprite.classList.add("has-rig");
}

function clearRigPetImage() {
  for (const image of el.rigImages) image.removeAttribute("src");
}

function restoreDefaultPetImage() {
  petState.currentAssetKey = `image:${DEFAULT_PET_IMAGE}`;
  showPicture(DEFAULT_PET_IMAGE);
}

function restoreCustomPetImage(dataUrl) {
  if (typeof dataUrl !== "string" || !dataUrl) return;
  petState.customPetImage = dataUrl;
  petState.currentAssetKey = `custom:${dataUrl}`;
  el.image.src = dataUrl;
  setRigPetImage(dataUrl);
  el.sprite.classList.add("has-image");
  el.sprite.classList.remove("has-video");
  el.video.pause();
}

function clearCustomPetImage() {
  petState.customPetImage = null;
  el.image.removeAttribute("src");
  clearRigPetImage();
  el.sprite.classList.remove("has-image", "has-rig");
  petState.currentAssetKey = null;
  restoreDefaultPetImage();
}

/* ==================== Tick loop ==================== */

function snapshot() {
  if (PAGE.invoke) return callShell("desktop_snapshot");
  return Promise.resolve({
    cursor: {
      x: petState.lastCursorX ?? window.innerWidth / 2,
      y: petState.lastCursorY ?? window.innerHeight / 2,
    },
    window: { x: petState.x, y: petState.y, width: FALLBACK_WINDOW_SIZE, height: FALLBACK_WINDOW_SIZE },
    workArea: { x: 0, y: 0, width: window.innerWidth, height: window.innerHeight },
  });
}

// A snapshot missing one of its parts is treated like a failed one.
function isCompleteSnapshot(snap) {
  return Boolean(snap && snap.cursor && snap.window && (snap.workArea || snap.work_area));
}

function adoptSnapshotGeometry(snap) {
  petState.workArea = snap.workArea || snap.work_area;
  petState.windowRect = snap.window;
  const monitors = Array.isArray(snap.monitors) ? snap.monitors.filter((m) => m && m.work_area) : [];
  petState.workAreas = monitors.length ? monitors.map((m) => m.work_area) : null;
  petState.cursorLive = snap.cursor_live !== false;
}

// The window stands elsewhere than the pet last asked, with no move of its own on the way:
// someone else moved it, and the pet goes on from there.
function adoptForeignMove(snap) {
  if (petState.movingWindow || petState.sentX === null) return;
  if (snap.window.x === petState.sentX && snap.window.y === petState.sentY) return;
  petState.x = petState.sentX = snap.window.x;
  petState.y = petState.sentY = snap.window.y;
}

// Monitors come and go: a pet that is no longer wholly on them comes back into view.
function keepInView() {
  const width = petState.windowRect.width || FALLBACK_WINDOW_SIZE;
  const height = petState.windowRect.height || FALLBACK_WINDOW_SIZE;
  const ranges = standingRanges(width, height, petState.workAreas || [petState.workArea]);
  const onMonitors = ranges.some((r) => petState.x >= r.minX && petState.x <= r.maxX && petState.y >= r.minY && petState.y <= r.maxY);
  // A window larger than every monitor stands where the single-area rule puts it.
  if (ranges.length && !onMonitors) setPosition(petState.x, petState.y);
}

function isInsideWindow(point, rect) {
  return point.x >= rect.x && point.x < rect.x + rect.width && point.y >= rect.y && point.y < rect.y + rect.height;
}

function isMouseMoving(snap) {
  const cursor = snap.cursor;
  if (petState.lastCursorX === null) {
    petState.lastCursorX = cursor.x;
    petState.lastCursorY = cursor.y;
    return false;
  }
  // Measured from the last recorded position, so slow drift adds up.
  if (distance(petState.lastCursorX, petState.lastCursorY, cursor.x, cursor.y) <= 3) return false;
  petState.lastCursorX = cursor.x;
  petState.lastCursorY = cursor.y;
  petState.lastMouseMoveAt = now();
  // The menu stays open while the cursor travels inside the pet window toward a button.
  if (petState.menuOpen && !isInsideWindow(cursor, snap.window)) hideMenu();
  return true;
}

async function tick() {
  // No timer is pending while a tick runs: the watch starts none of its own meanwhile.
  tickTimer = 0;
  try {
    petState.tickWait = quietWaitMs();
    let snap;
    try {
      if (petState.tickWait) snap = await desktopChange(petState.tickWait);
      else if (canTickAlone()) snap = watchedSnapshot() || (await snapshot());
      else snap = await snapshot();
    } catch {
      return;
    }
    if (!isCompleteSnapshot(snap)) return;
    runTick(snap);
  } finally {
    armTick();
  }
}

// How long this tick may wait for the desktop to change: 0 unless the pet holds a still
// pose with nothing due (no motion, no beat, no move on its way, not in the hand), so that
// a tick that changed nothing would change nothing again before then.
function quietWaitMs() {
  if (!PAGE.invoke || !quietWaitsOffered || !petState.initialized || !petState.lastSnapshot) return 0;
  if (petState.held || petState.press || petState.movingWindow || petState.beat || !isStillPose()) return 0;
  const t = now();
  const due = [];
  if (Object.hasOwn(BEATS, petState.mode)) due.push(petState.nextBeatAt);
  if (petState.heldUntil) due.push(petState.heldUntil);
  if (!petState.menuOpen) {
    if (petState.cursorLive && t - petState.lastMouseMoveAt < CONFIG.mouseStopMs) due.push(petState.lastMouseMoveAt + CONFIG.mouseStopMs);
    else if (TIMED_STILLS.includes(petState.mode) && t < petState.modeUntil) due.push(petState.modeUntil);
    else due.push(petState.nextFreeAt);
  }
  const wait = Math.min(QUIET_WAIT.longestMs, ...due.map((at) => at - t));
  return wait >= QUIET_WAIT.shortestMs ? Math.floor(wait) : 0;
}

// Nothing on the stage moves by itself between ticks.
function isStillPose() {
  if (rigPainter && rigPainter.active) return !rigPainter.moving;
  return el.stage.getAnimations({ subtree: true }).length === 0;
}

// The snapshot once the desktop differs from the last one, or once the wait is over, or
// at once when the page wakes the tick.
function desktopChange(waitMs) {
  const woken = new Promise((resolve) => {
    wakeQuietTick = resolve;
  });
  const changed = callShell("wait_desktop_change", { since: petState.lastSnapshot, wait_ms: waitMs }).then((snap) => {
    quietWaitsAnswered = true;
    return snap;
  }, () => {
    quietWaitsOffered = false;
    return snapshot();
  });
  return Promise.race([changed, woken.then(snapshot)]).finally(() => {
    wakeQuietTick = null;
  });
}

// Modes in which the window stays where it is (beats, resting, sleeping, hopping in place).
const STILL_WINDOW_MODES = Object.freeze(["idle", "rest", "sleep", "play"]);

// The window stays put and nothing follows the pointer: the tick draws from the last
// snapshot while a wait in the shell watches the desktop (see watchedSnapshot).
function canTickAlone() {
  if (!PAGE.invoke || !quietWaitsOffered || !petState.initialized || !petState.lastSnapshot) return false;
  if (petState.held || petState.press || petState.movingWindow || !STILL_WINDOW_MODES.includes(petState.mode)) return false;
  return petState.menuOpen || !petState.cursorLive || now() - petState.lastMouseMoveAt >= CONFIG.mouseStopMs;
}

// The snapshot the watch brought, else the last one; a watch answered with a change runs
// the next tick at once, so the pet answers the pointer within one look of the shell.
function watchedSnapshot() {
  if (!desktopWatch) {
    const since = petState.lastSnapshot;
    desktopWatch = callShell("wait_desktop_change", { since, wait_ms: QUIET_WAIT.longestMs })
      .then((snap) => {
        quietWaitsAnswered = true;
        // A tick that asked the shell itself since has a newer one.
        if (since !== petState.lastSnapshot) return;
        petState.watchedSnapshot = snap;
        if (JSON.stringify(snap) !== JSON.stringify(since) && tickTimer) {
          clearTimeout(tickTimer);
          tickTimer = 0;
          tick();
        }
      }, () => {
        quietWaitsOffered = false;
      })
      .finally(() => {
        desktopWatch = null;
      });
  }
  if (!quietWaitsAnswered) return null;
  const snap = petState.watchedSnapshot || petState.lastSnapshot;
  petState.watchedSnapshot = null;
  return snap;
}

function wakeTick() {
  if (wakeQuietTick) wakeQuietTick();
}

function runTick(snap) {
  petState.lastSnapshot = snap;
  adoptSnapshotGeometry(snap);
  if (!petState.initialized) {
    petState.x = snap.window.x;
    petState.y = snap.window.y;
    petState.initialized = true;
  } else if (PAGE.invoke && !petState.held) {
    adoptForeignMove(snap);
  }
  if (PAGE.invoke && !petState.held) keepInView();
  // Where the pointer's place is unknown the pet never chases it: it lives by itself.
  if (petState.cursorLive) isMouseMoving(snap);
  const cursorActive = petState.cursorLive && now() - petState.lastMouseMoveAt < CONFIG.mouseStopMs;
  // In the hand it only follows the pointer; a held menu action keeps its mode: neither
  // the mouse reaction nor a free action replaces it.
  if (petState.held) {
    if (petState.cursorLive) followHand(snap.cursor);
  } else if (!petState.menuOpen) {
    if (!cursorActive) handleFreeBehavior();
    else if (!isMenuActionHeld(snap)) handleMouseReaction(snap);
  }
  updateBeat();
  advanceMotions();
  if (PAGE.debug) {
    el.debug.textContent = `${petState.mode} x:${Math.round(petState.x)} y:${Math.round(petState.y)} mood:${petState.mood}`;
  }
  reportInputRegions();
  saveState(false);
}

function armTick() {
  tickTimer = setTimeout(tick, CONFIG.tickMs);
}

/* ==================== Image processing ==================== */

/* Drop shadow: the picture's silhouette, blurred once into a canvas under the pet, in
   place of a drop-shadow filter that would be redrawn with every frame of the motion. */

function drawSilhouette(canvas, image) {
  if (!canvas || !image.naturalWidth || !image.naturalHeight) return;
  const source = image.currentSrc || image.src;
  if (canvas.dataset.source === source) return;
  const scale = window.devicePixelRatio || 1;
  const size = image.clientWidth || image.parentElement.clientWidth;
  if (!size) return;
  const margin = SILHOUETTE.margin;
  canvas.width = Math.round((size + 2 * margin) * scale);
  canvas.height = canvas.width;
  const context = canvas.getContext("2d", { willReadFrequently: true });
  context.setTransform(scale, 0, 0, scale, 0, 0);
  // Where the picture shows: its whole frame fitted into the square, centred.
  const fit = Math.min(size / image.naturalWidth, size / image.naturalHeight);
  const w = image.naturalWidth * fit;
  const h = image.naturalHeight * fit;
  context.drawImage(image, margin + (size - w) / 2, margin + (size - h) / 2, w, h);
  const pixels = context.getImageData(0, 0, canvas.width, canvas.height);
  blurAlpha(pixels, Math.max(1, Math.round(SILHOUETTE.blurPx * scale)));
  context.putImageData(pixels, 0, 0);
  canvas.dataset.source = source;
}

// Black with the picture's alpha, box-blurred a few times (close to a Gaussian).
function blurAlpha(pixels, radius) {
  const { width, height, data } = pixels;
  let alpha = new Float32Array(width * height);
  for (let p = 0; p < alpha.length; p += 1) alpha[p] = data[p * 4 + 3] * SILHOUETTE.alpha;
  let spare = new Float32Array(alpha.length);
  for (let pass = 0; pass < SILHOUETTE.passes; pass += 1) {
    boxBlurLines(alpha, spare, width, height, 1, width, radius);
    boxBlurLines(spare, alpha, height, width, width, 1, radius);
  }
  for (let p = 0; p < alpha.length; p += 1) {
    data[p * 4] = 0;
    data[p * 4 + 1] = 0;
    data[p * 4 + 2] = 0;
    data[p * 4 + 3] = alpha[p];
  }
}

// A running sum along each line; `step` walks a line, `stride` goes to the next one.
function boxBlurLines(from, to, length, lines, step, stride, radius) {
  const span = 2 * radius + 1;
  for (let line = 0; line < lines; line += 1) {
    const start = line * stride;
    let sum = 0;
    for (let i = -radius; i <= radius; i += 1) if (i >= 0 && i < length) sum += from[start + i * step];
    for (let i = 0; i < length; i += 1) {
      to[start + i * step] = sum / span;
      const leaving = i - radius;
      const entering = i + radius + 1;
      if (leaving >= 0) sum -= from[start + leaving * step];
      if (entering < length) sum += from[start + entering * step];
    }
  }
}

/* Local cutout: turns a chosen photo into a pet picture with a transparent background,
   in the page, without a server. Two methods: a warm-colour mask for yellow or orange
   pets with dark details, and a background key flooded in from the border for
   anything else on a plain backdrop. */

const CUTOUT = Object.freeze({
  canvasId: "cutoutCanvas",
  maxSide: 768,
  warmShare: 0.028,
  // At least this share of fully transparent pixels: the picture is already cut out.
  clearShare: 0.02,
  growPasses: 4,
  smoothPasses: 2,
  keyDistance: 58,
  softBand: 34,
});

function loadImageFromFile(file) {
  return new Promise((resolve, reject) => {
    const url = URL.createObjectURL(file);
    const image = new Image();
    // No image.decode() here: the canvas would not reuse that bitmap and would decode
    // the photo a second time when the cutout draws it.
    image.onload = () => {
      URL.revokeObjectURL(url);
      resolve(image);
    };
    image.onerror = () => {
      URL.revokeObjectURL(url);
      reject(new Error("image could not be decoded"));
    };
    image.src = url;
  });
}

// Odd sizes give the extra column or row to the right and bottom quarters.
const CROP_RECTS = Object.freeze({
  tl: (w, h, hw, hh) => [0, 0, hw, hh],
  tr: (w, h, hw, hh) => [hw, 0, w - hw, hh],
  bl: (w, h, hw, hh) => [0, hh, hw, h - hh],
  br: (w, h, hw, hh) => [hw, hh, w - hw, h - hh],
  full: (w, h) => [0, 0, w, h],
});

function cropRectFor(image, cropMode) {
  const w = image.naturalWidth || image.width || 0;
  const h = image.naturalHeight || image.height || 0;
  const rectOf = Object.hasOwn(CROP_RECTS, cropMode) ? CROP_RECTS[cropMode] : CROP_RECTS.full;
  const [x, y, width, height] = rectOf(w, h, Math.floor(w / 2), Math.floor(h / 2));
  return { x, y, width, height };
}

function colorDistance(a, b) {
  const dr = a.r - b.r;
  const dg = a.g - b.g;
  const db = a.b - b.b;
  return Math.sqrt(dr * dr + dg * dg + db * db);
}

function backgroundKey(data, width, height) {
  const points = [
    [4, 4], [width - 5, 4], [4, height - 5], [width - 5, height - 5],
    [Math.floor(0.2 * width), 4], [Math.floor(0.8 * width), 4],
  ];
  const samples = points.map(([x, y]) => {
    const i = keySampleIndex(x, y, width, height) * 4;
    return { r: data[i], g: data[i + 1], b: data[i + 2] };
  });
  // Array sort is stable, so equal brightness keeps the order of the list.
  samples.sort((a, b) => (a.r + a.g + a.b) - (b.r + b.g + b.b));
  return samples[3];
}

// A point is read by its row-major index, even when x runs past a row on a
// tiny picture; only an index outside the pixels is clamped into the picture.
function keySampleIndex(x, y, width, height) {
  const index = y * width + x;
  if (index >= 0 && index < width * height) return index;
  const cx = Math.min(Math.max(x, 0), width - 1);
  const cy = Math.min(Math.max(y, 0), height - 1);
  return cy * width + cx;
}

function transparentCutout(image, cropMode) {
  const rect = cropRectFor(image, cropMode);
  const { width, height } = cutoutSize(rect);
  const context = cutoutContext();
  const pixels = paintCutoutSurface(context, image, rect, width, height);
  const data = pixels.data;
  // Its clear pixels would read as black and pass the dark-detail test, so a picture
  // that is already cut out keeps its own alpha.
  if (hasOwnTransparency(data, width * height)) return encodeCutoutSurface(context, pixels);

  const duckMask = new Uint8Array(width * height);
  const warmPixels = markWarmPixels(data, duckMask);
  if (warmPixels > width * height * CUTOUT.warmShare) {
    growMask(duckMask, width, height);
    smoothMask(duckMask, width, height);
    applyMaskAlpha(data, duckMask);
  } else {
    const key = backgroundKey(data, width, height);
    const background = floodBackground(markBackgroundLike(data, key), width, height);
    applyKeyAlpha(data, background, key);
  }
  return encodeCutoutSurface(context, pixels);
}

function cutoutSize(rect) {
  const scale = Math.min(1, CUTOUT.maxSide / Math.max(rect.width, rect.height));
  return {
    width: Math.max(1, Math.round(rect.width * scale)),
    height: Math.max(1, Math.round(rect.height * scale)),
  };
}

// One hidden work surface for the whole page, made on first use if the markup has none.
function cutoutContext() {
  let canvas = document.getElementById(CUTOUT.canvasId);
  if (!canvas) {
    canvas = document.createElement("canvas");
    canvas.id = CUTOUT.canvasId;
    canvas.hidden = true;
    document.body.appendChild(canvas);
  }
  // The first call fixes the hint; pixels are read back on every cutout.
  return canvas.getContext("2d", { willReadFrequently: true });
}

function paintCutoutSurface(context, image, rect, width, height) {
  const canvas = context.canvas;
  canvas.width = width;
  canvas.height = height;
  context.imageSmoothingEnabled = true;
  if (rect.width > 0 && rect.height > 0) {
    context.drawImage(image, rect.x, rect.y, rect.width, rect.height, 0, 0, width, height);
  }
  return context.getImageData(0, 0, width, height);
}

function encodeCutoutSurface(context, pixels) {
  context.putImageData(pixels, 0, 0);
  return context.canvas.toDataURL("image/png");
}

function hasOwnTransparency(data, pixelCount) {
  const enough = pixelCount * CUTOUT.clearShare;
  let clear = 0;
  for (let i = 3; i < data.length; i += 4) {
    if (data[i] === 0 && (clear += 1) >= enough) return true;
  }
  return false;
}

// -- Warm-colour path --

// Warm: yellow, orange, or a very dark detail such as an eye. The tests sit inline in
// the loop because the first cutout of a session runs before the JIT has warmed up.
function markWarmPixels(data, mask) {
  let warmPixels = 0;
  for (let p = 0, i = 0; p < mask.length; p += 1, i += 4) {
    const r = data[i];
    const g = data[i + 1];
    const b = data[i + 2];
    if ((r > 145 && g > 110 && b < 210 && r + g > 2 * b + 70) ||
        (r > 155 && g > 55 && g < 190 && b < 130) ||
        (r < 72 && g < 68 && b < 68)) {
      mask[p] = 255;
      warmPixels += 1;
    }
  }
  return warmPixels;
}

// Only interior pixels spread; ring pixels can be set by an inner neighbour.
function growMask(mask, width, height) {
  const next = new Uint8Array(mask.length);
  for (let pass = 0; pass < CUTOUT.growPasses; pass += 1) {
    next.set(mask);
    for (let y = 1; y < height - 1; y += 1) {
      for (let p = y * width + 1, end = y * width + width - 1; p < end; p += 1) {
        if (mask[p]) {
          next[p - 1] = 255;
          next[p + 1] = 255;
          next[p - width] = 255;
          next[p + width] = 255;
        }
      }
    }
    mask.set(next);
  }
}

// Weights 4 for the centre and 1 for each of the eight neighbours; the ring keeps its values.
function smoothMask(mask, width, height) {
  const next = new Uint8Array(mask.length);
  for (let pass = 0; pass < CUTOUT.smoothPasses; pass += 1) {
    next.set(mask);
    for (let y = 1; y < height - 1; y += 1) {
      for (let p = y * width + 1, end = y * width + width - 1; p < end; p += 1) {
        const up = p - width;
        const down = p + width;
        const sum = 4 * mask[p] + mask[p - 1] + mask[p + 1] + mask[up] + mask[down] +
          mask[up - 1] + mask[up + 1] + mask[down - 1] + mask[down + 1];
        next[p] = Math.floor((sum + 6) / 12);
      }
    }
    mask.set(next);
  }
}

function applyMaskAlpha(data, mask) {
  for (let p = 0; p < mask.length; p += 1) data[p * 4 + 3] = mask[p];
}

// -- Background-key path --

// Squared distances compare exactly on integer colours and save a square root per pixel.
function markBackgroundLike(data, key) {
  const like = new Uint8Array(data.length / 4);
  const nearKey = CUTOUT.keyDistance * CUTOUT.keyDistance;
  const { r: kr, g: kg, b: kb } = key;
  for (let p = 0, i = 0; p < like.length; p += 1, i += 4) {
    const r = data[i];
    const g = data[i + 1];
    const b = data[i + 2];
    const dr = r - kr;
    const dg = g - kg;
    const db = b - kb;
    if (dr * dr + dg * dg + db * db < nearKey ||
        (r > 222 && g > 222 && b > 222) || // near white
        (b > r + 16 && g > r + 8)) { // blue or cyan backdrop
      like[p] = 1;
    }
  }
  return like;
}

// Breadth-first from the border; a pixel is flagged when queued, so it is queued once.
function floodBackground(like, width, height) {
  const flags = new Uint8Array(like.length);
  const queue = new Int32Array(like.length);
  let tail = 0;
  const seed = (p) => {
    if (like[p] && !flags[p]) {
      flags[p] = 1;
      queue[tail++] = p;
    }
  };
  for (let x = 0; x < width; x += 1) {
    seed(x);
    seed((height - 1) * width + x);
  }
  for (let y = 0; y < height; y += 1) {
    seed(y * width);
    seed(y * width + width - 1);
  }
  // Neighbours right, left, down, up, written out: this loop runs once per background pixel.
  const last = like.length - width;
  for (let head = 0; head < tail; head += 1) {
    const p = queue[head];
    const x = p % width;
    let q = p + 1;
    if (x + 1 < width && like[q] && !flags[q]) { flags[q] = 1; queue[tail++] = q; }
    q = p - 1;
    if (x > 0 && like[q] && !flags[q]) { flags[q] = 1; queue[tail++] = q; }
    q = p + width;
    if (p < last && like[q] && !flags[q]) { flags[q] = 1; queue[tail++] = q; }
    q = p - width;
    if (p >= width && like[q] && !flags[q]) { flags[q] = 1; queue[tail++] = q; }
  }
  return flags;
}

// Flagged pixels vanish; unreached pixels near the key fade in over the soft band.
// Only the few pixels inside the band need the true distance.
function applyKeyAlpha(data, background, key) {
  const fadeEnd = CUTOUT.keyDistance + CUTOUT.softBand;
  const fadeEndSquared = fadeEnd * fadeEnd;
  const { r: kr, g: kg, b: kb } = key;
  for (let p = 0, i = 0; p < background.length; p += 1, i += 4) {
    if (background[p]) {
      data[i + 3] = 0;
      continue;
    }
    const r = data[i];
    const g = data[i + 1];
    const b = data[i + 2];
    const dr = r - kr;
    const dg = g - kg;
    const db = b - kb;
    if (dr * dr + dg * dg + db * db < fadeEndSquared) {
      const d = colorDistance({ r, g, b }, key);
      const alpha = Math.round((d - CUTOUT.keyDistance) / CUTOUT.softBand * 255);
      data[i + 3] = Math.min(255, Math.max(0, alpha));
    }
  }
}

/* ==================== Network ==================== */

/* ---- the shell ---- */

// Every shell call goes through here: a promise, also when the bridge throws at once.
function callShell(command, args) {
  return new Promise((resolve) => resolve(PAGE.invoke(command, args)));
}

function savedRecord() {
  return {
    name: petState.name,
    mode: petState.mode,
    x: Math.round(petState.x),
    y: Math.round(petState.y),
    mood: petState.mood,
    intimacy: petState.intimacy,
    customPetImage: petState.customPetImage || null,
    savedAt: Date.now(),
  };
}

// Settles (never rejects) once the shell has answered; unforced saves are throttled.
function saveState(force = false) {
  if (!PAGE.invoke) return Promise.resolve();
  if (!force && now() - petState.lastSaveAt < CONFIG.saveMs) return Promise.resolve();
  petState.lastSaveAt = now();
  return callShell("save_pet_state", { state: savedRecord() }).catch(ignore);
}

function loadSavedState() {
  if (!PAGE.invoke) return Promise.resolve(null);
  return callShell("load_pet_state").catch(() => null);
}

/* ---- the pet service, local storage and the built-in manifest ---- */

function readStorage(key) {
  try {
    return window.localStorage.getItem(key) || "";
  } catch {
    return "";
  }
}

function keepInStorage(key, value) {
  try {
    window.localStorage.setItem(key, value);
  } catch {
    // a webview without storage forgets it at the next start
  }
}

function removeStorage(key) {
  try {
    window.localStorage.removeItem(key);
  } catch {
    // nothing to clean up then
  }
}

function declinePet(manifest) {
  if (isGeneratedManifest(manifest) && manifest.pet_id) keepInStorage(STORAGE_KEYS.declinedPetId, String(manifest.pet_id));
}

function isDeclinedPet(petId) {
  return Boolean(petId) && readStorage(STORAGE_KEYS.declinedPetId) === String(petId);
}

// The name the pet was given in the studio, as the service sends it with its manifest.
function manifestPetName(manifest) {
  const name = manifest && manifest.pet_name;
  return typeof name === "string" ? name.trim() : "";
}

async function fetchJson(url) {
  const response = await fetch(url, { cache: "no-store" });
  return { ok: response.ok, body: await response.json() };
}

// Resolves with the member that `pick` finds in the JSON answer, or "" on any failure.
async function fetchId(url, pick) {
  try {
    const { body } = await fetchJson(url);
    const id = pick(body);
    return typeof id === "string" || isFiniteNumber(id) ? String(id) : "";
  } catch {
    return "";
  }
}

async function fetchServiceManifest(apiBase, petId) {
  try {
    const { ok, body } = await fetchJson(`${apiBase}/pets/${encodeURIComponent(petId)}/action-manifest?t=${Date.now()}`);
    return ok && body && body.manifest != null ? body.manifest : null;
  } catch {
    return null;
  }
}

async function fetchBuiltinManifest() {
  try {
    const { ok, body } = await fetchJson(`${BUILTIN_MANIFEST}?t=${Date.now()}`);
    return ok ? body : null;
  } catch {
    return null;
  }
}

// Sources in order: the pet service (for the query's, the stored, the profile's or the
// first listed pet), then the studio's manifest in local storage, then the built-in file.
async function loadActionManifest() {
  const apiBase = pageQuery.get("api_base") || PAGE_SETTINGS.apiBase;
  const userId = pageQuery.get("user_id") || "";
  const user = encodeURIComponent(userId);
  let petId = pageQuery.get("pet_id") || readStorage(STORAGE_KEYS.petId);
  if (!petId && userId) {
    petId = await fetchId(`${apiBase}/user/profile?user_id=${user}`, (body) => body.user.current_pet_id);
  }
  if (!petId && userId) {
    petId = await fetchId(`${apiBase}/pets?user_id=${user}&t=${Date.now()}`, (body) => body.pets[0].id);
  }
  // The user went back to the duck while this pet was theirs: it stays the duck.
  if (petId && isDeclinedPet(petId)) return fetchBuiltinManifest();
  if (petId) {
    const manifest = await fetchServiceManifest(apiBase, petId);
    if (manifest) return manifest;
  }
  return loadLocalManifest();
}

function loadLocalManifest() {
  const stored = readStorage(STORAGE_KEYS.manifest);
  if (stored) {
    try {
      return Promise.resolve(JSON.parse(stored));
    } catch {
      removeStorage(STORAGE_KEYS.manifest);
    }
  }
  return fetchBuiltinManifest();
}

// The service gets a moment to answer; after it the pet starts with the manifest it has
// here, and `later` brings the one the sources give once they have all answered.
async function loadStartManifest() {
  const fromSources = loadActionManifest();
  const early = await Promise.race([fromSources, new Promise((resolve) => setTimeout(resolve, SERVICE_WAIT_MS))]);
  if (early !== undefined) return { manifest: early, later: null };
  return { manifest: await loadLocalManifest(), later: fromSources };
}

/* ==================== Events ==================== */

/* ---- picked up: the pet follows the pointer while the button is held ---- */

// A press that moves less than this (CSS px) is a click.
const DRAG_START_PX = 5;

function onSpritePointerDown(event) {
  if (event.button !== 0 || !PAGE.invoke) return;
  wakeTick();
  const ratio = window.devicePixelRatio || 1;
  petState.suppressClick = false;
  petState.press = {
    clientX: event.clientX,
    clientY: event.clientY,
    grabX: Math.round(event.clientX * ratio),
    grabY: Math.round(event.clientY * ratio),
  };
}

function onSpritePointerMove(event) {
  const press = petState.press;
  if (!press) return;
  if (!petState.held) {
    if (distance(press.clientX, press.clientY, event.clientX, event.clientY) < DRAG_START_PX) return;
    pickUp();
  }
  // Without a desktop-wide pointer, its place in the window says where the hand is, the
  // window standing where the pet last sent it.
  if (!petState.cursorLive && !petState.movingWindow) {
    const ratio = window.devicePixelRatio || 1;
    const place = windowPlace();
    followHand({ x: place.x + event.clientX * ratio, y: place.y + event.clientY * ratio });
  }
}

function onSpritePointerUp() {
  if (!petState.press) return;
  petState.press = null;
  if (petState.held) putDown();
}

// Where the window stands: the last place sent, or before any move the place it was found at.
function windowPlace() {
  return petState.sentX === null ? { x: petState.x, y: petState.y } : { x: petState.sentX, y: petState.sentY };
}

function pickUp() {
  petState.held = true;
  wakeTick();
  petState.suppressClick = true;
  hideMenu();
  applyMode("idle");
  el.sprite.dataset.held = "";
}

function followHand(cursor) {
  const press = petState.press;
  if (!press) return;
  setPosition(cursor.x - press.grabX, cursor.y - press.grabY);
}

// Lands where it was let go (on the monitors): the last place asked for, also when that
// move was dropped because one was still on its way.
function putDown() {
  petState.held = false;
  delete el.sprite.dataset.held;
  const { x, y } = petState;
  windowMove.then(() => {
    if (petState.held) return;
    if (petState.sentX !== x || petState.sentY !== y) setPosition(x, y);
  });
  petState.nextFreeAt = now() + STOP_PAUSE_MS;
  saveState(true);
}

function onSpriteClick(event) {
  event.stopPropagation();
  // The click that ends a drag is no click.
  if (petState.suppressClick) {
    petState.suppressClick = false;
    return;
  }
  applyMode("play", TEXTS.touched, "click");
  petState.modeUntil = now() + CLICK_PLAY_MS;
  setTimeout(showMenu, MENU_DELAY_MS);
}

function onWorldPointerDown(event) {
  if (el.menu.contains(event.target) || el.sprite.contains(event.target)) return;
  hideMenu();
}

function onMenuClick(event) {
  const button = event.target.closest("button[data-action]");
  if (button && el.menu.contains(button)) handleAction(button.dataset.action);
}

function handleAction(action) {
  hideMenu();
  const entry = Object.hasOwn(MENU_ACTIONS, action) ? MENU_ACTIONS[action] : null;
  if (entry) MENU_HANDLERS[entry.kind](entry);
}

const MENU_HANDLERS = Object.freeze({
  care(entry) {
    if (entry.moodUp) petState.mood = clamp(petState.mood + entry.moodUp, 0, 100);
    if (entry.intimacyUp) petState.intimacy += entry.intimacyUp;
    applyMode(entry.mode, petState.name + entry.text, entry.act);
    petState.modeUntil = now() + entry.holdMs;
    holdMenuAction(petState.modeUntil);
    saveState(true);
  },
  choosePhoto() {
    // Cleared first, so that choosing the same file again still reports a change.
    el.upload.value = "";
    el.upload.click();
  },
  // Back to the built-in duck, which stays until another pet is handed over or paired.
  reset(entry) {
    declinePet(petState.actionManifest);
    petState.actionManifest = null;
    petState.name = DEFAULT_PET_NAME;
    clearCustomPetImage();
    saveState(true);
    say(entry.text);
  },
  async leave(entry) {
    if (!PAGE.invoke) return;
    await saveState(true);
    callShell(entry.command).catch(ignore);
  },
});

async function applyUploadedPet(file) {
  if (!file) return;
  // A large photo takes a while to cut out: say so first; the page paints the bubble
  // while the photo decodes, before the cutout holds it.
  say(TEXTS.cuttingOut);
  let dataUrl;
  try {
    const image = await loadImageFromFile(file);
    dataUrl = transparentCutout(image, petState.cropMode);
  } catch {
    say(TEXTS.badPhoto);
    return;
  }
  restoreCustomPetImage(dataUrl);
  say(TEXTS.newPet);
  saveState(true);
}

// A clip that cannot be shown leaves the drawn pet until the next medium is chosen.
function onVideoError() {
  el.sprite.classList.remove("has-video");
}

function onPictureLoad() {
  drawSilhouette(el.silhouette, el.image);
}

// The same for a picture that cannot be loaded, rather than a broken-image frame.
function onPictureError() {
  if (!el.image.getAttribute("src")) return;
  el.sprite.classList.remove("has-image", "has-rig");
}

// Where the shell cannot tell the pointer's place, the pet still turns to a pointer over it.
function onPointerMoveOverPet(event) {
  if (petState.cursorLive || petState.held) return;
  const ratio = window.devicePixelRatio || 1;
  setFacing(windowPlace().x + event.clientX * ratio);
}

// Where the shell cannot follow the pointer, the page's own pointer events tell when it has
// gone off the pet (out of the window, or onto its transparent rest, which the window
// system may report as the window's edge): the menu closes once the pointer has stayed off
// a moment, so a pass over a gap between the duck and its menu does not close it.
const MENU_LEAVE_GRACE_MS = 700;
let menuLeaveTimer = null;

function isPetPart(node) {
  return Boolean(node && (el.sprite.contains(node) || el.menu.contains(node) || el.bubble.contains(node)));
}

function onPointerOffPet(event) {
  if (isPetPart(event.relatedTarget) || petState.cursorLive || !petState.menuOpen) return;
  clearTimeout(menuLeaveTimer);
  menuLeaveTimer = setTimeout(() => {
    if (!petState.cursorLive && petState.menuOpen) hideMenu();
  }, MENU_LEAVE_GRACE_MS);
}

function onPointerOverPet(event) {
  if (isPetPart(event.target)) clearTimeout(menuLeaveTimer);
}

// The shell's word that the pointer left the window (on Wayland the page sees no sign of it).
function onShellPointerLeave() {
  onPointerOffPet({ relatedTarget: null });
}

function onShellPointerEnter() {
  clearTimeout(menuLeaveTimer);
}

function onPointerMoveWithoutShell(event) {
  petState.lastCursorX = event.clientX;
  petState.lastCursorY = event.clientY;
  petState.lastMouseMoveAt = now();
}

function installListeners() {
  el.sprite.addEventListener("click", onSpriteClick);
  el.sprite.addEventListener("pointerdown", onSpritePointerDown);
  // The window system keeps sending the pointer to the pet's window while the button is
  // held, wherever the hand goes; the page hands it to whatever lies under it.
  window.addEventListener("pointermove", onSpritePointerMove);
  window.addEventListener("pointerup", onSpritePointerUp);
  window.addEventListener("pointercancel", onSpritePointerUp);
  if (PAGE.invoke) window.addEventListener("pointermove", onPointerMoveOverPet);
  if (PAGE.invoke) document.addEventListener("mouseout", onPointerOffPet);
  if (PAGE.invoke) document.addEventListener("mouseover", onPointerOverPet);
  if (PAGE.invoke) window.addEventListener("petpointerleave", onShellPointerLeave);
  if (PAGE.invoke) window.addEventListener("petpointerenter", onShellPointerEnter);
  el.world.addEventListener("pointerdown", onWorldPointerDown);
  el.menu.addEventListener("click", onMenuClick);
  el.upload.addEventListener("change", () => applyUploadedPet(el.upload.files && el.upload.files[0]));
  el.video.addEventListener("error", onVideoError);
  el.image.addEventListener("error", onPictureError);
  el.image.addEventListener("load", onPictureLoad);
  window.addEventListener("beforeunload", () => {
    saveState(true);
  });
  if (!PAGE.invoke) window.addEventListener("pointermove", onPointerMoveWithoutShell);
}

/* ==================== Start ==================== */

function isGeneratedManifest(manifest) {
  const src = manifest && manifest.fallback && manifest.fallback.src;
  return typeof src === "string" && src !== "" && !src.includes("pet-duck-idle");
}

function restoreSavedState(saved, generatedManifest) {
  if (typeof saved.name === "string" && saved.name) petState.name = saved.name;
  if (isFiniteNumber(saved.mood)) petState.mood = saved.mood;
  if (isFiniteNumber(saved.intimacy)) petState.intimacy = saved.intimacy;
  // A generated pet brings its own look; the saved picture then waits unused.
  if (!generatedManifest) restoreCustomPetImage(saved.customPetImage);
  setPosition(
    saved.x + randomBetween(-RESTORE_JITTER.x, RESTORE_JITTER.x),
    saved.y + randomBetween(-RESTORE_JITTER.y, RESTORE_JITTER.y),
  );
  // A sleeping pet wakes up resting; the first tick that runs the engine moves on from there.
  applyMode(saved.mode === "sleep" ? "rest" : "idle");
}

async function init() {
  performance.mark("pet-init");
  // The three answers the start needs do not wait for one another.
  const [start, saved, snap] = await Promise.all([loadStartManifest(), loadSavedState(), snapshot().catch(() => null)]);
  performance.mark("pet-answers");
  petState.actionManifest = start.manifest;
  const generatedManifest = isGeneratedManifest(petState.actionManifest);
  // Without one the page's own viewport stands in until the first tick.
  if (isCompleteSnapshot(snap)) adoptSnapshotGeometry(snap);
  if (saved && isFiniteNumber(saved.x) && isFiniteNumber(saved.y)) restoreSavedState(saved, generatedManifest);
  // A pet from the studio goes by the name it was given there.
  if (generatedManifest) petState.name = manifestPetName(petState.actionManifest) || petState.name;
  if (!petState.customPetImage) applyActionAssetForMode(petState.mode);
  installListeners();
  await Promise.all([firstMediumReady(), windowMove]);
  performance.mark("pet-medium-ready");
  if (rigPainter) rigPainter.draw(now(), petState);
  el.stage.classList.add("ready");
  say(petState.name + TEXTS.greeting);
  armTick();
  // pet-watch.js, loaded after this script: a pet handed over later is worn at once.
  if (typeof startPetWatch === "function") startPetWatch();
  if (start.later) wearLateManifest(await start.later);
}

// A manifest that came after the start: its medium loads behind the one on show, which
// stays until the new one can paint.
async function wearLateManifest(manifest) {
  if (!manifest || JSON.stringify(manifest) === JSON.stringify(petState.actionManifest)) return;
  const generated = isGeneratedManifest(manifest);
  // As at a start with it: a generated pet brings its own look, else the saved picture stays.
  if (petState.customPetImage && !generated) {
    petState.actionManifest = manifest;
    return;
  }
  const clip = await preloadMedium(manifest, petState.mode);
  if (clip) {
    stopVideo();
    clip.addEventListener("error", onVideoError);
    el.video.replaceWith(clip);
    el.video = clip;
  }
  petState.actionManifest = manifest;
  petState.customPetImage = null;
  petState.currentAssetKey = null;
  applyActionAssetForMode(petState.mode);
}

// Settles when the first medium the manifest shows can paint; a clip comes back in a video
// element of its own, loaded apart from the one on show.
function preloadMedium(manifest, mode) {
  const actions = (manifest && manifest.actions) || {};
  const key = actionKeyForMode(mode);
  const asset = (Object.hasOwn(actions, key) && actions[key]) || (Object.hasOwn(actions, "idle") && actions.idle);
  const src = asset ? normalizeAssetSrc(asset.src) : "";
  const longest = new Promise((resolve) => setTimeout(resolve, FIRST_MEDIUM_WAIT_MS));
  if (!asset || !src) return Promise.resolve(null);
  if (asset.type === "video" && isTransparentVideo(asset, src) && clipPlayer) {
    return Promise.race([clipPlayer.prepare(src, frameSheetOf(asset), { kept: false }), longest]).then(() => null);
  }
  if (asset.type === "video" && isTransparentVideo(asset, src)) {
    const clip = el.video.cloneNode(false);
    const loaded = new Promise((resolve) => {
      clip.addEventListener("loadeddata", () => resolve(clip), { once: true });
      clip.addEventListener("error", () => resolve(null), { once: true });
    });
    clip.muted = true;
    clip.src = src;
    return Promise.race([loaded, longest.then(() => clip)]);
  }
  const picture = new Image();
  picture.src = asset.type === "video" ? normalizeAssetSrc(manifest.fallback && manifest.fallback.src) || DEFAULT_PET_IMAGE : src;
  return Promise.race([picture.decode().catch(ignore), longest]).then(() => null);
}

// Settles when what the sprite shows can paint: the picture decoded (and its shadow made),
// the clip's first frame, or, when neither can load, the drawn stand-in.
function firstMediumReady() {
  const sprite = el.sprite.classList;
  let ready = Promise.resolve();
  if (sprite.contains("has-image")) {
    // Every copy the rig shows, not only the main picture: else the parts pop in one by one.
    const pictures = [el.image, ...el.rigImages].filter((image) => image.getAttribute("src"));
    ready = Promise.all(pictures.map((image) => image.decode()))
      .then(() => drawSilhouette(el.silhouette, el.image), ignore);
  } else if (sprite.contains("has-video")) {
    ready = new Promise((resolve) => {
      if (el.video.readyState >= HTMLMediaElement.HAVE_CURRENT_DATA) resolve();
      el.video.addEventListener("loadeddata", resolve, { once: true });
      el.video.addEventListener("error", resolve, { once: true });
    });
  }
  const longest = new Promise((resolve) => setTimeout(resolve, FIRST_MEDIUM_WAIT_MS));
  return Promise.race([ready, longest]);
}

function initDesktopPet() {
  el = lookUpPetElements();
  if (PAGE.invoke) el.stage.classList.add("tick-frames");
  if (PAGE.invoke && clipPlayerSupported()) clipPlayer = createClipPlayer(() => el.sprite.offsetWidth);
  if (PAGE.invoke) rigPainter = createRigPainter(el.stage, el.sprite, el.image, el.silhouette, clipPlayer);
  petState = createPetState();
  init();
}

function startPage() {
  if (PAGE.debug) document.body.classList.add("debug");
  // The pet window has no use for the site's markup (pictures, a second video).
  if (PAGE.desktop) document.getElementById("siteShell")?.replaceChildren();
  if (PAGE.desktop) initDesktopPet();
  // initSite comes from site.js, which loads after this script.
  else if (document.readyState === "loading") document.addEventListener("DOMContentLoaded", () => initSite(), { once: true });
  else initSite();
}

startPage();
