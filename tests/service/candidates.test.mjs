// Cut-out candidates from the real service: real photos in, three different transparent
// PNGs out; and the refusals of the upload.
import { describe, it, before, after } from "node:test";
import assert from "node:assert/strict";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { request } from "node:http";
import { startService, removeData, makePhoto, readBytes, uploadPhoto, postJson, decodeRgba, alphaAt, countAlpha, submitPack } from "./lib/service.mjs";

describe("cut-out candidates", () => {
  let service, folder;
  before(async () => {
    folder = mkdtempSync(join(tmpdir(), "zub-photos-"));
    service = await startService();
  });
  after(async () => {
    await service?.stop();
    removeData(service?.data);
    rmSync(folder, { recursive: true, force: true });
  });

  for (const photo of [
    { name: "a JPEG photo", kind: "jpeg", type: "image/jpeg" },
    { name: "a WebP photo", kind: "webp", type: "image/webp", width: 600, height: 800 },
    { name: "a PNG that is already transparent", kind: "png", type: "image/png", transparent: true },
  ]) {
    it(`gives three decodable transparent PNGs for ${photo.name}, "sticker" first`, async () => {
      const file = await makePhoto(folder, photo);
      const { status, body } = await uploadPhoto(service, readBytes(file), photo.type);
      assert.equal(status, 200, JSON.stringify(body));
      assert.equal(body.ok, true);
      assert.equal(body.candidates.length, 3);
      assert.equal(body.candidates[0].key, "sticker");
      assert.equal(new Set(body.candidates.map((c) => c.key)).size, 3, "three different keys");
      const pictures = [];
      for (const candidate of body.candidates) {
        assert.ok(candidate.label, "every candidate has a label");
        assert.match(candidate.url, new RegExp(`^${service.origin}/media/[0-9a-f]{64}\\.png$`));
        const res = await fetch(candidate.url);
        assert.equal(res.headers.get("content-type"), "image/png");
        const picture = await decodeRgba(candidate.url);
        const [frame] = picture.frames;
        assert.ok(Math.max(picture.width, picture.height) <= 768, `${picture.width}×${picture.height}`);
        assert.equal(alphaAt(frame, picture.width, 0, 0), 0, `${candidate.key}: the corner is see-through`);
        const opaque = countAlpha(frame, (a) => a === 255);
        assert.ok(opaque > frame.length / 4 * 0.1, `${candidate.key}: the pet is there (${opaque} opaque pixels)`);
        const preview = await decodeRgba(candidate.preview_url);
        assert.ok(Math.max(preview.width, preview.height) < Math.max(picture.width, picture.height), "the preview is smaller");
        // The same cut over a white sticker border: a rim of opaque white around what it keeps.
        const outline = await decodeRgba(candidate.outline_url);
        const [rimmed] = outline.frames;
        let white = 0;
        for (let at = 0; at < rimmed.length; at += 4) if (rimmed[at + 3] === 255 && rimmed[at] === 255 && rimmed[at + 1] === 255 && rimmed[at + 2] === 255) white += 1;
        assert.ok(white > 100, `${candidate.key}: a white border (${white} pixels)`);
        assert.ok(candidate.outline_box.width > candidate.box.width, `${candidate.key}: the border framed around the cut`);
        pictures.push(candidate.url);
      }
      // A transparent picture brings its own edge, which every candidate keeps as it is (no
      // grown rim of the colour hidden under its clear pixels).
      assert.equal(new Set(pictures).size, photo.transparent ? 1 : 3, "different pictures");
      // The bordered picture is one of this service's candidate pictures: a pack may be made
      // of it (asked once: the pack renders while the other cases run).
      if (photo.kind === "jpeg") {
        const pack = await submitPack(service, body.candidates[0].outline_url, "basic");
        assert.equal(pack.status, 200, JSON.stringify(pack.body));
      }
    });
  }

  it("refuses what it cannot cut, each with a JSON reason", async () => {
    const jpeg = readBytes(await makePhoto(folder, { kind: "jpeg" }));
    const refusals = [
      { name: "malformed JSON", body: "{\"pet_id\":", status: 400 },
      { name: "no photo", body: { pet_id: "web-1" }, status: 400 },
      { name: "not a picture", body: { pet_id: "web-1", image_base64: `data:image/png;base64,${Buffer.from("this is no picture at all").toString("base64")}` }, status: 422 },
      // Cut off in transfer: the decoder would paint the missing rows grey and go on.
      { name: "a JPEG missing its last tenth", body: { pet_id: "web-1", image_base64: `data:image/jpeg;base64,${jpeg.subarray(0, Math.floor(jpeg.length * 0.9)).toString("base64")}` }, status: 422 },
    ];
    for (const refusal of refusals) {
      const { status, body } = await postJson(`${service.api}/pet-cutout/candidates`, refusal.body);
      assert.equal(status, refusal.status, `${refusal.name}: ${JSON.stringify(body)}`);
      assert.equal(body.ok, false);
      assert.equal(typeof body.error.message, "string", refusal.name);
    }
  });

  it("refuses a body larger than a 25 MB photo with 413", async () => {
    const huge = JSON.stringify({ pet_id: "web-1", image_base64: `data:image/jpeg;base64,${"A".repeat(37 * 1024 * 1024)}` });
    const { status, body } = await postEarlyAnswer(`${service.api}/pet-cutout/candidates`, huge);
    assert.equal(status, 413);
    assert.equal(body.ok, false);
    assert.match(body.error.message, /25 MB/);
  });
});

// Sends a body the server may answer before it has read it all: the answer counts, and the
// broken pipe that follows does not.
function postEarlyAnswer(url, body) {
  return new Promise((resolve, reject) => {
    const req = request(url, { method: "POST", headers: { "Content-Type": "application/json", "Content-Length": Buffer.byteLength(body) } }, (res) => {
      let text = "";
      res.on("data", (d) => { text += d; });
      res.on("end", () => resolve({ status: res.statusCode, body: JSON.parse(text) }));
    });
    req.on("error", (error) => setTimeout(() => reject(error), 2000));
    req.end(body);
  });
}
