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
const POLL_MS = 5000;
const PET_NAME_UNITS = 24;
const FINAL_PACK_STATUSES = Object.freeze(["succeeded", "partial", "failed"]);

const ACTION_PACKAGES = Object.freeze({
  basic: {
    keys: ["idle", "walk", "run", "happy", "click", "sleep"],
    timeTip: "基础 6 个动作通常需要 3-8 分钟。",
  },
  standard: {
    keys: ["idle", "walk", "run", "jump", "happy", "click", "sleep", "look"],
    timeTip: "标准 8 个动作通常需要 4-10 分钟。",
  },
  premium: {
    keys: ["idle", "walk", "run", "jump", "happy", "click", "sleep", "look", "rest", "stretch", "eat", "shake"],
    timeTip: "高级 12 个动作通常需要 6-15 分钟。",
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
  uploading: "正在生成 3 张候选宠物图，请稍等...",
  undecodable: "本地预览失败，换一张主体更清楚、背景更简单的图片试试。",
  candidatesReady: "已生成 3 张候选图，点击任意一张即可切换预览。",
  chooseThenGenerate: "选择套餐后生成动作包。标准 8 个动作一般需要 4-10 分钟，页面会显示进度。",
  noUsableCandidate: "服务器没有返回可用抠图，请换一张主体更清楚、背景更简单的照片。",
  localFallbackTip: "服务器抠像暂不可用，已使用浏览器本地快速预览。",
  localFallbackAlert: "当前只是本地预览图，还没有上传到云端，暂时不能生成动作包。请稍后重试或换图重新上传。",
  noCandidate: "还没有选中可生成动作的抠图。请先上传照片，等 3 张候选图出现后，点选其中一张，再生成动作包。",
  submitting: "正在提交...",
  failedPrefix: "动作包生成失败：",
  failedFallback: "请稍后再试",
  defaultPetName: "宠物",
  submitFailed: "action pack failed",
  statusFailed: "action pack status failed",
});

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

// A call counts only with a success status and a JSON body whose ok is true.
async function callStudioApi(path, init, fallbackMessage) {
  const response = await fetch(API_BASE + path, init);
  let body = null;
  try {
    body = await response.json();
  } catch {
    body = null;
  }
  if (!response.ok || !body || body.ok !== true) throw new Error(serviceMessage(body) || fallbackMessage);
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
  return callStudioApi("/pet-cutout/candidates", postJson(body), "cutout candidates failed");
}

function requestActionPack() {
  const stamp = Date.now();
  const body = {
    image_url: siteState.selectedCandidate.url,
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

// Until the job reaches a final status; a job that ends "failed" is a failure here.
async function pollActionPack(jobId) {
  for (;;) {
    await waitMs(POLL_MS);
    const record = await fetchActionPack(jobId);
    siteState.actionPack = record;
    updateActionProgress(record);
    renderActionPack(record);
    if (record.status === "failed") throw new Error(serviceMessage(record));
    if (FINAL_PACK_STATUSES.includes(record.status)) return record;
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
}

function clearPreviewVideo() {
  const video = siteEl.previewVideo;
  video.pause();
  video.removeAttribute("src");
  video.load();
}

/* ==================== Candidates ==================== */

function renderCandidates() {
  const cards = siteState.candidates.map((candidate) => {
    const card = document.createElement("button");
    card.type = "button";
    card.className = "candidate-card";
    card.dataset.key = String(candidate.key ?? "");
    const text = String(candidate.label ?? candidate.key ?? "");
    const picture = document.createElement("img");
    const src = candidate.preview_url || candidate.url;
    if (src) picture.src = String(src);
    picture.alt = text;
    picture.draggable = false;
    const caption = document.createElement("span");
    caption.textContent = text;
    card.append(picture, caption);
    card.addEventListener("click", () => selectCandidate(candidate));
    return card;
  });
  siteEl.candidateList.replaceChildren(...cards);
}

function selectCandidate(candidate) {
  if (!candidate || !candidate.url) return;
  siteState.selectedCandidate = candidate;
  siteState.actionPack = null;
  hideActionAlert();
  hideDesktopNextStep();

  siteEl.previewImage.src = String(candidate.url);
  siteEl.preview.classList.add("has-image");
  siteEl.preview.classList.remove("has-video");

  siteEl.actionGrid.replaceChildren();
  siteEl.progress.hidden = true;
  clearPreviewVideo();

  const key = String(candidate.key ?? "");
  for (const card of siteEl.candidateList.querySelectorAll(".candidate-card")) {
    card.classList.toggle("active", card.dataset.key === key);
  }
}

/* ==================== Upload flow ==================== */

async function applyServerSiteUpload(file) {
  if (!file) return;
  setUploadTip(STUDIO_TEXTS.uploading);
  siteState.candidates = [];
  siteState.selectedCandidate = null;
  renderCandidates();

  try {
    siteState.uploadedImage = await loadImageFromFile(file);
  } catch {
    setUploadTip(STUDIO_TEXTS.undecodable);
    return;
  }

  try {
    const answer = await requestCutoutCandidates(file);
    siteState.candidates = Array.isArray(answer.candidates) ? answer.candidates.filter(Boolean) : [];
    renderCandidates();
    const chosen = siteState.candidates.find((candidate) => candidate.key === "sticker") || siteState.candidates[0];
    if (chosen && chosen.url) selectCandidate(chosen);
    else showActionAlert(STUDIO_TEXTS.noUsableCandidate);
    setUploadTip(STUDIO_TEXTS.candidatesReady);
    setVideoTip(STUDIO_TEXTS.chooseThenGenerate);
  } catch {
    showLocalPreview();
    setUploadTip(STUDIO_TEXTS.localFallbackTip);
    showActionAlert(STUDIO_TEXTS.localFallbackAlert);
  }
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
    updateActionProgress(job, `任务已提交，后端会同时生成 2 个动作。${timeTip}`);
    renderActionPack(job);
    setVideoTip(`动作包任务已开始：0/${packCounts(job).total}。后端会同时生成 2 个动作，下面会每 5 秒更新一次。`);

    const done = await pollActionPack(job.job_id);
    finishActionPack(done);
  } catch (error) {
    failActionPack(pending, error && error.message);
  } finally {
    siteState.generatingVideo = false;
    button.textContent = buttonText;
    setGenerateButtonsDisabled(false);
  }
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
  setVideoTip(`正在预览「${actionCardTitle(action)}」。这些视频后面会作为桌宠动作素材使用。`);
}
