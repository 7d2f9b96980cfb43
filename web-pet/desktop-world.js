/* All monitors as one world: where the pet window may stand so that no part of it is off
   every work area, across seams and in every arm of an L-shaped layout. A classic script
   read before pet.js; the shell clamps its own moves the same way. */
"use strict";

// The answers for the last few questions: the tick asks the same ones many times a second
// (the window's size and the monitors seldom change), and each answer takes a few sorts
// and arrays. An answer is shared: callers only read it.
const KEPT_STANDING_RANGES = 8;
const keptStandingRanges = new Map();

// The largest ranges of top-left corners { minX, minY, maxX, maxY } at which a window of
// `width` × `height` lies wholly inside the union of `areas`; empty when it fits nowhere.
function standingRanges(width, height, areas) {
  const key = `${width} ${height}${areas.map((a) => (a ? ` ${a.x},${a.y},${a.width},${a.height}` : " -")).join("")}`;
  let ranges = keptStandingRanges.get(key);
  if (!ranges) {
    if (keptStandingRanges.size >= KEPT_STANDING_RANGES) keptStandingRanges.clear();
    ranges = Object.freeze(workOutStandingRanges(width, height, areas).map(Object.freeze));
    keptStandingRanges.set(key, ranges);
  }
  return ranges;
}

function workOutStandingRanges(width, height, areas) {
  const solid = areas.filter((a) => a && a.width > 0 && a.height > 0);
  const edges = (pick) => [...new Set(solid.flatMap(pick))].sort((a, b) => a - b);
  const xs = edges((a) => [a.x, a.x + a.width]);
  const ys = edges((a) => [a.y, a.y + a.height]);
  const nx = xs.length - 1;
  const ny = ys.length - 1;
  if (nx < 1 || ny < 1) return [];
  // Prefix sums of the grid cells that lie outside every area.
  const stride = ny + 1;
  const outside = new Int32Array((nx + 1) * stride);
  for (let i = 0; i < nx; i++) {
    for (let j = 0; j < ny; j++) {
      const inside = solid.some((a) => a.x <= xs[i] && xs[i + 1] <= a.x + a.width && a.y <= ys[j] && ys[j + 1] <= a.y + a.height);
      outside[(i + 1) * stride + j + 1] = (inside ? 0 : 1) + outside[i * stride + j + 1] + outside[(i + 1) * stride + j] - outside[i * stride + j];
    }
  }
  const at = (i, j) => outside[i * stride + j];
  const covered = (i0, i1, j0, j1) => at(i1 + 1, j1 + 1) - at(i0, j1 + 1) - at(i1 + 1, j0) + at(i0, j0) === 0;
  const ranges = [];
  for (let i0 = 0; i0 < nx; i0++) {
    for (let i1 = i0; i1 < nx; i1++) {
      for (let j0 = 0; j0 < ny; j0++) {
        for (let j1 = j0; j1 < ny; j1++) {
          if (xs[i1 + 1] - xs[i0] < width || ys[j1 + 1] - ys[j0] < height || !covered(i0, i1, j0, j1)) continue;
          // Only rectangles that cannot grow by a cell: the others lie inside one that can.
          const grows = (i0 > 0 && covered(i0 - 1, i0 - 1, j0, j1)) || (i1 + 1 < nx && covered(i1 + 1, i1 + 1, j0, j1)) ||
            (j0 > 0 && covered(i0, i1, j0 - 1, j0 - 1)) || (j1 + 1 < ny && covered(i0, i1, j1 + 1, j1 + 1));
          if (!grows) ranges.push({ minX: xs[i0], minY: ys[j0], maxX: xs[i1 + 1] - width, maxY: ys[j1 + 1] - height });
        }
      }
    }
  }
  return ranges;
}

// The corner in `ranges` nearest to (x, y), the first range winning a tie; null when none.
function nearestStandingPlace(x, y, ranges) {
  let best = null;
  let bestDistance = Infinity;
  for (const r of ranges) {
    const px = Math.min(r.maxX, Math.max(r.minX, x));
    const py = Math.min(r.maxY, Math.max(r.minY, y));
    const d = (px - x) ** 2 + (py - y) ** 2;
    if (d < bestDistance) {
      best = { x: px, y: py };
      bestDistance = d;
    }
  }
  return best;
}
