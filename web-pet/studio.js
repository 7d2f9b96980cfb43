/* Site mode, the studio's client of the pet service: the photo goes to the service,
   which answers with cut-out candidates; the chosen one becomes an action pack (one
   clip per action), polled until it is done and then handed to the desktop pet
   through local storage and a preview link. Loaded after site.js, whose state and
   elements it shares. The service's strings only ever become text and attribute
   values, never markup. */
"use strict";

/* ==================== Config and tables ==================== */

// The studio talks to the service that served the page.
const API_BASE = `${window.location.origin}/api`;
const STUDIO_PET_NAME = "栗糖窝";
// Polls come every second while actions render, so a finished action shows within a
// second; a job that waits in the queue, or a render that goes quiet, is asked less often.
const POLL = Object.freeze({ fastMs: 1000, slowestMs: 5000, backOff: 1.5, quietMs: 30000 });
// The service takes photos of at most 25 MB; a larger one is refused before it is sent.
const PHOTO_LIMIT_MB = 25;
const PHOTO_LIMIT_BYTES = PHOTO_LIMIT_MB * 1024 * 1024;
const PET_NAME_UNITS = 24;
const FINAL_PACK_STATUSES = Object.freeze(["succeeded", "partial", "failed"]);

const ACTION_PACKAGES = Object.freeze({
  basic: {
    keys: ["idle", "walk", "run", "happy", "click", "sleep"],
    timeTip: "基础 6 个动作通常需要 10–30 秒。",
  },
  standard: {
    keys: ["idle", "walk", "run", "jump", "happy", "click", "sleep", "look"],
    timeTip: "标准 8 个动作通常需要 15–40 秒。",
  },
  premium: {
    keys: ["idle", "walk", "run", "jump", "happy", "click", "sleep", "look", "rest", "stretch", "eat", "shake"],
    timeTip: "高级 12 个动作通常需要 25–60 秒。",
  },
});
const DEFAULT_PACKAGE = "standard";

const ACTION_LABELS = Object.freeze({
  idle: "待机",
  walk: "走路",
  run: "追鼠标跑",
  jump: "跳一下",
  happy: "开心",
  click: "点击反应",
  sleep: "睡觉",
  look: "看鼠标",
  rest: "休息",
  stretch: "伸懒腰",
  eat: "吃东西",
  shake: "抖一抖",
});

const PACK_STATUS_TITLES = Object.freeze({
  preparing: "正在提交任务",
  queued: "任务已排队",
  running: "动作生成中",
  succeeded: "动作包已完成",
  partial: "动作包部分完成",
  failed: "动作包生成失败",
});
const PACK_STATUS_TITLE_OTHER = "动作生成中";

const ACTION_STATUS_TEXTS = Object.freeze({
  queued: "排队中",
  running: "生成中",
  succeeded: "可预览",
  failed: "失败",
});

const STUDIO_TEXTS = Object.freeze({
  uploading: "正在上传照片并抠图，通常只要几秒钟…",
  notPicture: "这个文件不是图片，或者图片已经损坏。请选择一张 JPG、PNG 或 WebP 格式的宠物照片。",
  candidatesReady: (count) => `已生成 ${count} 张候选图，点击任意一张即可切换预览。`,
  whiteBorder: "加白边（贴纸风格）",
  chooseThenGenerate: "选择套餐后生成动作包。标准 8 个动作一般需要 15–40 秒，页面会显示进度。",
  noUsableCandidate: "宠物服务没有从这张照片里抠出可用的形象，请换一张主体更清楚、背景更简单的照片。",
  localFallbackTip: "宠物服务暂时连不上，下面是浏览器本地的快速抠图预览。",
  // After the service's own reason for not cutting (busy, for one).
  localFallbackAfterReason: "下面先用浏览器本地的快速抠图预览。",
  candidatesFailed: "宠物服务暂时不能抠图。",
  localFallbackAlert: "这只是本机的快速预览：照片没有送到宠物服务，所以还不能生成动作包，也不能放到桌面。请稍后重新选择照片上传。",
  noCandidate: "还没有选中可生成动作的抠图。请先上传照片，等 3 张候选图出现后，点选其中一张，再生成动作包。",
  submitting: "正在提交…",
  generating: (done, total) => `正在生成 ${done}/${total}…`,
  failedPrefix: "动作包生成失败：",
  failedFallback: "请稍后再试",
  defaultPetName: "宠物",
  submitFailed: "宠物服务没有接受这个任务，请稍后再试。",
  statusFailed: "查不到动作包的进度，请稍后再试。",
  unreachable: "连不上宠物服务，请检查网络后再试。",
  serviceSays: (reason) => `宠物服务说明：${reason}。`,
});

