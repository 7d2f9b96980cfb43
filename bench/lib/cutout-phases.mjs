// What both cutout benchmarks share: timing the cutout's phases inside the page, and the
// figures' arithmetic.

// Runs inside the page: wraps the cutout's passes and the canvas calls they make, and
// returns the clock they add their milliseconds to (keys "pass:<name>", draw, read, write, encode).
export function timeCutoutPhases() {
  const clock = {};
  const add = (key, t) => { clock[key] = (clock[key] ?? 0) + t; };
  const timed = (key, fn) => function (...args) {
    const start = performance.now();
    try {
      return fn.apply(this, args);
    } finally {
      add(key, performance.now() - start);
    }
  };
  const passes = ['markWarmPixels', 'growMask', 'smoothMask', 'applyMaskAlpha',
    'backgroundKey', 'markBackgroundLike', 'floodBackground', 'applyKeyAlpha'];
  for (const name of passes) window[name] = timed(`pass:${name}`, window[name]);
  const canvas2d = CanvasRenderingContext2D.prototype;
  canvas2d.drawImage = timed('draw', canvas2d.drawImage);
  canvas2d.getImageData = timed('read', canvas2d.getImageData);
  canvas2d.putImageData = timed('write', canvas2d.putImageData);
  HTMLCanvasElement.prototype.toDataURL = timed('encode', HTMLCanvasElement.prototype.toDataURL);
  return clock;
}

export function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
}

export function ms(value) {
  return `${value.toFixed(1)} ms`.padStart(9);
}
