// The real shell wearing a pack from the real pet service: with a finished pack as
// web-demo-user's current pet, the pet starts in its clips, which play (WebKitGTK streams
// them from the service by byte ranges) over a visible desktop with no black box around them.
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

    // The clip plays: the pet's pixels keep changing while the window stands where it is.
    const frames = [first];
    for (let i = 0; i < 4; i++) {
      await sleep(250);
      frames.push(await grabScreen(desktop));
    }
    const now = await geometry(desktop, id);
    let changed = 0;
    for (let i = 1; i < frames.length; i++) {
      if (now.x !== g.x || now.y !== g.y) break;
      changed += changedPixels(frames[i - 1], frames[i], inner) > 200 ? 1 : 0;
    }
    assert.ok(changed >= 2, `the clip is not playing (${changed} of ${frames.length - 1} grabs changed)`);
    // The shell's media player fetched a clip of the pack from the service by byte ranges.
    const clips = new Set(job.actions.map((a) => new URL(a.video_url).pathname));
    const ranged = service.stderr().split("\n").filter((line) => / 206 bytes=/.test(line) && [...clips].some((p) => line.includes(p)));
    assert.ok(ranged.length > 0, `no clip was streamed by ranges:\n${service.stderr().split("\n").filter((l) => l.includes("/media/")).join("\n")}`);

    // Around the pet the desktop picture shows through: the window's corners match the
    // backdrop just outside the window.
    const screen = frames.at(-1);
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

function changedPixels(a, b, rect) {
  let n = 0;
  for (let py = rect.y; py < rect.y + rect.height; py++) {
    for (let px = rect.x; px < rect.x + rect.width; px++) {
      const p = a.at(px, py);
      const q = b.at(px, py);
      if (Math.abs(p[0] - q[0]) + Math.abs(p[1] - q[1]) + Math.abs(p[2] - q[2]) > 40) n++;
    }
  }
  return n;
}
