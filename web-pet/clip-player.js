/* A pack's clips, decoded once into frames held in memory and shown from the tick. A
   playing <video> keeps a software VP9 decoder busy and paints at its own rhythm, apart
   from the window's moves. A clip that comes with a frame sheet (its frames laid out on one
   picture by the service) is read from it: the picture is decoded once, its cells copied at
   the size the pet is drawn, and the picture let go; no video decoder is ever loaded. Else
   each clip plays through once in a detached video, every frame it presents is copied at
   that size (cropped to what is not transparent, equal frames kept once), and the video is
   let go. The rig painter
   (pet-canvas.js) then draws the frame of the moment into its one canvas, only when it
   changes. Used in the shell, where the rig painter runs; elsewhere the <video> plays. */
"use strict";

const CLIP_PLAYER = Object.freeze({
  // Still modes play their own clip once per beat, then hold its first frame (the clips
  // loop, so it is also where each one ends), as the drawn pet breathes only in its beats.
  beatModes: ["idle", "rest", "sleep"],
  // Passes over a clip to pick up frames a busy machine let slip by.
  passes: 3,
  // A clip whose video stops presenting frames for this long counts as broken.
  stallMs: 8000,
  // Frames kept, in bytes; beyond it the clips shown longest ago are let go (and decoded
  // again when they come back).
  budgetBytes: 48 * 1024 * 1024,
  // Clear pixels around each frame on its clip's sheet: a frame drawn scaled or mirrored
  // blends into clear pixels at its edges, as the whole picture did.
  gutter: 1,
});

// Frames kept so far, across clips: a frame's number tells the painter it has another picture.
let clipFrameCount = 0;

// True where a video tells each frame it presents (WebKitGTK and Chromium both do).
function clipPlayerSupported() {
  return typeof HTMLVideoElement === "function" && "requestVideoFrameCallback" in HTMLVideoElement.prototype;
}

/* ==================== Decoding ==================== */

