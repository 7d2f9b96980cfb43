// The real pet in a real X server with a window manager and a compositor: it follows the
// cursor, roams by itself when the cursor rests, and draws on a transparent window.
// Set ZUB_E2E_SHOTS to a folder to keep pictures of the pet in the modes it passed through.
import { describe, it, before, after } from "node:test";
import assert from "node:assert/strict";
import { startDesktop, startShell, findWindow, geometry, sleep, waitFor } from "./lib/x11.mjs";
import { anchorOf, distance, readState, grabScreen, countPixels, countNearBlack, keepShot, keepCursorBusy, STOP_RADIUS } from "./lib/pet.mjs";

const FREE_MODES = ["walk", "play", "rest", "sleep"];
const CURSOR_ACTIVE_MS = 4200;
// More near-black pixels than this in the window means hard shadows, halos or old frames.
const MOST_DARK_PIXELS = 500;

async function stopShell(shell) {
  if (shell.child.exitCode === null && shell.child.signalCode === null) shell.child.kill("SIGTERM");
  await shell.exited;
}

describe("the pet on a real desktop", () => {
  let desktop, pet, id;
  before(async () => {
    desktop = await startDesktop({ compositor: true });
    pet = startShell(desktop);
    id = await findWindow(desktop);
    // The tick loop runs once the page has saved for the first time.
    await waitFor(() => readState(desktop), { timeout: 30000, what: "the first save" });
  });
  after(async () => {
    if (pet) await stopShell(pet);
    await desktop?.stop();
  });

  it("draws only the pet, cleanly: the corners show the desktop behind, no hard dark shadows", async () => {
    const g = await geometry(desktop, id);
    // The first frames come a while after the page has started; wait for the pet's yellow body.
    const yellowIn = (screen) => countPixels(screen, { x: g.x + 60, y: g.y + 50, width: 160, height: 160 }, ([r, gr, b]) => r > 200 && gr > 150 && b < 140);
    const screen = await waitFor(async () => {
      const grab = await grabScreen(desktop);
      return yellowIn(grab) > 2000 ? grab : null;
    }, { timeout: 20000, interval: 200, what: "the pet drawn in its window" });
    await keepShot(desktop, screen, "start", g);
    const behind = screen.at(g.x - 10, g.y + g.height + 10);
    const corner = 24;
    const corners = [
      { x: g.x, y: g.y },
      { x: g.x + g.width - corner, y: g.y },
      { x: g.x, y: g.y + g.height - corner },
      { x: g.x + g.width - corner, y: g.y + g.height - corner },
    ];
    for (const at of corners) {
      const differing = countPixels(screen, { ...at, width: corner, height: corner }, (p) => p.some((v, i) => Math.abs(v - behind[i]) > 2));
      assert.equal(differing, 0, `corner at ${JSON.stringify(at)} is not see-through`);
    }
    const dark = countNearBlack(screen, g);
    assert.ok(dark < MOST_DARK_PIXELS, `${dark} near-black pixels: hard shadows or dark halos around the pet`);
  });

  it("walks to a far cursor and stops with its anchor within 38 px of it", async () => {
    const start = await geometry(desktop, id);
    const cursor = { x: 1650, y: 250 };
    assert.ok(distance(anchorOf(start), cursor) > 430, "the cursor starts far from the pet");
    const distances = [];
    let runShot = false;
    const { value: arrived } = await keepCursorBusy(desktop, cursor, async (at) => {
      const g = await geometry(desktop, id);
      const d = distance(anchorOf(g), at);
      distances.push(d);
      if (!runShot && d > 430 && distances.length > 3) {
        runShot = true;
        await keepShot(desktop, await grabScreen(desktop), "run", g);
      }
      return d <= STOP_RADIUS ? g : null;
    });
    // It came steadily closer: no sample further away than an earlier one by more than the wiggle.
    for (let i = 1; i < distances.length; i++) {
      assert.ok(distances[i] <= Math.min(...distances.slice(0, i)) + 5, `moved away from the cursor: ${distances.slice(0, i + 1).map(Math.round)}`);
    }
    assert.ok(distances.length > 5, "it walked there over many steps, not in one jump");
    // With the cursor still (and still counting as active) it stays where it stopped.
    await sleep(1500);
    const after = await geometry(desktop, id);
    assert.deepEqual({ x: after.x, y: after.y }, { x: arrived.x, y: arrived.y });
    assert.ok(distance(anchorOf(after), cursor) <= STOP_RADIUS);
    const screen = await grabScreen(desktop);
    await keepShot(desktop, screen, "idle-at-cursor", after);
    const dark = countNearBlack(screen, after);
    assert.ok(dark < MOST_DARK_PIXELS, `${dark} near-black pixels after the walk: old frames left behind`);
  });

  it("starts doing things by itself about 6 s after the cursor came to rest", async () => {
    const restingFrom = await geometry(desktop, id);
    // Park the cursor on the anchor: the last movement the pet sees.
    const anchor = anchorOf(restingFrom);
    const { lastMoveAt } = await keepCursorBusy(desktop, { x: Math.round(anchor.x), y: Math.round(anchor.y) }, async () => true);
    const change = await waitFor(async () => {
      const g = await geometry(desktop, id);
      if (g.x !== restingFrom.x || g.y !== restingFrom.y) return { how: "moved", g };
      const saved = readState(desktop);
      if (saved && FREE_MODES.includes(saved.mode) && saved.savedAt > lastMoveAt + CURSOR_ACTIVE_MS) return { how: saved.mode, g };
      return null;
    }, { timeout: 40000, interval: 100, what: "a free action" });
    const after = Date.now() - lastMoveAt;
    assert.ok(after >= CURSOR_ACTIVE_MS, `a free action began only ${after} ms after the cursor stopped`);
    await keepShot(desktop, await grabScreen(desktop), `free-${change.how}`, change.g);
  });
});
