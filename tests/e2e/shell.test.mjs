// The real shell in a real X server with a window manager, driven through a test page
// that runs scripts handed to it by a loopback server.
import { describe, it, before, after } from "node:test";
import assert from "node:assert/strict";
import { existsSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { startDesktop, startShell, findWindow, windowExists, geometry, moveCursor, x, sleep, waitFor, fixtureBinary } from "./lib/x11.mjs";
import { startDriver } from "./lib/driver.mjs";

async function startFixture(desktop, driver) {
  const loaded = driver.nextLoad();
  const shell = startShell(desktop, fixtureBinary, driver.env);
  const load = await Promise.race([loaded, shell.exited.then((e) => { throw new Error(`shell exited ${JSON.stringify(e)}: ${shell.stderr()}`); })]);
  const id = await findWindow(desktop);
  return { shell, load, id };
}

async function stopShell(shell) {
  if (shell.child.exitCode === null && shell.child.signalCode === null) shell.child.kill("SIGTERM");
  await shell.exited;
}

describe("pet window and bridge", () => {
  let desktop, driver, pet;
  before(async () => {
    desktop = await startDesktop();
    driver = await startDriver();
    pet = await startFixture(desktop, driver);
  });
  after(async () => {
    if (pet) await stopShell(pet.shell);
    await driver?.close();
    await desktop?.stop();
  });

  it("opens a borderless, always-on-top 280×280 window titled Zub Desktop Pet with a taskbar button", async () => {
    const props = await x(desktop, "xprop", "-id", pet.id);
    assert.match(props, /_NET_WM_NAME\(UTF8_STRING\) = "Zub Desktop Pet"/);
    assert.match(props, /_NET_WM_STATE\(ATOM\) = .*_NET_WM_STATE_ABOVE/);
    assert.doesNotMatch(props, /_NET_WM_STATE_SKIP_TASKBAR/);
    assert.match(props, /_MOTIF_WM_HINTS\(_MOTIF_WM_HINTS\) = 0x2, 0x0/, "decorations off");
    assert.match(props, /_NET_FRAME_EXTENTS\(CARDINAL\) = 0, 0, 0, 0/, "no frame around the window");
    assert.match(props, /_NET_WM_ICON\(CARDINAL\) = \s*Icon \(16 x 16\)/);
    const min = props.match(/program specified minimum size: (\d+) by (\d+)/);
    const max = props.match(/program specified maximum size: (\d+) by (\d+)/);
    assert.ok(Number(min[1]) >= 220 && Number(min[2]) >= 220, "never smaller than 220×220");
    assert.deepEqual([max[1], max[2]], ["280", "280"], "the user cannot resize it");
    const g = await geometry(desktop, pet.id);
    assert.deepEqual([g.width, g.height], [280, 280]);
  });

  it("loads the page from the app origin with the desktop query and the bridge already present", () => {
    assert.equal(pet.load.origin, "zubpet://app");
    // The pet service's address comes last, as the test gave it (here: the driver's).
    assert.equal(pet.load.search, `?desktop=1&user_id=web-demo-user&api_base=${encodeURIComponent(driver.env.ZUB_API_BASE)}`);
    assert.equal(pet.load.bridgeAtStart, "object");
  });

  it("reports the real cursor, window and work area in a snapshot", async () => {
    await moveCursor(desktop, 333, 444);
    const snapshot = await driver.invoke("desktop_snapshot");
    assert.deepEqual(Object.keys(snapshot), ["cursor", "window", "work_area", "monitors", "cursor_live"]);
    assert.deepEqual(snapshot.cursor, { x: 333, y: 444 });
    const g = await geometry(desktop, pet.id);
    assert.deepEqual(snapshot.window, { x: g.x, y: g.y, width: g.width, height: g.height });
    assert.deepEqual(snapshot.work_area, { x: 0, y: 0, width: 1920, height: 1080 });
    assert.deepEqual(snapshot.monitors, [{ geometry: snapshot.work_area, work_area: snapshot.work_area }]);
    assert.equal(snapshot.cursor_live, true);
  });

  it("clamps moves into the work area, as seen in the real window geometry", async () => {
    const cases = [
      { to: { x: 300, y: 200 }, at: { x: 300, y: 200 } },
      { to: { x: 5000, y: -100 }, at: { x: 1640, y: 0 } },
      { to: { x: -7, y: 9999 }, at: { x: 0, y: 800 } },
    ];
    for (const c of cases) {
      assert.equal(await driver.invoke("move_pet_window", c.to), null);
      const g = await waitFor(async () => {
        const now = await geometry(desktop, pet.id);
        return now.x === c.at.x && now.y === c.at.y ? now : null;
      }, { timeout: 3000, what: `window at ${JSON.stringify(c.at)}` });
      assert.deepEqual({ x: g.x, y: g.y }, c.at);
    }
  });

  it("reports the new place in a snapshot taken right after a move", async () => {
    const places = [{ x: 300, y: 200 }, { x: 710, y: 420 }, { x: 1100, y: 90 }, { x: 5000, y: 5000 }];
    // Move and read back inside the page, with nothing between the two calls.
    const seen = await driver.run(`(async () => {
      const invoke = __PET_SHELL__.core.invoke;
      const seen = [];
      for (const place of ${JSON.stringify(places)}) {
        await invoke("move_pet_window", place);
        const { window } = await invoke("desktop_snapshot");
        seen.push({ x: window.x, y: window.y });
      }
      return seen;
    })()`);
    assert.deepEqual(seen, [...places.slice(0, 3), { x: 1640, y: 800 }]);
    const g = await waitFor(async () => {
      const now = await geometry(desktop, pet.id);
      return now.x === 1640 && now.y === 800 ? now : null;
    }, { timeout: 3000, what: "the window at its last place" });
    assert.deepEqual(await driver.invoke("desktop_snapshot").then((s) => s.window), g);
  });

  it("reports a changed work area in the next snapshot", async () => {
    const original = (await x(desktop, "xprop", "-root", "-notype", "_NET_WORKAREA")).split("=")[1].trim();
    const desktops = original.split(",").length / 4;
    const set = (area) => x(desktop, "xprop", "-root", "-format", "_NET_WORKAREA", "32c", "-set", "_NET_WORKAREA", Array(desktops).fill(area).join(","));
    try {
      for (const area of [[0, 40, 1920, 1000], [64, 0, 1856, 1080]]) {
        await set(area.join(","));
        const snapshot = await driver.invoke("desktop_snapshot");
        assert.deepEqual(snapshot.work_area, { x: area[0], y: area[1], width: area[2], height: area[3] });
      }
    } finally {
      await x(desktop, "xprop", "-root", "-format", "_NET_WORKAREA", "32c", "-set", "_NET_WORKAREA", original.replace(/\s/g, ""));
    }
    assert.deepEqual((await driver.invoke("desktop_snapshot")).work_area, { x: 0, y: 0, width: 1920, height: 1080 });
  });

  it("refuses fractional, textual, null and out-of-range coordinates and leaves the window in place", async () => {
    await driver.invoke("move_pet_window", { x: 400, y: 300 });
    await sleep(150);
    const before = await geometry(desktop, pet.id);
    for (const args of [{ x: 12.5, y: 3 }, { x: "12", y: 3 }, { x: null, y: 3 }, { x: 2 ** 31, y: 3 }, { x: 12 }]) {
      const key = "x" in args && args.x !== 12 ? "x" : "y";
      await assert.rejects(driver.invoke("move_pet_window", args), (e) => e.pageError.includes("move_pet_window") && e.pageError.includes(key));
    }
    await sleep(150);
    assert.deepEqual(await geometry(desktop, pet.id), before);
  });

  it("refuses an unknown command by name", async () => {
    await assert.rejects(driver.invoke("open_settings"), (e) => /open_settings/.test(e.pageError));
  });

  it("gives a document of another origin no working bridge and keeps the window on the app origin", async () => {
    await driver.run(`(() => {
      const frame = document.createElement("iframe");
      frame.src = ${JSON.stringify(`${driver.origin}/other-origin.html`)};
      document.body.append(frame);
      return true;
    })()`);
    await sleep(1500);
    for (const report of driver.frameReports) {
      assert.equal(report.bridge, "undefined");
      assert.doesNotMatch(report.reply, /^answered/);
    }
    // A script that found the channel but not the launch key gets nothing done.
    await assert.rejects(driver.run(`window.webkit.messageHandlers.zubpet.postMessage(JSON.stringify({ key: "0".repeat(32), command: "hide_pet_window", args: {} }))`));
    assert.ok(await windowExists(desktop), "the window is still shown");
    // Navigating the pet window away from the app origin is refused.
    await driver.run(`(() => { location.href = ${JSON.stringify(`${driver.origin}/other-origin.html`)}; return true; })()`);
    await sleep(800);
    assert.equal(await driver.run("location.origin"), "zubpet://app");
    assert.equal(pet.shell.child.exitCode, null);
  });
});

describe("how the program ends", () => {
  let desktop, driver;
  before(async () => {
    desktop = await startDesktop();
    driver = await startDriver();
  });
  after(async () => {
    await driver?.close();
    await desktop?.stop();
  });

  it("exits with status 0 after exit_app", async () => {
    const pet = await startFixture(desktop, driver);
    driver.invoke("exit_app").catch(() => {});
    assert.deepEqual(await pet.shell.exited, { code: 0, signal: null });
  });

  it("exits with status 0 when the window manager closes the window", async () => {
    const pet = await startFixture(desktop, driver);
    await x(desktop, "wmctrl", "-c", "Zub Desktop Pet");
    assert.deepEqual(await pet.shell.exited, { code: 0, signal: null });
  });

  it("keeps running with the window gone after hide_pet_window", async () => {
    const pet = await startFixture(desktop, driver);
    assert.equal(await driver.invoke("hide_pet_window"), null);
    await waitFor(async () => !(await windowExists(desktop)), { timeout: 3000, what: "window hidden" });
    await sleep(300);
    assert.equal(pet.shell.child.exitCode, null, "the process still runs");
    await stopShell(pet.shell);
  });

  it("saves and loads the pet's state through the bridge, under the APPDATA it was given", async () => {
    const pet = await startFixture(desktop, driver);
    const file = join(desktop.env.APPDATA, "ZubDesktopPet", "pet-state.json");
    assert.equal(await driver.invoke("load_pet_state"), null, "no state before the first save");
    assert.equal(existsSync(join(desktop.env.APPDATA, "ZubDesktopPet")), false, "loading creates nothing");

    const state = { name: "小黄鸭", mode: "idle", x: 12, y: -3, mood: 72, intimacy: 8, customPetImage: "data:image/png;base64,AAAA/+8=", savedAt: 1765000000000 };
    assert.equal(await driver.invoke("save_pet_state", { state }), null);
    const text = readFileSync(file, "utf8");
    assert.equal(text, JSON.stringify(state, null, 2));
    assert.deepEqual(await driver.invoke("load_pet_state"), state);

    await assert.rejects(driver.invoke("save_pet_state", { state: { ...state, mood: 72.5 } }), (e) => /save_pet_state/.test(e.pageError));
    await assert.rejects(driver.invoke("save_pet_state", {}), (e) => /state/.test(e.pageError));
    assert.equal(readFileSync(file, "utf8"), text, "a refused state writes nothing");
    driver.invoke("exit_app").catch(() => {});
    await pet.shell.exited;
  });

  it("keeps the page's local storage across restarts", async () => {
    for (const [expected, next] of [[null, "first"], ["first", "second"]]) {
      const pet = await startFixture(desktop, driver);
      assert.equal(await driver.run("localStorage.getItem('zubGeneratedPetId')"), expected);
      await driver.run(`localStorage.setItem('zubGeneratedPetId', '${next}')`);
      driver.invoke("exit_app").catch(() => {});
      assert.equal((await pet.shell.exited).code, 0);
    }
  });

  it("fails to start with status 101 and one line on stderr when no display can be opened", async () => {
    const pet = startShell({ env: { ...desktop.env, DISPLAY: ":4999" } }, fixtureBinary);
    const end = await pet.exited;
    assert.equal(end.code, 101);
    const lines = pet.stderr().trim().split("\n");
    assert.equal(lines.length, 1, pet.stderr());
    assert.match(lines[0], /^error while running zub desktop pet: /);
  });
});
