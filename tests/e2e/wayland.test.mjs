// The real shell on a Wayland desktop without XWayland (headless sway): it starts instead
// of giving up for want of an X display, stands on the overlay layer where it is asked to
// (seen in grim's pictures), says it cannot see the pointer, and stays above a window
// that opens after it; the real pet's menu closes once the pointer has left it. Set ZUB_E2E_SHOTS to a folder to keep the pictures.
import { describe, it, before, after } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { startShell, petHomeEnv, fixtureBinary, petBinary, waitFor, sleep } from "./lib/x11.mjs";
import { findMenuButtons, writeState } from "./lib/pet.mjs";
import { startDriver } from "./lib/driver.mjs";
import { startSway, OUTPUT } from "./lib/sway.mjs";
import { findMark, keepPicture as keepShot } from "./lib/mark.mjs";

async function stopShell(shell) {
  if (shell.child.exitCode === null && shell.child.signalCode === null) shell.child.kill("SIGTERM");
  await shell.exited;
}

async function killGroup(child) {
  const gone = child.exitCode !== null || child.signalCode !== null ? Promise.resolve() : new Promise((done) => child.once("exit", done));
  try {
    process.kill(-child.pid, "SIGKILL");
  } catch {
    // already gone
  }
  await gone;
  // Its helpers may outlive the leader for a moment.
  for (let wait = 0; wait < 50; wait++) {
    try {
      process.kill(-child.pid, 0);
    } catch {
      return;
    }
    await sleep(100);
  }
}

describe("a Wayland desktop without XWayland", () => {
  let sway, driver, home, pet, other;
  before(async () => {
    sway = await startSway();
    driver = await startDriver();
    home = mkdtempSync(join(tmpdir(), "zub-wayland-"));
    const env = { ...petHomeEnv(home), ...sway.clientEnv };
    // No X display and no backend chosen: the shell must pick Wayland by itself.
    for (const name of ["DISPLAY", "GDK_BACKEND", "LOCALAPPDATA"]) delete env[name];
    const loaded = driver.nextLoad();
    pet = startShell({ env }, fixtureBinary, driver.env);
    await Promise.race([loaded, pet.exited.then((e) => { throw new Error(`the shell exited ${JSON.stringify(e)}: ${pet.stderr()}`); })]);
  });
  after(async () => {
    // The browser's helpers write its profile until they are gone: kill its whole group
    // and wait, or removing the folder races them.
    if (other) await killGroup(other);
    if (pet) await stopShell(pet);
    await driver?.close();
    await sway?.stop();
    if (home) rmSync(home, { recursive: true, force: true, maxRetries: 5 });
  });

  it("starts, and its snapshot lists the output and says the pointer is not known", async () => {
    const snapshot = await driver.invoke("desktop_snapshot");
    assert.equal(snapshot.cursor_live, false);
    assert.deepEqual(snapshot.monitors.map((m) => m.geometry), [{ x: 0, y: 0, width: OUTPUT.width, height: OUTPUT.height }]);
    assert.deepEqual([snapshot.window.width, snapshot.window.height], [280, 280]);
  });

  it("stands where it is asked, as the snapshot reports and the picture shows", async () => {
    const cases = [
      { to: { x: 300, y: 200 }, at: { x: 300, y: 200 } },
      { to: { x: 1100, y: 600 }, at: { x: 1100, y: 600 } },
      { to: { x: 5000, y: -40 }, at: { x: OUTPUT.width - 280, y: 0 } },
    ];
    for (const c of cases) {
      assert.equal(await driver.invoke("move_pet_window", c.to), null);
      const snapshot = await driver.invoke("desktop_snapshot");
      assert.deepEqual({ x: snapshot.window.x, y: snapshot.window.y }, c.at);
      const seen = await waitFor(async () => {
        const mark = findMark(await sway.grab());
        return mark && mark.x === c.at.x && mark.y === c.at.y ? mark : null;
      }, { timeout: 15000, interval: 200, what: `the mark at ${JSON.stringify(c.at)}` });
      assert.deepEqual(seen, c.at);
    }
    keepShot(await sway.grab(), "wayland-moved");
  });

  it("stays above a window that opens after it", async () => {
    await driver.invoke("move_pet_window", { x: 700, y: 400 });
    // A browser window, tiled by sway over the whole output, in red.
    const profile = join(home, "browser");
    other = spawn("chromium", ["--ozone-platform=wayland", "--no-sandbox", "--no-first-run", "--disable-gpu", `--user-data-dir=${profile}`,
      "--app=data:text/html,<body style='background:%23c0392b'>"], { env: { ...process.env, HOME: home, XDG_RUNTIME_DIR: home, ...sway.clientEnv }, stdio: "ignore", detached: true });
    const isRed = ([r, g, b]) => Math.abs(r - 0xc0) < 12 && Math.abs(g - 0x39) < 12 && Math.abs(b - 0x2b) < 12;
    const screen = await waitFor(async () => {
      const shot = await sway.grab();
      return isRed(shot.at(100, 900)) && isRed(shot.at(1800, 100)) ? shot : null;
    }, { timeout: 60000, interval: 500, what: "the browser window over the output" });
    await sleep(500);
    const after = await sway.grab("above");
    keepShot(after, "wayland-above-a-window");
    assert.deepEqual(findMark(after), { x: 700, y: 400 });
    assert.ok(screen);
  });
});

