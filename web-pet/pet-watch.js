/* The desktop pet keeps an eye on its pet service: when its user's current pet changes (a
   pack finished in the studio, or the pet was paired with another service or user), it
   wears the new pet at once, by its name, without a restart. One small request every few
   seconds, each with a time limit, never in the tick's way: a service that is down or
   slow only means the pet stays as it is. Loaded after pet.js, whose state it shares. */
"use strict";

const PET_WATCH = Object.freeze({
  everyMs: 3000,
  // A request gives up after this long: a hung service holds one round, never more (the
  // next round is armed only when this one ends), and a busy one still gets to answer.
  requestTimeoutMs: 8000,
  // How long a new pet's first clip may take to load before it is worn anyway.
  mediaWaitMs: 2000,
});

const PAIRING_TEXTS = Object.freeze({
  refused: "这个配对链接用不了，桌宠没有改动",
});

let petWatch = null;

function startPetWatch() {
  petWatch = {
    service: serviceFromQuery(),
    wornPetId: isGeneratedManifest(petState.actionManifest) ? String(petState.actionManifest.pet_id || "") : "",
    // The shell's last pairing event seen; null until the first answer.
    pairingSerial: null,
    // The pace, and a stop: the benchmark measures the rounds by changing them.
    everyMs: PET_WATCH.everyMs,
    stopped: false,
  };
  setTimeout(watchPetService, petWatch.everyMs);
}

function serviceFromQuery() {
  return { apiBase: pageQuery.get("api_base") || PAGE_SETTINGS.apiBase, userId: pageQuery.get("user_id") || "" };
}

async function watchPetService() {
  petWatch.rounds = (petWatch.rounds || 0) + 1;
  try {
    await followShellPairing();
    await lookForNewPet();
  } catch {
    // the next round tries again
  } finally {
    if (!petWatch.stopped) setTimeout(watchPetService, petWatch.everyMs);
  }
}

// The shell answers which service and user the pet follows, and the last pairing event
// (a link taken or refused) by a serial number.
async function followShellPairing() {
  if (!PAGE.invoke) return;
  const answer = await callShell("pet_service").catch(() => null);
  if (!answer || typeof answer.api_base !== "string" || typeof answer.user_id !== "string") return;
  const event = answer.event || null;
  const serial = event ? event.serial : 0;
  if (serial !== petWatch.pairingSerial) {
    petWatch.pairingSerial = serial;
    if (event && event.outcome === "refused") say(PAIRING_TEXTS.refused);
  }
  const { apiBase, userId } = petWatch.service;
  if (answer.api_base === apiBase && answer.user_id === userId) return;
  // Another service or user: its current pet is worn whatever this one wore, even the
  // pet sent away with "恢复默认".
  petWatch.service = { apiBase: answer.api_base, userId: answer.user_id };
  petWatch.wornPetId = "";
  petWatch.serviceChanged = true;
  removeStorage(STORAGE_KEYS.declinedPetId);
}

async function lookForNewPet() {
  const service = petWatch.service;
  if (!service.userId) return;
  const profile = await fetchJsonWithin(`${service.apiBase}/user/profile?user_id=${encodeURIComponent(service.userId)}`);
  const petId = profile && profile.user && profile.user.current_pet_id;
  // A service or user without a pet yet (after --unpair, say): the duck until one comes.
  if (profile && profile.ok === true && petId === null && petWatch.serviceChanged) {
    petWatch.serviceChanged = false;
    if (isGeneratedManifest(petState.actionManifest) || petState.customPetImage) wearDuck();
    return;
  }
  if (typeof petId !== "string" || !petId || petId === petWatch.wornPetId || isDeclinedPet(petId)) return;
  const answer = await fetchJsonWithin(`${service.apiBase}/pets/${encodeURIComponent(petId)}/action-manifest?t=${Date.now()}`);
  const manifest = answer && answer.manifest;
  if (!manifest || typeof manifest !== "object") return;
  await mediaReady(manifest);
  // Meanwhile the user may have gone back to the duck, or paired elsewhere.
  if (service !== petWatch.service || isDeclinedPet(petId)) return;
  petWatch.serviceChanged = false;
  wearNewPet(petId, manifest);
}

function wearDuck() {
  petWatch.wornPetId = "";
  petState.actionManifest = null;
  petState.name = DEFAULT_PET_NAME;
  clearCustomPetImage();
  say(petState.name + TEXTS.greeting);
  saveState(true);
}

// A new pet replaces whatever was worn, a photo picture too, and the duck's hold ends.
function wearNewPet(petId, manifest) {
  petWatch.wornPetId = petId;
  removeStorage(STORAGE_KEYS.declinedPetId);
  petState.actionManifest = manifest;
  petState.customPetImage = null;
  petState.currentAssetKey = null;
  petState.name = manifestPetName(manifest) || petState.name;
  applyActionAssetForMode(petState.mode);
  say(petState.name + TEXTS.greeting);
  saveState(true);
}

async function fetchJsonWithin(url) {
  const abort = new AbortController();
  const timer = setTimeout(() => abort.abort(), PET_WATCH.requestTimeoutMs);
  try {
    const response = await fetch(url, { cache: "no-store", signal: abort.signal });
    return response.ok ? await response.json() : null;
  } catch {
    return null;
  } finally {
    clearTimeout(timer);
  }
}

// Loads the medium the pet will show first on the side, so that the swap shows the new
// pet straight away rather than an empty frame while its clip loads.
function mediaReady(manifest) {
  const asset = assetFor(petState.mode, petState.act, manifest);
  const src = asset ? normalizeAssetSrc(asset.src) : "";
  let ready = Promise.resolve();
  if (src && asset.type === "video" && isTransparentVideo(asset, src) && clipPlayer) {
    // Decoded for good: the swap then shows its frames at once.
    ready = clipPlayer.prepare(src, frameSheetOf(asset));
  } else if (src && asset.type === "video" && isTransparentVideo(asset, src)) {
    const probe = document.createElement("video");
    probe.muted = true;
    probe.preload = "auto";
    ready = new Promise((resolve) => {
      probe.addEventListener("loadeddata", resolve, { once: true });
      probe.addEventListener("error", resolve, { once: true });
      probe.src = src;
    }).finally(() => {
      probe.removeAttribute("src");
      probe.load();
    });
  } else if (src && asset.type !== "video") {
    const picture = new Image();
    picture.src = src;
    ready = picture.decode().catch(ignore);
  }
  const longest = new Promise((resolve) => setTimeout(resolve, PET_WATCH.mediaWaitMs));
  return Promise.race([ready, longest]);
}
