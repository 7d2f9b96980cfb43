// Fixing a cut in the studio, in Chromium against the real pet service: a remove stroke
// over the pet sends the strokes to the service and the candidates come back without what
// it covered; with the service gone, the same brush paints into the local preview.
import { describe, it, before, after } from "node:test";
import assert from "node:assert/strict";
import { existsSync } from "node:fs";
import { launchBrowser } from "../page/lib/browser.mjs";
import { saveShot } from "../page/lib/site-page.mjs";
import { photoBytes } from "../../bench/lib/photo.mjs";
import { removeData, serviceBinary, startService } from "../service/lib/service.mjs";

const skip = existsSync(serviceBinary) ? false : "the pet service is not built (build/service/zub-pet-service)";

describe("studio brushes", { skip }, () => {
  let browser, context, service, photo;

  before(async () => {
    browser = await launchBrowser();
    context = await browser.newContext({ viewport: { width: 1280, height: 900 } });
    await context.route("http://127.0.0.1:8787/**", (route) => route.abort("connectionrefused"));
    const painter = await context.newPage();
    photo = { name: "duck.jpg", mimeType: "image/jpeg", buffer: await photoBytes(painter, { width: 900, height: 600, quality: 0.9, kind: "duck" }) };
    await painter.close();
    service = await startService();
  });

  after(async () => {
    await browser?.close();
    await service?.stop();
    removeData(service?.data);
  });

  // The share of the selected candidate's picture that is opaque.
  const opaqueShare = (page) => page.evaluate(async () => {
    const image = new Image();
    image.src = document.getElementById("petImage").src;
    await image.decode();
    const canvas = Object.assign(document.createElement("canvas"), { width: image.naturalWidth, height: image.naturalHeight });
    const context = canvas.getContext("2d");
    context.drawImage(image, 0, 0);
    const { data } = context.getImageData(0, 0, canvas.width, canvas.height);
    let opaque = 0;
    for (let i = 3; i < data.length; i += 4) if (data[i] > 128) opaque += 1;
    return opaque / (canvas.width * canvas.height);
  });

  // A stroke across the middle of the brush canvas, with the mouse.
  async function strokeAcross(page) {
    const box = await page.locator("#cutoutBrush canvas").boundingBox();
    await page.mouse.move(box.x + box.width * 0.3, box.y + box.height * 0.5);
    await page.mouse.down();
    for (let i = 1; i <= 10; i += 1) await page.mouse.move(box.x + box.width * (0.3 + i * 0.04), box.y + box.height * 0.5);
    await page.mouse.up();
  }

  it("sends a remove stroke to the service and shows the candidates it cuts again", { timeout: 120000 }, async () => {
    const page = await context.newPage();
    const errors = [];
    page.on("pageerror", (error) => errors.push(error));
    await page.goto(`${service.origin}/`);
    await page.setInputFiles("#petUpload", photo);
    await page.waitForFunction(() => document.querySelectorAll(".candidate-card").length === 3 && !document.getElementById("cutoutBrush").hidden,
      null, { timeout: 60000 });
    const before = { url: await page.locator("#petImage").getAttribute("src"), opaque: await opaqueShare(page) };

    const refines = [];
    page.on("request", (request) => request.url().endsWith("/api/pet-cutout/refine") && refines.push(request.postDataJSON()));
    await page.getByRole("button", { name: "去掉" }).click();
    await strokeAcross(page);
    await page.waitForFunction((url) => document.getElementById("petImage").src !== url, before.url, { timeout: 60000 });

    assert.equal(refines.length, 1);
    assert.equal(refines[0].marks.length, 1);
    assert.equal(refines[0].marks[0].keep, false);
    assert.ok(refines[0].marks[0].points.length > 3, "the stroke's points, in photo pixels");
    assert.equal(await page.locator(".candidate-card.active").getAttribute("data-key"), "sticker");
    const after = await opaqueShare(page);
    assert.ok(after < before.opaque * 0.95, `the stroke took a band out of the pet: ${before.opaque.toFixed(3)} -> ${after.toFixed(3)}`);
    assert.deepEqual(errors, []);
    await saveShot(page.locator("#cutoutBrush"), "studio-brush-refined");
    await page.close();
  });

  it("paints the same brushes into the local preview when the service is away", { timeout: 60000 }, async () => {
    const page = await context.newPage();
    await page.goto(`${service.origin}/`);
    await page.route("**/api/pet-cutout/**", (route) => route.abort("connectionrefused"));
    await page.setInputFiles("#petUpload", photo);
    await page.waitForFunction(() => !document.getElementById("cutoutBrush").hidden, null, { timeout: 30000 });
    const before = await opaqueShare(page);
    await page.getByRole("button", { name: "去掉" }).click();
    await strokeAcross(page);
    const after = await opaqueShare(page);
    assert.ok(after < before - 0.01, `the local cut lost the stroke's band: ${before.toFixed(3)} -> ${after.toFixed(3)}`);
    await page.close();
  });
});