// What the service's refusals mean, in the visitor's words. The service speaks English
// for most of them; a reason it already gives in Chinese is shown as it is.
const SERVICE_REASONS = Object.freeze([
  { pattern: /(?:larger than|at most) (\d+) MB/, text: (m) => tooLargeText(Number(m[1])) },
  { pattern: /cannot be decoded|not a base64 data URL of a picture/, text: () => "宠物服务读不出这张图片。请换一张 JPG 或 PNG 格式的照片再试。" },
  { pattern: /too many action packs are waiting/, text: () => "现在排队的动作包太多了，请过一分钟再试。" },
  { pattern: /cannot reach its store|store cannot be reached/, text: () => "宠物服务暂时忙不过来，请稍等几秒再试。" },
  { pattern: /every action failed to render/, text: () => "所有动作都没能生成出来。换一张抠图或稍后再试。" },
  { pattern: /image_url/, text: () => "这张抠图已经不在宠物服务上了，请重新上传照片。" },
  { pattern: /no such action-pack job/, text: () => "宠物服务找不到这个动作包任务了，请重新生成。" },
]);
const HAS_CHINESE = /[\u3400-\u9fff]/;

/* ==================== Tables as functions ==================== */

function selectedActionPackage() {
  const checked = document.querySelector('input[name="actionPackage"]:checked');
  return checked ? checked.value : DEFAULT_PACKAGE;
}

function actionPackageEntry(packageKey) {
  return Object.hasOwn(ACTION_PACKAGES, packageKey) ? ACTION_PACKAGES[packageKey] : ACTION_PACKAGES[DEFAULT_PACKAGE];
}

function actionKeysForPackage(packageKey) {
  return actionPackageEntry(packageKey).keys.slice();
}

function packageTimeTip(packageKey) {
  return actionPackageEntry(packageKey).timeTip;
}

function actionLabel(key) {
  return Object.hasOwn(ACTION_LABELS, key) ? ACTION_LABELS[key] : String(key);
}

function formatPackStatusTitle(status) {
  return Object.hasOwn(PACK_STATUS_TITLES, status) ? PACK_STATUS_TITLES[status] : PACK_STATUS_TITLE_OTHER;
}

function formatActionStatus(status) {
  if (status === undefined || status === null) return ACTION_STATUS_TEXTS.queued;
  return Object.hasOwn(ACTION_STATUS_TEXTS, status) ? ACTION_STATUS_TEXTS[status] : String(status);
}

function tooLargeText(limitMb, fileBytes) {
  const size = fileBytes ? `这张照片有 ${(fileBytes / (1024 * 1024)).toFixed(1)} MB，` : "这张照片";
  return `${size}超过了 ${limitMb} MB 的上限。请换一张小一些的照片，或先压缩后再上传。`;
}

// The visitor's sentence for a refusal: the service's own reason where it has one.
function describeRefusal(status, reason, fallback) {
  if (reason && HAS_CHINESE.test(reason)) return reason;
  for (const row of SERVICE_REASONS) {
    const match = reason.match(row.pattern);
    if (match) return row.text(match);
  }
  if (status === 413) return tooLargeText(PHOTO_LIMIT_MB);
  if (reason) return STUDIO_TEXTS.serviceSays(reason);
  return fallback;
}

// A failed call: `status` 0 when the service could not be reached at all; `reason` the
// service's own words, when it gave any.
class StudioError extends Error {
  constructor(message, status, answered, reason = "") {
    super(message);
    this.status = status;
    this.answered = answered;
    this.reason = reason;
  }
}

