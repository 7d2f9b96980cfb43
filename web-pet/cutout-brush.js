/* Site mode, fixing a cut in a few strokes: the photo with the chosen cut over it (the
   rest dimmed) and two brushes, "保留" (keep) and "去掉" (remove). With the service, every
   stroke sends all strokes so far to /pet-cutout/refine, which cuts the photo again with
   them as sure subject and sure background, and the candidates update. Without it (the
   local preview), the strokes paint straight into the page's own cut-out. Loaded after
   studio.js, whose state and helpers it uses; studio.js calls the three brush* hooks. */
"use strict";

const BRUSH_TEXTS = Object.freeze({
  keep: "保留",
  remove: "去掉",
  clear: "清除笔画",
  tip: "用「保留」涂上漏掉的部分，用「去掉」涂掉多出来的背景，每一笔都会重新抠图。",
  working: "正在按你的笔画重新抠图...",
  refined: "已按你的笔画重新抠图。",
  failed: "重新抠图失败，请再试一次或换一张照片。",
  expired: "照片已过期，请重新上传后再修改。",
});

// The brush's radius on screen, in canvas pixels of the shown picture.
const BRUSH_RADIUS = 14;
const BRUSH_MAX_SIDE = 560;

const brushState = {
  mode: "keep",
  source: null, // "service" or "local"
  photo: null, // the service's {id, width, height}
  petId: "",
  petName: "",
  marks: [], // in photo pixels (service) or surface pixels (local)
  stroke: null,
  cut: null, // the picture drawn over the photo: a candidate's image or the local cut
  box: null, // where `cut` lies, in the same pixels as the marks
  base: null, // the photo (service) or the local surface's photo pixels
  local: null, // local path: { canvas (the cut), photo (canvas of the crop) }
  requests: 0,
};

const brushEl = buildBrushPanel();

function buildBrushPanel() {
  const panel = document.createElement("div");
  panel.id = "cutoutBrush";
  panel.className = "cutout-brush";
  panel.hidden = true;
  const canvas = document.createElement("canvas");
  canvas.className = "cutout-brush-canvas";
  const tools = document.createElement("div");
  tools.className = "cutout-brush-tools";
  const keep = brushButton(BRUSH_TEXTS.keep, "keep");
  const remove = brushButton(BRUSH_TEXTS.remove, "remove");
  const clear = document.createElement("button");
  clear.type = "button";
  clear.textContent = BRUSH_TEXTS.clear;
  clear.addEventListener("click", clearBrushMarks);
  tools.append(keep, remove, clear);
  const tip = document.createElement("p");
  tip.className = "studio-tip cutout-brush-tip";
  tip.textContent = BRUSH_TEXTS.tip;
  panel.append(canvas, tools, tip);
  const preview = document.getElementById("transparentPreview");
  if (preview) preview.after(panel);
  canvas.addEventListener("pointerdown", startStroke);
  canvas.addEventListener("pointermove", extendStroke);
  canvas.addEventListener("pointerup", endStroke);
  canvas.addEventListener("pointercancel", endStroke);
  return { panel, canvas, keep, remove, tip };
}

function brushButton(text, mode) {
  const button = document.createElement("button");
  button.type = "button";
  button.textContent = text;
  button.dataset.brush = mode;
  button.setAttribute("aria-pressed", String(mode === brushState.mode));
  button.addEventListener("click", () => setBrushMode(mode));
  return button;
}

function setBrushMode(mode) {
  brushState.mode = mode;
  for (const button of [brushEl.keep, brushEl.remove]) {
    const on = button.dataset.brush === mode;
    button.classList.toggle("active", on);
    button.setAttribute("aria-pressed", String(on));
  }
}

/* ==================== Hooks called by studio.js ==================== */

