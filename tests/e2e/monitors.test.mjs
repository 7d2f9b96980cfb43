// The real pet on two monitors side by side (Xorg's dummy driver, two outputs): it chases
// across the seam, comes back on the monitor it was saved on, keeps a place the window
// manager gave it, follows the hand that drags it, and still opens its menu on a click.
// Set ZUB_E2E_SHOTS to a folder to keep pictures; ZUB_E2E_FIGURES=1 prints the crossing time.
import { describe, it, before, after } from "node:test";
import assert from "node:assert/strict";
import { startDesktop, startShell, findWindow, geometry, moveCursor, x, sleep, waitFor } from "./lib/x11.mjs";
import { setMonitorsOn } from "./lib/xorg.mjs";
import {
  anchorOf, distance, readState, writeState, grabScreen, findMenuButtons, keepShot, keepCursorBusy,
  settleUnderCursor, waitUntilStill, STOP_RADIUS,
} from "./lib/pet.mjs";

const MONITORS = [{ x: 0, y: 0, width: 1920, height: 1080 }, { x: 1920, y: 0, width: 1920, height: 1080 }];
const SEED = { name: "豆豆", mode: "idle", mood: 60, intimacy: 3, customPetImage: null, savedAt: 1766000000000 };
const RESTORE_JITTER = { x: 24, y: 18 };
const PAD = 8;

async function stopShell(shell) {
  if (shell.child.exitCode === null && shell.child.signalCode === null) shell.child.kill("SIGTERM");
  await shell.exited;
}

const onRightMonitor = (g) => g.x >= 1920 && g.x + g.width <= 3840;