// The name without its last extension, cut to 24 UTF-16 code units.
function petNameForFile(fileName) {
  const name = String(fileName || "");
  const dot = name.lastIndexOf(".");
  const stem = dot >= 0 && dot < name.length - 1 ? name.slice(0, dot) : name;
  return stem.slice(0, PET_NAME_UNITS) || STUDIO_TEXTS.defaultPetName;
}

function packActions(pack) {
  return Array.isArray(pack && pack.actions) ? pack.actions : [];
}

function packCounts(pack) {
  const total = Number(pack.total) || packActions(pack).length;
  return { total, completed: Number(pack.completed) || 0, failed: Number(pack.failed) || 0 };
}

function handOverPetId(pack) {
  const id = pack.pet_id || pack.run_id || "";
  return String(id);
}

/* ==================== Network ==================== */

function fileToDataUrl(file) {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(String(reader.result));
    reader.onerror = () => reject(reader.error || new Error("file could not be read"));
    reader.readAsDataURL(file);
  });
}

// A call counts only with a success status and a JSON body whose ok is true. A failure
// says why in the visitor's words; `answered` tells a refusal of the service itself
// (a JSON body) from a service, or a proxy in front of it, that is not there.
async function callStudioApi(path, init, fallbackMessage) {
  let response;
  try {
    response = await fetch(API_BASE + path, init);
  } catch {
    throw new StudioError(STUDIO_TEXTS.unreachable, 0, false);
  }
  let body = null;
  try {
    body = await response.json();
  } catch {
    body = null;
  }
  if (!response.ok || !body || body.ok !== true) {
    const reason = serviceMessage(body);
    throw new StudioError(describeRefusal(response.status, reason, fallbackMessage), response.status, Boolean(body), reason);
  }
  return body;
}

function serviceMessage(body) {
  const error = body && body.error;
  if (error && typeof error === "object" && error.message) return String(error.message);
  if (typeof error === "string") return error;
  return "";
}

function postJson(body) {
  return { method: "POST", headers: { "Content-Type": "application/json" }, body: JSON.stringify(body) };
}

async function requestCutoutCandidates(file) {
  const body = {
    pet_id: `web-${Date.now()}`,
    pet_name: petNameForFile(file.name),
    image_base64: await fileToDataUrl(file),
  };
  return callStudioApi("/pet-cutout/candidates", postJson(body), STUDIO_TEXTS.candidatesFailed);
}

function requestActionPack() {
  const stamp = Date.now();
  const body = {
    image_url: chosenPicture(siteState.selectedCandidate),
    pet_name: chosenPetName(),
    run_id: `web-pet-${stamp}`,
    pet_id: `web-pet-${stamp}`,
    user_id: visitorKey(),
    package_key: selectedActionPackage(),
  };
  return callStudioApi("/pet-video/action-pack", postJson(body), STUDIO_TEXTS.submitFailed);
}

function fetchActionPack(jobId) {
  const path = `/pet-video/action-pack/${encodeURIComponent(jobId)}`;
  return callStudioApi(path, { cache: "no-store" }, STUDIO_TEXTS.statusFailed);
}

