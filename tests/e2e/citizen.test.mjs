// The pet as a good citizen of the user's desktop: one pet per user with a way back from
// hiding, clicks that pass through where nothing is drawn, a file chooser that fits the
// pet, saves that never stall the window, and nothing left running after the pet ends.
import { describe, it, before, after } from "node:test";
import assert from "node:assert/strict";
import { spawn, execFile } from "node:child_process";
import { existsSync, mkdirSync, writeFileSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { promisify } from "node:util";
import { startDesktop, startShell, findWindow, windowExists, geometry, moveCursor, x, sleep, waitFor, fixtureBinary, buildDir } from "./lib/x11.mjs";
import { startDriver } from "./lib/driver.mjs";
import { readState, settleUnderCursor, click, openMenu } from "./lib/pet.mjs";
import { saveStallProbe } from "./lib/save-stall.mjs";
import { slowDiskShim } from "./slow-disk/build.mjs";

const run = promisify(execFile);

async function startFixture(desktop, driver, extraEnv = {}) {
  const loaded = driver.nextLoad();
  const shell = startShell(desktop, fixtureBinary, { ...driver.env, ...extraEnv });
  await Promise.race([loaded, shell.exited.then((e) => { throw new Error(`shell exited ${JSON.stringify(e)}: ${shell.stderr()}`); })]);
  const id = await findWindow(desktop);
  return { shell, id };
}

// Ends the pet and waits for its helper processes too, which may still write into the
// test's home for a moment.
async function stopShell(shell) {
  const helpers = await descendants(shell.child.pid);
  if (shell.child.exitCode === null && shell.child.signalCode === null) shell.child.kill("SIGTERM");
  await shell.exited;
  await waitFor(() => helpers.every((p) => !isRunning(p.pid)), { timeout: 15000, what: "the pet's helpers gone" });
}

// Every process below `pid`, from ps.
async function descendants(pid) {
  const { stdout } = await run("ps", ["-eo", "pid=,ppid=,comm="]);
  const rows = stdout.trim().split("\n").map((line) => line.trim().split(/\s+/)).map(([p, pp, ...name]) => ({ pid: Number(p), ppid: Number(pp), name: name.join(" ") }));
  const found = [];
  const parents = [pid];
  while (parents.length) {
    const parent = parents.pop();
    for (const row of rows.filter((r) => r.ppid === parent)) {
      found.push(row);
      parents.push(row.pid);
    }
  }
  return found;
}

// A process that has ended but is not yet reaped (a zombie) counts as ended.
const isRunning = (pid) => {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, "utf8");
    return stat.slice(stat.lastIndexOf(")") + 2)[0] !== "Z";
  } catch { return false; }
};


// Session buses started on behalf of this test's desktop: they inherit its home folder.
async function busesOf(desktop) {
  const found = [];
  for (const name of ["dbus-launch", "dbus-daemon"]) {
    let pids = [];
    try { pids = (await run("pgrep", ["-x", name])).stdout.trim().split("\n").filter(Boolean); } catch { continue; }
    for (const pid of pids) {
      try {
        if (readFileSync(`/proc/${pid}/environ`, "latin1").split("\0").includes(`HOME=${desktop.home}`)) found.push(`${name} ${pid}`);
      } catch { /* gone meanwhile */ }
    }
  }
  return found;
}

describe("one pet per user", () => {
  let desktop, driver;
  before(async () => {
    desktop = await startDesktop();
    driver = await startDriver();
  });
  after(async () => {
    await driver?.close();
    await desktop?.stop();
  });

  it("a second launch exits 0 and shows the hidden pet again", async () => {
    const pet = await startFixture(desktop, driver);
    try {
      assert.equal(await driver.invoke("hide_pet_window"), null);
      await waitFor(async () => !(await windowExists(desktop)), { timeout: 3000, what: "the window hidden" });
      const loads = driver.loads.length;
      const second = startShell(desktop, fixtureBinary);
      const end = await Promise.race([second.exited, sleep(15000).then(() => "still running")]);
      assert.deepEqual(end, { code: 0, signal: null }, second.stderr());
      await waitFor(() => windowExists(desktop), { timeout: 3000, what: "the window shown again" });
      const props = await x(desktop, "xprop", "-id", await findWindow(desktop));
      assert.match(props, /_NET_WM_STATE_ABOVE/, "still above the others");
      assert.equal(driver.loads.length, loads, "no second page was loaded");
      assert.equal(pet.shell.child.exitCode, null, "the first pet runs on");
      // A launch while the window is in view just raises it.
      assert.deepEqual(await startShell(desktop, fixtureBinary).exited, { code: 0, signal: null });
    } finally {
      await stopShell(pet.shell);
    }
  });

  it("starts afresh after a kill -9, sweeps the killed save's leftovers and leaves nothing running", async () => {
    // Without a session bus: GIO would start one of its own, which would outlive the pet.
    const pet = await startFixture(desktop, driver, { DBUS_SESSION_BUS_ADDRESS: "" });
    await sleep(500);
    const helpers = await descendants(pet.shell.child.pid);
    assert.ok(helpers.some((p) => /WebKit/.test(p.name)), `the webview's helpers run: ${JSON.stringify(helpers)}`);
    pet.shell.child.kill("SIGKILL");
    await pet.shell.exited;
    const goneAt = Date.now();
    // Two seconds' grace once the pet has gone, then the watcher ends them.
    await waitFor(() => helpers.every((p) => !isRunning(p.pid)), { timeout: 5000, interval: 20, what: "the killed pet's helpers gone" });
    console.log(`# the killed pet's helpers were gone ${Date.now() - goneAt} ms after the pet`);
    assert.deepEqual(await busesOf(desktop), [], "no session bus was started");
    // What a save cut short by the kill leaves beside the state file.
    const folder = join(desktop.env.APPDATA, "ZubDesktopPet");
    mkdirSync(folder, { recursive: true });
    const leftover = join(folder, `pet-state.json.${pet.shell.child.pid}-0.tmp`);
    writeFileSync(leftover, "{\"name\": \"half a save");

    const fresh = await startFixture(desktop, driver);
    try {
      assert.equal(await driver.invoke("load_pet_state"), null);
      assert.equal(existsSync(leftover), false, "the killed save's temporary file was swept");
    } finally {
      await stopShell(fresh.shell);
    }
  });
});

