// Helpers for driving the real pet from outside, as a user would: its state file, its
// anchor point, screen grabs of the composited desktop, and finding things in them.
import { execFile } from "node:child_process";
import { readFileSync, writeFileSync, mkdirSync } from "node:fs";
import { join } from "node:path";
import { promisify } from "node:util";
import { geometry, moveCursor, x, sleep, waitFor } from "./x11.mjs";
import { readPpm } from "./ppm.mjs";

const run = promisify(execFile);

// The point of the window that the pet brings to the cursor.
export const ANCHOR = Object.freeze({ x: 0.5, y: 0.62 });
export const STOP_RADIUS = 38;

// The menu's buttons, in the order the page lays them out (three per row).
export const MENU_ACTIONS = Object.freeze(["feed", "play", "sleep", "change-pet", "reset-pet", "hide", "exit"]);
const BUTTON_COLOURS = [[0xff, 0xf3, 0xcc], [0xff, 0xdf, 0x7c]]; // at rest, under the pointer

export function anchorOf(g) {
  return { x: g.x + g.width * ANCHOR.x, y: g.y + g.height * ANCHOR.y };
}

export function distance(a, b) {
  return Math.hypot(a.x - b.x, a.y - b.y);
}

/* ---- the state file ---- */

export function statePath(desktop) {
  return join(desktop.env.APPDATA, "ZubDesktopPet", "pet-state.json");
}

// The saved record, or null while there is none (or it cannot be read).
export function readState(desktop) {
  try {
    return JSON.parse(readFileSync(statePath(desktop), "utf8"));
  } catch {
    return null;
  }
}

export function writeState(desktop, record) {
  mkdirSync(join(desktop.env.APPDATA, "ZubDesktopPet"), { recursive: true });
  writeFileSync(statePath(desktop), JSON.stringify(record, null, 2));
}

/* ---- pointer ---- */

export async function click(desktop, point) {
  await moveCursor(desktop, Math.round(point.x), Math.round(point.y));
  await x(desktop, "xdotool", "click", "1");
}

// Moves the cursor back and forth by 4 px around `at` until `done` says so, so that the pet
// keeps counting it as moving; returns what `done` returned and when the cursor last moved.
export async function keepCursorBusy(desktop, at, done, { timeout = 60000, stepMs = 600 } = {}) {
  const until = Date.now() + timeout;
  let lastMoveAt = 0;
  for (let n = 0; ; n++) {
    const wiggle = n % 2 ? 4 : 0;
    await moveCursor(desktop, at.x + wiggle, at.y);
    lastMoveAt = Date.now();
    const stepEnd = Date.now() + stepMs;
    while (Date.now() < stepEnd) {
      const value = await done({ x: at.x + wiggle, y: at.y });
      if (value) {
        // End with the cursor on `at` itself.
        if (wiggle) {
          await moveCursor(desktop, at.x, at.y);
          lastMoveAt = Date.now();
        }
        return { value, lastMoveAt };
      }
      if (Date.now() > until) throw new Error("timed out with the cursor moving");
      await sleep(100);
    }
  }
}

// Waits until the window has stayed in one place for `quietMs`; returns its geometry.
export async function waitUntilStill(desktop, id, { quietMs = 700, timeout = 30000 } = {}) {
  let last = await geometry(desktop, id);
  let since = Date.now();
  return waitFor(async () => {
    const now = await geometry(desktop, id);
    if (now.x !== last.x || now.y !== last.y) {
      last = now;
      since = Date.now();
      return null;
    }
    return Date.now() - since >= quietMs ? now : null;
  }, { timeout, interval: 100, what: "the pet window to stand still" });
}

// Puts the cursor on the pet's anchor and waits until the pet stands still under it.
export async function settleUnderCursor(desktop, id) {
  for (let attempt = 0; attempt < 5; attempt++) {
    const g = await geometry(desktop, id);
    const target = anchorOf(g);
    await moveCursor(desktop, Math.round(target.x), Math.round(target.y));
    await sleep(150);
    const still = await waitUntilStill(desktop, id);
    if (still.x === g.x && still.y === g.y) return { geometry: still, cursor: { x: Math.round(target.x), y: Math.round(target.y) } };
  }
  throw new Error("the pet did not settle under the cursor");
}

/* ---- screen grabs ---- */

// The composited root window as RGB pixels.
export async function grabScreen(desktop) {
  const file = join(desktop.home, "screen.ppm");
  await x(desktop, "import", "-window", "root", "-depth", "8", file);
  return { file, ...readPpm(file) };
}

const near = (a, b, tolerance) => Math.abs(a[0] - b[0]) <= tolerance && Math.abs(a[1] - b[1]) <= tolerance && Math.abs(a[2] - b[2]) <= tolerance;

