/* Site mode, who the visitor is to the pet service and how their pet reaches their desktop.
   Each browser gets a random key of its own on its first visit, kept in local storage and
   sent as the user id, so one visitor's pets are never another's. The pet's name comes from
   the name field beside the photo. The hand-over box pairs the installed desktop pet with
   this site's service and this visitor (a zubpet:// link the program registers for), and
   its browser preview asks the same service as the same visitor. */
"use strict";

const VISITOR_KEY_STORAGE = "zubVisitorKey";
const VISITOR_KEY_BYTES = 16; // 128 bits
// What the service takes as a user id; a stored key of any other shape is replaced.
const VISITOR_KEY_PATTERN = /^[A-Za-z0-9_-]{22,64}$/;
const PET_NAME_MAX_CHARACTERS = 12;
const PAIR_LINK_BASE = "zubpet://pair";

let visitorKeyInMemory = "";

function visitorKey() {
  if (visitorKeyInMemory) return visitorKeyInMemory;
  let key = readStorage(VISITOR_KEY_STORAGE);
  if (!VISITOR_KEY_PATTERN.test(key)) {
    key = newVisitorKey();
    keepInStorage(VISITOR_KEY_STORAGE, key);
  }
  visitorKeyInMemory = key;
  return key;
}

// Base64url of random bytes: letters, digits, '-' and '_', no padding.
function newVisitorKey() {
  const bytes = new Uint8Array(VISITOR_KEY_BYTES);
  window.crypto.getRandomValues(bytes);
  return btoa(String.fromCharCode(...bytes)).replace(/\+/g, "-").replace(/\//g, "_").replace(/=+$/, "");
}

// The name field's text, trimmed and cut to 12 characters; the default when empty.
function chosenPetName() {
  const field = document.getElementById("petNameInput");
  const text = field ? field.value.trim() : "";
  return Array.from(text).slice(0, PET_NAME_MAX_CHARACTERS).join("") || STUDIO_PET_NAME;
}

function pairLink() {
  return `${PAIR_LINK_BASE}?api=${encodeURIComponent(API_BASE)}&user=${encodeURIComponent(visitorKey())}`;
}

// The hand-over box's two links: pairing, and the preview that asks this service as this visitor.
function visitorPreviewLink(petId) {
  const { origin, pathname } = window.location;
  const query = [["pet_id", petId], ["api_base", API_BASE], ["user_id", visitorKey()]]
    .map(([name, value]) => `&${name}=${encodeURIComponent(value)}`).join("");
  return `${origin}${pathname}?desktop=1${query}`;
}

function setUpPairLink() {
  const link = document.getElementById("desktopPairLink");
  if (link) link.href = pairLink();
}
