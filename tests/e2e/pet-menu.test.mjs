// The real pet's menu, clicked with the real pointer, and what it keeps between runs: one
// user's session from start to quit and back, checked in the state file and on screen.
// Set ZUB_E2E_SHOTS to a folder to keep pictures of the menu and the new look.
import { describe, it, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { writeFileSync } from "node:fs";
import { join } from "node:path";
import { promisify } from "node:util";
import { startDesktop, startShell, findWindow, windowExists, geometry, moveCursor, x, sleep, waitFor } from "./lib/x11.mjs";
import {
  anchorOf, readState, writeState, grabScreen, countPixels, isNearWhite, findMenuButtons, keepShot,
  keepCursorBusy, waitUntilStill, click, openMenu as openPetMenu,
} from "./lib/pet.mjs";

const run = promisify(execFile);

const SEED = { name: "豆豆", mode: "sleep", x: 300, y: 200, mood: 50, intimacy: 3, customPetImage: null };
const RESTORE_JITTER = { x: 24, y: 18 };
// The photo: a brick-red ball with an eye on a plain pale-blue backdrop.
const PHOTO = { width: 900, height: 600, backdrop: "#9cc3e6", ball: "#c8502a", cutoutSize: "768x512" };
const isBrick = ([r, g, b]) => Math.abs(r - 200) < 30 && Math.abs(g - 80) < 30 && Math.abs(b - 42) < 30;

async function makePhoto(folder) {
  const file = join(folder, "new pet.png");
  await run("convert", ["-size", `${PHOTO.width}x${PHOTO.height}`, `xc:${PHOTO.backdrop}`,
    "-fill", PHOTO.ball, "-draw", "ellipse 450 320 220 180 0 360",
    "-fill", "#3a2a20", "-draw", "circle 400 260 412 272", file]);
  return file;
}

// Size and the alpha of a corner and of the centre of a PNG data URL.
async function describePng(dataUrl, folder) {
  const file = join(folder, "saved-picture.png");
  writeFileSync(file, Buffer.from(dataUrl.slice(dataUrl.indexOf(",") + 1), "base64"));
  const { stdout } = await run("convert", [file, "-format", "%wx%h %[fx:p{2,2}.a] %[fx:p{w/2,h/2}.a]", "info:"]);
  const [size, corner, centre] = stdout.trim().split(" ");
  return { size, corner: Number(corner), centre: Number(centre) };
}

async function isViewable(desktop, windowId) {
  const info = await x(desktop, "xwininfo", "-id", windowId).catch(() => "");
  return info.includes("IsViewable");
}

async function stopShell(shell) {
  if (shell.child.exitCode === null && shell.child.signalCode === null) shell.child.kill("SIGTERM");
  await shell.exited;
}

describe("the pet's menu and what it keeps between runs", () => {
  let desktop, photo, pet, id;
  // The last state the test knows the pet to be in.
  let expected = { ...SEED };

  // Starts the pet with the cursor on the saved place's anchor, so that it stays there,
  // and keeps the cursor busy until the page has saved for the first time.
  async function startPet() {
    const anchor = anchorOf({ x: expected.x, y: expected.y, width: 280, height: 280 });
    const cursor = { x: Math.round(anchor.x), y: Math.round(anchor.y) };
    await moveCursor(desktop, cursor.x, cursor.y);
    const startedAt = Date.now();
    pet = startShell(desktop);
    id = await findWindow(desktop);
    const { value: firstSave } = await keepCursorBusy(desktop, cursor, () => {
      const saved = readState(desktop);
      return saved && saved.savedAt >= startedAt ? saved : null;
    }, { timeout: 40000 });
    return firstSave;
  }

  // Clicks the pet and waits for the menu's seven buttons on screen.
  // The menu, and where the window stands while it is open (the pet holds still then): the
  // place it settled at can be a step behind, when the pet moved on before the click.
  async function openMenu() {
    const buttons = await openPetMenu(desktop, id);
    const g = await geometry(desktop, id);
    return { buttons, screen: await grabScreen(desktop), g, openedAt: Date.now() };
  }

  // The in-page state as of now: the next save (ticks still save while the menu is open).
  async function nextSave(after) {
    return waitFor(() => {
      const saved = readState(desktop);
      return saved && saved.savedAt > after ? saved : null;
    }, { timeout: 15000, interval: 50, what: "a save" });
  }

  before(async () => {
    desktop = await startDesktop({ compositor: true });
    photo = await makePhoto(desktop.home);
    writeState(desktop, { ...SEED, savedAt: Date.now() - 60000 });
  });
  after(async () => {
    if (pet) await stopShell(pet);
    await desktop?.stop();
  });

  it("starts with the saved name, mood and intimacy, near the saved place", async () => {
    const firstSave = await startPet();
    assert.deepEqual(
      { name: firstSave.name, mood: firstSave.mood, intimacy: firstSave.intimacy, customPetImage: firstSave.customPetImage },
      { name: SEED.name, mood: SEED.mood, intimacy: SEED.intimacy, customPetImage: null });
    const g = await waitUntilStill(desktop, id);
    assert.ok(Math.abs(g.x - SEED.x) <= RESTORE_JITTER.x && Math.abs(g.y - SEED.y) <= RESTORE_JITTER.y,
      `window at ${g.x},${g.y}, saved at ${SEED.x},${SEED.y}`);
  });

  it("feeds from the menu: the state file shows mood + 8 and intimacy + 1", async (t) => {
    const { buttons, screen, g, openedAt } = await openMenu();
    await keepShot(desktop, screen, "menu", g);
    const base = await nextSave(openedAt);
    const clickedAt = Date.now();
    await click(desktop, buttons.feed.centre);
    const fed = await waitFor(() => {
      const saved = readState(desktop);
      return saved && saved.savedAt >= clickedAt && saved.intimacy !== base.intimacy ? saved : null;
    }, { timeout: 5000, interval: 20, what: "the save after feeding" });
    t.diagnostic(`saved ${Date.now() - clickedAt} ms after the click`);
    assert.deepEqual({ mood: fed.mood, intimacy: fed.intimacy }, { mood: base.mood + 8, intimacy: base.intimacy + 1 });
    expected = { ...expected, mood: fed.mood, intimacy: fed.intimacy };
    // The menu closed, and nothing of it stays painted: its lower rows lie below the pet.
    await waitFor(async () => findMenuButtons(await grabScreen(desktop), await geometry(desktop, id)) === null,
      { timeout: 5000, interval: 100, what: "the menu gone" });
    await sleep(300);
    const now = await geometry(desktop, id);
    const settled = await grabScreen(desktop);
    const menuRows = { x: now.x, y: now.y + 215, width: now.width, height: now.height - 215 };
    assert.equal(countPixels(settled, menuRows, isNearWhite), 0, "the menu's place is see-through again");
    await keepShot(desktop, settled, "fed", now);
  });

  it("takes a new look from a photo chosen in the file chooser of the pet window", async () => {
    const { buttons } = await openMenu();
    const pickedAt = Date.now();
    await click(desktop, buttons["change-pet"].centre);
    const petHex = `0x${Number(id).toString(16)}`;
    const dialog = await waitFor(async () => {
      let ids = [];
      try { ids = (await x(desktop, "xdotool", "search", "--onlyvisible", "--name", ".")).trim().split("\n"); } catch { return null; }
      for (const candidate of ids.filter((w) => w && w !== id)) {
        const props = await x(desktop, "xprop", "-id", candidate, "WM_TRANSIENT_FOR").catch(() => "");
        if (props.includes(petHex)) return candidate;
      }
      return null;
    }, { timeout: 15000, interval: 200, what: "a file chooser for the pet window" });
    await x(desktop, "xdotool", "windowactivate", "--sync", dialog);
    await x(desktop, "xdotool", "key", "--clearmodifiers", "ctrl+l");
    await sleep(300);
    await x(desktop, "xdotool", "type", "--delay", "15", photo);
    await sleep(300);
    await x(desktop, "xdotool", "key", "Return");

    const saved = await waitFor(() => {
      const state = readState(desktop);
      return state && state.savedAt >= pickedAt && state.customPetImage ? state : null;
    }, { timeout: 20000, interval: 100, what: "a save with the new picture" });
    assert.ok(!(await isViewable(desktop, dialog)), "the chooser closed");
    assert.match(saved.customPetImage, /^data:image\/png;base64,/);
    const png = await describePng(saved.customPetImage, desktop.home);
    assert.deepEqual(png, { size: PHOTO.cutoutSize, corner: 0, centre: 1 }, "the backdrop is cut away, the ball kept");
    expected = { ...expected, customPetImage: saved.customPetImage };

    // The window shows the new picture: the ball's brick red, which the duck has none of.
    const g = await geometry(desktop, id);
    const screen = await waitFor(async () => {
      const grab = await grabScreen(desktop);
      return countPixels(grab, g, isBrick) > 3000 ? grab : null;
    }, { timeout: 15000, interval: 200, what: "the new picture on screen" });
    await keepShot(desktop, screen, "new-picture", g);
  });

  it("quits from the menu with status 0 and leaves its last state in the file", async () => {
    const { buttons, g, openedAt } = await openMenu();
    // A free play or sleep may have raised the mood while the cursor rested during the
    // file chooser; with the menu open nothing changes it any more.
    const last = await nextSave(openedAt);
    expected = { ...expected, mood: last.mood, intimacy: last.intimacy };
    const clickedAt = Date.now();
    await click(desktop, buttons.exit.centre);
    const end = await Promise.race([pet.exited, sleep(20000).then(() => "still running")]);
    assert.deepEqual(end, { code: 0, signal: null });
    const saved = readState(desktop);
    assert.ok(saved.savedAt >= clickedAt, "saved on the way out");
    assert.deepEqual(
      { name: saved.name, mood: saved.mood, intimacy: saved.intimacy, customPetImage: saved.customPetImage },
      { name: expected.name, mood: expected.mood, intimacy: expected.intimacy, customPetImage: expected.customPetImage });
    assert.ok(Math.abs(saved.x - g.x) <= 12 && Math.abs(saved.y - g.y) <= 12, `saved at ${saved.x},${saved.y}, window was at ${g.x},${g.y}`);
    expected = { ...expected, x: saved.x, y: saved.y };
  });

  it("starts again as it was: name, mood, intimacy, picture and a place near the saved one", async () => {
    const firstSave = await startPet();
    assert.deepEqual(
      { name: firstSave.name, mood: firstSave.mood, intimacy: firstSave.intimacy, customPetImage: firstSave.customPetImage },
      { name: expected.name, mood: expected.mood, intimacy: expected.intimacy, customPetImage: expected.customPetImage });
    const g = await waitUntilStill(desktop, id);
    assert.ok(Math.abs(g.x - expected.x) <= RESTORE_JITTER.x && Math.abs(g.y - expected.y) <= RESTORE_JITTER.y,
      `window at ${g.x},${g.y}, saved at ${expected.x},${expected.y}`);
    const screen = await waitFor(async () => {
      const grab = await grabScreen(desktop);
      return countPixels(grab, g, isBrick) > 3000 ? grab : null;
    }, { timeout: 15000, interval: 200, what: "the saved picture on screen" });
    await keepShot(desktop, screen, "restarted", g);
  });

  it("hides from the menu: the window goes away and the program keeps running", async () => {
    const { buttons } = await openMenu();
    const clickedAt = Date.now();
    await click(desktop, buttons.hide.centre);
    await waitFor(async () => !(await windowExists(desktop)), { timeout: 15000, what: "the window hidden" });
    assert.ok(readState(desktop).savedAt >= clickedAt, "saved before hiding");
    await sleep(1000);
    assert.equal(pet.child.exitCode, null, "the program still runs");
    assert.equal(pet.child.signalCode, null);
  });
});