describe("clicks pass through where nothing is drawn", () => {
  // A plain X window under the pet that reports the button presses it gets.
  async function startBeneath(desktop, area) {
    const xev = spawn("xev", ["-geometry", `${area.width}x${area.height}+${area.x}+${area.y}`, "-event", "button", "-name", "beneath"], { env: desktop.env });
    let output = "";
    xev.stdout.on("data", (d) => { output += d; });
    await waitFor(async () => {
      try { return (await x(desktop, "xdotool", "search", "--onlyvisible", "--name", "^beneath$")).trim(); } catch { return null; }
    }, { timeout: 10000, what: "the window beneath" });
    return { xev, presses: () => (output.match(/ButtonPress event/g) || []).length, stop: () => xev.kill() };
  }

  for (const compositor of [true, false]) {
    it(compositor
      ? "with a compositor: outside the page's rectangles a click reaches the window beneath"
      : "without a compositor: the whole window stays clickable", async () => {
      const desktop = await startDesktop({ compositor });
      const driver = await startDriver();
      let pet, beneath;
      try {
        pet = await startFixture(desktop, driver);
        await driver.invoke("move_pet_window", { x: 300, y: 300 });
        beneath = await startBeneath(desktop, { x: 200, y: 200, width: 500, height: 500 });
        await x(desktop, "xdotool", "windowraise", pet.id);
        await sleep(300);
        await driver.run(`(() => { window.presses = 0; document.addEventListener("mousedown", () => window.presses++); return true; })()`);
        // Only the 40 × 40 mark in the top-left corner takes clicks.
        assert.equal(await driver.invoke("set_input_regions", { rects: [{ x: 0, y: 0, width: 40, height: 40 }] }), null);
        await sleep(200);
        const g = await geometry(desktop, pet.id);
        await click(desktop, { x: g.x + 200, y: g.y + 200 });
        await sleep(300);
        await click(desktop, { x: g.x + 20, y: g.y + 20 });
        await sleep(300);
        const page = await driver.run("window.presses");
        if (compositor) {
          assert.equal(beneath.presses(), 1, "the click on the transparent part went beneath");
          assert.equal(page, 1, "the click on the mark went to the page");
        } else {
          assert.equal(beneath.presses(), 0, "nothing went beneath");
          assert.equal(page, 2, "both clicks went to the page");
        }
      } finally {
        beneath?.stop();
        if (pet) await stopShell(pet.shell);
        await driver.close();
        await desktop.stop();
      }
    });
  }

  it("the real pet: a click at a transparent corner goes beneath, a click on the duck opens the menu", async () => {
    const desktop = await startDesktop({ compositor: true });
    let pet, beneath;
    try {
      pet = startShell(desktop);
      const id = await findWindow(desktop);
      await waitFor(() => readState(desktop), { timeout: 30000, what: "the first save" });
      const { geometry: g } = await settleUnderCursor(desktop, id);
      beneath = await startBeneath(desktop, { x: Math.max(0, g.x - 100), y: Math.max(0, g.y - 100), width: g.width + 200, height: g.height + 200 });
      await x(desktop, "xdotool", "windowraise", id);
      await sleep(500);
      const { geometry: settled } = await settleUnderCursor(desktop, id);
      // The bottom-left corner: no sprite, no bubble, no menu there.
      const corner = { x: settled.x + 6, y: settled.y + settled.height - 6 };
      await click(desktop, corner);
      const after = await geometry(desktop, id);
      assert.ok(corner.x >= after.x && corner.y < after.y + after.height, "the click landed inside the pet window");
      await waitFor(() => beneath.presses() === 1, { timeout: 3000, what: "the press beneath" });

      await openMenu(desktop, id);
      assert.equal(beneath.presses(), 1, "the click on the duck stayed with the pet");
    } finally {
      beneath?.stop();
      if (pet) await stopShell(pet);
      await desktop.stop();
    }
  });
});

