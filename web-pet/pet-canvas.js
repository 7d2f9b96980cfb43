/* The rig drawn into one canvas. In the shell every composited layer costs a pass of the
   software compositor with every frame, and the rig is six of them (five masked parts and
   the drop shadow) besides the sprite; here the page draws the same picture itself, into
   one canvas, only when the pose has changed, and only from the tick, so the frame and the
   window's move go out together. The key frames are the style sheet's own (read once from
   its @keyframes rules); the tables below say which set runs where, as the style sheet's
   mode rules do. A pack's clip is drawn the same way, its frame in place of the parts
   (clip-player.js). Without the shell the style sheet draws the pet as before. */
"use strict";

/* ==================== Tables ==================== */

// [key-frame set, period in ms, curve]; E is ease-in-out, C the hop's overshooting curve.
// Beats ("idle breathe") run once; everything else cycles.
const RIG_CURVES = Object.freeze({ E: [0.42, 0, 0.58, 1], C: [0.2, 0.82, 0.28, 1.08] });
const WALK_MOTIONS = Object.freeze({
  sprite: ["walk-bob", 360], head: ["rig-head-walk", 520], body: ["rig-body-walk", 360], tail: ["rig-tail-walk", 460],
  legLeft: ["rig-leg-a", 360], legRight: ["rig-leg-b", 360], shadow: ["shadow-walk", 360],
});
const RIG_MOTIONS = Object.freeze({
  idle: {},
  "idle breathe": { sprite: ["idle-breathe", 1800], head: ["rig-head-idle", 1800], body: ["rig-body-idle", 1800] },
  "idle wag": { tail: ["rig-tail-idle", 1600] },
  "idle look": { head: ["rig-head-idle", 2100] },
  walk: WALK_MOTIONS,
  chase: WALK_MOTIONS,
  run: {
    sprite: ["run-bob", 210], head: ["rig-head-run", 300], body: ["rig-body-run", 210], tail: ["rig-tail-run", 240],
    legLeft: ["rig-leg-run-a", 210], legRight: ["rig-leg-run-b", 210], shadow: ["shadow-run", 210],
  },
  play: {
    sprite: ["play-hop", 560, "C"], head: ["rig-head-play", 560, "C"], body: ["rig-body-play", 560, "C"], tail: ["rig-tail-play", 560],
    legLeft: ["rig-leg-play", 560, "C"], legRight: ["rig-leg-play", 560, "C"], shadow: ["shadow-play", 560],
  },
  rest: {},
  "rest breathe": { sprite: ["rest-settle", 2400], rig: ["rig-rest", 2400] },
  sleep: {},
  "sleep breathe": { sprite: ["sleep-breathe", 2600], rig: ["rig-sleep", 2600], mark: ["sleep-z", 1800] },
});

// The pose a part holds when no motion runs on it, per mode, and the pose of every mode.
const RIG_HELD = Object.freeze({
  idle: { head: { transform: "translateY(0) rotate(-1deg)" }, tail: { transform: "rotate(-4deg)" } },
  rest: { sprite: { translate: "0 10px", scale: "1.05 0.92" }, rig: { transform: "translateY(10px) scale(1.08, 0.9)" } },
  sleep: { sprite: { translate: "0 16px", scale: "1.08 0.86" }, rig: { transform: "rotate(-5deg) translateY(20px) scale(1.12, 0.78)" } },
});
const RIG_ALWAYS = Object.freeze({ mark: { transform: "translateY(8px)", opacity: "0" } });

