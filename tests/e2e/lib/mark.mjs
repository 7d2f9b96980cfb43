// The fixture page's 40 × 40 mark at the pet window's top-left corner, found in a picture
// of a whole output.
import { copyFileSync, mkdirSync } from "node:fs";
import { join } from "node:path";

export const MARK = Object.freeze({ size: 40, colour: [0xf4, 0xc4, 0x30] });
const isMark = ([r, g, b]) => Math.abs(r - MARK.colour[0]) < 12 && Math.abs(g - MARK.colour[1]) < 12 && Math.abs(b - MARK.colour[2]) < 12;

// The top-left corner of the mark in the picture, or null.
export function findMark(screen) {
  for (let y = 0; y < screen.height; y += 4) {
    for (let x = 0; x < screen.width; x += 4) {
      if (!isMark(screen.at(x, y))) continue;
      let left = x;
      let top = y;
      while (left > 0 && isMark(screen.at(left - 1, y))) left--;
      while (top > 0 && isMark(screen.at(left, top - 1))) top--;
      return { x: left, y: top };
    }
  }
  return null;
}

// Keeps the picture when ZUB_E2E_SHOTS names a folder.
export function keepPicture(screen, name) {
  const folder = process.env.ZUB_E2E_SHOTS;
  if (!folder) return;
  mkdirSync(folder, { recursive: true });
  copyFileSync(screen.file, join(folder, `${name}.png`));
}