// A candidates answer arrived: the strokes start afresh on this photo.
function brushServerCut(answer, petId, petName) {
  const photo = answer && answer.photo;
  if (!photo || !photo.id || !(photo.width > 0) || !(photo.height > 0) || !siteState.uploadedImage) {
    hideBrush();
    return;
  }
  brushState.source = "service";
  brushState.photo = { id: String(photo.id), width: Number(photo.width), height: Number(photo.height) };
  brushState.petId = petId;
  brushState.petName = petName;
  brushState.marks = [];
  brushState.local = null;
  brushState.base = siteState.uploadedImage;
  showBrush(brushState.photo.width, brushState.photo.height);
}

// A candidate was selected: its picture is what the canvas shows over the photo.
function brushShowCandidate(candidate) {
  if (brushState.source !== "service" || !candidate || !candidate.url || !candidate.box) return;
  const picture = new Image();
  picture.onload = () => {
    if (siteState.selectedCandidate !== candidate) return;
    brushState.cut = picture;
    brushState.box = candidate.box;
    drawBrush();
  };
  picture.src = String(candidate.url);
}

// The local preview is shown: the strokes paint into the page's own cut-out.
function brushLocalCut() {
  const image = siteState.uploadedImage;
  if (!image) return hideBrush();
  const cut = new Image();
  cut.onload = () => {
    const rect = cropRectFor(image, siteState.cropMode);
    const surface = canvasOf(cut.naturalWidth, cut.naturalHeight);
    surface.getContext("2d").drawImage(cut, 0, 0);
    const photo = canvasOf(cut.naturalWidth, cut.naturalHeight);
    photo.getContext("2d").drawImage(image, rect.x, rect.y, rect.width, rect.height, 0, 0, photo.width, photo.height);
    brushState.source = "local";
    brushState.photo = null;
    brushState.marks = [];
    brushState.local = { canvas: surface, photo };
    brushState.base = photo;
    brushState.cut = surface;
    brushState.box = { x: 0, y: 0, width: surface.width, height: surface.height };
    showBrush(surface.width, surface.height);
  };
  cut.src = siteEl.previewImage.src;
}

/* ==================== Drawing ==================== */

function canvasOf(width, height) {
  const canvas = document.createElement("canvas");
  canvas.width = Math.max(1, width);
  canvas.height = Math.max(1, height);
  return canvas;
}

function showBrush(width, height) {
  const scale = Math.min(1, BRUSH_MAX_SIDE / Math.max(width, height));
  brushEl.canvas.width = Math.max(1, Math.round(width * scale));
  brushEl.canvas.height = Math.max(1, Math.round(height * scale));
  brushState.scale = scale;
  brushEl.tip.textContent = BRUSH_TEXTS.tip;
  setBrushMode(brushState.mode);
  brushEl.panel.hidden = false;
  drawBrush();
}

function hideBrush() {
  brushState.source = null;
  brushState.cut = null;
  brushEl.panel.hidden = true;
}

// The photo dimmed, the cut at full strength over it, and the strokes drawn so far.
function drawBrush() {
  const { canvas } = brushEl;
  const context = canvas.getContext("2d");
  const k = brushState.scale || 1;
  context.clearRect(0, 0, canvas.width, canvas.height);
  if (brushState.base) context.drawImage(brushState.base, 0, 0, canvas.width, canvas.height);
  context.fillStyle = "rgba(20, 20, 28, 0.6)";
  context.fillRect(0, 0, canvas.width, canvas.height);
  const { cut, box } = brushState;
  if (cut && box) context.drawImage(cut, box.x * k, box.y * k, box.width * k, box.height * k);
  for (const mark of [...brushState.marks, brushState.stroke].filter(Boolean)) {
    context.strokeStyle = mark.keep ? "rgba(60, 220, 120, 0.45)" : "rgba(240, 70, 70, 0.45)";
    context.lineWidth = mark.radius * 2 * k;
    context.lineCap = "round";
    context.lineJoin = "round";
    context.beginPath();
    mark.points.forEach(([x, y], i) => (i ? context.lineTo(x * k, y * k) : context.moveTo(x * k, y * k)));
    if (mark.points.length === 1) context.lineTo(mark.points[0][0] * k + 0.01, mark.points[0][1] * k);
    context.stroke();
  }
}

/* ==================== Strokes ==================== */