describe("two monitors are one world", () => {
  let desktop;
  let pet = null;
  before(async () => {
    desktop = await startDesktop({ monitors: MONITORS, compositor: true });
  });
  after(async () => {
    if (pet) await stopShell(pet);
    await desktop?.stop();
  });

  const nearSaved = (saved) => (g) => Math.abs(g.x - saved.x) <= RESTORE_JITTER.x && Math.abs(g.y - saved.y) <= RESTORE_JITTER.y;

  // Starts the pet from a saved place and waits until the page has put it where `placed`
  // says (by default near the saved place); the window manager first places it elsewhere.
  async function startPet(saved, placed = nearSaved(saved)) {
    if (pet) await stopShell(pet);
    writeState(desktop, { ...SEED, ...saved });
    pet = startShell(desktop);
    const id = await findWindow(desktop, undefined, 30000);
    const g = await waitFor(async () => {
      const now = await geometry(desktop, id);
      return placed(now) ? now : null;
    }, { timeout: 30000, interval: 50, what: `the pet placed from ${JSON.stringify(saved)}` });
    return { id, placedAt: g };
  }

  it("starts where it was saved on the right monitor, and at the nearest place on one when saved off them all", async () => {
    const cases = [
      { saved: { x: 2600, y: 400 } },
      { saved: { x: 9000, y: 300 }, placed: (g) => g.x === 3840 - 280 - PAD && Math.abs(g.y - 300) <= RESTORE_JITTER.y },
      { saved: { x: 1800, y: 500 } },
    ];
    for (const c of cases) {
      // The pointer stands still on the far monitor: at start the pet lives by itself, and a
      // roam moves it at 2 px a tick, so the first place is read as soon as the page has moved it.
      await moveCursor(desktop, c.saved.x > 1920 ? 200 : 3600, 1000);
      const { placedAt } = await startPet(c.saved, c.placed);
      await keepShot(desktop, await grabScreen(desktop), `monitors-start-${c.saved.x}`, placedAt);
    }
  });

  it("chases a cursor across the seam onto the other monitor", async () => {
    await moveCursor(desktop, 600, 600);
    const { id } = await startPet({ x: 400, y: 400 });
    await settleUnderCursor(desktop, id);
    const target = { x: 3200, y: 500 };
    const startedAt = Date.now();
    const { value: g } = await keepCursorBusy(desktop, target, async () => {
      const now = await geometry(desktop, id);
      return distance(anchorOf(now), target) <= STOP_RADIUS + 12 ? now : null;
    }, { timeout: 90000 });
    const seconds = (Date.now() - startedAt) / 1000;
    if (process.env.ZUB_E2E_FIGURES) console.log(`figure: crossed to a cursor on the other monitor (${Math.round(distance(anchorOf({ x: 400, y: 400, width: 280, height: 280 }), target))} px) in ${seconds.toFixed(1)} s`);
    assert.ok(onRightMonitor(g), JSON.stringify(g));
    await keepShot(desktop, await grabScreen(desktop), "monitors-after-chase", g);
  });

  it("keeps the place the window manager moved it to", async () => {
    await moveCursor(desktop, 3000, 1000);
    const { id } = await startPet({ x: 2900, y: 300 });
    const before = await waitUntilStill(desktop, id);
    const place = { x: 500, y: 350 };
    await x(desktop, "xdotool", "windowmove", id, String(place.x), String(place.y));
    // From now on it walks on from there, if it walks at all: never back to where it was.
    const until = Date.now() + 4000;
    while (Date.now() < until) {
      const g = await geometry(desktop, id);
      assert.ok(distance(g, place) < 400 && distance(g, before) > 1500, `back toward ${JSON.stringify(before)}: ${JSON.stringify(g)}`);
      await sleep(100);
    }
    const saved = await waitFor(() => {
      const state = readState(desktop);
      return state && distance(state, place) < 400 ? state : null;
    }, { timeout: 20000, what: "the new place saved" });
    assert.ok(saved.x < 1920, JSON.stringify(saved));
  });

  it("comes back into view when its monitor goes away", async () => {
    await moveCursor(desktop, 200, 1000);
    const { id } = await startPet({ x: 3000, y: 400 });
    await setMonitorsOn(desktop.env, MONITORS, 1);
    try {
      const g = await waitFor(async () => {
        const now = await geometry(desktop, id);
        return now.x + now.width <= 1920 ? now : null;
      }, { timeout: 30000, what: "the pet back on the left monitor" });
      assert.ok(g.x >= 0, JSON.stringify(g));
    } finally {
      await setMonitorsOn(desktop.env, MONITORS, 2);
    }
  });

  it("follows the hand that drags it across the seam, and a click still opens the menu", async () => {
    await moveCursor(desktop, 1300, 500);
    const { id } = await startPet({ x: 1100, y: 300 });
    const { geometry: start, cursor } = await settleUnderCursor(desktop, id);
    await x(desktop, "xdotool", "mousedown", "1");
    const drop = { x: cursor.x + 600, y: cursor.y + 200 };
    let shotTaken = false;
    for (let step = 1; step <= 30; step++) {
      await moveCursor(desktop, Math.round(cursor.x + (drop.x - cursor.x) * step / 30), Math.round(cursor.y + (drop.y - cursor.y) * step / 30));
      await sleep(60);
      if (step === 20 && !shotTaken) {
        shotTaken = true;
        await keepShot(desktop, await grabScreen(desktop), "monitors-held", await geometry(desktop, id));
      }
    }
    // Held still in the air: the window catches up with the hand before it lets go.
    const held = await waitUntilStill(desktop, id);
    await x(desktop, "xdotool", "mouseup", "1");
    const landed = await waitUntilStill(desktop, id);
    assert.ok(distance(held, { x: start.x + 600, y: start.y + 200 }) <= 12, `held at ${JSON.stringify(held)} from ${JSON.stringify(start)}`);
    assert.ok(distance(landed, held) <= 12, `landed at ${JSON.stringify(landed)}, held at ${JSON.stringify(held)}`);
    assert.ok(landed.x > 1920 - 280 && landed.x < 1920, `over the seam: ${JSON.stringify(landed)}`);
    const saved = await waitFor(() => {
      const state = readState(desktop);
      return state && distance(state, landed) <= 12 ? state : null;
    }, { timeout: 20000, what: "the landing place saved" });
    assert.ok(saved);

    // A press and release on the spot is a click: the menu opens.
    const { geometry: g } = await settleUnderCursor(desktop, id);
    await x(desktop, "xdotool", "click", "1");
    let screen;
    const buttons = await waitFor(async () => {
      screen = await grabScreen(desktop);
      return findMenuButtons(screen, g);
    }, { timeout: 15000, interval: 100, what: "the menu on screen" });
    assert.ok(buttons.feed);
    await keepShot(desktop, screen, "monitors-menu-after-drag", g);
  });
});