// The frames of one clip, drawn into a square of `side` device pixels as the video layer
// would show them (the whole frame fitted, centred), then laid out on one sheet: a canvas
// each costs WebKit about half as much again as its pixels. Resolves to
// { frames: [{ at, image (the sheet), sx, sy, x, y, width, height, id }], durationMs, bytes }.
// `readable`: fetched so that the frames can be read back, to crop them and find the equal
// ones (the service's media allow it from any page); else each frame is kept whole.
function decodeClip(src, side, readable) {
  const video = document.createElement("video");
  video.muted = true;
  video.playsInline = true;
  video.preload = "auto";
  if (readable) video.crossOrigin = "anonymous";
  const scratch = document.createElement("canvas");
  scratch.width = side;
  scratch.height = side;
  const pen = scratch.getContext("2d", { willReadFrequently: true });
  const byTime = new Map();
  const byPixels = new Map();
  let passes = 0;

  function grab(at) {
    const fit = Math.min(side / video.videoWidth, side / video.videoHeight);
    const w = video.videoWidth * fit;
    const h = video.videoHeight * fit;
    pen.clearRect(0, 0, side, side);
    pen.drawImage(video, (side - w) / 2, (side - h) / 2, w, h);
    let box = { x: 0, y: 0, width: side, height: side };
    let key = `frame ${at}`;
    if (readable) {
      const pixels = pen.getImageData(0, 0, side, side);
      box = opaqueBox(pixels);
      key = box ? `${box.x},${box.y},${box.width},${box.height},${pixelHash(pixels, box)}` : "empty";
    }
    let frame = byPixels.get(key);
    if (!frame) {
      clipFrameCount += 1;
      frame = { image: null, x: 0, y: 0, width: 0, height: 0, id: clipFrameCount };
      if (box) {
        // Held on a canvas of its own until the clip is through, then moved to the sheet.
        const image = document.createElement("canvas");
        image.width = box.width;
        image.height = box.height;
        image.getContext("2d").drawImage(scratch, box.x, box.y, box.width, box.height, 0, 0, box.width, box.height);
        Object.assign(frame, box, { image });
      }
      byPixels.set(key, frame);
    }
    byTime.set(at, frame);
  }

  // Once settled, a frame the video still reports is not wanted.
  let settled = false;
  let callback = 0;
  let stall = 0;
  // The latest frame time seen in this pass.
  let passAt = -1;
  const done = new Promise((resolve, reject) => {
    const fail = () => reject(new Error(`clip cannot be shown: ${src}`));
    const mediaMs = () => video.duration * 1000;
    let over = false;
    const finish = (timeline) => {
      if (over) return;
      over = true;
      if (!timeline.frames.length) fail();
      else resolve({ ...timeline, ...sheetOf([...byPixels.values()]), still: byPixels.size === 1 });
    };
    // A pass ends with the `ended` event; another follows while frames are missing.
    const endPass = () => {
      passes += 1;
      passAt = -1;
      const timeline = clipTimeline(byTime, mediaMs());
      if (timeline.missing > 0 && passes < CLIP_PLAYER.passes) {
        video.currentTime = 0;
        video.play().catch(fail);
        return;
      }
      finish(timeline);
    };
    // Now and then WebKit does not send `ended` at the end of a clip: a pass that reached
    // the clip's last frame and then hears nothing more is over, not broken.
    const watch = () => {
      clearTimeout(stall);
      stall = setTimeout(() => {
        const timeline = clipTimeline(byTime, mediaMs());
        if (passAt >= 0 && passAt + 1.5 * timeline.stepMs >= timeline.durationMs) {
          endPass();
          watch();
        } else {
          fail();
        }
      }, CLIP_PLAYER.stallMs);
    };
    const onFrame = (_, meta) => {
      if (settled) return;
      watch();
      const at = Math.round(meta.mediaTime * 1000);
      try {
        if (!byTime.has(at)) grab(at);
      } catch {
        fail();
        return;
      }
      passAt = Math.max(passAt, at);
      // Every frame is there: no need to wait for the clip to end.
      const timeline = clipTimeline(byTime, mediaMs());
      if (Number.isFinite(video.duration) && timeline.missing <= 0) {
        finish(timeline);
        return;
      }
      callback = video.requestVideoFrameCallback(onFrame);
    };
    video.addEventListener("error", fail, { once: true });
    // The first frame, the one a still mode holds, for sure: it shows once the data is
    // there. Read before the video plays, or the picture may already be the next one.
    video.addEventListener("loadeddata", () => {
      if (settled) return;
      try {
        if (!byTime.has(0)) grab(0);
      } catch {
        fail();
        return;
      }
      callback = video.requestVideoFrameCallback(onFrame);
      video.play().catch(fail);
    }, { once: true });
    video.addEventListener("ended", () => {
      if (!settled) endPass();
    });
    watch();
    video.src = src;
  });
  return done.finally(() => {
    settled = true;
    clearTimeout(stall);
    // A callback still asked for keeps the video, its decoder and WebKit's rendering
    // updates alive for good.
    video.cancelVideoFrameCallback(callback);
    video.removeAttribute("src");
    video.load(); // lets go of the decoder
    // The canvases let go of their pixels now, not at the next garbage collection.
    scratch.width = 0;
    scratch.height = 0;
    for (const frame of byPixels.values()) {
      if (frame.image && frame.image !== frame.sheet) {
        frame.image.width = 0;
        frame.image.height = 0;
      }
    }
  });
}

