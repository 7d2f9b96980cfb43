// A new pet reaches the running desktop pet without a restart: a pack finished for the
// pet's user is worn by name; "喂食" plays the pack's eat clip; "恢复默认" brings back the
// duck; a pairing link from another service's site (zub-desktop-pet 'zubpet://pair?…')
// switches the running pet to that visitor's pet, and the pet follows it after a restart.
// The real pet service(s) and the real pet under Xvfb + openbox + xcompmgr. A fur pet is
// told from the duck by its colours. Set ZUB_E2E_SHOTS to a folder to keep the pictures.
import { describe, it, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { existsSync, mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { promisify } from "node:util";
import { startDesktop, startShell, findWindow, geometry, x, sleep, waitFor, petBinary } from "./lib/x11.mjs";
import { grabScreen, countPixels, keepShot, readState, openMenu, click } from "./lib/pet.mjs";
import { startService, removeData, makePhoto, readBytes, uploadPhoto, postJson, pollJob, serviceBinary } from "../service/lib/service.mjs";

const run = promisify(execFile);

const isFur = ([r, g, b]) => r > 170 && g > 90 && g < 175 && b < 110 && r - g > 45;
const isDuckYellow = ([r, g, b]) => r > 200 && g > 175 && b < 140;
const BACKDROP = ["#3c6e91", "#9cc3a4"];
// A visitor key as the site makes them: 128 random bits, base64url.
const VISITOR = "q7Lr0_Zx-9WbT3mK8sYvAa";

const skip = existsSync(serviceBinary) ? false : "the pet service is not built";

describe("a new pet handed to the running desktop pet", { skip }, () => {
  let desktop, pet, id, folder, photo, home, away;

  async function makePack(service, { user, name, packageKey }) {
    const upload = await uploadPhoto(service, readBytes(photo));
    assert.equal(upload.status, 200, JSON.stringify(upload.body));
    const petId = `web-pet-${user}-${Date.now()}`;
    const { status, body } = await postJson(`${service.api}/pet-video/action-pack`, {
      image_url: upload.body.candidates[0].url, pet_name: name, run_id: petId, pet_id: petId, user_id: user, package_key: packageKey,
    });
    assert.equal(status, 200, JSON.stringify(body));
    return body.job_id;
  }

  // Screen grabs until `fits` accepts the pet window's inside; the last grab is kept on a time-out.
  async function waitForLook(name, fits, timeout = 60000) {
    let g, grab, counts;
    try {
      return await waitFor(async () => {
        g = await geometry(desktop, id);
        grab = await grabScreen(desktop);
        const inside = { x: g.x + 20, y: g.y + 20, width: g.width - 40, height: g.height - 40 };
        counts = { fur: countPixels(grab, inside, isFur), yellow: countPixels(grab, inside, isDuckYellow) };
        return fits(counts) ? { grab, g, at: Date.now() } : null;
      }, { timeout, interval: 200, what: name });
    } catch (error) {
      if (grab) await keepShot(desktop, grab, `handover-timeout-${name.replace(/\W+/g, "-")}`, g, 60);
      throw new Error(`${error.message}: ${JSON.stringify(counts)}`);
    }
  }
  const wearsFur = ({ fur, yellow }) => fur > 800 && yellow < 500;
  // The duck has orange shading too (about 2400 pixels that pass for fur): it is told by its yellow.
  const wearsDuck = ({ yellow }) => yellow > 2500;

  // How often the pet fetched an action's frames: its frame sheet, or its clip (`what`).
  const clipsFetched = (service, job, key, what = "frames_url") => {
    const path = new URL(job.actions.find((action) => action.key === key)[what]).pathname;
    return service.stderr().split("\n").filter((line) => line.includes(`GET ${path} `)).length;
  };

  before(async () => {
    folder = mkdtempSync(join(tmpdir(), "zub-handover-"));
    photo = await makePhoto(folder, { width: 640, height: 480 });
    [home, away] = await Promise.all([startService(), startService()]);
    desktop = await startDesktop({ compositor: true });
    await x(desktop, "hsetroot", "-add", BACKDROP[0], "-add", BACKDROP[1], "-gradient", "90");
    pet = startShell(desktop, undefined, { ZUB_API_BASE: home.api });
    id = await findWindow(desktop);
  });
  after(async () => {
    if (pet && pet.child.exitCode === null && pet.child.signalCode === null) pet.child.kill("SIGTERM");
    await pet?.exited;
    await desktop?.stop();
    await Promise.all([home?.stop(), away?.stop()]);
    removeData(home?.data);
    removeData(away?.data);
    rmSync(folder, { recursive: true, force: true });
  });

  let homeJob;
  it("wears a pack finished while it runs, and takes its name", { timeout: 400000 }, async (t) => {
    await waitForLook("the duck at start", wearsDuck);
    homeJob = await pollJob(home, await makePack(home, { user: "web-demo-user", name: "团子", packageKey: "premium" }), { timeout: 300000 });
    assert.equal(homeJob.status, "succeeded");
    const finishedAt = Date.now();
    // The pet saves at once when it puts on the new pet, under the new pet's name.
    const named = await waitFor(() => readState(desktop)?.name === "团子" && readState(desktop), { timeout: 30000, interval: 50, what: "the pack's name saved" });
    const namedAt = Date.now();
    assert.equal(named.customPetImage, null);
    const worn = await waitForLook("the pack worn", wearsFur);
    t.diagnostic(`named ${namedAt - finishedAt} ms and seen in its clips ${worn.at - finishedAt} ms after the job was seen finished`);
    await keepShot(desktop, worn.grab, "handover-worn", worn.g, 60);
  });

  // The pet fetches and decodes each clip of its pack once, ahead of its use, and plays the
  // click and eat clips from memory (which clip shows for which act: tests/page/clip-player).
  it("has the click clip at a click and the eat clip at 喂食", { timeout: 180000 }, async () => {
    const buttons = await openMenu(desktop, id);
    await waitFor(() => clipsFetched(home, homeJob, "click") > 0, { timeout: 60000, interval: 100, what: "the click clip" });
    await click(desktop, buttons.feed.centre);
    await waitFor(() => clipsFetched(home, homeJob, "eat") > 0, { timeout: 60000, interval: 100, what: "the eat clip" });
    // Its frames come from the sheets alone: no video is decoded.
    assert.deepEqual(homeJob.actions.map((action) => clipsFetched(home, homeJob, action.key, "video_url")), homeJob.actions.map(() => 0));
    const g = await geometry(desktop, id);
    await keepShot(desktop, await grabScreen(desktop), "handover-eat", g, 60);
  });

  it("goes back to the duck at 恢复默认 and stays the duck", { timeout: 120000 }, async () => {
    await sleep(3000); // the fed mode ends, so the menu can open again at once
    const buttons = await openMenu(desktop, id);
    await click(desktop, buttons["reset-pet"].centre);
    const duck = await waitForLook("the duck again", wearsDuck, 30000);
    await keepShot(desktop, duck.grab, "handover-reset", duck.g, 60);
    await waitFor(() => readState(desktop)?.name === "小黄鸭", { timeout: 15000, interval: 100, what: "the duck's name saved" });
    // Several rounds of the watcher later, the pack that is still the user's current pet is not worn again.
    await sleep(8000);
    await waitForLook("the duck still", wearsDuck, 5000);
  });

  it("follows a pairing link to another service's visitor, also after a restart", { timeout: 400000 }, async (t) => {
    const awayJob = await pollJob(away, await makePack(away, { user: VISITOR, name: "可可", packageKey: "basic" }), { timeout: 300000 });
    assert.equal(awayJob.status, "succeeded");

    // A link with an address that is not http(s) is refused: nothing changes.
    const bad = await run(petBinary, [`zubpet://pair?api=${encodeURIComponent("file:///etc")}&user=${VISITOR}`], { env: desktop.env }).catch((error) => error);
    assert.notEqual(bad.code ?? 0, 0, "a refused link fails");
    assert.match(bad.stderr, /refused/);
    const settings = join(desktop.env.APPDATA, "ZubDesktopPet", "pairing.json");
    assert.equal(existsSync(settings), false);

    const link = `zubpet://pair?api=${encodeURIComponent(away.api)}&user=${VISITOR}`;
    const pairedAt = Date.now();
    await run(petBinary, [link], { env: desktop.env });
    assert.deepEqual(JSON.parse(readFileSync(settings, "utf8")), { api_base: away.api, user_id: VISITOR });
    await waitFor(() => readState(desktop)?.name === "可可", { timeout: 30000, interval: 50, what: "the paired pet's name saved" });
    const namedAt = Date.now();
    const worn = await waitForLook("the paired visitor's pet", wearsFur);
    t.diagnostic(`named ${namedAt - pairedAt} ms and seen in its clips ${worn.at - pairedAt} ms after the link was handed over`);
    await keepShot(desktop, worn.grab, "handover-paired", worn.g, 60);

    // After a restart the pet asks the paired service for that visitor's pet.
    pet.child.kill("SIGTERM");
    await pet.exited;
    const servedBefore = clipsFetched(away, awayJob, "idle") + clipsFetched(away, awayJob, "walk") + clipsFetched(away, awayJob, "sleep");
    pet = startShell(desktop, undefined, { ZUB_API_BASE: home.api });
    id = await findWindow(desktop);
    await waitForLook("the paired pet after a restart", wearsFur);
    const servedAfter = clipsFetched(away, awayJob, "idle") + clipsFetched(away, awayJob, "walk") + clipsFetched(away, awayJob, "sleep");
    assert.ok(servedAfter > servedBefore, "the clips came from the paired service");

    // --unpair forgets it; the running pet turns back to the default service and user.
    await run(petBinary, ["--unpair"], { env: desktop.env });
    assert.equal(existsSync(settings), false);
    await waitFor(() => readState(desktop)?.name === "团子", { timeout: 30000, interval: 200, what: "the default user's pet again" });
  });
});
