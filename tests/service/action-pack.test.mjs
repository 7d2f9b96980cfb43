// An action pack from the real service: the basic package rendered to transparent WebM loops,
// served with ranges, and worn as the user's current pet; the reads open to other origins,
// the writes not.
import { describe, it, before, after } from "node:test";
import assert from "node:assert/strict";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { startService, removeData, makePhoto, readBytes, uploadPhoto, submitPack, pollJob, getJson, postJson, decodeRgba, alphaAt, countAlpha } from "./lib/service.mjs";

const BASIC = ["idle", "walk", "run", "happy", "click", "sleep"];

describe("an action pack", () => {
  let service, folder, candidate, submitted, job;
  before(async () => {
    folder = mkdtempSync(join(tmpdir(), "zub-photos-"));
    service = await startService();
    const upload = await uploadPhoto(service, readBytes(await makePhoto(folder)));
    assert.equal(upload.status, 200, JSON.stringify(upload.body));
    candidate = upload.body.candidates[0];
    submitted = await submitPack(service, candidate.url, "basic", "web-pet-basic");
    job = await pollJob(service, submitted.body.job_id);
  });
  after(async () => {
    await service?.stop();
    removeData(service?.data);
    rmSync(folder, { recursive: true, force: true });
  });

  it("is queued as an ActionPackJob with the package's actions", () => {
    const { status, body } = submitted;
    assert.equal(status, 200);
    assert.equal(body.ok, true);
    assert.equal(body.status, "queued");
    assert.equal(body.total, 6);
    assert.equal(body.completed, 0);
    assert.equal(body.failed, 0);
    assert.deepEqual(body.actions.map((a) => a.key), BASIC);
    assert.deepEqual(body.actions.map((a) => a.status), BASIC.map(() => "queued"));
    assert.equal(body.actions[2].label, "追鼠标跑");
  });

  it("finishes as succeeded with a manifest of transparent looping videos on this service", () => {
    assert.equal(job.status, "succeeded", JSON.stringify(job));
    assert.equal(job.completed, 6);
    assert.equal(job.pet_id, "web-pet-basic");
    const { manifest } = job;
    assert.equal(manifest.pet_id, "web-pet-basic");
    assert.match(manifest.updated_at, /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/);
    assert.deepEqual(manifest.fallback, { asset_key: "picture", type: "image", src: candidate.url, loop: true });
    assert.deepEqual(Object.keys(manifest.actions), BASIC);
    for (const [key, asset] of Object.entries(manifest.actions)) {
      assert.equal(asset.type, "video", key);
      assert.equal(asset.transparent, true, key);
      assert.equal(asset.loop, true, key);
      assert.ok(asset.src.startsWith(`${service.origin}/media/`) && asset.src.endsWith(".webm"), asset.src);
      assert.ok(asset.duration_ms >= 1000 && asset.duration_ms <= 3000, `${key}: ${asset.duration_ms} ms`);
      assert.equal(typeof asset.priority, "number");
      const action = job.actions.find((a) => a.key === key);
      assert.equal(action.video_url, asset.src);
      assert.ok(asset.frames_url.startsWith(`${service.origin}/media/`) && asset.frames_url.endsWith(".png"), asset.frames_url);
      assert.equal(action.frames_url, asset.frames_url);
      assert.deepEqual(action.frames, asset.frames);
    }
  });

  it("renders every clip as VP9 with alpha whose every frame has transparent corners", async () => {
    for (const action of job.actions) {
      const res = await fetch(action.video_url);
      assert.equal(res.headers.get("content-type"), "video/webm");
      assert.equal(res.headers.get("cache-control"), "public, max-age=31536000, immutable");
      await res.arrayBuffer();
      const clip = await decodeRgba(action.video_url, { video: true });
      assert.equal(clip.codec, "vp9", action.key);
      assert.ok(Math.max(clip.width, clip.height) <= 512, `${action.key}: ${clip.width}×${clip.height}`);
      assert.ok(clip.duration >= 0.9 && clip.duration <= 3.1, `${action.key}: ${clip.duration} s`);
      assert.ok(clip.frames.length >= 24, `${action.key}: ${clip.frames.length} frames`);
      const w = clip.width, h = clip.height;
      clip.frames.forEach((frame, i) => {
        for (const [x, y] of [[0, 0], [w - 1, 0], [0, h - 1], [w - 1, h - 1]]) {
          assert.equal(alphaAt(frame, w, x, y), 0, `${action.key} frame ${i}: corner ${x},${y} is not transparent`);
        }
      });
      const opaque = countAlpha(clip.frames[0], (a) => a > 200);
      assert.ok(opaque > w * h * 0.05, `${action.key}: the pet shows (${opaque} opaque pixels)`);
      const poster = await decodeRgba(action.poster_url);
      assert.equal(alphaAt(poster.frames[0], poster.width, 0, 0), 0, `${action.key}: the poster is transparent too`);

      // The same frames on one picture, served as the clip is, its cells as its layout says.
      const sheetRes = await fetch(action.frames_url);
      assert.equal(sheetRes.headers.get("content-type"), "image/png");
      assert.equal(sheetRes.headers.get("cache-control"), "public, max-age=31536000, immutable");
      assert.equal(sheetRes.headers.get("access-control-allow-origin"), "*");
      await sheetRes.arrayBuffer();
      const { frames: layout } = action;
      assert.equal(layout.count, clip.frames.length, action.key);
      assert.equal(layout.order.length, layout.count, action.key);
      assert.ok(layout.side <= 256 && layout.cell.width <= layout.side && layout.cell.height <= layout.side, JSON.stringify(layout));
      assert.equal(layout.duration_ms, action.duration_ms);
      const cells = Math.max(...layout.order) + 1;
      const sheet = await decodeRgba(action.frames_url);
      assert.equal(sheet.width, layout.gutter + layout.columns * (layout.cell.width + layout.gutter), action.key);
      assert.equal(sheet.height, layout.gutter + Math.ceil(cells / layout.columns) * (layout.cell.height + layout.gutter), action.key);
      assert.equal(alphaAt(sheet.frames[0], sheet.width, 0, 0), 0, `${action.key}: the sheet is transparent around its cells`);
    }
  });

  it("serves clips by byte ranges", async () => {
    const url = job.actions[0].video_url;
    const whole = Buffer.from(await (await fetch(url)).arrayBuffer());
    const part = await fetch(url, { headers: { Range: "bytes=100-1099" } });
    assert.equal(part.status, 206);
    assert.equal(part.headers.get("accept-ranges"), "bytes");
    assert.equal(part.headers.get("content-range"), `bytes 100-1099/${whole.length}`);
    assert.deepEqual(Buffer.from(await part.arrayBuffer()), whole.subarray(100, 1100));
    const open = await fetch(url, { headers: { Range: `bytes=${whole.length - 10}-` } });
    assert.equal(open.status, 206);
    assert.deepEqual(Buffer.from(await open.arrayBuffer()), whole.subarray(whole.length - 10));
    const beyond = await fetch(url, { headers: { Range: `bytes=${whole.length}-` } });
    assert.equal(beyond.status, 416);
    assert.equal(beyond.headers.get("content-range"), `bytes */${whole.length}`);
    await beyond.arrayBuffer();
  });

  it("makes the pack the user's current pet, as the desktop pet reads it", async () => {
    const profile = await getJson(`${service.api}/user/profile?user_id=web-demo-user`);
    assert.equal(profile.body.user.current_pet_id, "web-pet-basic");
    const pets = await getJson(`${service.api}/pets?user_id=web-demo-user&t=${Date.now()}`);
    assert.equal(pets.body.pets[0].id, "web-pet-basic");
    const manifest = await getJson(`${service.api}/pets/web-pet-basic/action-manifest?t=${Date.now()}`);
    assert.equal(manifest.status, 200);
    // The pet's own name comes with it, for the desktop pet to call itself by.
    assert.deepEqual(manifest.body.manifest, { ...job.manifest, pet_name: "栗糖窝" });
    const missing = await getJson(`${service.api}/pets/nobody/action-manifest?t=1`);
    assert.equal(missing.status, 404);
    assert.equal(missing.body.ok, false);
  });

  it("answers cross-origin reads on its GET endpoints only", async () => {
    const origin = { Origin: "zubpet://app" };
    for (const path of ["/user/profile?user_id=web-demo-user", "/pets?user_id=web-demo-user&t=1", "/pets/web-pet-basic/action-manifest?t=1", `/pet-video/action-pack/${job.job_id}`]) {
      const res = await fetch(`${service.api}${path}`, { headers: origin });
      assert.equal(res.headers.get("access-control-allow-origin"), "*", path);
      await res.arrayBuffer();
    }
    const post = await fetch(`${service.api}/pet-video/action-pack`, { method: "POST", headers: { ...origin, "Content-Type": "application/json" }, body: "{}" });
    assert.equal(post.headers.get("access-control-allow-origin"), null);
    await post.arrayBuffer();
    const preflight = await fetch(`${service.api}/pet-cutout/candidates`, { method: "OPTIONS", headers: { ...origin, "Access-Control-Request-Method": "POST" } });
    assert.equal(preflight.status, 405);
    assert.equal(preflight.headers.get("access-control-allow-origin"), null);
    await preflight.arrayBuffer();
  });

  it("never fetches an address: only its own candidates' addresses make a pack", async () => {
    const refusals = [
      "http://169.254.169.254/latest/meta-data/",
      "https://example.com/cat.png",
      `${service.origin}/media/${"0".repeat(64)}.png`,
      "file:///etc/passwd",
      job.actions[0].video_url,
    ];
    for (const imageUrl of refusals) {
      const { status, body } = await submitPack(service, imageUrl, "basic");
      assert.equal(status, 422, `${imageUrl}: ${JSON.stringify(body)}`);
      assert.equal(body.ok, false);
    }
    // Any host in front of the candidate's own path is fine: the picture is read from the store.
    const proxied = await submitPack(service, candidate.url.replace(service.origin, "https://pets.example"), "no-such-package", "web-pet-proxied");
    assert.equal(proxied.status, 200, JSON.stringify(proxied.body));
    assert.equal(proxied.body.total, 8, "an unknown package counts as standard");
    const bad = await postJson(`${service.api}/pet-video/action-pack`, { image_url: candidate.url });
    assert.equal(bad.status, 400);
  });
});
