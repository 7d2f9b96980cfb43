// The real shell on a Wayland desktop without XWayland (headless sway): it starts instead
// of giving up for want of an X display, stands on the overlay layer where it is asked to
// (seen in grim's pictures), says it cannot see the pointer, and stays above a window
// that opens after it. Set ZUB_E2E_SHOTS to a folder to keep the pictures.
import { describe, it, before, after } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { startShell, fixtureBinary, waitFor, sleep } from "./lib/x11.mjs";
import { startDriver } from "./lib/driver.mjs";
import { startSway, OUTPUT } from "./lib/sway.mjs";
import { findMark, keepPicture as keepShot } from "./lib/mark.mjs";

async function stopShell(shell) {
  if (shell.child.exitCode === null && shell.child.signalCode === null) shell.child.kill("SIGTERM");
  await shell.exited;
}

describe("a Wayland desktop without XWayland", () => {
  let sway, driver, home, pet, other;
  before(async () => {
    sway = await startSway();
    driver = await startDriver();
    home = mkdtempSync(join(tmpdir(), "zub-wayland-"));
    const env = {
      ...process.env,
      HOME: home,
      XDG_DATA_HOME: join(home, "data"),
      XDG_CACHE_HOME: join(home, "cache"),
      XDG_CONFIG_HOME: join(home, "config"),
      XDG_RUNTIME_DIR: home,
      APPDATA: join(home, "appdata"),
      NO_AT_BRIDGE: "1",
      LIBGL_ALWAYS_SOFTWARE: "1",
      ...sway.clientEnv,
    };
    // No X display and no backend chosen: the shell must pick Wayland by itself.
    for (const name of ["DISPLAY", "GDK_BACKEND", "LOCALAPPDATA"]) delete env[name];
    const loaded = driver.nextLoad();
    pet = startShell({ env }, fixtureBinary, driver.env);
    await Promise.race([loaded, pet.exited.then((e) => { throw new Error(`the shell exited ${JSON.stringify(e)}: ${pet.stderr()}`); })]);
  });
  after(async () => {
    if (other) other.kill("SIGKILL");
    if (pet) await stopShell(pet);
    await driver?.close();
    await sway?.stop();
    if (home) rmSync(home, { recursive: true, force: true });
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
      "--app=data:text/html,<body style='background:%23c0392b'>"], { env: { ...process.env, HOME: home, XDG_RUNTIME_DIR: home, ...sway.clientEnv }, stdio: "ignore" });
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