// Counts the pixels of `rect` that `test` accepts.
export function countPixels(screen, rect, test) {
  let count = 0;
  for (let py = rect.y; py < rect.y + rect.height; py++) {
    for (let px = rect.x; px < rect.x + rect.width; px++) if (test(screen.at(px, py))) count++;
  }
  return count;
}

export const isNearBlack = ([r, g, b]) => Math.max(r, g, b) < 51;
export const isNearWhite = ([r, g, b]) => Math.min(r, g, b) > 204;

// Near-black pixels in the window: the pet's eyes have a few dozen; an unblurred shadow,
// a dark halo or a trail of old frames has thousands.
export function countNearBlack(screen, g) {
  return countPixels(screen, clipToScreen(screen, g), isNearBlack);
}

// Boxes of 4-connected pixels of the given colours inside `rect`, at least minWidth × minHeight.
export function findBlobs(screen, rect, colours, { tolerance = 3, minWidth = 1, minHeight = 1 } = {}) {
  const seen = new Uint8Array(rect.width * rect.height);
  const fits = (px, py) => colours.some((c) => near(screen.at(rect.x + px, rect.y + py), c, tolerance));
  const blobs = [];
  for (let sy = 0; sy < rect.height; sy++) {
    for (let sx = 0; sx < rect.width; sx++) {
      if (seen[sy * rect.width + sx] || !fits(sx, sy)) continue;
      const box = { left: sx, top: sy, right: sx, bottom: sy };
      const queue = [[sx, sy]];
      seen[sy * rect.width + sx] = 1;
      while (queue.length) {
        const [px, py] = queue.pop();
        box.left = Math.min(box.left, px); box.right = Math.max(box.right, px);
        box.top = Math.min(box.top, py); box.bottom = Math.max(box.bottom, py);
        for (const [nx, ny] of [[px + 1, py], [px - 1, py], [px, py + 1], [px, py - 1]]) {
          if (nx < 0 || ny < 0 || nx >= rect.width || ny >= rect.height || seen[ny * rect.width + nx]) continue;
          if (!fits(nx, ny)) continue;
          seen[ny * rect.width + nx] = 1;
          queue.push([nx, ny]);
        }
      }
      const width = box.right - box.left + 1;
      const height = box.bottom - box.top + 1;
      if (width >= minWidth && height >= minHeight) {
        blobs.push({ x: rect.x + box.left, y: rect.y + box.top, width, height });
      }
    }
  }
  return blobs;
}

// The menu's buttons as drawn in the window `g`, by action, in screen coordinates;
// null unless all seven are on screen.
export function findMenuButtons(screen, g) {
  const rect = clipToScreen(screen, g);
  const blobs = findBlobs(screen, rect, BUTTON_COLOURS, { minWidth: 30, minHeight: 14 });
  if (blobs.length !== MENU_ACTIONS.length) return null;
  // Row by row (tops within a few pixels), then left to right.
  blobs.sort((a, b) => (Math.abs(a.y - b.y) > 6 ? a.y - b.y : a.x - b.x));
  return Object.fromEntries(MENU_ACTIONS.map((action, i) => {
    const b = blobs[i];
    return [action, { ...b, centre: { x: b.x + Math.floor(b.width / 2), y: b.y + Math.floor(b.height / 2) } }];
  }));
}

// Clicks the pet under the cursor until its menu is on screen (a busy machine may let the
// pet take a step between settling and the click); returns the menu's buttons.
export async function openMenu(desktop, id) {
  for (let attempt = 1; ; attempt++) {
    const { geometry: g } = await settleUnderCursor(desktop, id);
    await x(desktop, "xdotool", "click", "1");
    try {
      return await waitFor(async () => findMenuButtons(await grabScreen(desktop), g), { timeout: 8000, interval: 100, what: "the menu on screen" });
    } catch (error) {
      if (attempt === 3) {
        await keepShot(desktop, await grabScreen(desktop), "menu-not-found", g, 60);
        throw error;
      }
    }
  }
}

function clipToScreen(screen, g) {
  const x0 = Math.max(0, g.x);
  const y0 = Math.max(0, g.y);
  return {
    x: x0,
    y: y0,
    width: Math.min(screen.width, g.x + g.width) - x0,
    height: Math.min(screen.height, g.y + g.height) - y0,
  };
}

// Keeps a picture of the window (with a margin) when ZUB_E2E_SHOTS names a folder.
export async function keepShot(desktop, screen, name, g, margin = 30) {
  const folder = process.env.ZUB_E2E_SHOTS;
  if (!folder) return;
  mkdirSync(folder, { recursive: true });
  const rect = clipToScreen(screen, { x: g.x - margin, y: g.y - margin, width: g.width + 2 * margin, height: g.height + 2 * margin });
  await run("convert", [screen.file, "-crop", `${rect.width}x${rect.height}+${rect.x}+${rect.y}`, "+repage", join(folder, `${name}.png`)]);
}