// The boxes, in px from the sprite's corner: place, size and pivot; the picture inside each
// box is the whole sprite's, shifted back by the box's place. Edge fades as the style
// sheet's masks: [side, clear px, opaque px].
const RIG_PARTS = Object.freeze([
  { name: "tail", box: [0, 0, 52, 140], pivot: [58.76, 103.88], fades: [] },
  { name: "body", box: [24, 54, 136, 104], pivot: [65, 81.12], fades: [["left", 0, 14], ["bottom", 28, 40]] },
  { name: "head", box: [42, 0, 118, 88], pivot: [47.84, 70.84], fades: [["bottom", 0, 22]] },
  { name: "legLeft", box: [48, 116, 58, 54], pivot: [29, 9.72], fades: [["top", 0, 12]] },
  { name: "legRight", box: [82, 116, 58, 54], pivot: [29, 9.72], fades: [["top", 0, 12]] },
]);
// The ground shadow's box (inset 14px, 3px below the sprite, 62px high) and its soft
// ellipse; the drop shadow's canvas reaches 36px beyond the sprite (20px above it).
const RIG_GROUND = Object.freeze({ inset: 14, below: 3, height: 62, stops: [[0, 0.13], [0.45, 0.08], [0.8, 0.02], [1, 0]] });
const RIG_DROP = Object.freeze({ left: -36, top: -20, grow: 72 });
// Where the sprite turns and scales, as a fraction of its size.
const RIG_ORIGIN = Object.freeze({ x: 0.5, y: 0.82 });
// Poses closer than this draw the same picture (px of translation, and of the linear part):
// about half a pixel at the tips of the parts, so a slow breath draws a frame now and then.
const RIG_STEP = Object.freeze({ move: 0.5, turn: 0.006 });
// In these modes a tick that comes within this many ms of the last drawn pose leaves it on
// show: the pose steps every other tick (every tick once they come slower), still six poses
// or more to a cycle of their motions (the walk's step, a breath, a wag), while the window
// itself moves every tick. In the shell each drawn frame costs WebKit's compositing about
// the same however little of it changed. The run's short step and the hop keep a pose per
// tick; a new mode or facing shows at once.
const RIG_FRAME_MS = Object.freeze({ idle: 60, walk: 60, chase: 60, rest: 60, sleep: 60 });
// The canvas covers only where the pet can reach in any pose: every frame costs WebKit
// in proportion to the canvas's area (clearing it, copying it, compositing it). The reach
// is worked out once per picture from the poses at `steps` points of each motion's cycle,
// every part's against every point of the sprite's own motion, with `margin` px to spare
// for the poses between the points. That takes WebKit a tenth of a second or more, so it
// waits `afterMs` past a new picture, which shows on the whole page meanwhile.
const RIG_REACH = Object.freeze({ steps: 12, margin: 3, afterMs: 1500 });
// The motions that move the sprite as a whole; every other part runs on its own cycle.
const RIG_WHOLE = Object.freeze(["sprite", "rig", "shadow"]);

/* ==================== Key frames ==================== */

// name -> { property -> [{ offset, value }] }, read from the style sheets once.
let rigKeyframes = null;
const RIG_PROPERTIES = ["transform", "translate", "rotate", "scale", "opacity"];

function readRigKeyframes() {
  const sets = new Map();
  for (const sheet of document.styleSheets) {
    let rules;
    try {
      rules = sheet.cssRules;
    } catch {
      continue;
    }
    for (const rule of rules) {
      if (rule.type !== CSSRule.KEYFRAMES_RULE) continue;
      const tracks = {};
      for (const frame of rule.cssRules) {
        const offsets = frame.keyText.split(",").map((key) => ({ from: 0, to: 1 }[key.trim()] ?? parseFloat(key) / 100));
        for (const property of RIG_PROPERTIES) {
          const value = frame.style.getPropertyValue(property);
          if (!value) continue;
          tracks[property] ??= [];
          for (const offset of offsets) tracks[property].push({ offset, value: parseRigValue(property, value) });
        }
      }
      for (const track of Object.values(tracks)) track.sort((a, b) => a.offset - b.offset);
      sets.set(rule.name, tracks);
    }
  }
  return sets;
}

/* ---- values: a list of transform functions, or a number for opacity ---- */

const RIG_IDENTITY = Object.freeze({ translate: [0, 0], scale: [1, 1], rotate: [0], skewX: [0], skewY: [0] });

// One spelling per function, so that lists written differently still pair up.
function rigFunction(name, args) {
  const [a = 0, b] = args;
  switch (name) {
    case "translateX": return ["translate", [a, 0]];
    case "translateY": return ["translate", [0, a]];
    case "translate":
    case "translate3d": return ["translate", [a, b ?? 0]];
    case "scaleX": return ["scale", [a, 1]];
    case "scaleY": return ["scale", [1, a]];
    case "scale": return ["scale", [a, b ?? a]];
    default: return [name, [a]];
  }
}

