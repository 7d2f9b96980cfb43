// --cutout-model: a learned salient-object model seeds the cut instead of the heuristic. The
// models are tiny ONNX files written here (a 1x1 convolution that scores blue above red), so
// what they answer on the drawn photo is known.
import { describe, it, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { promisify } from "node:util";
import { repoRoot, serviceBinary, startService, removeData, makeDataFolder, readBytes, uploadPhoto, postJson, decodeRgba, alphaAt } from "./lib/service.mjs";

const run = promisify(execFile);

// Debian's python3-onnx belongs to the system's Python, whatever else is first on the PATH.
async function writeModel(folder, kind) {
  const file = join(folder, `${kind}.onnx`);
  await run("/usr/bin/python3", [join(repoRoot, "tests/service/lib/tiny_saliency_model.py"), file, kind]);
  return file;
}

// A large orange disc in the middle (what the heuristic takes) and a small blue square near
// the top right corner (what the model takes), on a plain beige backdrop.
const disc = { x: 400, y: 340, r: 170 };
const square = { x: 650, y: 50, side: 100 };
async function makeTwoSubjectPhoto(folder) {
  const file = join(folder, "two-subjects.jpg");
  await run("convert", ["-size", "800x600", "gradient:#cfc6b4-#9a9282",
    "-fill", "#dc6a28", "-draw", `circle ${disc.x},${disc.y} ${disc.x + disc.r},${disc.y}`,
    "-fill", "#2a4ad8", "-draw", `rectangle ${square.x},${square.y} ${square.x + square.side},${square.y + square.side}`,
    "-attenuate", "0.3", "+noise", "Gaussian", "-quality", "90", file]);
  return file;
}

// Alpha of a candidate's picture at a photo pixel (0 outside its box).
const decoded = new Map();
async function alphaInPhoto(candidate, x, y) {
  if (!decoded.has(candidate.url)) decoded.set(candidate.url, await decodeRgba(candidate.url));
  const picture = decoded.get(candidate.url);
  const px = Math.round((x - candidate.box.x) * picture.width / candidate.box.width);
  const py = Math.round((y - candidate.box.y) * picture.height / candidate.box.height);
  return px < 0 || py < 0 || px >= picture.width || py >= picture.height ? 0 : alphaAt(picture.frames[0], picture.width, px, py);
}

describe("a salient-object model seeding the cut-out", () => {
  let folder, photo;
  before(async () => {
    folder = mkdtempSync(join(tmpdir(), "zub-model-"));
    photo = readBytes(await makeTwoSubjectPhoto(folder));
  });
  after(() => rmSync(folder, { recursive: true, force: true }));

  it("refuses to start with a model it cannot use, saying why", async () => {
    const garbage = join(folder, "garbage.onnx");
    writeFileSync(garbage, Buffer.from(Array.from({ length: 4096 }, (_, i) => (i * 7919) % 251)));
    const cases = [
      { name: "a missing file", file: join(folder, "missing.onnx"), reason: /is not a file/ },
      { name: "not a model", file: garbage, reason: /cannot be used .*Failed to parse ONNX model/ },
      { name: "three output channels", file: await writeModel(folder, "three-channels"), reason: /does not fit: its output is 1x3x320x320, not one channel/ },
      { name: "a one-channel input", file: await writeModel(folder, "grey-input"), reason: /cannot be used \(wants a 1x3x320x320 ONNX model/ },
    ];
    for (const { name, file, reason } of cases) {
      const data = makeDataFolder();
      try {
        const failure = await run(serviceBinary, ["--listen", "127.0.0.1:0", "--data", data, "--cutout-model", file], { timeout: 30000 })
          .then(() => null, (error) => error);
        assert.ok(failure, `${name}: the service started`);
        assert.equal(failure.code, 1, `${name}: ${failure.stderr}`);
        assert.match(failure.stderr, /^zub-pet-service: the cut-out model .+/, name);
        assert.match(failure.stderr, reason, name);
        assert.doesNotMatch(failure.stderr, /\[ERROR/, `${name}: only our own message`);
      } finally {
        removeData(data);
      }
    }
  });

  it("cuts what the heuristic finds when there is no model", async () => {
    const service = await startService();
    try {
      const { status, body } = await uploadPhoto(service, photo);
      assert.equal(status, 200, JSON.stringify(body));
      const sticker = body.candidates[0];
      assert.equal(await alphaInPhoto(sticker, disc.x, disc.y), 255, "the disc is the subject");
      assert.equal(await alphaInPhoto(sticker, square.x + 50, square.y + 50), 0, "the square is not");
    } finally {
      await service.stop();
      removeData(service.data);
    }
  });

  // A model's last layer either ends in a sigmoid or gives logits; both seed the same cut.
  for (const kind of ["logits", "sigmoid"]) {
    it(`follows the model (${kind}) and still takes strokes on top`, async () => {
      const service = await startService({ extraArgs: ["--cutout-model", await writeModel(folder, kind)] });
      try {
        const { status, body } = await uploadPhoto(service, photo);
        assert.equal(status, 200, JSON.stringify(body));
        assert.equal(body.candidates[0].key, "sticker");
        for (const candidate of body.candidates) {
          const { key, box } = candidate;
          // Framed around the square (with a margin), far from the disc.
          assert.ok(box.x > 560 && box.y + box.height < 240, `${key}: ${JSON.stringify(box)}`);
          assert.equal(await alphaInPhoto(candidate, square.x + 50, square.y + 50), 255, `${key}: the square is the subject`);
        }

        // A keep stroke on the backdrop beside the square adds it; a remove stroke on the
        // square's far corner cuts that away.
        const refined = await postJson(`${service.api}/pet-cutout/refine`, {
          pet_id: "web-1", pet_name: "Mochi", photo_id: body.photo.id,
          marks: [
            { keep: true, radius: 15, points: [[square.x - 40, square.y + 50], [square.x - 5, square.y + 50]] },
            { keep: false, radius: 15, points: [[square.x + square.side - 10, square.y + square.side - 10]] },
          ],
        });
        assert.equal(refined.status, 200, JSON.stringify(refined.body));
        const sticker = refined.body.candidates[0];
        assert.equal(await alphaInPhoto(sticker, square.x - 30, square.y + 50), 255, "the kept backdrop is there");
        assert.equal(await alphaInPhoto(sticker, square.x + 30, square.y + 30), 255, "the square stays");
        assert.equal(await alphaInPhoto(sticker, disc.x, disc.y), 0, "the disc stays out");
        assert.equal(await alphaInPhoto(sticker, square.x + square.side - 10, square.y + square.side - 10), 0, "the removed corner is gone");
      } finally {
        await service.stop();
        removeData(service.data);
      }
    });
  }
});
