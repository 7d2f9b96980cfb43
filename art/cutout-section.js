/* Local cutout: turns a chosen photo into a pet picture with a transparent background,
   in the page, without a server. Two methods: a warm-colour mask for yellow or orange
   pets with dark details, and a background key flooded in from the border for
   anything else on a plain backdrop. */

const CUTOUT = Object.freeze({
  canvasId: "cutoutCanvas",
  maxSide: 768,
  warmShare: 0.028,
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
