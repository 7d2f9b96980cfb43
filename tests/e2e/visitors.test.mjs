// A pet per visitor: two browsers (two contexts, each with its own storage) use the studio
// of the real pet service at once. Each gets a random key of its own on its first visit,
// keeps it across reloads, and sends it as its user id: each sees only its own pet, under
// the name typed beside the photo, and neither lands on the desktop pet's default user.
import { describe, it, before, after } from "node:test";
import assert from "node:assert/strict";
import { existsSync } from "node:fs";
import { launchBrowser } from "../page/lib/browser.mjs";
import { photoBytes } from "../../bench/lib/photo.mjs";
import { getJson, removeData, serviceBinary, startService } from "../service/lib/service.mjs";

const skip = existsSync(serviceBinary) ? false : "the pet service is not built (build/service/zub-pet-service)";

describe("a pet per visitor", { skip }, () => {
  let browser, service;
  before(async () => {
    [browser, service] = await Promise.all([launchBrowser(), startService()]);
  });
  after(async () => {
    await browser?.close();
    await service?.stop();
    removeData(service?.data);
  });

  // One visitor: the studio in a context of its own, a photo, a name, a submitted pack.
  async function visit(name) {
    const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
    // The desktop pet's default service address is never asked here.
    await context.route("http://127.0.0.1:8787/**", (route) => route.abort("connectionrefused"));
    const page = await context.newPage();
    await page.goto(`${service.origin}/`);
    const key = await page.evaluate(() => localStorage.getItem("zubVisitorKey") || visitorKey());
    await page.reload();
    const photo = { name: `${name}.jpg`, mimeType: "image/jpeg", buffer: await photoBytes(page, { width: 900, height: 600, quality: 0.9, kind: "duck" }) };
    await page.fill("#petNameInput", name);
    await page.setInputFiles("#petUpload", photo);
    await page.waitForFunction(() => document.querySelectorAll(".candidate-card").length === 3, null, { timeout: 90000 });
    const submitted = page.waitForResponse((response) => response.url().endsWith("/api/pet-video/action-pack") && response.request().method() === "POST", { timeout: 60000 });
    await page.getByRole("button", { name: "生成动作包" }).click();
    const job = await (await submitted).json();
    assert.equal(job.ok, true, JSON.stringify(job));
    return { context, page, key, keyAfterReload: await page.evaluate(() => localStorage.getItem("zubVisitorKey")) };
  }

  it("gives each browser its own key and shows each only its own pet", { timeout: 240000 }, async () => {
    const [ana, ben] = await Promise.all([visit("阿花"), visit("小黑")]);
    try {
      for (const visitor of [ana, ben]) {
        assert.match(visitor.key, /^[A-Za-z0-9_-]{22}$/);
        assert.equal(visitor.keyAfterReload, visitor.key, "the key is kept across reloads");
      }
      assert.notEqual(ana.key, ben.key);
      const petsOf = async (user) => (await getJson(`${service.api}/pets?user_id=${encodeURIComponent(user)}&t=${Date.now()}`)).body.pets.map((pet) => pet.name);
      assert.deepEqual(await petsOf(ana.key), ["阿花"]);
      assert.deepEqual(await petsOf(ben.key), ["小黑"]);
      assert.deepEqual(await petsOf("web-demo-user"), [], "no visitor's pet lands on the default user");
    } finally {
      await Promise.all([ana.context.close(), ben.context.close()]);
    }
  });
});