// The frames of one clip from its frame sheet: `layout` says the side of a whole frame on
// the sheet, the box every cell shows of it (`cell`), how the cells sit (`columns`,
// `gutter`), the cell of each frame (`order`) and the frame rate. Each cell is drawn where
// the video path would put that frame on a square of `side` device pixels. Resolves as
// decodeClip does.
async function decodeSheet(url, layout, side) {
  const { cell, columns, order, fps } = layout;
  const gutter = layout.gutter || 0;
  // Every frame names a cell of the sheet: a layout from another service is checked before
  // it sizes a canvas or leaves a frame without a picture.
  const named = Array.isArray(order) && order.length > 0 && order.every((n) => Number.isInteger(n) && n >= 0 && n < order.length);
  if (!(named && layout.side > 0 && fps > 0 && columns > 0 && cell && cell.width > 0 && cell.height > 0)) {
    throw new Error(`frame sheet cannot be read: ${url}`);
  }
  const cells = Math.max(...order) + 1;
  const picture = await loadPicture(url);
  try {
    const scale = side / layout.side;
    // On whole device pixels, as a frame cropped from the video path's square is.
    const x = Math.floor(cell.x * scale);
    const y = Math.floor(cell.y * scale);
    const width = Math.ceil((cell.x + cell.width) * scale) - x;
    const height = Math.ceil((cell.y + cell.height) * scale) - y;
    const across = Math.ceil(Math.sqrt(cells));
    const gap = CLIP_PLAYER.gutter;
    const sheet = document.createElement("canvas");
    sheet.width = gap + across * (width + gap);
    sheet.height = gap + Math.ceil(cells / across) * (height + gap);
    const pen = sheet.getContext("2d");
    const distinct = [];
    for (let n = 0; n < cells; n += 1) {
      const sx = gap + (n % across) * (width + gap);
      const sy = gap + Math.floor(n / across) * (height + gap);
      const from = [gutter + (n % columns) * (cell.width + gutter), gutter + Math.floor(n / columns) * (cell.height + gutter)];
      pen.drawImage(picture, ...from, cell.width, cell.height,
        sx + cell.x * scale - x, sy + cell.y * scale - y, cell.width * scale, cell.height * scale);
      clipFrameCount += 1;
      distinct.push({ image: sheet, sheet, sx, sy, x, y, width, height, id: clipFrameCount });
    }
    const stepMs = 1000 / fps;
    return {
      frames: order.map((n, i) => ({ at: Math.round(i * stepMs), frame: distinct[n] })),
      durationMs: layout.duration_ms > 0 ? layout.duration_ms : order.length * stepMs,
      stepMs,
      bytes: sheet.width * sheet.height * 4,
      still: cells === 1,
      sheet,
    };
  } finally {
    // The decoded pixels go with the picture's address.
    picture.removeAttribute("src");
  }
}

// The sheet as an <img>, decoded from its fetched bytes. Not a bitmap made from them:
// WebKit holds such a bitmap's decoded pixels, closed or not, until a garbage collection
// that may be long in coming, so every sheet cut left its whole picture behind. Fetched
// first, so that a sheet on its way holds back no load event of the page.
async function loadPicture(url) {
  const response = await fetch(url);
  if (!response.ok) throw new Error(`frame sheet cannot be loaded: ${url}`);
  const address = URL.createObjectURL(await response.blob());
  const picture = new Image();
  picture.src = address;
  try {
    await picture.decode();
  } catch {
    throw new Error(`frame sheet cannot be read: ${url}`);
  } finally {
    URL.revokeObjectURL(address);
  }
  return picture;
}

// The distinct frames laid out in shelves on one canvas, each frame's place on it set
// (`sx`, `sy`) and its `image` the sheet; { bytes } of the sheet.
function sheetOf(frames) {
  const drawn = frames.filter((frame) => frame.image).sort((a, b) => b.height - a.height);
  if (!drawn.length) return { bytes: 0 };
  // Of the widths from the widest frame's to a single shelf, the one that wastes least.
  const gap = CLIP_PLAYER.gutter;
  const narrowest = Math.max(...drawn.map((f) => f.width)) + 2 * gap;
  const widest = drawn.reduce((sum, f) => sum + f.width + gap, gap);
  let best = null;
  for (let width = narrowest; width <= widest; width += Math.max(1, Math.round((widest - narrowest) / 256))) {
    const height = shelve(drawn, width, gap, false);
    if (!best || width * height < best.width * best.height) best = { width, height };
  }
  shelve(drawn, best.width, gap, true);
  const sheet = document.createElement("canvas");
  sheet.width = best.width;
  sheet.height = best.height;
  const pen = sheet.getContext("2d");
  for (const frame of drawn) {
    pen.drawImage(frame.image, frame.sx, frame.sy);
    frame.image.width = 0;
    frame.image.height = 0;
    frame.image = sheet;
    frame.sheet = sheet;
  }
  return { bytes: sheet.width * sheet.height * 4 };
}