function pointOf(event) {
  const rect = brushEl.canvas.getBoundingClientRect();
  const k = (brushState.scale || 1) * (rect.width / brushEl.canvas.width);
  return [Math.round((event.clientX - rect.left) / k), Math.round((event.clientY - rect.top) / k)];
}

function startStroke(event) {
  if (!brushState.source) return;
  event.preventDefault();
  brushEl.canvas.setPointerCapture?.(event.pointerId);
  const rect = brushEl.canvas.getBoundingClientRect();
  const radius = Math.round(BRUSH_RADIUS / ((brushState.scale || 1) * (rect.width / brushEl.canvas.width)));
  brushState.stroke = { keep: brushState.mode === "keep", radius: Math.min(500, Math.max(1, radius)), points: [pointOf(event)] };
  drawBrush();
}

function extendStroke(event) {
  const { stroke } = brushState;
  if (!stroke) return;
  const point = pointOf(event);
  const last = stroke.points[stroke.points.length - 1];
  // A point every few pixels is enough to draw the stroke; the service takes 4096 in all.
  if (Math.hypot(point[0] - last[0], point[1] - last[1]) < stroke.radius / 2) return;
  stroke.points.push(point);
  drawBrush();
}

function endStroke() {
  const { stroke } = brushState;
  if (!stroke) return;
  brushState.stroke = null;
  brushState.marks.push(stroke);
  if (brushState.source === "local") paintLocalStroke(stroke);
  else refineCut();
}

function clearBrushMarks() {
  if (!brushState.source || brushState.marks.length === 0) return;
  brushState.marks = [];
  if (brushState.source === "local") brushLocalCut();
  else refineCut();
}

// Local path: a keep stroke puts the photo's own pixels back, a remove stroke clears them.
function paintLocalStroke(stroke) {
  const { canvas, photo } = brushState.local;
  const context = canvas.getContext("2d");
  context.save();
  context.globalCompositeOperation = stroke.keep ? "source-over" : "destination-out";
  context.strokeStyle = stroke.keep ? context.createPattern(photo, "no-repeat") : "#000";
  context.lineWidth = stroke.radius * 2;
  context.lineCap = "round";
  context.lineJoin = "round";
  context.beginPath();
  stroke.points.forEach(([x, y], i) => (i ? context.lineTo(x, y) : context.moveTo(x, y)));
  if (stroke.points.length === 1) context.lineTo(stroke.points[0][0] + 0.01, stroke.points[0][1]);
  context.stroke();
  context.restore();
  siteEl.previewImage.src = canvas.toDataURL("image/png");
  drawBrush();
}

// Service path: every stroke so far, sent again; the newest answer wins.
async function refineCut() {
  const ticket = ++brushState.requests;
  brushEl.tip.textContent = BRUSH_TEXTS.working;
  const keptKey = siteState.selectedCandidate ? String(siteState.selectedCandidate.key ?? "") : "sticker";
  const body = {
    photo_id: brushState.photo.id,
    pet_id: brushState.petId,
    pet_name: brushState.petName,
    marks: brushState.marks.map(({ keep, radius, points }) => ({ keep, radius, points })),
  };
  try {
    const response = await fetch(`${API_BASE}/pet-cutout/refine`, postJson(body));
    const answer = await response.json().catch(() => null);
    if (ticket !== brushState.requests) return;
    if (!response.ok || !answer || answer.ok !== true) {
      brushEl.tip.textContent = response.status === 404 ? BRUSH_TEXTS.expired : BRUSH_TEXTS.failed;
      return;
    }
    siteState.candidates = Array.isArray(answer.candidates) ? answer.candidates.filter(Boolean) : [];
    renderCandidates();
    const chosen = siteState.candidates.find((c) => c.key === keptKey) || siteState.candidates.find((c) => c.key === "sticker") || siteState.candidates[0];
    if (chosen && chosen.url) selectCandidate(chosen);
    brushEl.tip.textContent = BRUSH_TEXTS.refined;
  } catch {
    if (ticket === brushState.requests) brushEl.tip.textContent = BRUSH_TEXTS.failed;
  }
}
