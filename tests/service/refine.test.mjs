// Cutting a photo again with a visitor's strokes: the candidates answer names the photo and
// where each picture lies in it, a refine answers the same way, and the refusals of both.
import { describe, it, before, after } from "node:test";
import assert from "node:assert/strict";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { execFileSync } from "node:child_process";
import { startService, removeData, makePhoto, readBytes, uploadPhoto, postJson, decodeRgba, alphaAt } from "./lib/service.mjs";

describe("refining a cut with strokes", () => {
  let service, folder, first;
  const refine = (body) => postJson(`${service.api}/pet-cutout/refine`, { pet_id: "web-1", pet_name: "Mochi", photo_id: first.photo.id, marks: [], ...body });

  before(async () => {
    folder = mkdtempSync(join(tmpdir(), "zub-refine-"));
    service = await startService();
    const { status, body } = await uploadPhoto(service, readBytes(await makePhoto(folder, { width: 800, height: 600 })));
    assert.equal(status, 200, JSON.stringify(body));
    first = body;
  });
  after(async () => {
    await service?.stop();
    removeData(service?.data);
    rmSync(folder, { recursive: true, force: true });
  });

  it("names the photo and places every candidate in it", () => {
    assert.match(first.photo.id, /^photo-[0-9a-f]+$/);
    assert.deepEqual([first.photo.width, first.photo.height], [800, 600]);
    for (const { key, box } of first.candidates) {
      // The furry subject sits in the middle of the photo; each box frames it.
      assert.ok(box.x < 300 && box.y < 200 && box.x + box.width > 500 && box.y + box.height > 500, `${key}: ${JSON.stringify(box)}`);
    }
  });

  it("keeps what a keep stroke covers and drops what a remove stroke covers, in every candidate", async () => {
    // Keep a patch of backdrop at the top left, remove the subject's right ear.
    const { status, body } = await refine({
      marks: [
        { keep: true, radius: 30, points: [[60, 60], [120, 60]] },
        { keep: false, radius: 25, points: [[470, 110], [470, 130], [2000, -50]] }, // the last point lies far outside
      ],
    });
    assert.equal(status, 200, JSON.stringify(body));
    assert.equal(body.photo.id, first.photo.id);
    assert.deepEqual(body.candidates.map((c) => c.key), first.candidates.map((c) => c.key));
    for (const candidate of body.candidates) {
      const picture = await decodeRgba(candidate.url);
      const [frame] = picture.frames;
      const at = (x, y) => {
        const px = Math.round((x - candidate.box.x) * picture.width / candidate.box.width);
        const py = Math.round((y - candidate.box.y) * picture.height / candidate.box.height);
        return px < 0 || py < 0 || px >= picture.width || py >= picture.height ? 0 : alphaAt(frame, picture.width, px, py);
      };
      assert.equal(at(90, 60), 255, `${candidate.key}: the kept backdrop is there`);
      assert.equal(at(470, 120), 0, `${candidate.key}: the removed ear is gone`);
      assert.ok(at(400, 400) > 200, `${candidate.key}: the body stays`);
    }
  });

  it("refuses an unknown photo with 404 and too many or too wide strokes with 422", async () => {
    const point = [[10, 10]];
    const refusals = [
      { name: "unknown photo", body: { photo_id: "photo-0000000000000000" }, status: 404 },
      { name: "65 strokes", body: { marks: Array.from({ length: 65 }, () => ({ keep: true, radius: 5, points: point })) }, status: 422 },
      { name: "4097 points", body: { marks: [{ keep: true, radius: 5, points: Array.from({ length: 4097 }, () => [1, 1]) }] }, status: 422 },
      { name: "radius 0", body: { marks: [{ keep: true, radius: 0, points: point }] }, status: 422 },
      { name: "radius 501", body: { marks: [{ keep: false, radius: 501, points: point }] }, status: 422 },
      { name: "a point that is not [x, y]", body: { marks: [{ keep: true, radius: 5, points: [[1]] }] }, status: 400 },
    ];
    for (const refusal of refusals) {
      const { status, body } = await refine(refusal.body);
      assert.equal(status, refusal.status, `${refusal.name}: ${JSON.stringify(body)}`);
      assert.equal(body.ok, false);
      assert.equal(typeof body.error.message, "string");
    }
  });

  it("tells a blank photo from one that is no picture at all", async () => {
    const blank = join(folder, "blank.jpg");
    execFileSync("convert", ["-size", "640x480", "xc:#fafafa", "-attenuate", "0.2", "+noise", "Gaussian", "-quality", "90", blank]);
    const empty = await uploadPhoto(service, readBytes(blank));
    assert.equal(empty.status, 422);
    assert.equal(empty.body.error.message, "照片里没有找到主体，换一张试试");

    const text = await uploadPhoto(service, Buffer.from("just some words, no picture"), "image/png");
    assert.equal(text.status, 422);
    assert.match(text.body.error.message, /不是能打开的图片/);
  });
});