function waitMs(ms) {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

// The wait before the next poll: a second while actions render and the job keeps
// moving; longer and longer (up to 5 s) while it waits in the queue or goes quiet.
function nextPollDelay(delay, record, quietForMs) {
  const running = packActions(record).some((action) => action && action.status === "running");
  if (running && quietForMs < POLL.quietMs) return POLL.fastMs;
  return Math.min(POLL.slowestMs, Math.round(delay * POLL.backOff));
}

function packProgressKey(record) {
  const { completed, failed } = packCounts(record);
  return `${record.status} ${completed} ${failed}`;
}

// Until the job reaches a final status; a job that ends "failed" is a failure here,
// with the service's reason.
async function pollActionPack(jobId, onRecord) {
  let delay = POLL.fastMs;
  let lastKey = "";
  let changedAt = now();
  for (;;) {
    await waitMs(delay);
    const record = await fetchActionPack(jobId);
    siteState.actionPack = record;
    updateActionProgress(record);
    renderActionPack(record);
    if (onRecord) onRecord(record);
    if (record.status === "failed") {
      const reason = serviceMessage(record);
      throw new StudioError(reason ? describeRefusal(0, reason, "") : "", 0, true);
    }
    if (FINAL_PACK_STATUSES.includes(record.status)) return record;
    const key = packProgressKey(record);
    if (key !== lastKey) {
      lastKey = key;
      changedAt = now();
      delay = POLL.fastMs;
    }
    delay = nextPollDelay(delay, record, now() - changedAt);
  }
}

/* ==================== Tips, alert and hand-over ==================== */

function setVideoTip(text) {
  siteEl.videoTip.textContent = text;
}

function showActionAlert(message) {
  siteEl.alert.textContent = message;
  siteEl.alert.hidden = false;
  setVideoTip(message);
}

function hideActionAlert() {
  siteEl.alert.hidden = true;
  siteEl.alert.textContent = "";
}

function showDesktopNextStep(pack) {
  siteEl.previewLink.href = visitorPreviewLink(handOverPetId(pack));
  setUpPairLink();
  siteEl.nextStep.hidden = false;
}

function hideDesktopNextStep() {
  siteEl.nextStep.hidden = true;
}

function writeStorage(key, value) {
  window.localStorage.setItem(key, value);
}

/* ==================== Preview box ==================== */

function playPreviewVideo(src) {
  const video = siteEl.previewVideo;
  video.src = src;
  video.play().catch(ignore);
  siteEl.preview.classList.add("has-video");
  if (siteEl.playToggle) siteEl.playToggle.hidden = false;
}

function clearPreviewVideo() {
  const video = siteEl.previewVideo;
  video.pause();
  video.removeAttribute("src");
  video.load();
  if (siteEl.playToggle) siteEl.playToggle.hidden = true;
}

// Our own play/pause in the corner: the browser's controls would cover the pet's feet.
function initPreviewPlayToggle() {
  const video = siteEl.previewVideo;
  const toggle = siteEl.playToggle;
  if (!video || !toggle) return;
  const show = () => {
    toggle.classList.toggle("paused", video.paused);
    toggle.setAttribute("aria-label", video.paused ? "播放" : "暂停");
  };
  video.addEventListener("play", show);
  video.addEventListener("pause", show);
  // The label follows the click at once; the media events come a task later.
  toggle.addEventListener("click", () => {
    if (video.paused) video.play().catch(ignore);
    else video.pause();
    show();
  });
  show();
}

// While a photo uploads, the preview shows the photo itself, dimmed under a spinner.
function showUploadingPhoto(file) {
  siteState.uploadsInFlight += 1;
  if (siteState.uploadThumbnail) URL.revokeObjectURL(siteState.uploadThumbnail);
  siteState.uploadThumbnail = URL.createObjectURL(file);
  siteEl.previewImage.src = siteState.uploadThumbnail;
  siteEl.preview.classList.remove("has-image", "has-video");
  siteEl.preview.classList.add("is-uploading");
  siteEl.preview.setAttribute("aria-busy", "true");
  clearPreviewVideo();
}

function endUploadingPhoto() {
  siteState.uploadsInFlight = Math.max(0, siteState.uploadsInFlight - 1);
  if (siteState.uploadsInFlight) return;
  siteEl.preview.classList.remove("is-uploading");
  siteEl.preview.removeAttribute("aria-busy");
}

// Back to the empty preview when no cut came of the photo.
function clearPreviewPicture() {
  siteEl.previewImage.removeAttribute("src");
  siteEl.preview.classList.remove("has-image", "has-video");
}

/* ==================== Candidates ==================== */

function renderCandidates() {
  const cards = siteState.candidates.map((candidate) => {
    const card = document.createElement("button");
    card.type = "button";
    card.className = "candidate-card";
    card.dataset.key = String(candidate.key ?? "");
    const text = String(candidate.label ?? candidate.key ?? "");
    card.title = text;
    const picture = document.createElement("img");
    const src = candidate.preview_url || candidate.url;
    if (src) picture.src = String(src);
    picture.alt = text;
    picture.draggable = false;
    // "name：what it keeps" shows as the name over a smaller line, not broken mid-word.
    const [name, detail] = text.split("：", 2);
    const caption = document.createElement("span");
    caption.textContent = name;
    if (detail) {
      const more = document.createElement("small");
      more.textContent = detail;
      caption.append(more);
    }
    card.append(picture, caption);
    card.addEventListener("click", () => selectCandidate(candidate));
    return card;
  });
  siteEl.candidateList.replaceChildren(...cards);
  const border = whiteBorderToggle();
  border.hidden = !siteState.candidates.some((candidate) => candidate.outline_url);
}

// The white sticker border is a choice on any candidate: the service sends each cut plain
// and with the border, and the checked box picks the bordered picture.
function whiteBorderToggle() {
  let toggle = document.getElementById("candidateBorder");
  if (toggle) return toggle;
  toggle = document.createElement("label");
  toggle.id = "candidateBorder";
  toggle.className = "candidate-border";
  const box = document.createElement("input");
  box.type = "checkbox";
  box.checked = Boolean(siteState.whiteBorder);
  box.addEventListener("change", () => {
    siteState.whiteBorder = box.checked;
    if (siteState.selectedCandidate) selectCandidate(siteState.selectedCandidate);
  });
  toggle.append(box, document.createTextNode(STUDIO_TEXTS.whiteBorder));
  siteEl.candidateList.after(toggle);
  return toggle;
}

// The picture a candidate stands for: bordered when the visitor asked for the white border.
function chosenPicture(candidate) {
  return String(siteState.whiteBorder && candidate.outline_url ? candidate.outline_url : candidate.url);
}

function selectCandidate(candidate) {
  if (!candidate || !candidate.url) return;
  siteState.selectedCandidate = candidate;
  siteState.actionPack = null;
  hideActionAlert();
  hideDesktopNextStep();

  siteEl.previewImage.src = chosenPicture(candidate);
  siteEl.preview.classList.add("has-image");
  siteEl.preview.classList.remove("has-video");

  siteEl.actionGrid.replaceChildren();
  siteEl.progress.hidden = true;
  clearPreviewVideo();

  const key = String(candidate.key ?? "");
  for (const card of siteEl.candidateList.querySelectorAll(".candidate-card")) {
    card.classList.toggle("active", card.dataset.key === key);
  }
  if (typeof brushShowCandidate === "function") brushShowCandidate(candidate);
}

/* ==================== Upload flow ==================== */

// What is wrong with the file before anything is sent, or "" when nothing is.
function photoProblem(file) {
  if (file.type && !file.type.startsWith("image/")) return STUDIO_TEXTS.notPicture;
  if (file.size > PHOTO_LIMIT_BYTES) return tooLargeText(PHOTO_LIMIT_MB, file.size);
  return "";
}

async function applyServerSiteUpload(file) {
  if (!file) return;
  siteState.candidates = [];
  siteState.selectedCandidate = null;
  renderCandidates();
  setCropRowShown(false);
  hideActionAlert();
  const problem = photoProblem(file);
  if (problem) {
    setUploadTip(problem, { error: true });
    return;
  }
  setUploadTip(STUDIO_TEXTS.uploading);
  showUploadingPhoto(file);
  try {
    await uploadPhoto(file);
  } finally {
    endUploadingPhoto();
  }
}

async function uploadPhoto(file) {
  try {
    siteState.uploadedImage = await loadImageFromFile(file);
  } catch {
    clearPreviewPicture();
    setUploadTip(STUDIO_TEXTS.notPicture, { error: true });
    return;
  }

  let answer;
  try {
    answer = await requestCutoutCandidates(file);
  } catch (error) {
    // The service refused this photo and said why: that is the answer, not a local preview.
    if (error instanceof StudioError && error.answered && error.status >= 400 && error.status < 500) {
      clearPreviewPicture();
      setUploadTip(error.message, { error: true });
      return;
    }
    // Down, or up but unable to cut now (busy): the local preview, and why.
    const said = error instanceof StudioError && error.reason;
    showLocalPreview();
    if (typeof brushLocalCut === "function") brushLocalCut();
    setUploadTip(said ? error.message + STUDIO_TEXTS.localFallbackAfterReason : STUDIO_TEXTS.localFallbackTip);
    showActionAlert(STUDIO_TEXTS.localFallbackAlert);
    return;
  }
  siteState.candidates = Array.isArray(answer.candidates) ? answer.candidates.filter(Boolean) : [];
  renderCandidates();
  if (typeof brushServerCut === "function") brushServerCut(answer, String(answer.pet_id ?? ""), petNameForFile(file.name));
  const chosen = siteState.candidates.find((candidate) => candidate.key === "sticker") || siteState.candidates[0];
  if (chosen && chosen.url) selectCandidate(chosen);
  else {
    clearPreviewPicture();
    showActionAlert(STUDIO_TEXTS.noUsableCandidate);
  }
  setUploadTip(STUDIO_TEXTS.candidatesReady(siteState.candidates.length));
  setVideoTip(STUDIO_TEXTS.chooseThenGenerate);
}

/* ==================== Generation flow ==================== */

function setGenerateButtonsDisabled(disabled) {
  for (const button of siteEl.generateButtons) button.disabled = disabled;
}

function pendingActionPack(packageKey) {
  const keys = actionKeysForPackage(packageKey);
  return {
    status: "preparing",
    total: keys.length,
    completed: 0,
    failed: 0,
    actions: keys.map((key) => ({ key, status: "queued" })),
  };
}

async function startActionPackGeneration(button) {
  if (siteState.generatingVideo) return;
  if (!siteState.selectedCandidate || !siteState.selectedCandidate.url) {
    showActionAlert(STUDIO_TEXTS.noCandidate);
    return;
  }
  siteState.generatingVideo = true;
  const buttonText = button.textContent;
  button.textContent = STUDIO_TEXTS.submitting;
  hideActionAlert();
  hideDesktopNextStep();
  setGenerateButtonsDisabled(true);

  const packageKey = selectedActionPackage();
  const timeTip = packageTimeTip(packageKey);
  const pending = pendingActionPack(packageKey);
  try {
    siteState.actionPack = pending;
    renderActionPack(pending);
    updateActionProgress(pending, `正在提交动作包任务。${timeTip}请不要关闭页面。`);
    setVideoTip(`已开始提交任务。${timeTip}生成期间会自动刷新进度。`);

    const job = await requestActionPack();
    siteState.actionPack = job;
    updateActionProgress(job, `任务已提交，马上开始生成。${timeTip}`);
    renderActionPack(job);
    const startedAt = now();
    const follow = (record) => {
      const { total, completed, failed } = packCounts(record);
      button.textContent = STUDIO_TEXTS.generating(completed + failed, total);
      setVideoTip(jobTip(record, now() - startedAt));
    };
    follow(job);

    const done = await pollActionPack(job.job_id, follow);
    finishActionPack(done);
  } catch (error) {
    failActionPack(pending, error && error.message);
  } finally {
    siteState.generatingVideo = false;
    button.textContent = buttonText;
    setGenerateButtonsDisabled(false);
  }
}

// The tip under the button follows the job: where it stands and, once an action is
// done, about how long the rest takes at the pace this job has had so far.
function jobTip(record, elapsedMs) {
  const { total, completed, failed } = packCounts(record);
  const done = completed + failed;
  const running = packActions(record).some((action) => action && action.status === "running");
  if (!done && !running && record.status === "queued") {
    return `动作包任务已开始：0/${total}，正在排队，轮到它就会开始生成。`;
  }
  let tip = `动作包生成中：${done}/${total}。每做好一个动作，下面的卡片就会亮起，点一下就能预览。`;
  if (done > 0 && done < total) {
    const left = Math.max(5, Math.ceil(((elapsedMs / done) * (total - done)) / 5000) * 5);
    tip += `按现在的速度，大约还要 ${left} 秒。`;
  }
  return tip;
}

// The pack is handed over: to the desktop pet through local storage, to the visitor
// through the first clip, the hand-over box and the tip.
function finishActionPack(pack) {
  if (pack.manifest) {
    writeStorage(STORAGE_KEYS.manifest, JSON.stringify(pack.manifest));
    writeStorage(STORAGE_KEYS.petId, handOverPetId(pack));
  }
  const firstClip = packActions(pack).find((action) => action && action.video_url);
  if (firstClip) playPreviewVideo(String(firstClip.video_url));
  updateActionProgress(pack);
  showDesktopNextStep(pack);
  const { total, completed, failed } = packCounts(pack);
  setVideoTip(`动作包完成：成功 ${completed}/${total}，失败 ${failed}。点击下方任一动作可预览，也可以下载 Linux 桌宠放到桌面。`);
}

// Every action of the job shown failed; the cards keep the state they were last drawn in.
function failActionPack(pending, message) {
  const text = STUDIO_TEXTS.failedPrefix + (message || STUDIO_TEXTS.failedFallback);
  const failed = {
    status: "failed",
    total: pending.total,
    completed: 0,
    failed: pending.total,
    actions: pending.actions.map((action) => ({ ...action, status: "failed" })),
  };
  updateActionProgress(failed, text);
  setVideoTip(text);
}

function onGenerateClick(button) {
  startActionPackGeneration(button).catch((error) => {
    showActionAlert(STUDIO_TEXTS.failedPrefix + ((error && error.message) || STUDIO_TEXTS.failedFallback));
  });
}

/* ==================== Progress and action cards ==================== */

function updateActionProgress(pack, detail) {
  hideActionAlert();
  const { total, completed, failed } = packCounts(pack);
  const percent = total ? Math.round(((completed + failed) / total) * 100) : 0;
  siteEl.progress.hidden = false;
  siteEl.progressTitle.textContent = formatPackStatusTitle(pack.status);
  siteEl.progressCount.textContent = `${completed + failed}/${total}`;
  siteEl.progressBar.style.width = `${Math.max(2, percent)}%`;
  siteEl.progressDetail.textContent = detail || progressDetail(pack, completed, failed);
}

function progressDetail(pack, completed, failed) {
  const counts = `。成功 ${completed} 个，失败 ${failed} 个。`;
  const running = packActions(pack).filter((action) => action && action.status === "running");
  if (running.length) return `正在生成：${running.map(actionCardTitle).join("、")}${counts}`;
  return `任务状态：${formatPackStatusTitle(pack.status)}${counts}`;
}

function actionCardTitle(action) {
  return action.key !== undefined && action.key !== null ? actionLabel(action.key) : String(action.label ?? "");
}

// A status becomes a class only when it is one plain word.
function actionStatusClass(status) {
  if (status === undefined || status === null) return "queued";
  return /^[a-z][a-z-]*$/.test(String(status)) ? String(status) : "";
}

function renderActionPack(pack) {
  if (!Array.isArray(pack.actions)) return;
  const cards = pack.actions.filter(Boolean).map((action) => {
    const card = document.createElement("button");
    card.type = "button";
    card.className = "action-pack-card";
    const statusClass = actionStatusClass(action.status);
    if (statusClass) card.classList.add(statusClass);
    card.dataset.actionKey = String(action.key ?? "");
    card.disabled = !action.video_url;
    const title = document.createElement("strong");
    title.textContent = actionCardTitle(action);
    const status = document.createElement("span");
    status.textContent = formatActionStatus(action.status);
    card.append(title, status);
    card.addEventListener("click", () => previewAction(action));
    return card;
  });
  siteEl.actionGrid.replaceChildren(...cards);
}

function previewAction(action) {
  if (!action.video_url) return;
  playPreviewVideo(String(action.video_url));
  setVideoTip(`正在预览「${actionCardTitle(action)}」。放到桌面后，桌宠做这个动作时就是这个样子。`);
}