// The height of the frames put in rows of `width`, tallest first; `place` sets their places.
function shelve(frames, width, gap, place) {
  let x = gap;
  let y = gap;
  let shelf = 0;
  for (const frame of frames) {
    if (x + frame.width + gap > width) {
      x = gap;
      y += shelf + gap;
      shelf = 0;
    }
    if (place) Object.assign(frame, { sx: x, sy: y });
    x += frame.width + gap;
    shelf = Math.max(shelf, frame.height);
  }
  return y + shelf + gap;
}

// The frames by time, and how many the spacing of the others says are not there yet.
function clipTimeline(byTime, mediaMs) {
  const times = [...byTime.keys()].sort((a, b) => a - b);
  // The frame step: the mean of the gaps of one frame (the times are whole milliseconds,
  // so 41 and 42 for 24 fps), not of those where frames are missing.
  const gaps = times.slice(1).map((at, i) => at - times[i]);
  const shortest = Math.min(...gaps);
  const single = gaps.filter((gap) => gap < shortest * 1.5);
  let step = single.reduce((sum, gap) => sum + gap, 0) / single.length;
  if (!Number.isFinite(step) || step <= 0) step = 1000 / 24;
  const last = times.length ? times[times.length - 1] : 0;
  const durationMs = Math.max(Number.isFinite(mediaMs) ? mediaMs : 0, last + step);
  const expected = Math.round(durationMs / step);
  return {
    frames: times.map((at) => ({ at, frame: byTime.get(at) })),
    durationMs,
    stepMs: step,
    missing: expected - times.length,
  };
}

// The smallest box around every pixel that is not wholly transparent; null for none.
function opaqueBox({ data, width, height }) {
  let left = width;
  let top = height;
  let right = -1;
  let bottom = -1;
  for (let y = 0; y < height; y += 1) {
    const row = y * width * 4;
    for (let x = 0; x < width; x += 1) {
      if (data[row + x * 4 + 3] === 0) continue;
      if (x < left) left = x;
      if (x > right) right = x;
      if (y < top) top = y;
      if (y > bottom) bottom = y;
    }
  }
  return right < 0 ? null : { x: left, y: top, width: right - left + 1, height: bottom - top + 1 };
}

// FNV-1a over the box's pixels: equal frames (a pose held still) are kept and drawn once.
function pixelHash({ data, width }, box) {
  let hash = 0x811c9dc5;
  for (let y = box.y; y < box.y + box.height; y += 1) {
    const start = (y * width + box.x) * 4;
    const end = start + box.width * 4;
    for (let i = start; i < end; i += 1) hash = Math.imul(hash ^ data[i], 0x01000193);
  }
  return (hash >>> 0).toString(16);
}

/* ==================== Player ==================== */

