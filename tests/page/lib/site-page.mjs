// Shared set-up for the site's browser tests: the page opened as a plain site (no
// shell, no desktop=1) with its clock paused, Math.random predictable and every request
// to its own /api answered by the test's fake pet service (Playwright's routing).
import { mkdir } from 'node:fs/promises';
import { fileURLToPath } from 'node:url';
import { openPet } from './pet-page.mjs';

export const SHOTS = fileURLToPath(new URL('../../../build/shots', import.meta.url));
export const FRAME_MS = 16;

/**
 * Opens the site in the suite's page and waits for its set-up. `service` is a fake pet
 * service from fakeService() (or none: every /api request then fails to connect).
 */
export async function openSite(suite, options = {}) {
  const { viewport = { width: 1280, height: 800 }, service = null, random = [], storage = {} } = options;
  const routes = [[`${suite.server.origin}/api/**`, (route) => route.abort('connectionrefused')]];
  if (service) routes.push(...service.routes(suite.server.origin));
  const site = await openPet(suite, {
    query: '',
    bridge: false,
    waitForStart: false,
    viewport,
    routes,
    random,
    storage,
  });
  await site.waitFor(() => {
    try {
      return Boolean(siteState);
    } catch {
      return false;
    }
  });
  return site;
}

/**
 * A pet service played by the test. Each handler gets the request's number (1, 2, ...)
 * and its JSON body, and returns the answer: { status, json }, { body } for a body that
 * is not JSON, { abort: true } for a failed connection, or { hold: promise } to answer
 * later with what the promise gives. Every request is recorded in `seen`.
 */
export function fakeService({ candidates, submit, status } = {}) {
  const seen = { candidates: [], submit: [], status: [] };
  const handlers = { candidates, submit, status };

  async function answer(name, route) {
    const request = route.request();
    const body = request.postData() ? request.postDataJSON() : null;
    seen[name].push({ url: request.url(), method: request.method(), headers: request.headers(), body });
    const handler = handlers[name];
    let reply = handler ? handler(seen[name].length, body) : { abort: true };
    if (reply && reply.hold) reply = await reply.hold;
    if (!reply || reply.abort) return route.abort('connectionrefused');
    if ('body' in reply) return route.fulfill({ status: reply.status ?? 200, contentType: 'text/html', body: reply.body });
    return route.fulfill({ status: reply.status ?? 200, contentType: 'application/json', body: JSON.stringify(reply.json) });
  }

  return {
    seen,
    routes(origin) {
      return [
        [`${origin}/api/pet-cutout/candidates`, (route) => answer('candidates', route)],
        [`${origin}/api/pet-video/action-pack`, (route) => answer('submit', route)],
        [`${origin}/api/pet-video/action-pack/*`, (route) => answer('status', route)],
      ];
    },
  };
}

/** A deferred answer for a held request. */
export function deferred() {
  let resolve;
  const promise = new Promise((r) => {
    resolve = r;
  });
  return { promise, resolve };
}

/**
 * Draws a photo in the page (solid quarters tl, tr, bl, br, each an [r, g, b]) and
 * returns it as a PNG file for page.setInputFiles.
 */
export async function makePhoto(page, { width, height, quarters, name = 'photo.png' }) {
  const base64 = await page.evaluate(async ({ width, height, quarters }) => {
    const canvas = document.createElement('canvas');
    canvas.width = width;
    canvas.height = height;
    const context = canvas.getContext('2d');
    const hw = Math.floor(width / 2);
    const hh = Math.floor(height / 2);
    const rects = { tl: [0, 0, hw, hh], tr: [hw, 0, width - hw, hh], bl: [0, hh, hw, height - hh], br: [hw, hh, width - hw, height - hh] };
    for (const [quarter, [x, y, w, h]] of Object.entries(rects)) {
      context.fillStyle = `rgb(${quarters[quarter].join(',')})`;
      context.fillRect(x, y, w, h);
    }
    const blob = await new Promise((resolve) => canvas.toBlob(resolve, 'image/png'));
    const bytes = new Uint8Array(await blob.arrayBuffer());
    let text = '';
    for (const byte of bytes) text += String.fromCharCode(byte);
    return btoa(text);
  }, { width, height, quarters });
  return { name, mimeType: 'image/png', buffer: Buffer.from(base64, 'base64') };
}

/** A picture's natural size and the colour of its centre pixel (r, g, b, a). */
export function pictureInfo(page, selector) {
  return page.evaluate(async (selector) => {
    const image = document.querySelector(selector);
    if (!image.getAttribute('src')) return null;
    await image.decode();
    const canvas = document.createElement('canvas');
    canvas.width = image.naturalWidth;
    canvas.height = image.naturalHeight;
    const context = canvas.getContext('2d', { willReadFrequently: true });
    context.drawImage(image, 0, 0);
    const centre = context.getImageData(Math.floor(canvas.width / 2), Math.floor(canvas.height / 2), 1, 1).data;
    return { width: image.naturalWidth, height: image.naturalHeight, centre: Array.from(centre) };
  }, selector);
}

/** Saves a screenshot of the page (or of one element: a locator) under build/shots/. */
export async function saveShot(target, name, options = {}) {
  await mkdir(SHOTS, { recursive: true });
  const path = `${SHOTS}/${name}.png`;
  await target.screenshot({ path, ...options });
  return path;
}
