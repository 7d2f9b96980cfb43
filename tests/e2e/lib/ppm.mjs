// A binary PPM (P6) screenshot as RGB pixels: what import, grim and the GNOME test
// extension's grabs are turned into.

import { readFileSync } from "node:fs";

export function readPpm(file) {
  const bytes = readFileSync(file);
  // Header: magic, width, height, maxval, each followed by one whitespace byte.
  const fields = [];
  let at = 0;
  while (fields.length < 4) {
    while (/\s/.test(String.fromCharCode(bytes[at]))) at++;
    let end = at;
    while (!/\s/.test(String.fromCharCode(bytes[end]))) end++;
    fields.push(bytes.subarray(at, end).toString("latin1"));
    at = end;
  }
  const [, width, height] = fields.map(Number);
  const pixels = bytes.subarray(at + 1);
  return {
    width,
    height,
    at(px, py) {
      const i = (py * width + px) * 3;
      return [pixels[i], pixels[i + 1], pixels[i + 2]];
    },
  };
}
