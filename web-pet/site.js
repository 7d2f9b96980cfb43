/* Site mode: the product site. A demo pet follows the visitor's pointer inside a mock
   desktop window, and the studio's upload panel cuts a photo (or one quarter of it)
   locally for a preview. Loaded after pet.js, whose shared helpers (now, clamp,
   randomBetween) and local cutout it uses; studio.js adds the pet service's flows. */
"use strict";

/* ==================== Config and tables ==================== */

// Demo pet geometry in px inside the demo screen; speeds in px per display frame.
const DEMO = Object.freeze({
  start: Object.freeze({ petX: 118, petY: 214, cursorX: 326, cursorY: 120 }),
  // The point of the pet that heads for the target, from its top-left corner.
  reference: Object.freeze({ x: 56, y: 72 }),
  activeMs: 3600,
  stopDistance: 34,
  relocateChance: 0.01,
  // Where a relocated target may land: [low, high] with high measured from the far edge.
  relocateX: Object.freeze([70, 70]),
  relocateY: Object.freeze([80, 86]),
  // The pet's top-left range, the same way.
  rangeX: Object.freeze([18, 132]),
  rangeY: Object.freeze([94, 126]),
});

// By distance to the target while the demo is active; the first band that fits wins.
const DEMO_BANDS = Object.freeze([
  { fits: (d) => d > 210, mode: "run", speed: 3.4 },
  { fits: (d) => d > 96, mode: "walk", speed: 2.1 },
  { fits: () => true, mode: "walk", speed: 0.9 },
]);

const SITE_TEXTS = Object.freeze({
  cropSwitchedBefore: "已切换到",
  cropSwitchedAfter: "区域。",
  menuOpen: "打开导航",
  menuClose: "关闭导航",
});

/* ==================== State ==================== */

let siteState = null;
let siteEl = null;

function createSiteState() {
  return {
    petX: DEMO.start.petX,
    petY: DEMO.start.petY,
    cursorX: DEMO.start.cursorX,
    cursorY: DEMO.start.cursorY,
    lastMoveAt: now(),
    uploadedImage: null,
    cropMode: "full",
    candidates: [],
    selectedCandidate: null,
    generatingVideo: false,
    actionPack: null,
    uploadsInFlight: 0,
    uploadThumbnail: "",
    // What the demo pet shows, so a still frame writes nothing to the page.
    shownMode: "",
    shownLeft: NaN,
    shownTop: NaN,
    shownScale: "",
  };
}

/* ==================== Element lookups ==================== */

function lookUpSiteElements() {
  const byId = (id) => document.getElementById(id);
  return {
    demoScreen: byId("demoScreen"),
    demoPet: byId("demoPet"),
    demoCursor: byId("demoCursor"),
    upload: byId("petUpload"),
    cropRow: document.querySelector(".crop-row"),
    cropCaption: document.querySelector(".crop-caption"),
    header: document.querySelector(".site-header"),
    menuButton: document.querySelector("[data-menu-button]"),
    nav: document.querySelector(".site-nav"),
    demoHint: document.querySelector(".demo-hint"),
    uploadTip: byId("uploadTip"),
    preview: byId("transparentPreview"),
    previewImage: byId("petImage"),
    previewVideo: byId("generatedVideo"),
    playToggle: byId("previewPlayToggle"),
    candidateList: null,
    generateButtons: Array.from(document.querySelectorAll("[data-action-pack]")),
    alert: byId("actionAlert"),
    progress: byId("actionProgress"),
    progressTitle: byId("actionProgressTitle"),
    progressCount: byId("actionProgressCount"),
    progressBar: byId("actionProgressBar"),
    progressDetail: byId("actionProgressDetail"),
    actionGrid: byId("actionPackGrid"),
    nextStep: byId("desktopNextStep"),
    previewLink: byId("desktopPreviewLink"),
    videoTip: byId("videoTip"),
    installerLinks: Array.from(document.querySelectorAll("[data-installer-link]")),
  };
}

// The candidate row sits right under the preview box.
function createCandidateList() {
  const list = document.createElement("div");
  list.className = "candidate-list";
  list.setAttribute("role", "group");
  list.setAttribute("aria-label", "候选抠图");
  if (siteEl.preview) siteEl.preview.after(list);
  return list;
}

/* ==================== Demo pet ==================== */

function moveDemoPet() {
  const screen = siteEl.demoScreen;
  const pet = siteEl.demoPet;
  if (!screen || !pet) return;
  const s = siteState;

  const dx = s.cursorX - s.petX - DEMO.reference.x;
  const dy = s.cursorY - s.petY - DEMO.reference.y;
  const dist = Math.hypot(dx, dy);
  const active = now() - s.lastMoveAt < DEMO.activeMs;

  let mode = "idle";
  if (active && dist > DEMO.stopDistance) {
    const band = DEMO_BANDS.find((row) => row.fits(dist));
    mode = band.mode;
    s.petX += (dx / dist) * band.speed;
    s.petY += (dy / dist) * band.speed;
  }

  const width = screen.clientWidth;
  const height = screen.clientHeight;
  // Now and then an idle demo picks a target of its own; the ring stays where it is.
  if (!active && Math.random() < DEMO.relocateChance) {
    s.cursorX = randomBetween(DEMO.relocateX[0], width - DEMO.relocateX[1]);
    s.cursorY = randomBetween(DEMO.relocateY[0], height - DEMO.relocateY[1]);
    s.lastMoveAt = now();
  }

  // clamp applies the upper bound last, so on a screen too small for the pet it wins.
  s.petX = clamp(s.petX, DEMO.rangeX[0], width - DEMO.rangeX[1]);
  s.petY = clamp(s.petY, DEMO.rangeY[0], height - DEMO.rangeY[1]);

  showDemoPet(pet, mode, s.cursorX < s.petX + DEMO.reference.x ? "-1 1" : "1 1");
  requestAnimationFrame(moveDemoPet);
}