// The real pet on a layer surface, with a pointer (sway's output in a window of its own
// Xvfb): the pointer is known only over the pet, yet the menu closes once it has gone.
describe("the menu on a layer surface", () => {
  let sway, home, pet;
  before(async () => {
    sway = await startSway({ pointer: true });
    home = mkdtempSync(join(tmpdir(), "zub-wayland-menu-"));
    const env = { ...petHomeEnv(home), ...sway.clientEnv };
    for (const name of ["DISPLAY", "GDK_BACKEND", "LOCALAPPDATA"]) delete env[name];
    const desktop = { env, home };
    writeState(desktop, { name: "豆豆", mode: "sleep", mood: 60, intimacy: 3, customPetImage: null, savedAt: Date.now(), x: 800, y: 400 });
    await sway.pointer.move(100, 100);
    pet = startShell(desktop, petBinary);
  });
  after(async () => {
    if (pet) await stopShell(pet);
    await sway?.stop();
    if (home) rmSync(home, { recursive: true, force: true, maxRetries: 5 });
  });

  const background = ([r, g, b]) => Math.abs(r - 0x5b) < 6 && Math.abs(g - 0x7f) < 6 && Math.abs(b - 0xa8) < 6;
  // The box of everything drawn over the desktop colour.
  function drawnBox(screen) {
    let left = Infinity, top = Infinity, right = -1, bottom = -1;
    for (let y = 0; y < screen.height; y += 2) {
      for (let x = 0; x < screen.width; x += 2) {
        if (background(screen.at(x, y))) continue;
        left = Math.min(left, x); right = Math.max(right, x);
        top = Math.min(top, y); bottom = Math.max(bottom, y);
      }
    }
    return right < 0 ? null : { x: left, y: top, width: right - left + 1, height: bottom - top + 1 };
  }
  const wholeOutput = { x: 0, y: 0, ...OUTPUT };

  it("opens on a click, stays open while the pointer goes to a button, and closes once it has left", async () => {
    const duck = await waitFor(async () => drawnBox(await sway.grab()), { timeout: 30000, interval: 300, what: "the pet drawn" });
    await sway.pointer.move(duck.x + duck.width / 2, duck.y + duck.height / 2);
    await sleep(300);
    await sway.pointer.click();
    let screen;
    const buttons = await waitFor(async () => {
      screen = await sway.grab("menu");
      return findMenuButtons(screen, wholeOutput);
    }, { timeout: 15000, interval: 200, what: "the menu on screen" });
    keepShot(screen, "wayland-menu-open");
    // Over to a button, over whatever gap lies between: the menu stays.
    await sway.pointer.move(buttons.feed.centre.x, buttons.feed.centre.y);
    await sleep(1500);
    assert.ok(findMenuButtons(await sway.grab(), wholeOutput), "the menu closed with the pointer over it");
    await sway.pointer.move(100, 1000);
    const closed = await waitFor(async () => {
      const shot = await sway.grab("menu-closed");
      return findMenuButtons(shot, wholeOutput) ? null : shot;
    }, { timeout: 10000, interval: 200, what: "the menu closed" });
    keepShot(closed, "wayland-menu-closed");
  });
});