// `readSide`: the sprite's size in CSS px, read when a clip is first decoded.
function createClipPlayer(readSide) {
  // src -> { ready: Promise, clip (once decoded), shownAt }
  const clips = new Map();
  // The clip asked for, and the one on show: the one before stays until the new one is ready.
  let wanted = null;
  let current = null;
  // When the clip on show started, and when its beat's pass started (null: none running).
  let startedAt = null;
  let beatAt = null;
  let lastBeat = null;
  const player = { decodedClips: 0, moving: false };

  // `sheet`: the clip's frame sheet, { url, layout }, or null. `kept`: the frames stay
  // once shown; else, cut from a sheet, they go when another clip is asked for after it.
  function entryFor(src, sheet, kept) {
    let entry = clips.get(src);
    if (entry) {
      entry.kept ||= kept;
      return entry;
    }
    const side = Math.max(1, Math.round(readSide() * (window.devicePixelRatio || 1)));
    entry = { clip: null, shownAt: 0, kept };
    // A media host that does not allow its clips to be read back gets them decoded whole.
    const fromVideo = () => decodeClip(src, side, true).catch(() => decodeClip(src, side, false));
    const decoded = sheet ? decodeSheet(sheet.url, sheet.layout, side).catch(fromVideo) : fromVideo();
    entry.ready = decoded.then((clip) => {
      entry.clip = clip;
      player.decodedClips += 1;
      keepWithinBudget();
      return true;
    }, () => false);
    clips.set(src, entry);
    return entry;
  }

  // The frames cut from a sheet that are not kept, on show or asked for: a sheet is cut
  // again in a tenth of a second, a video would play through again.
  function letGoOfPassing() {
    for (const [src, entry] of clips) {
      if (entry.kept || !entry.clip || !entry.clip.sheet || src === wanted || src === current) continue;
      clips.delete(src);
      // Its pixels go now, not at the next garbage collection.
      entry.clip.sheet.width = 0;
      entry.clip.sheet.height = 0;
    }
  }

  // The clips shown longest ago go first; the ones wanted or on show stay.
  function keepWithinBudget() {
    const held = [...clips].filter(([, e]) => e.clip);
    let total = held.reduce((sum, [, e]) => sum + e.clip.bytes, 0);
    held.sort((a, b) => a[1].shownAt - b[1].shownAt);
    for (const [src, entry] of held) {
      if (total <= CLIP_PLAYER.budgetBytes) break;
      if (src === wanted || src === current) continue;
      total -= entry.clip.bytes;
      clips.delete(src);
    }
  }

  // Decodes the clip (from its frame sheet when it has one) unless it is held already;
  // resolves true once its frames are ready, false for a clip that cannot be shown.
  // `kept`: its frames stay for the next time it is shown.
  player.prepare = (src, sheet = null, { kept = true } = {}) => entryFor(src, sheet, kept).ready;

  // The clip the pet wears from now on; resolves as prepare does. Until it is ready the
  // clip on show stays.
  player.show = (src, sheet = null) => {
    wanted = src;
    letGoOfPassing();
    return entryFor(src, sheet, false).ready;
  };

  player.isReady = (src) => Boolean(clips.get(src)?.clip);

  // The bytes of the frames held (for the benchmark).
  player.heldBytes = () => [...clips.values()].reduce((sum, entry) => sum + (entry.clip ? entry.clip.bytes : 0), 0);

  // Lets go of the clips of a pack no longer worn (a new pack came).
  player.keepOnly = (sources) => {
    for (const src of [...clips.keys()]) if (!sources.has(src) && src !== current && src !== wanted) clips.delete(src);
  };

  // The frame of time t for the pet in `state` (mode, act, beat): of the wanted clip once
  // it is decoded, else of the one on show; null before any.
  player.frameAt = (t, { mode, act, beat }) => {
    if (wanted !== current && player.isReady(wanted)) {
      current = wanted;
      startedAt = null;
      beatAt = null;
    }
    const entry = current ? clips.get(current) : null;
    if (!entry || !entry.clip) {
      player.moving = false;
      return null;
    }
    entry.shownAt = t;
    const { frames, durationMs, still } = entry.clip;
    startedAt ??= t;
    let elapsed = (t - startedAt) % durationMs;
    const beats = !act && CLIP_PLAYER.beatModes.includes(mode);
    if (beats) {
      // A beat that starts plays the clip once through, to its end, even past the beat.
      if (beat && beat !== lastBeat && beatAt === null) beatAt = t;
      if (beatAt !== null && t - beatAt >= durationMs) beatAt = null;
      elapsed = beatAt === null ? 0 : t - beatAt;
    } else {
      beatAt = null;
    }
    lastBeat = beat;
    player.moving = !still && (!beats || beatAt !== null);
    return frameOf(frames, elapsed);
  };

  return player;
}

// The frame presented last at or before `elapsed` ms into the clip.
function frameOf(frames, elapsed) {
  let low = 0;
  let high = frames.length - 1;
  while (low < high) {
    const middle = (low + high + 1) >> 1;
    if (frames[middle].at <= elapsed) low = middle;
    else high = middle - 1;
  }
  return frames[low].frame;
}