// Writes only what changed: an idle demo then costs the page no style or layout work.
function showDemoPet(pet, mode, scale) {
  const s = siteState;
  if (mode !== s.shownMode) {
    s.shownMode = mode;
    pet.dataset.mode = mode;
  }
  if (s.petX !== s.shownLeft) {
    s.shownLeft = s.petX;
    pet.style.left = `${s.petX}px`;
  }
  if (s.petY !== s.shownTop) {
    s.shownTop = s.petY;
    pet.style.top = `${s.petY}px`;
  }
  if (scale !== s.shownScale) {
    s.shownScale = scale;
    pet.style.scale = scale;
  }
}

// A mouse steers by hovering; a finger by a tap or a drag (the screen takes no touch
// scrolling, so a drag moves the target instead of the page).
function onDemoPointerDown(event) {
  if (event.pointerType !== "mouse") showTouchHint();
  onDemoPointerMove(event);
}

function onDemoPointerMove(event) {
  const box = siteEl.demoScreen.getBoundingClientRect();
  siteState.cursorX = event.clientX - box.left;
  siteState.cursorY = event.clientY - box.top;
  siteState.lastMoveAt = now();
  siteEl.demoCursor.style.left = `${siteState.cursorX}px`;
  siteEl.demoCursor.style.top = `${siteState.cursorY}px`;
}

function showTouchHint() {
  const hint = siteEl.demoHint;
  if (hint && hint.dataset.touchHint) hint.textContent = hint.dataset.touchHint;
}

/* ==================== Header menu ==================== */

function setMenuOpen(open) {
  siteEl.header.classList.toggle("menu-open", open);
  siteEl.menuButton.setAttribute("aria-expanded", String(open));
  siteEl.menuButton.setAttribute("aria-label", open ? SITE_TEXTS.menuClose : SITE_TEXTS.menuOpen);
}

function initMenu() {
  if (!siteEl.header || !siteEl.menuButton || !siteEl.nav) return;
  siteEl.menuButton.addEventListener("click", () => setMenuOpen(!siteEl.header.classList.contains("menu-open")));
  // A jump closes the menu, so the section is not hidden under it.
  siteEl.nav.addEventListener("click", (event) => {
    if (event.target.closest("a")) setMenuOpen(false);
  });
  document.addEventListener("keydown", (event) => {
    if (event.key === "Escape") setMenuOpen(false);
  });
}

/* ==================== Upload panel ==================== */

// An error tip is drawn as one, so a refused photo does not read like a hint.
function setUploadTip(text, { error = false } = {}) {
  siteEl.uploadTip.textContent = text;
  siteEl.uploadTip.classList.toggle("is-error", error);
}

// The cut picture waits behind a playing video preview until that one is replaced.
function showLocalPreview() {
  siteEl.previewImage.src = transparentCutout(siteState.uploadedImage, siteState.cropMode);
  siteEl.preview.classList.add("has-image");
  setCropRowShown(true);
}

// The crop row belongs to the local preview only: the service's candidates are cut from
// the whole photo, so next to them it would show a cut that "生成动作包" never uses.
function setCropRowShown(shown) {
  if (siteEl.cropRow) siteEl.cropRow.hidden = !shown;
  if (siteEl.cropCaption) siteEl.cropCaption.hidden = !shown;
}

function onCropClick(event) {
  const button = event.target.closest("[data-crop]");
  if (!button || !siteEl.cropRow.contains(button)) return;
  siteState.cropMode = button.dataset.crop;
  for (const other of siteEl.cropRow.querySelectorAll("[data-crop]")) {
    const chosen = other === button;
    other.classList.toggle("active", chosen);
    other.setAttribute("aria-pressed", String(chosen));
  }
  if (!siteState.uploadedImage) return;
  showLocalPreview();
  setUploadTip(SITE_TEXTS.cropSwitchedBefore + button.textContent.trim() + SITE_TEXTS.cropSwitchedAfter);
}

/* ==================== Start ==================== */

function initSite() {
  siteEl = lookUpSiteElements();
  for (const link of siteEl.installerLinks) link.href = PAGE_SETTINGS.installerUrl;
  siteEl.candidateList = createCandidateList();
  siteState = createSiteState();
  if (siteEl.demoScreen) {
    siteEl.demoScreen.addEventListener("pointerdown", onDemoPointerDown);
    siteEl.demoScreen.addEventListener("pointermove", onDemoPointerMove);
  }
  if (window.matchMedia("(hover: none)").matches) showTouchHint();
  initMenu();
  for (const button of siteEl.generateButtons) {
    button.addEventListener("click", () => onGenerateClick(button));
  }
  if (siteEl.upload) {
    siteEl.upload.addEventListener("change", () => applyServerSiteUpload(siteEl.upload.files && siteEl.upload.files[0]));
  }
  if (siteEl.cropRow) siteEl.cropRow.addEventListener("click", onCropClick);
  initPreviewPlayToggle();
  moveDemoPet();
}