function parseRigValue(property, text) {
  const numbers = (part) => part.split(/[\s,]+/).filter(Boolean).map(parseFloat);
  if (property === "opacity") return parseFloat(text);
  if (text === "none") return [];
  if (property !== "transform") return [rigFunction(property, numbers(text))];
  return Array.from(text.matchAll(/([a-zA-Z0-9]+)\(([^)]*)\)/g), ([, name, args]) => rigFunction(name, numbers(args)));
}

// A 2D affine matrix (a b c d e f, as DOMMatrix names them), multiplied in place on the
// right. DOMMatrix does the same, but each of its calls crosses into the engine: in WebKit
// a part's matrices took about five times as long with it, and the reach works out
// thousands of them.
class RigAffine {
  constructor(a = 1, b = 0, c = 0, d = 1, e = 0, f = 0) {
    Object.assign(this, { a, b, c, d, e, f });
  }

  copy() {
    return new RigAffine(this.a, this.b, this.c, this.d, this.e, this.f);
  }

  multiplySelf({ a, b, c, d, e, f }) {
    const m = this;
    [m.a, m.b, m.c, m.d, m.e, m.f] = [m.a * a + m.c * b, m.b * a + m.d * b, m.a * c + m.c * d, m.b * c + m.d * d,
      m.a * e + m.c * f + m.e, m.b * e + m.d * f + m.f];
    return m;
  }

  translateSelf(x, y) {
    this.e += this.a * x + this.c * y;
    this.f += this.b * x + this.d * y;
    return this;
  }

  scaleSelf(x, y) {
    this.a *= x;
    this.b *= x;
    this.c *= y;
    this.d *= y;
    return this;
  }
}

const RIG_RADIANS = Math.PI / 180;
const RIG_STEPS = Object.freeze({
  translate: (m, [x, y]) => m.translateSelf(x, y),
  scale: (m, [x, y]) => m.scaleSelf(x, y),
  rotate: (m, [deg]) => {
    const [cos, sin] = [Math.cos(deg * RIG_RADIANS), Math.sin(deg * RIG_RADIANS)];
    return m.multiplySelf({ a: cos, b: sin, c: -sin, d: cos, e: 0, f: 0 });
  },
  skewX: (m, [deg]) => m.multiplySelf({ a: 1, b: 0, c: Math.tan(deg * RIG_RADIANS), d: 1, e: 0, f: 0 }),
  skewY: (m, [deg]) => m.multiplySelf({ a: 1, b: Math.tan(deg * RIG_RADIANS), c: 0, d: 1, e: 0, f: 0 }),
  matrix: (m, args) => m.multiplySelf(args),
});

// A held pose's value, parsed once.
const rigHeldValues = new Map();
function heldRigValue(property, text) {
  const key = `${property} ${text}`;
  if (!rigHeldValues.has(key)) rigHeldValues.set(key, parseRigValue(property, text));
  return rigHeldValues.get(key);
}

function rigMatrix(list, matrix = new RigAffine()) {
  for (const [name, args] of list) RIG_STEPS[name]?.(matrix, args);
  return matrix;
}

// Function by function where the lists pair up (the shorter padded with identities);
// otherwise matrix by matrix.
function mixRigValues(a, b, p) {
  if (typeof a === "number") return a + (b - a) * p;
  const length = Math.max(a.length, b.length);
  const mixed = [];
  for (let i = 0; i < length; i += 1) {
    const from = a[i] ?? [b[i][0], RIG_IDENTITY[b[i][0]]];
    const to = b[i] ?? [from[0], RIG_IDENTITY[from[0]]];
    if (from[0] !== to[0]) return mixRigMatrices(rigMatrix(a), rigMatrix(b), p);
    mixed.push([from[0], from[1].map((v, k) => v + ((to[1][k] ?? v) - v) * p)]);
  }
  return mixed;
}

