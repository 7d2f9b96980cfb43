// The real pet on a composited desktop, looked at from outside: it first shows as the
// whole duck, it reads as one animal in every mode, and a menu action's mode holds.
// Set ZUB_E2E_SHOTS to a folder to keep the pictures.
import { describe, it, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { join } from "node:path";
import { promisify } from "node:util";
import { startDesktop, startShell, findWindow, geometry, moveCursor, sleep, waitFor, buildDir, repoRoot, DESKTOP_COLOUR, x } from "./lib/x11.mjs";
import { startDriver } from "./lib/driver.mjs";
import { anchorOf, readState, writeState, grabScreen, countPixels, findMenuButtons, keepShot, settleUnderCursor, click } from "./lib/pet.mjs";

const run = promisify(execFile);
const probeBinary = join(buildDir, "zub-desktop-pet-probe");
const DUCK = join(repoRoot, "web-pet/assets/pet-duck-idle.png");
// Inside the 280-px window: a 240-px stage, the 160-px sprite at 48, 42.
const SPRITE = { left: 48, top: 42, size: 160 };
const desktopRed = parseInt(DESKTOP_COLOUR.slice(1, 3), 16);
// A pixel of the pet lifts the desktop's red well up: yellow, orange, white and the brown
// outline do; the shadows only darken it. A faint copy at 18 % lifts it by about 30.
const isPetPixel = ([r]) => r > desktopRed + 20;

// Opaque pixels of the default picture as the sprite shows it.
async function duckArea() {
  const { stdout } = await run("convert", [DUCK, "-resize", `${SPRITE.size}x${SPRITE.size}`, "-alpha", "extract", "-threshold", "50%", "-format", "%[fx:mean*w*h]", "info:"]);
  return Number(stdout.trim());
}

function petPixels(screen, g) {
  return countPixels(screen, { x: g.x, y: g.y, width: g.width, height: g.height }, isPetPixel);
}

async function stopShell(shell) {
  if (shell.child.exitCode === null && shell.child.signalCode === null) shell.child.kill("SIGTERM");
  await shell.exited;
}

describe("the pet as seen on a composited desktop", () => {
  let desktop, area;
  before(async () => {
    desktop = await startDesktop({ compositor: true });
    area = await duckArea();
  });
  after(async () => desktop?.stop());

  it("shows nothing until the whole duck shows: the first picture with any of it is the duck", async () => {
    writeState(desktop, { name: "小黄鸭", mode: "idle", x: 600, y: 300, mood: 72, intimacy: 8, customPetImage: null, savedAt: Date.now() });
    const place = { x: 600, y: 300, width: 280, height: 280 };
    const anchor = anchorOf(place);
    await moveCursor(desktop, Math.round(anchor.x), Math.round(anchor.y));
    const pet = startShell(desktop);
    try {
      // Wide enough for the restore's jitter of up to 24 and 18 px.
      const watch = { x: place.x - 30, y: place.y - 30, width: place.width + 60, height: place.height + 60 };
      const first = await waitFor(async () => {
        const screen = await grabScreen(desktop);
        return petPixels(screen, watch) > 0 ? screen : null;
      }, { timeout: 30000, interval: 0, what: "the first pet pixel" });
      const id = await findWindow(desktop);
      const g = await geometry(desktop, id);
      await keepShot(desktop, first, "first-pixels", g);
      // The duck's yellow (the white bubble that greets with it is not), first and settled.
      await sleep(2500);
      const settled = await grabScreen(desktop);
      const yellow = (screen) => countPixels(screen, g, ([r, gr, b]) => r > 200 && gr > 150 && b < 140);
      const [seen, full] = [yellow(first), yellow(settled)];
      assert.ok(full > 0.5 * area, `the settled duck shows ${full} yellow pixels`);
      assert.ok(seen > 0.9 * full, `the first picture shows ${seen} yellow pixels, the settled duck ${full}: a part, a stand-in or a faint copy`);
    } finally {
      await stopShell(pet);
    }
  });

  it("reads as one animal in every mode: the pet covers about the picture's own area, never a second copy", async () => {
    const driver = await startDriver();
    const loaded = driver.nextLoad();
    const pet = startShell(desktop, probeBinary, driver.env);
    try {
      await loaded;
      const id = await findWindow(desktop);
      await waitFor(() => driver.run("typeof petState === 'object' && petState !== null && petState.initialized"), { timeout: 30000, what: "the tick loop" });
      // Hold the pet still in each mode: with the menu flagged open the engine leaves mode
      // and place alone (the menu itself stays hidden), and the cursor rests away from it.
      await driver.run("(() => { petState.menuOpen = true; return true; })()");
      const g = await geometry(desktop, id);
      // Squashed poses cover less than the picture; the moving ones about as much on the
      // whole, and one instant of them a little more: the swung tail carries the rear of the
      // body with it (up to 1.13 of the area mid-hop), so those are judged by the mean of
      // grabs spread over their cycle. A second copy, even a faint one, adds half the area
      // or more to any single grab.
      const expected = { idle: [0.9, 1.08], walk: [0.85, 1.1], run: [0.8, 1.12], play: [0.8, 1.12], rest: [0.85, 1.08], sleep: [0.65, 1.0] };
      const moving = new Set(["walk", "run", "play"]);
      const SECOND_COPY = 1.3;
      for (const [mode, [least, most]] of Object.entries(expected)) {
        await driver.run(`(() => { applyMode(${JSON.stringify(mode)}); return true; })()`);
        await sleep(mode === "idle" ? 4500 : 700); // idle: into its first beat
        const ratios = [];
        for (let grab = 0; grab < (moving.has(mode) ? 6 : 1); grab++) {
          const screen = await grabScreen(desktop);
          if (grab === 0) await keepShot(desktop, screen, `one-animal-${mode}`, g);
          ratios.push(petPixels(screen, g) / area);
          if (moving.has(mode)) await sleep(97); // off the cycles' beat, so the grabs fall at different phases
        }
        const mean = ratios.reduce((sum, ratio) => sum + ratio, 0) / ratios.length;
        const shown = ratios.map((ratio) => ratio.toFixed(2)).join(", ");
        assert.ok(mean >= least && mean <= most, `${mode}: the pet covers ${mean.toFixed(2)} of the picture's area (${shown})`);
        assert.ok(Math.max(...ratios) < SECOND_COPY, `${mode}: one grab covers ${shown} of the picture's area: a second copy`);
      }
    } finally {
      await stopShell(pet);
      await driver.close();
    }
  });

  it("still sleeps 5 s after 睡觉 was chosen from the menu, though the cursor moved to the button", async () => {
    writeState(desktop, { name: "小黄鸭", mode: "idle", x: 700, y: 300, mood: 72, intimacy: 8, customPetImage: null, savedAt: Date.now() - 60000 });
    const startedAt = Date.now();
    const pet = startShell(desktop);
    try {
      const id = await findWindow(desktop);
      await waitFor(() => (readState(desktop)?.savedAt ?? 0) > startedAt, { timeout: 30000, what: "the first save" });
      const { geometry: g } = await settleUnderCursor(desktop, id);
      await x(desktop, "xdotool", "click", "1");
      const buttons = await waitFor(async () => findMenuButtons(await grabScreen(desktop), g), { timeout: 15000, interval: 100, what: "the menu" });
      const chosenAt = Date.now();
      await click(desktop, buttons.sleep.centre);
      await sleep(5000);
      const saved = await waitFor(() => {
        const state = readState(desktop);
        return state && state.savedAt > chosenAt + 4000 ? state : null;
      }, { timeout: 5000, what: "a save after 4 s" });
      assert.equal(saved.mode, "sleep");
      await keepShot(desktop, await grabScreen(desktop), "menu-sleep-5s", await geometry(desktop, id));
    } finally {
      await stopShell(pet);
    }
  });
});
