// The studio end to end: the real pet service (build/service/zub-pet-service) on a free
// loopback port with a fresh data folder serves the site, and Chromium drives it as a
// visitor would: a real photo through the file input, three candidates, the basic
// package rendered and polled (every second while it renders) in real time, a clip played, the hand-over to
// the desktop pet's browser preview; then the service stopped mid-job and at upload.
import { describe, it, before, after } from "node:test";
import assert from "node:assert/strict";
import { launchBrowser } from "../page/lib/browser.mjs";
import { saveShot } from "../page/lib/site-page.mjs";
import { photoBytes } from "../../bench/lib/photo.mjs";
import { existsSync } from "node:fs";
import { removeData, serviceBinary, startService } from "../service/lib/service.mjs";

const VIEWPORT = { width: 1280, height: 800 };
const DEFAULT_API = "http://127.0.0.1:8787";
const FALLBACK_TIP = "宠物服务暂时连不上，下面是浏览器本地的快速抠图预览。";
const FALLBACK_ALERT = "这只是本机的快速预览：照片没有送到宠物服务，所以还不能生成动作包，也不能放到桌面。请稍后重新选择照片上传。";

const skip = existsSync(serviceBinary) ? false : "the pet service is not built (build/service/zub-pet-service)";

describe("studio against the real pet service", { skip }, () => {
  let browser;
  let context;
  let photo;

  before(async () => {
    browser = await launchBrowser();
    context = await browser.newContext({ viewport: VIEWPORT });
    // The desktop preview asks the default service address first; keep it off any
    // service that happens to run on this machine.
    await context.route(`${DEFAULT_API}/**`, (route) => route.abort("connectionrefused"));
    photo = await makeJpeg(context, { width: 1200, height: 800 });
  });

  after(async () => {
    await browser?.close();
  });

  it("cuts a photo into three candidates, renders the basic pack and hands it to the desktop pet", { timeout: 240000 }, async () => {
    const service = await startService();
    try {
      const page = await context.newPage();
      const errors = [];
      page.on("pageerror", (error) => errors.push(error));
      await page.goto(`${service.origin}/`);

      await page.setInputFiles("#petUpload", photo);
      await page.waitForFunction(() => {
        const images = [...document.querySelectorAll(".candidate-card img")];
        return images.length === 3 && images.every((image) => image.complete && image.naturalWidth > 0);
      }, null, { timeout: 60000 });
      const upload = await page.evaluate(() => ({
        keys: [...document.querySelectorAll(".candidate-card")].map((card) => card.dataset.key),
        active: document.querySelector(".candidate-card.active")?.dataset.key,
        tip: document.getElementById("uploadTip").textContent,
        preview: document.getElementById("petImage").src,
        alert: document.getElementById("actionAlert").hidden,
      }));
      assert.equal(upload.keys.length, 3);
      assert.equal(new Set(upload.keys).size, 3);
      assert.equal(upload.active, "sticker");
      assert.equal(upload.tip, "已生成 3 张候选图，点击任意一张即可切换预览。");
      assert.ok(upload.preview.startsWith(`${service.origin}/`), upload.preview);
      assert.equal(upload.alert, true, "no alert");

      // Every count the progress box shows, as the polls come in.
      await page.evaluate(() => {
        window.__counts = [];
        const count = document.getElementById("actionProgressCount");
        new MutationObserver(() => window.__counts.push(count.textContent)).observe(count, { childList: true, characterData: true, subtree: true });
      });
      await page.getByText("基础 6 个").click();
      await page.getByRole("button", { name: "生成动作包" }).click();
      await page.waitForFunction(() => !document.getElementById("desktopNextStep").hidden, null, { timeout: 180000 });

      const counts = await page.evaluate(() => window.__counts);
      const done = counts.map((text) => Number(text.split("/")[0]));
      assert.equal(counts.at(-1), "6/6", counts.join(" "));
      assert.ok(counts.every((text) => text.endsWith("/6")), counts.join(" "));
      assert.ok(done.every((n, i) => i === 0 || n >= done[i - 1]), `never falls back: ${counts.join(" ")}`);
      assert.ok(done.includes(0), "started at 0/6");

      const finished = await page.evaluate(() => ({
        title: document.getElementById("actionProgressTitle").textContent,
        tip: document.getElementById("videoTip").textContent,
        cards: [...document.querySelectorAll(".action-pack-card")].map((card) => [card.dataset.actionKey, card.className, card.disabled]),
        petId: localStorage.getItem("zubGeneratedPetId"),
        manifest: JSON.parse(localStorage.getItem("zubGeneratedActionManifest")),
        link: document.getElementById("desktopPreviewLink").href,
        visitor: localStorage.getItem("zubVisitorKey"),
      }));
      assert.equal(finished.title, "动作包已完成");
      assert.equal(finished.tip, "动作包完成：成功 6/6，失败 0。点击下方任一动作可预览，也可以下载 Linux 桌宠放到桌面。");
      assert.deepEqual(finished.cards, ["idle", "walk", "run", "happy", "click", "sleep"].map((key) => [key, "action-pack-card succeeded", false]));
      assert.ok(finished.petId.startsWith("web-pet-"), finished.petId);
      assert.equal(finished.manifest.pet_id, finished.petId);
      assert.deepEqual(Object.keys(finished.manifest.actions).sort(), ["click", "happy", "idle", "run", "sleep", "walk"]);
      for (const asset of Object.values(finished.manifest.actions)) {
        assert.equal(asset.type, "video");
        assert.equal(asset.transparent, true);
        assert.ok(asset.src.startsWith(`${service.origin}/media/`), asset.src);
      }
      // The preview asks this service as this visitor, wherever the site runs.
      assert.match(finished.visitor, /^[A-Za-z0-9_-]{22}$/);
      assert.equal(finished.link, `${service.origin}/?desktop=1&pet_id=${encodeURIComponent(finished.petId)}&api_base=${encodeURIComponent(service.api)}&user_id=${finished.visitor}`);

      // A clip plays in the preview box.
      await page.locator('.action-pack-card[data-action-key="happy"]').click();
      await page.waitForFunction(() => {
        const video = document.getElementById("generatedVideo");
        return video.src.includes("/media/") && !video.paused && video.currentTime > 0.2;
      }, null, { timeout: 20000 });
      assert.equal(await page.locator("#videoTip").textContent(), "正在预览「开心」。放到桌面后，桌宠做这个动作时就是这个样子。");
      await page.locator(".studio-grid").scrollIntoViewIfNeeded();
      await saveShot(page.locator(".studio-grid"), "e2e-studio-finished", { style: ".site-header { visibility: hidden; }" });

      // Our own play/pause stops and starts the clip (the browser's controls are off).
      const toggle = page.locator("#previewPlayToggle");
      assert.equal(await page.locator("#generatedVideo").evaluate((video) => video.controls), false);
      await toggle.click();
      await page.waitForFunction(() => document.getElementById("generatedVideo").paused);
      await page.waitForFunction(() => document.getElementById("previewPlayToggle").getAttribute("aria-label") === "播放");
      await toggle.click();
      await page.waitForFunction(() => !document.getElementById("generatedVideo").paused);
      await page.waitForFunction(() => document.getElementById("previewPlayToggle").getAttribute("aria-label") === "暂停");

      // The hand-over link opens the desktop pet in the browser, wearing the clip of its mode.
      const [preview] = await Promise.all([context.waitForEvent("page"), page.locator("#desktopPreviewLink").click()]);
      await preview.setViewportSize({ width: 480, height: 400 });
      // Polled from the new tab's first document on, before the pet's markup exists; read in
      // the same poll, since a change of mode may swap the clip between two round trips.
      const reading = await preview.waitForFunction(() => {
        const video = document.getElementById("petVideo");
        const ready = document.getElementById("petSprite")?.classList.contains("has-video") && video && !video.paused && video.readyState >= 2;
        if (!ready || !video.videoWidth) return false;
        const canvas = document.createElement("canvas");
        canvas.width = video.videoWidth;
        canvas.height = video.videoHeight;
        const g = canvas.getContext("2d", { willReadFrequently: true });
        g.drawImage(video, 0, 0);
        const alpha = (x, y) => g.getImageData(x, y, 1, 1).data[3];
        const w = canvas.width;
        const h = canvas.height;
        const frame = g.getImageData(0, 0, w, h).data;
        let opaque = 0;
        for (let i = 3; i < frame.length; i += 4) if (frame[i] === 255) opaque += 1;
        return {
          desktopMode: document.documentElement.classList.contains("desktop"),
          mode: document.getElementById("petSprite").dataset.mode,
          src: video.currentSrc,
          corners: [alpha(1, 1), alpha(w - 2, 1), alpha(1, h - 2), alpha(w - 2, h - 2)],
          opaqueShare: opaque / (w * h),
          pageBackground: getComputedStyle(document.body).backgroundColor,
        };
      }, null, { timeout: 30000 });
      const desktop = await reading.jsonValue();
      const manifestSrc = (key) => finished.manifest.actions[key].src;
      assert.equal(desktop.desktopMode, true);
      const modeClip = { idle: "idle", walk: "walk", chase: "walk", run: "run", play: "happy", sleep: "sleep" }[desktop.mode] ?? "idle";
      assert.equal(desktop.src, manifestSrc(modeClip), `mode ${desktop.mode}`);
      assert.deepEqual(desktop.corners, [0, 0, 0, 0], "the clip's background is transparent");
      assert.ok(desktop.opaqueShare > 0.02, `the pet itself is drawn (${desktop.opaqueShare})`);
      assert.equal(desktop.pageBackground, "rgba(0, 0, 0, 0)");
      await saveShot(preview, "e2e-desktop-preview", { omitBackground: true });
      await preview.close();
      await page.close();
      assert.deepEqual(errors, []);
    } finally {
      await service.stop();
      removeData(service.data);
    }
  });

  it("shows the failure when the service stops mid-job, and the local preview when it is down at upload", { timeout: 120000 }, async () => {
    const service = await startService();
    try {
      const page = await context.newPage();
      await page.goto(`${service.origin}/`);
      await page.setInputFiles("#petUpload", photo);
      await page.waitForFunction(() => document.querySelectorAll(".candidate-card").length === 3, null, { timeout: 60000 });

      await page.getByRole("button", { name: "生成动作包" }).click();
      await page.waitForFunction(() => document.getElementById("videoTip").textContent.startsWith("动作包任务已开始"), null, { timeout: 20000 });
      await service.stop();
      await page.waitForFunction(() => !document.querySelector("[data-action-pack]").disabled, null, { timeout: 20000 });
      const failed = await page.evaluate(() => ({
        title: document.getElementById("actionProgressTitle").textContent,
        count: document.getElementById("actionProgressCount").textContent,
        detail: document.getElementById("actionProgressDetail").textContent,
        tip: document.getElementById("videoTip").textContent,
        button: document.querySelector("[data-action-pack]").textContent,
      }));
      assert.equal(failed.title, "动作包生成失败");
      assert.equal(failed.count, "8/8");
      assert.match(failed.detail, /^动作包生成失败：\S/);
      assert.equal(failed.tip, failed.detail);
      assert.equal(failed.button, "生成动作包");

      await page.setInputFiles("#petUpload", { ...photo, name: "again.jpg" });
      await page.waitForFunction((tip) => document.getElementById("uploadTip").textContent === tip, FALLBACK_TIP, { timeout: 20000 });
      const local = await page.evaluate(() => ({
        alert: document.getElementById("actionAlert").hidden ? null : document.getElementById("actionAlert").textContent,
        preview: document.getElementById("petImage").getAttribute("src"),
        cards: document.querySelectorAll(".candidate-card").length,
      }));
      assert.equal(local.alert, FALLBACK_ALERT);
      assert.match(local.preview, /^data:image\/png;base64,/);
      assert.equal(local.cards, 0);
      await page.close();
    } finally {
      await service.stop();
      removeData(service.data);
    }
  });
});

// A real photo, made in a page: a yellow duck with soft light and sensor noise, as JPEG.
async function makeJpeg(context, { width, height }) {
  const page = await context.newPage();
  try {
    return { name: "duck.jpg", mimeType: "image/jpeg", buffer: await photoBytes(page, { width, height, quality: 0.9, kind: "duck" }) };
  } finally {
    await page.close();
  }
}
