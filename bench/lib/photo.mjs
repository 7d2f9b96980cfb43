// The synthetic photos both cutout benchmarks cut: soft light, sensor noise and a subject
// (a yellow duck for the warm path, a grey plush on a plain backdrop for the key path).
// `drawPhoto` runs inside the page; it resolves with a JPEG File, as a file chooser hands it over.
export async function drawPhoto({ width, height, quality, kind }) {
  const canvas = document.createElement("canvas");
  canvas.width = width;
  canvas.height = height;
  const g = canvas.getContext("2d");
  const ellipse = (x, y, rx, ry, fill, rotation = 0) => {
    g.fillStyle = fill;
    g.beginPath();
    g.ellipse(x * width, y * height, rx * width, ry * height, rotation, 0, Math.PI * 2);
    g.fill();
  };
  const backdrop = g.createLinearGradient(0, 0, width, height);
  if (kind === "duck") {
    backdrop.addColorStop(0, "#6f8fa3");
    backdrop.addColorStop(1, "#49677a");
    g.fillStyle = backdrop;
    g.fillRect(0, 0, width, height);
    ellipse(0.5, 0.9, 0.3, 0.05, "rgba(20, 30, 40, 0.35)");
    ellipse(0.42, 0.8, 0.035, 0.02, "#f08a1c");
    ellipse(0.56, 0.8, 0.035, 0.02, "#f08a1c");
    ellipse(0.28, 0.55, 0.08, 0.05, "#f6c342", -0.6);
    ellipse(0.48, 0.6, 0.2, 0.19, "#f7c948");
    ellipse(0.46, 0.56, 0.14, 0.12, "#ffe07a");
    ellipse(0.55, 0.3, 0.11, 0.16, "#f9cd4d");
    ellipse(0.54, 0.27, 0.07, 0.1, "#ffe58c");
    ellipse(0.67, 0.33, 0.06, 0.035, "#f39a2a");
    ellipse(0.59, 0.25, 0.014, 0.025, "#1c1612");
  } else {
    backdrop.addColorStop(0, "#c9d3cf");
    backdrop.addColorStop(1, "#b9c4c0");
    g.fillStyle = backdrop;
    g.fillRect(0, 0, width, height);
    ellipse(0.5, 0.62, 0.2, 0.24, "#7d7470");
    ellipse(0.5, 0.3, 0.13, 0.16, "#857c77");
    ellipse(0.41, 0.16, 0.035, 0.06, "#6f6662");
    ellipse(0.59, 0.16, 0.035, 0.06, "#6f6662");
    ellipse(0.5, 0.66, 0.12, 0.14, "#a49b95");
    ellipse(0.46, 0.28, 0.012, 0.018, "#2a2624");
    ellipse(0.54, 0.28, 0.012, 0.018, "#2a2624");
  }
  const pixels = g.getImageData(0, 0, width, height);
  let seed = 12345;
  for (let i = 0; i < pixels.data.length; i += 4) {
    seed = (seed * 1103515245 + 12345) >>> 0;
    const noise = ((seed >>> 16) % 17) - 8;
    pixels.data[i] += noise;
    pixels.data[i + 1] += noise;
    pixels.data[i + 2] += noise;
  }
  g.putImageData(pixels, 0, 0);
  const blob = await new Promise((resolve) => canvas.toBlob(resolve, "image/jpeg", quality));
  return new File([blob], `${kind}.jpg`, { type: "image/jpeg" });
}

// The photo's JPEG bytes, painted in a Playwright page and brought back to Node (as base64,
// in chunks, since a large photo overflows one String.fromCharCode call).
export async function photoBytes(page, options) {
  const base64 = await page.evaluate(`(${drawPhoto})(${JSON.stringify(options)})
    .then((file) => file.arrayBuffer())
    .then((buffer) => {
      const bytes = new Uint8Array(buffer);
      let text = "";
      for (let i = 0; i < bytes.length; i += 0x8000) text += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
      return btoa(text);
    })`);
  return Buffer.from(base64, "base64");
}