function mixRigMatrices(a, b, p) {
  const keys = ["a", "b", "c", "d", "e", "f"];
  const out = {};
  for (const key of keys) out[key] = a[key] + (b[key] - a[key]) * p;
  return [["matrix", out]];
}

/* ---- timing ---- */

// CSS cubic-bezier: x(s) solved by Newton's method, then y(s).
function rigCurve([x1, y1, x2, y2], x) {
  const at = (p1, p2, s) => ((1 - 3 * p2 + 3 * p1) * s + (3 * p2 - 6 * p1)) * s * s + 3 * p1 * s;
  let s = x;
  for (let i = 0; i < 8; i += 1) {
    const slope = (3 * (1 - 3 * x2 + 3 * x1) * s + 2 * (3 * x2 - 6 * x1)) * s + 3 * x1;
    if (Math.abs(slope) < 1e-6) break;
    s -= (at(x1, x2, s) - x) / slope;
  }
  return at(y1, y2, Math.min(1, Math.max(0, s)));
}

// The value of one property of a running motion at its progress p (0..1).
function sampleRigTrack(track, p, curve) {
  if (p <= track[0].offset) return track[0].value;
  for (let i = 1; i < track.length; i += 1) {
    const to = track[i];
    if (p > to.offset) continue;
    const from = track[i - 1];
    const span = to.offset - from.offset;
    return span > 0 ? mixRigValues(from.value, to.value, rigCurve(curve, (p - from.offset) / span)) : to.value;
  }
  return track[track.length - 1].value;
}

/* ==================== Painter ==================== */

// The painter's source while the sprite wears a clip.
const CLIP_SOURCE = "clip";

