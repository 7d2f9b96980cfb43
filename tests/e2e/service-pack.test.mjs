// The real shell wearing a pack from the real pet service: with a finished pack as
// web-demo-user's current pet, the pet starts in its clips, which play (fetched from the
// service and decoded into frames) over a visible desktop with no black box around them.
// Set ZUB_E2E_SHOTS to a folder to keep the pictures.
import { describe, it, before, after } from "node:test";
import assert from "node:assert/strict";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { startDesktop, startShell, findWindow, geometry, x, sleep, waitFor } from "./lib/x11.mjs";
import { grabScreen, countPixels, countNearBlack, keepShot } from "./lib/pet.mjs";
import { startService, removeData, makePhoto, readBytes, uploadPhoto, submitPack, pollJob } from "../service/lib/service.mjs";

// The subject the test photo holds: orange-brown fur, far from the default duck's yellow.
// The duck has orange shading too (about 2400 such pixels) but 4500 of its yellow; the fur
// pet, even squashed asleep, about 1300 and next to no yellow.
const isFur = ([r, g, b]) => r > 170 && g > 90 && g < 175 && b < 110 && r - g > 45;
const isDuckYellow = ([r, g, b]) => r > 200 && g > 175 && b < 140;
const BACKDROP = ["#3c6e91", "#9cc3a4"];

describe("the pet wearing a pack from the pet service", () => {
  let service, desktop, pet, folder, job;
  before(async () => {
    folder = mkdtempSync(join(tmpdir(), "zub-photos-"));
    service = await startService();
    const upload = await uploadPhoto(service, readBytes(await makePhoto(folder, { width: 640, height: 480 })));
    assert.equal(upload.status, 200, JSON.stringify(upload.body));
    const { body } = await submitPack(service, upload.body.candidates[0].url, "basic", "web-pet-e2e");
    job = await pollJob(service, body.job_id);
    assert.equal(job.status, "succeeded");

    desktop = await startDesktop({ compositor: true });
    // A real desktop picture: xcompmgr draws the root pixmap, not the root's plain colour.
    await x(desktop, "hsetroot", "-add", BACKDROP[0], "-add", BACKDROP[1], "-gradient", "90");
    pet = startShell(desktop, undefined, { ZUB_API_BASE: service.api });
  });
  after(async () => {
    if (pet && pet.child.exitCode === null && pet.child.signalCode === null) pet.child.kill("SIGTERM");
    await pet?.exited;
    await desktop?.stop();
    await service?.stop();
    removeData(service?.data);
    rmSync(folder, { recursive: true, force: true });
  });

  it("starts in its clips: the pet's fur plays in the window, the desktop shows around it, no black box", async () => {
    const id = await findWindow(desktop);
    // The pet may walk off while its clips load: look where the window is at each grab.
    const inside = (g) => ({ x: g.x + 20, y: g.y + 20, width: g.width - 40, height: g.height - 40 });
    let g, grab, fur = 0;
    const first = await waitFor(async () => {
      g = await geometry(desktop, id);
      grab = await grabScreen(desktop);
      fur = countPixels(grab, inside(g), isFur);
      return fur > 800 && countPixels(grab, inside(g), isDuckYellow) < 500 ? grab : null;
    }, { timeout: 45000, interval: 300, what: "the pack's clip in the pet window" }).catch(async (error) => {
      await keepShot(desktop, grab, "service-pack-timeout", g, 60);
      throw new Error(`${error.message}: ${fur} fur pixels in the window at ${g.x},${g.y}`);
    });
    const inner = inside(g);
    await keepShot(desktop, first, "service-pack", g, 60);

    // The clip plays: the pet's pixels in the window keep changing, compared where the window
    // stood at each grab (a grab while it moved is skipped). A pet standing still plays its
    // clip in beats, a few seconds apart: a while is watched.
    const frames = [{ grab: first, rect: inner }];
    let changed = 0;
    for (let i = 0; i < 40 && changed < 2; i++) {
      await sleep(250);
      const rect = inside(await geometry(desktop, id));
      const grab = await grabScreen(desktop);
      if (JSON.stringify(inside(await geometry(desktop, id))) !== JSON.stringify(rect)) continue;
      frames.push({ grab, rect });
      changed += changedPixels(frames.at(-2), frames.at(-1)) > 200 ? 1 : 0;
    }
    assert.ok(changed >= 2, `the clip is not playing (${changed} of ${frames.length - 1} grabs changed)`);
    // The shell fetched the pack's frame sheets from the service: the pet reads a clip's
    // frames from its sheet once and plays those, with no video.
    const clips = new Set(job.actions.map((a) => new URL(a.frames_url).pathname));
    const fetched = service.stderr().split("\n").filter((line) => / 20[06]\b/.test(line) && [...clips].some((p) => line.includes(p)));
    assert.ok(fetched.length > 0, `no clip was fetched:\n${service.stderr().split("\n").filter((l) => l.includes("/media/")).join("\n")}`);

    // Around the pet the desktop picture shows through: the window's corners match the
    // backdrop just outside the window.
    const screen = first;
    const corner = 20;
    for (const at of [{ x: g.x, y: g.y }, { x: g.x + g.width - corner, y: g.y }, { x: g.x, y: g.y + g.height - corner }, { x: g.x + g.width - corner, y: g.y + g.height - corner }]) {
      const outside = screen.at(at.x < g.x + 10 ? Math.max(0, g.x - 4) : Math.min(screen.width - 1, g.x + g.width + 3), at.y + corner / 2);
      const differing = countPixels(screen, { ...at, width: corner, height: corner }, (p) => p.some((v, i) => Math.abs(v - outside[i]) > 12));
      assert.ok(differing < 20, `corner ${JSON.stringify(at)} hides the desktop (${differing} pixels differ)`);
    }
    const dark = countNearBlack(screen, g);
    assert.ok(dark < 1500, `${dark} near-black pixels: the clip plays on a black box`);
  });
});

// Pixels that differ between two grabs of the window's inside, each where it stood then.
function changedPixels(a, b) {
  let n = 0;
  for (let dy = 0; dy < a.rect.height; dy++) {
    for (let dx = 0; dx < a.rect.width; dx++) {
      const p = a.grab.at(a.rect.x + dx, a.rect.y + dy);
      const q = b.grab.at(b.rect.x + dx, b.rect.y + dy);
      if (Math.abs(p[0] - q[0]) + Math.abs(p[1] - q[1]) + Math.abs(p[2] - q[2]) > 40) n++;
    }
  }
  return n;
}
