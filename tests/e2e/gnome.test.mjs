// The real shell on GNOME's compositor through XWayland, as on a GNOME Wayland session (a
// headless GNOME Shell, mutter inside): it stands where it is asked; without the pet's
// GNOME Shell extension it says the pointer is unknown and never chases the place where
// XWayland last saw it; with the extension enabled it knows the pointer everywhere and
// the pet chases it. Set ZUB_E2E_SHOTS to a folder to keep the pictures.
import { describe, it, before, after } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { chmodSync, copyFileSync, existsSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { startDesktop, startShell, petHomeEnv, fixtureBinary, petBinary, buildDir, findWindow, geometry, waitFor, sleep } from "./lib/x11.mjs";
import { startDriver } from "./lib/driver.mjs";
import { startGnome, startBus, OUTPUT, PET_EXTENSION } from "./lib/gnome.mjs";
import { findMark, keepPicture } from "./lib/mark.mjs";
import { anchorOf, distance, writeState, STOP_RADIUS } from "./lib/pet.mjs";

const impostorBinary = join(buildDir, "zub-pointer-impostor");
const SEED = { name: "豆豆", mode: "idle", mood: 60, intimacy: 3, customPetImage: null, savedAt: 1766000000000 };

async function stopShell(shell) {
  if (shell.child.exitCode === null && shell.child.signalCode === null) shell.child.kill("SIGTERM");
  await shell.exited;
}

describe("GNOME Shell through XWayland", () => {
  let gnome, driver, home, shell;
  let desktop; // the pet's environment, as lib/pet.mjs and lib/x11.mjs take it

  before(async () => {
    gnome = await startGnome();
    driver = await startDriver();
    home = mkdtempSync(join(tmpdir(), "zub-gnome-pet-"));
    const env = { ...petHomeEnv(home), ...gnome.clientEnv };
    // No backend chosen: mutter offers no layer shell, so the shell must pick XWayland.
    for (const name of ["GDK_BACKEND", "LOCALAPPDATA"]) delete env[name];
    desktop = { env, home };
  });
  after(async () => {
    if (shell) await stopShell(shell);
    await driver?.close();
    await gnome?.stop();
    if (home) rmSync(home, { recursive: true, force: true, maxRetries: 5 });
  });

  async function startFixture() {
    const loaded = driver.nextLoad();
    shell = startShell(desktop, fixtureBinary, driver.env);
    await Promise.race([loaded, shell.exited.then((e) => { throw new Error(`the shell exited ${JSON.stringify(e)}: ${shell.stderr()}`); })]);
  }

  it("stands where it is asked, and without the extension says the pointer is unknown", async () => {
    await gnome.warp(1500, 800);
    await startFixture();
    const snapshot = await driver.invoke("desktop_snapshot");
    assert.equal(snapshot.cursor_live, false);
    assert.deepEqual(snapshot.monitors.map((m) => m.geometry), [{ x: 0, y: 0, ...OUTPUT }]);
    for (const to of [{ x: 300, y: 200 }, { x: 1200, y: 600 }]) {
      assert.equal(await driver.invoke("move_pet_window", to), null);
      const seen = await waitFor(async () => {
        const mark = findMark(await gnome.grab());
        return mark && mark.x === to.x && mark.y === to.y ? mark : null;
      }, { timeout: 30000, interval: 300, what: `the mark at ${JSON.stringify(to)}` });
      assert.deepEqual(seen, to);
      const snap = await driver.invoke("desktop_snapshot");
      assert.deepEqual({ x: snap.window.x, y: snap.window.y }, to);
    }
    keepPicture(await gnome.grab("gnome-moved"), "gnome-moved");
  });

  it("with the extension enabled knows where the pointer is, and forgets when it is disabled", async () => {
    const live = (want) => async () => {
      const snap = await driver.invoke("desktop_snapshot");
      return snap.cursor_live === want.live && (!want.at || (snap.cursor.x === want.at.x && snap.cursor.y === want.at.y)) ? snap : null;
    };
    await gnome.setExtension(PET_EXTENSION, true);
    for (const at of [{ x: 1500, y: 800 }, { x: 40, y: 1000 }, { x: 1919, y: 0 }]) {
      await gnome.warp(at.x, at.y);
      await waitFor(live({ live: true, at }), { timeout: 20000, interval: 100, what: `the pointer at ${JSON.stringify(at)}` });
    }
    await gnome.setExtension(PET_EXTENSION, false);
    await waitFor(live({ live: false }), { timeout: 10000, interval: 100, what: "the pointer unknown again" });
    // Enabled again later: the shell notices within its retry period.
    await gnome.setExtension(PET_EXTENSION, true);
    await gnome.warp(700, 300);
    await waitFor(live({ live: true, at: { x: 700, y: 300 } }), { timeout: 20000, interval: 100, what: "the pointer known again" });
    await stopShell(shell);
    shell = null;
  });

  // Wiggles the pointer by 4 px around `at` so the pet counts it as moving, until `done`.
  async function wiggle(at, done, timeout) {
    const until = Date.now() + timeout;
    for (let n = 0; Date.now() < until; n++) {
      await gnome.warp(at.x + (n % 2 ? 4 : 0), at.y);
      const value = await done();
      if (value) return value;
      await sleep(500);
    }
    return null;
  }

  it("the pet never chases where XWayland last saw the pointer, and chases it with the extension", async () => {
    await gnome.setExtension(PET_EXTENSION, false);
    writeState(desktop, { ...SEED, x: 200, y: 200 });
    // XWayland's last sight of the pointer: over the pet's window, right where it starts.
    shell = startShell(desktop, petBinary, driver.env);
    const id = await findWindow(desktop, undefined, 30000);
    const target = { x: 1500, y: 800 };
    let closest = Infinity;
    await wiggle(target, async () => {
      closest = Math.min(closest, distance(anchorOf(await geometry(desktop, id)), target));
      return null;
    }, 6000);
    assert.ok(closest > 900, `it went toward the pointer: ${closest} px from it`);
    keepPicture(await gnome.grab("gnome-alone"), "gnome-without-extension");

    await gnome.setExtension(PET_EXTENSION, true);
    const startedAt = Date.now();
    const reached = await wiggle(target, async () => {
      const g = await geometry(desktop, id);
      return distance(anchorOf(g), target) <= STOP_RADIUS + 12 ? g : null;
    }, 90000);
    assert.ok(reached, "the pet did not reach the pointer");
    if (process.env.ZUB_E2E_FIGURES) console.log(`figure: reached the pointer on GNOME in ${((Date.now() - startedAt) / 1000).toFixed(1)} s`);
    keepPicture(await gnome.grab("gnome-chased"), "gnome-chased");
  });
});

// The pet believes the pointer only from the owner of org.gnome.Shell that is this user's
// gnome-shell: a process that takes the name on a bus where GNOME Shell is not running
// (any session other than GNOME) is not believed. An X11 desktop that calls itself a
// Wayland session stands for XWayland here; the bus is the test's own.
describe("a stranger that owns org.gnome.Shell", () => {
  const TOLD = { x: 1234, y: 567 };
  let desktop, driver, bus, root, shell, impostor;

  before(async () => {
    root = mkdtempSync(join(tmpdir(), "zub-impostor-"));
    chmodSync(root, 0o755);
    bus = startBus(root, "session", { anyUser: true });
    await waitFor(() => existsSync(bus.socket), { what: "the bus" });
    desktop = await startDesktop();
    driver = await startDriver();
    const loaded = driver.nextLoad();
    shell = startShell(desktop, fixtureBinary, { ...driver.env, XDG_SESSION_TYPE: "wayland", DBUS_SESSION_BUS_ADDRESS: bus.address });
    await Promise.race([loaded, shell.exited.then((e) => { throw new Error(`the shell exited ${JSON.stringify(e)}: ${shell.stderr()}`); })]);
  });
  after(async () => {
    impostor?.kill("SIGKILL");
    if (shell) await stopShell(shell);
    await driver?.close();
    await desktop?.stop();
    bus?.child.kill("SIGTERM");
    if (root) rmSync(root, { recursive: true, force: true, maxRetries: 5 });
  });

  // Starts the stand-in under the given program name, as the given user; resolves once it owns the name.
  async function startImpostor(name, asNobody) {
    const program = join(root, name);
    copyFileSync(impostorBinary, program);
    chmodSync(program, 0o755);
    const args = [String(TOLD.x), String(TOLD.y)];
    const [command, commandArgs] = asNobody ? ["setpriv", ["--reuid=nobody", "--regid=nogroup", "--clear-groups", program, ...args]] : [program, args];
    impostor = spawn(command, commandArgs, { env: { PATH: process.env.PATH, HOME: root, DBUS_SESSION_BUS_ADDRESS: bus.address }, stdio: ["ignore", "pipe", "pipe"] });
    let out = "";
    impostor.stdout.on("data", (d) => { out += d; });
    impostor.stderr.on("data", (d) => { out += d; });
    await waitFor(() => {
      if (impostor.exitCode !== null) throw new Error(`the impostor exited: ${out}`);
      return out.includes("ready");
    }, { timeout: 10000, what: "the impostor on the bus" });
  }

  async function stopImpostor() {
    const exited = new Promise((resolve) => impostor.on("exit", resolve));
    impostor.kill("SIGTERM");
    await exited;
    impostor = null;
  }

  const asRoot = process.getuid() === 0;
  const cases = [
    { name: "another program of this user", program: "zub-pointer-impostor", asNobody: false, believed: false },
    ...(asRoot ? [{ name: "a program named gnome-shell of another user", program: "gnome-shell", asNobody: true, believed: false }] : []),
    // The check is no blanket refusal: what it cannot tell from GNOME Shell is believed.
    { name: "a program named gnome-shell of this user", program: "gnome-shell", asNobody: false, believed: true },
  ];
  for (const c of cases) {
    it(`${c.believed ? "believes" : "does not believe"} ${c.name}`, async () => {
      await startImpostor(c.program, c.asNobody);
      try {
        if (c.believed) {
          await waitFor(async () => {
            const snap = await driver.invoke("desktop_snapshot");
            return snap.cursor_live && snap.cursor.x === TOLD.x && snap.cursor.y === TOLD.y;
          }, { timeout: 10000, interval: 100, what: "the told pointer believed" });
        } else {
          const until = Date.now() + 3000;
          while (Date.now() < until) {
            const snap = await driver.invoke("desktop_snapshot");
            assert.equal(snap.cursor_live, false, JSON.stringify(snap.cursor));
            await sleep(100);
          }
        }
      } finally {
        await stopImpostor();
      }
    });
  }
});