// `clips`: the clip player whose frame is drawn while the sprite wears a clip (has-video
// without the rig that stands in until the clip is ready), or null.
function createRigPainter(stage, sprite, image, silhouette, clips = null) {
  const canvas = document.createElement("canvas");
  canvas.className = "pet-canvas";
  canvas.setAttribute("aria-hidden", "true");
  stage.insertBefore(canvas, sprite.nextSibling);
  const context = canvas.getContext("2d");
  let geometry = null;
  let source = "";
  let pieces = null;
  let lastKey = "";
  // What the canvas shows (the pieces and their matrices), and the pending reach.
  let shownDraws = null;
  let reachTimer = 0;
  // When the pose on show was drawn, in which mode and facing, and whether a tick passed it by.
  let lastDrawn = { at: -Infinity, shown: "", passed: false };
  // part -> { name, ms, startedAt }: a motion restarts only when its set changes.
  let running = {};
  // moving: some motion runs, so the next tick may draw another pose.
  const painter = { active: false, drawnFrames: 0, bounds: null, moving: false };

  // Read once, while the sprite still lays out its own parts.
  function measure() {
    const ratio = window.devicePixelRatio || 1;
    const mark = sprite.querySelector(".sleep-mark");
    const style = mark ? getComputedStyle(mark) : null;
    return {
      ratio,
      // The page's box, which the canvas never reaches beyond.
      page: [Math.max(stage.offsetWidth, window.innerWidth), Math.max(stage.offsetHeight, window.innerHeight)],
      // Where the canvas sits on the page, in px (see placeCanvas).
      origin: [0, 0],
      left: sprite.offsetLeft,
      top: sprite.offsetTop,
      size: sprite.offsetWidth,
      mark: mark && {
        box: [mark.offsetLeft, mark.offsetTop, mark.offsetWidth, mark.offsetHeight],
        font: `${style.fontWeight} ${style.fontSize} ${style.fontFamily}`,
        colour: style.color,
        text: mark.textContent,
      },
    };
  }

  function pieceCanvas(width, height) {
    const piece = document.createElement("canvas");
    piece.width = Math.max(1, Math.round(width * geometry.ratio));
    piece.height = Math.max(1, Math.round(height * geometry.ratio));
    const pen = piece.getContext("2d");
    pen.scale(geometry.ratio, geometry.ratio);
    return { piece, pen };
  }

  // Each part: the piece of the picture under its box, its edges faded as the masks do.
  function cutPieces() {
    const size = geometry.size;
    const fit = Math.min(size / image.naturalWidth, size / image.naturalHeight);
    const w = image.naturalWidth * fit;
    const h = image.naturalHeight * fit;
    const parts = RIG_PARTS.map((part) => {
      const [left, top, width, height] = part.box;
      const { piece, pen } = pieceCanvas(width, height);
      pen.drawImage(image, (size - w) / 2 - left, (size - h) / 2 - top, w, h);
      pen.globalCompositeOperation = "destination-in";
      for (const [side, clear, opaque] of part.fades) {
        const along = { left: [0, 0, width, 0], top: [0, 0, 0, height], bottom: [0, height, 0, 0] }[side];
        const length = side === "left" ? width : height;
        const fade = pen.createLinearGradient(...along);
        fade.addColorStop(clear / length, "rgba(0,0,0,0)");
        fade.addColorStop(opaque / length, "#000");
        pen.fillStyle = fade;
        pen.fillRect(0, 0, width, height);
      }
      return { ...part, piece };
    });
    return { parts, ...groundPiece() };
  }

  // The ground shadow's soft ellipse, under the rig and under a clip alike.
  function groundPiece() {
    const groundWidth = geometry.size - 2 * RIG_GROUND.inset;
    const { piece: ground, pen } = pieceCanvas(groundWidth, RIG_GROUND.height);
    pen.translate(groundWidth / 2, RIG_GROUND.height / 2);
    pen.scale(1, RIG_GROUND.height / groundWidth);
    const glow = pen.createRadialGradient(0, 0, 0, 0, 0, groundWidth / 2);
    for (const [at, alpha] of RIG_GROUND.stops) glow.addColorStop(at, `rgba(0,0,0,${alpha})`);
    pen.fillStyle = glow;
    pen.fillRect(-groundWidth / 2, -groundWidth / 2, groundWidth, groundWidth);
    return { ground, groundWidth };
  }

  function wearsClip() {
    return Boolean(clips) && sprite.classList.contains("has-video") && !sprite.classList.contains("has-rig");
  }

  // "" without a rig; the drawn source while a new picture still loads, so it stays on show.
  function wantedSource() {
    if (wearsClip()) return CLIP_SOURCE;
    if (!sprite.classList.contains("has-rig") || !image.getAttribute("src")) return "";
    if (!image.complete || !image.naturalWidth) return source;
    return `${image.currentSrc || image.src} ${silhouette ? silhouette.dataset.source || "" : ""}`;
  }

  function activate(next) {
    source = next;
    if (!next) {
      painter.active = false;
      stage.classList.remove("canvas-drawn");
      clearTimeout(reachTimer);
      context.setTransform(1, 0, 0, 1, 0, 0);
      context.clearRect(0, 0, canvas.width, canvas.height);
      shownDraws = null;
      lastKey = "";
      return;
    }
    rigKeyframes ??= readRigKeyframes();
    if (!painter.active) geometry = measure();
    pieces = next === CLIP_SOURCE ? { parts: [], ...groundPiece() } : cutPieces();
    placeReachLater(next === CLIP_SOURCE);
    lastKey = "";
    painter.active = true;
    stage.classList.add("canvas-drawn");
  }

  // The box, in px of the page, that the pet's pixels reach in any pose of any look,
  // facing either way. A clip's frames stay within the sprite's box.
  function reachOf(wearingClip) {
    const kept = running;
    const size = geometry.size;
    const stand = wearingClip ? { image: true, sx: 0, sy: 0, x: 0, y: 0, width: size * geometry.ratio, height: size * geometry.ratio } : null;
    // Each picture's box shrunk to its pixels, in px of the box it is drawn over.
    const opaque = new Map();
    const boxOf = (draw) => {
      if (!draw.source || draw.from) return [0, 0, ...draw.size];
      if (!opaque.has(draw.source)) opaque.set(draw.source, opaqueBox(draw.source, draw.size));
      return opaque.get(draw.source);
    };
    let box = null;
    const seen = new Set();
    for (const look of Object.keys(RIG_MOTIONS)) {
      const mode = look.split(" ")[0];
      const table = RIG_MOTIONS[look];
      // The chase walks as the walk does.
      if (seen.has(table) && !RIG_HELD[mode]) continue;
      seen.add(table);
      running = {};
      for (const [part, [name, ms, curve]] of Object.entries(table)) running[part] = { name, ms, curve, progress: 0 };
      // One cycle when every motion keeps the sprite's; else every pairing of the two.
      const periods = new Set(Object.values(table).map(([, ms]) => ms));
      const inner = periods.size > 1 ? RIG_REACH.steps : 0;
      const outer = periods.size ? RIG_REACH.steps : 0;
      for (let a = 0; a <= outer; a += 1) {
        for (let b = 0; b <= inner; b += 1) {
          for (const [part, motion] of Object.entries(running)) {
            motion.progress = (inner && !RIG_WHOLE.includes(part) ? b : a) / (outer || 1);
          }
          for (const facing of ["left", "right"]) {
            for (const draw of layout(0, mode, facing, stand)) {
              const rect = boxOf(draw);
              if (rect) box = growBounds(box, draw.matrix, rect);
            }
          }
        }
      }
    }
    running = kept;
    return box;
  }

  // Where a picture drawn over a box of `size` px has any pixel, in px of that box; null
  // if nowhere.
  function opaqueBox(picture, size) {
    const { width, height } = picture;
    const alpha = picture.getContext("2d", { willReadFrequently: true }).getImageData(0, 0, width, height).data;
    let left = width;
    let top = height;
    let right = -1;
    let bottom = -1;
    for (let y = 0; y < height; y += 1) {
      for (let x = 0; x < width; x += 1) {
        if (!alpha[(y * width + x) * 4 + 3]) continue;
        left = Math.min(left, x);
        right = Math.max(right, x);
        top = Math.min(top, y);
        bottom = y;
      }
    }
    if (right < 0) return null;
    const [sx, sy] = [size[0] / width, size[1] / height];
    return [left * sx, top * sy, (right + 1 - left) * sx, (bottom + 1 - top) * sy];
  }

  // The whole page at once, then the reach of the new picture once it is worked out.
  function placeReachLater(wearingClip) {
    clearTimeout(reachTimer);
    placeCanvas(null);
    reachTimer = setTimeout(() => {
      if (painter.active) placeCanvas(reachOf(wearingClip));
    }, RIG_REACH.afterMs);
  }

  // The canvas over the reach (whole device pixels, within the page), or over the whole
  // page. A canvas sized anew is cleared: the picture on show is drawn again at once, in
  // its new place, so that nothing flashes.
  function placeCanvas(reach) {
    const { ratio, page } = geometry;
    const margin = RIG_REACH.margin;
    const snap = (v, round) => round(v * ratio) / ratio;
    const left = reach ? Math.max(0, snap(reach.left - margin, Math.floor)) : 0;
    const top = reach ? Math.max(0, snap(reach.top - margin, Math.floor)) : 0;
    const right = reach ? Math.min(page[0], snap(reach.right + margin, Math.ceil)) : page[0];
    const bottom = reach ? Math.min(page[1], snap(reach.bottom + margin, Math.ceil)) : page[1];
    const width = Math.max(1, Math.round((right - left) * ratio));
    const height = Math.max(1, Math.round((bottom - top) * ratio));
    if (left === geometry.origin[0] && top === geometry.origin[1] && width === canvas.width && height === canvas.height) return;
    geometry.origin = [left, top];
    canvas.width = width;
    canvas.height = height;
    Object.assign(canvas.style, { left: `${left}px`, top: `${top}px`, width: `${width / ratio}px`, height: `${height / ratio}px` });
    if (shownDraws) paint(shownDraws);
  }

  // The value of one property of a part: its running motion's, else the pose it holds.
  function valueOf(part, property, t, mode) {
    const motion = running[part];
    if (motion) {
      const track = rigKeyframes.get(motion.name)?.[property];
      if (track) return sampleRigTrack(track, motion.progress, RIG_CURVES[motion.curve || "E"]);
    }
    const held = (RIG_HELD[mode] && RIG_HELD[mode][part]) || RIG_ALWAYS[part];
    const text = held && held[property];
    if (text !== undefined) return heldRigValue(property, text);
    return property === "opacity" ? 1 : [];
  }

  function updateMotions(t, look, mode) {
    const beat = look !== mode && Object.hasOwn(RIG_MOTIONS, look);
    const table = beat ? RIG_MOTIONS[look] : RIG_MOTIONS[mode] || {};
    for (const part of ["sprite", "rig", "shadow", "mark", ...RIG_PARTS.map((p) => p.name)]) {
      const wanted = table[part];
      const motion = running[part];
      if (!wanted) {
        delete running[part];
        continue;
      }
      const [name, ms, curve] = wanted;
      if (!motion || motion.name !== name || motion.ms !== ms) running[part] = { name, ms, curve, startedAt: t, once: beat };
      const current = running[part];
      const elapsed = t - current.startedAt;
      if (current.once && elapsed >= ms) {
        delete running[part];
        continue;
      }
      current.progress = current.once ? elapsed / ms : (elapsed % ms) / ms;
    }
  }

  // Translate, rotate and scale about the pivot, then the facing mirror, as the sprite's rule.
  function spriteMatrix(t, mode, facing) {
    const { left, top, size } = geometry;
    const ox = size * RIG_ORIGIN.x;
    const oy = size * RIG_ORIGIN.y;
    const m = new RigAffine().translateSelf(left + ox, top + oy);
    rigMatrix(valueOf("sprite", "translate", t, mode), m);
    rigMatrix(valueOf("sprite", "rotate", t, mode), m);
    rigMatrix(valueOf("sprite", "scale", t, mode), m);
    if (facing === "left") m.scaleSelf(-1, 1);
    return m.translateSelf(-ox, -oy);
  }

  function about(parent, [x, y], [px, py], list) {
    const m = parent.copy().translateSelf(x + px, y + py);
    return rigMatrix(list, m).translateSelf(-px, -py);
  }

  // Every piece with its matrix and alpha, bottom first.
  function layout(t, mode, facing, frame) {
    const size = geometry.size;
    const sprite = spriteMatrix(t, mode, facing);
    const origin = [size * RIG_ORIGIN.x, size * RIG_ORIGIN.y];
    const rig = about(sprite, [0, 0], origin, valueOf("rig", "transform", t, mode));
    const groundTop = size + RIG_GROUND.below - RIG_GROUND.height;
    const draws = [{
      source: pieces.ground,
      matrix: about(sprite, [RIG_GROUND.inset, groundTop], [pieces.groundWidth / 2, RIG_GROUND.height / 2], valueOf("shadow", "transform", t, mode)),
      size: [pieces.groundWidth, RIG_GROUND.height],
      alpha: valueOf("shadow", "opacity", t, mode),
    }];
    if (frame) {
      // The clip's frame over the sprite's box, as the video layer showed it.
      if (frame.image) {
        const ratio = geometry.ratio;
        draws.push({ source: frame.image, from: [frame.sx, frame.sy, frame.width, frame.height],
          matrix: about(sprite, [frame.x / ratio, frame.y / ratio], [0, 0], []),
          size: [frame.width / ratio, frame.height / ratio], alpha: 1, body: true, id: frame.id });
      }
    } else if (silhouette && silhouette.width) {
      draws.push({ source: silhouette, matrix: about(rig, [RIG_DROP.left, RIG_DROP.top], [0, 0], []), size: [size + RIG_DROP.grow, size + RIG_DROP.grow], alpha: 1 });
    }
    for (const part of pieces.parts) {
      const [x, y, width, height] = part.box;
      draws.push({ source: part.piece, matrix: about(rig, [x, y], part.pivot, valueOf(part.name, "transform", t, mode)), size: [width, height], alpha: 1, body: true });
    }
    const mark = geometry.mark;
    const markAlpha = valueOf("mark", "opacity", t, mode);
    if (mark && markAlpha > 0) {
      const [x, y, width, height] = mark.box;
      draws.push({ text: mark, matrix: about(sprite, [x, y], [width / 2, height / 2], valueOf("mark", "transform", t, mode)), size: [width, height], alpha: markAlpha, body: true });
    }
    return draws;
  }

  function keyOf(draws) {
    const q = (v, step) => Math.round(v / step);
    return draws.map(({ matrix: m, alpha, id = "" }) => [id, q(m.a, RIG_STEP.turn), q(m.b, RIG_STEP.turn), q(m.c, RIG_STEP.turn), q(m.d, RIG_STEP.turn),
      q(m.e, RIG_STEP.move), q(m.f, RIG_STEP.move), q(alpha, 0.01)].join(",")).join(";");
  }

  function paint(draws) {
    const { ratio, origin: [ox, oy] } = geometry;
    context.setTransform(1, 0, 0, 1, 0, 0);
    context.clearRect(0, 0, canvas.width, canvas.height);
    let bounds = null;
    for (const draw of draws) {
      const m = draw.matrix;
      context.setTransform(m.a * ratio, m.b * ratio, m.c * ratio, m.d * ratio, (m.e - ox) * ratio, (m.f - oy) * ratio);
      context.globalAlpha = Math.min(1, Math.max(0, draw.alpha));
      const [width, height] = draw.size;
      if (draw.text) {
        context.font = draw.text.font;
        context.fillStyle = draw.text.colour;
        context.textBaseline = "middle";
        context.textAlign = "center";
        context.fillText(draw.text.text, width / 2, height / 2);
      } else if (draw.from) {
        // A clip's frame, from its place on the clip's sheet (none once the clip was let go).
        if (draw.source.width) context.drawImage(draw.source, ...draw.from, 0, 0, width, height);
      } else {
        context.drawImage(draw.source, 0, 0, width, height);
      }
      if (draw.body) bounds = growBounds(bounds, m, [0, 0, width, height]);
    }
    context.globalAlpha = 1;
    shownDraws = draws;
    painter.bounds = bounds;
  }

  // The box around a rectangle [x, y, width, height] under matrix m, grown onto bounds.
  function growBounds(bounds, m, [x, y, width, height]) {
    const box = bounds || { left: Infinity, top: Infinity, right: -Infinity, bottom: -Infinity };
    for (const [px, py] of [[x, y], [x + width, y], [x, y + height], [x + width, y + height]]) {
      const bx = m.a * px + m.c * py + m.e;
      const by = m.b * px + m.d * py + m.f;
      box.left = Math.min(box.left, bx);
      box.top = Math.min(box.top, by);
      box.right = Math.max(box.right, bx);
      box.bottom = Math.max(box.bottom, by);
    }
    return box;
  }

  // Draws the pose of time t, unless it is the pose already on show or the mode's frame time
  // has not passed since the last one; true when it drew.
  painter.draw = (t, { mode, act, beat, facing }) => {
    const wanted = wantedSource();
    if (wanted !== source) activate(wanted);
    if (!painter.active) return false;
    const look = beat ? `${mode} ${beat}` : mode;
    let frame = null;
    if (source === CLIP_SOURCE) {
      frame = clips.frameAt(t, { mode, act, beat });
      // Before the first clip is ready the canvas keeps what it shows.
      if (!frame) {
        painter.moving = false;
        return false;
      }
    }
    updateMotions(t, look, mode);
    painter.moving = Object.keys(running).length > 0 || Boolean(frame && clips.moving);
    const shown = `${mode} ${facing}`;
    const since = t - lastDrawn.at;
    const early = shown === lastDrawn.shown && !lastDrawn.passed && since >= 0 && since < (RIG_FRAME_MS[mode] || 0);
    // A motion runs and its frame time has not passed: this tick is passed over whatever
    // the pose, so it is not worked out (a third of the work of a drawn tick).
    if (early && painter.moving && lastKey) {
      lastDrawn.passed = true;
      return false;
    }
    const draws = layout(t, mode, facing, frame);
    const key = keyOf(draws);
    if (key === lastKey) return false;
    if (early) {
      // One tick passed over, never two in a row, so the steps stay even. A pose is still
      // owed (the end of a beat, say): the next tick must come and draw it.
      lastDrawn.passed = true;
      painter.moving = true;
      return false;
    }
    lastKey = key;
    lastDrawn = { at: t, shown, passed: false };
    paint(draws);
    painter.drawnFrames += 1;
    return true;
  };

  return painter;
}