describe("the photo chooser", () => {
  it("is titled 选择宠物照片, modal to the pet, starts in Pictures, shows only pictures, and prints no GTK warning", async () => {
    const desktop = await startDesktop({ compositor: true });
    let pet;
    try {
      // The user's Pictures folder, by the XDG user dirs, holding a note and a photo.
      const pictures = join(desktop.home, "Bilder");
      mkdirSync(pictures, { recursive: true });
      mkdirSync(desktop.env.XDG_CONFIG_HOME, { recursive: true });
      writeFileSync(join(desktop.env.XDG_CONFIG_HOME, "user-dirs.dirs"), `XDG_PICTURES_DIR="$HOME/Bilder"\n`);
      writeFileSync(join(pictures, "a-notes.txt"), "not a picture");
      await run("convert", ["-size", "900x600", "xc:#9cc3e6", "-fill", "#c8502a", "-draw", "ellipse 450 320 220 180 0 360", join(pictures, "b-ball.png")]);

      pet = startShell(desktop);
      const id = await findWindow(desktop);
      await waitFor(() => readState(desktop), { timeout: 30000, what: "the first save" });
      const buttons = await openMenu(desktop, id);
      await sleep(300); // as a person would, rather than within the frame the menu appeared in
      const pickedAt = Date.now();
      await click(desktop, buttons["change-pet"].centre);

      const dialog = await waitFor(async () => {
        try { return (await x(desktop, "xdotool", "search", "--onlyvisible", "--name", "^选择宠物照片$")).trim().split("\n")[0]; } catch { return null; }
      }, { timeout: 15000, interval: 200, what: "the photo chooser" });
      assert.equal((await x(desktop, "xdotool", "getwindowname", dialog)).trim(), "选择宠物照片");
      const props = await x(desktop, "xprop", "-id", dialog);
      assert.match(props, new RegExp(`WM_TRANSIENT_FOR\\(WINDOW\\): window id # 0x${Number(id).toString(16)}\\b`), "belongs to the pet window");
      assert.match(props, /_NET_WM_STATE\(ATOM\) = .*_NET_WM_STATE_MODAL/, "modal");

      // The list starts in Pictures and holds the photo only: the first row, chosen with
      // the keyboard, is the photo, and the pet takes it as its new look.
      await x(desktop, "xdotool", "windowactivate", "--sync", dialog);
      await sleep(800);
      await x(desktop, "xdotool", "key", "--clearmodifiers", "Home");
      await sleep(200);
      await x(desktop, "xdotool", "key", "--clearmodifiers", "Return");
      const saved = await waitFor(() => {
        const state = readState(desktop);
        return state && state.savedAt >= pickedAt && state.customPetImage ? state : null;
      }, { timeout: 20000, interval: 100, what: "a save with the photo as the pet" });
      assert.match(saved.customPetImage, /^data:image\/png;base64,/);
      assert.doesNotMatch(pet.stderr(), /Gtk-(CRITICAL|WARNING)/, pet.stderr());
    } finally {
      if (pet) await stopShell(pet);
      await desktop.stop();
    }
  });
});

describe("saves never stall the window", () => {
  it("keeps answering desktop_snapshot while a save's fsync takes 500 ms", async () => {
    const desktop = await startDesktop();
    const driver = await startDriver();
    let pet;
    try {
      const shim = await slowDiskShim(buildDir);
      pet = await startFixture(desktop, driver, { LD_PRELOAD: shim, ZUB_SLOW_FSYNC_MS: "500" });
      const figures = await driver.run(saveStallProbe(5 * 1024 * 1024), 30000);
      console.log(`# slowed disk: ${JSON.stringify(figures)}`);
      assert.ok(figures.saveMs >= 500, `the slow disk was in use (save took ${figures.saveMs} ms)`);
      assert.ok(figures.answered >= 20, `snapshots kept coming during the save: ${figures.answered}`);
      // While the fsync sleeps the window answers as usual: its longest stall (the record
      // handed over) is no longer the save's whole length, which it used to be.
      assert.ok(figures.medianGapMs <= 10, `median gap ${figures.medianGapMs} ms`);
      assert.ok(figures.longestGapMs < figures.saveMs - 450, `longest gap ${figures.longestGapMs} ms of a ${figures.saveMs} ms save`);
      const file = readFileSync(join(desktop.env.APPDATA, "ZubDesktopPet", "pet-state.json"), "utf8");
      assert.equal(JSON.parse(file).customPetImage.length, 5 * 1024 * 1024 + "data:image/png;base64,".length, "the reply came with the file in place");
    } finally {
      if (pet) await stopShell(pet.shell);
      await driver.close();
      await desktop.stop();
    }
  });
});
