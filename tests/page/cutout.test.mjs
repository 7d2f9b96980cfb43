// Local cutout in real Chromium: fixtures are drawn on a canvas, saved as lossless PNG
// files, loaded as a chosen file would be, and the alpha of the result is read back.
import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { fileURLToPath } from 'node:url';
import { launchBrowser } from './lib/browser.mjs';
import { startStaticServer } from './lib/static-server.mjs';

const GREY = [160, 160, 160];
const BROWN = [90, 60, 40];
const YELLOW = [250, 210, 40];
const ORANGE = [240, 140, 20];
const DARK = [20, 20, 20];
const NEAR_WHITE = [250, 250, 250];
const BLUE = [60, 120, 200];

let browser;
let page;
let server;

before(async () => {
  browser = await launchBrowser();
  page = await openCutoutPage(browser);
});

after(async () => {
  await browser?.close();
  await server?.close();
});

describe('loading a chosen file', () => {
  it('resolves with the decoded picture at its natural size', async () => {
    const size = await page.evaluate(async () => {
      const canvas = document.createElement('canvas');
      canvas.width = 7;
      canvas.height = 3;
      canvas.getContext('2d').fillRect(0, 0, 7, 3);
      const blob = await new Promise((resolve) => canvas.toBlob(resolve, 'image/png'));
      const image = await loadImageFromFile(new File([blob], 'photo.png', { type: 'image/png' }));
      return [image.naturalWidth, image.naturalHeight];
    });
    assert.deepEqual(size, [7, 3]);
  });

  const undecodable = [
    { name: 'text named as a PNG', bytes: 'this is not a picture', type: 'image/png' },
    { name: 'a truncated PNG header', bytes: '\x89PNG\r\n\x1a\n\0\0\0\rIHDR', type: 'image/png' },
    { name: 'an empty file', bytes: '', type: 'image/jpeg' },
  ];
  for (const row of undecodable) {
    it(`rejects ${row.name}`, async () => {
      const outcome = await page.evaluate(async ({ bytes, type }) => {
        const data = Uint8Array.from(bytes, (c) => c.charCodeAt(0));
        try {
          await loadImageFromFile(new File([data], 'photo', { type }));
          return 'resolved';
        } catch {
          return 'rejected';
        }
      }, row);
      assert.equal(outcome, 'rejected');
    });
  }
});

describe('crop rectangle and output size', () => {
  it('gives the extra column and row of odd sizes to the right and bottom quarters', async () => {
    const rows = [
      { mode: 'tl', rect: { x: 0, y: 0, width: 2, height: 1 } },
      { mode: 'tr', rect: { x: 2, y: 0, width: 3, height: 1 } },
      { mode: 'bl', rect: { x: 0, y: 1, width: 2, height: 2 } },
      { mode: 'br', rect: { x: 2, y: 1, width: 3, height: 2 } },
      { mode: 'full', rect: { x: 0, y: 0, width: 5, height: 3 } },
      { mode: 'middle', rect: { x: 0, y: 0, width: 5, height: 3 } },
      { mode: undefined, rect: { x: 0, y: 0, width: 5, height: 3 } },
    ];
    for (const row of rows) {
      const rect = await page.evaluate(
        (mode) => cropRectFor({ naturalWidth: 5, naturalHeight: 3 }, mode),
        row.mode,
      );
      assert.deepEqual(rect, row.rect, `mode ${row.mode}`);
    }
  });

  const sizes = [
    { name: 'shrinks a wide photo to 768 on its longer side', in: [1000, 500], mode: 'full', out: [768, 384] },
    { name: 'never enlarges a small photo', in: [500, 300], mode: 'full', out: [500, 300] },
    { name: 'rounds a half pixel of height up', in: [1536, 1001], mode: 'full', out: [768, 501] },
    { name: 'rounds a half pixel of width up', in: [1001, 1536], mode: 'full', out: [501, 768] },
    { name: 'scales the cropped quarter, not the whole photo', in: [1000, 2000], mode: 'bl', out: [384, 768] },
    { name: 'cuts an odd top-right quarter', in: [5, 3], mode: 'tr', out: [3, 1] },
  ];
  for (const row of sizes) {
    it(row.name, async () => {
      const [width, height] = row.in;
      const result = await cutOut(page, { width, height, fill: GREY, mode: row.mode, readPixels: false });
      assert.match(result.url, /^data:image\/png;base64,/);
      assert.deepEqual([result.width, result.height], row.out);
    });
  }

  it('takes the top-right quarter of a 5 x 3 picture from source column 2 on', async () => {
    const result = await cutOut(page, {
      width: 5,
      height: 3,
      fill: BLUE,
      rects: [[2, 0, 1, 1, YELLOW], [3, 0, 1, 1, ORANGE], [4, 0, 1, 1, DARK]],
      mode: 'tr',
    });
    // All three are warm, so the warm path keeps them opaque and unchanged.
    assert.deepEqual(pixelsOf(result), [[...YELLOW, 255], [...ORANGE, 255], [...DARK, 255]]);
  });
});

describe('warm-colour path', () => {
  // 50 x 20 = 1000 pixels, 2.8 % = 28. A mid-grey probe far from the warm pixels
  // stays opaque under the background key and vanishes under the warm mask.
  const shareRows = [
    { colour: YELLOW, warm: 28, path: 'key' },
    { colour: YELLOW, warm: 29, path: 'warm' },
    { colour: ORANGE, warm: 28, path: 'key' },
    { colour: ORANGE, warm: 29, path: 'warm' },
    { colour: DARK, warm: 29, path: 'warm' },
  ];
  for (const row of shareRows) {
    it(`takes the ${row.path} path with ${row.warm} of 1000 pixels in rgb(${row.colour})`, async () => {
      const rects = [[15, 8, 14, 2, row.colour]];
      if (row.warm === 29) rects.push([15, 10, 1, 1, row.colour]);
      rects.push([40, 12, 5, 5, [100, 100, 100]]);
      const result = await cutOut(page, { width: 50, height: 20, fill: [200, 200, 200], rects });
      assert.equal(alphaAt(result, 42, 14), row.path === 'key' ? 255 : 0);
    });
  }

  it('grows the warm mask four pixels and softens its edge twice', async () => {
    const result = await cutOut(page, { width: 20, height: 20, fill: [150, 150, 150], rects: [[8, 8, 4, 4, YELLOW]] });
    const expected = {
      9: [0, 0, 14, 76, 170, 236, 253, 255, 255, 255, 255, 255, 255, 253, 236, 170, 76, 14, 0, 0],
      4: [0, 0, 0, 0, 2, 9, 37, 83, 145, 170, 170, 145, 83, 37, 9, 2, 0, 0, 0, 0],
    };
    for (const [y, row] of Object.entries(expected)) {
      assert.deepEqual(alphaRow(result, Number(y)), row, `row ${y}`);
    }
  });

  it('keeps the outermost ring hard: set pixels stay opaque and unset ones stay clear', async () => {
    // 3 warm pixels in 100 is over the share; (1, 8) grows into the ring below and left of it.
    const result = await cutOut(page, {
      width: 10,
      height: 10,
      fill: [150, 150, 150],
      rects: [[0, 4, 1, 1, YELLOW], [1, 8, 1, 1, YELLOW], [9, 0, 1, 1, YELLOW]],
    });
    const rows = [
      { name: 'warm ring pixel beside a soft interior', at: [0, 4], alpha: 255 },
      { name: 'ring pixel set by growing', at: [4, 9], alpha: 255 },
      { name: 'ring pixel beside a grown interior pixel', at: [5, 9], alpha: 0 },
      { name: 'warm corner', at: [9, 0], alpha: 255 },
      { name: 'corner next to set ring pixels', at: [0, 9], alpha: 0 },
    ];
    for (const row of rows) assert.equal(alphaAt(result, ...row.at), row.alpha, row.name);
    assert.ok(alphaAt(result, 1, 4) > 0 && alphaAt(result, 1, 4) < 255, 'the interior next to it is soft');
  });

  it('leaves the mask of a picture without interior as the colour tests set it', async () => {
    const result = await cutOut(page, { width: 12, height: 2, fill: [150, 150, 150], rects: [[5, 0, 2, 1, ORANGE]] });
    assert.deepEqual(alphaRow(result, 0), [0, 0, 0, 0, 0, 255, 255, 0, 0, 0, 0, 0]);
    assert.deepEqual(alphaRow(result, 1), Array(12).fill(0));
  });
});

describe('background-key path', () => {
  describe('key estimate', () => {
    // The six sample points of a 30 x 10 surface, in the order they are read.
    const points = [[4, 4], [25, 4], [4, 5], [25, 5], [6, 4], [24, 4]];
    const rows = [
      {
        name: 'a light backdrop wins over three darker subject samples',
        fill: [220, 220, 220],
        samples: [[220, 220, 220], [40, 30, 20], [60, 50, 40], [220, 220, 220], [220, 220, 220], [50, 40, 30]],
        key: [220, 220, 220],
      },
      {
        name: 'three lighter subject samples on a dark backdrop become the key',
        fill: [30, 40, 50],
        samples: [[180, 120, 90], [30, 40, 50], [180, 120, 90], [30, 40, 50], [180, 120, 90], [30, 40, 50]],
        key: [180, 120, 90],
      },
      {
        name: 'equal brightness keeps the order of the samples',
        fill: [100, 100, 100],
        samples: [[90, 100, 110], [110, 100, 90], [100, 110, 90], [100, 90, 110], [105, 95, 100], [95, 105, 100]],
        key: [100, 90, 110],
      },
    ];
    for (const row of rows) {
      it(row.name, async () => {
        const key = await page.evaluate(({ fill, samples, points }) => {
          const data = new Uint8ClampedArray(30 * 10 * 4);
          for (let p = 0; p < 300; p += 1) data.set([...fill, 255], p * 4);
          samples.forEach((colour, n) => data.set(colour, (points[n][1] * 30 + points[n][0]) * 4));
          const { r, g, b } = backgroundKey(data, 30, 10);
          return [r, g, b];
        }, { ...row, points });
        assert.deepEqual(key, row.key);
      });
    }
  });

  it('fades pixels the flood cannot reach by their distance to the key', async () => {
    // Each cell is a brown 3 x 3 ring enclosing one test pixel, on a grey backdrop.
    const cells = [
      { name: 'backdrop-coloured hole', colour: GREY, alpha: 0 },
      { name: 'distance 57', colour: [103, 160, 160], alpha: 0 },
      { name: 'distance 58', colour: [102, 160, 160], alpha: 0 },
      { name: 'distance 66', colour: [94, 160, 160], alpha: 60 },
      { name: 'distance 75', colour: [85, 160, 160], alpha: 128 },
      { name: 'distance 75 over two channels', colour: [115, 100, 160], alpha: 128 },
      { name: 'distance 92', colour: [68, 160, 160], alpha: 255 },
      { name: 'enclosed near white', colour: NEAR_WHITE, alpha: 255 },
      { name: 'enclosed blue', colour: BLUE, alpha: 255 },
    ];
    const rects = cells.flatMap((cell, n) => {
      const x = 6 + 5 * n;
      return [[x, 5, 3, 3, BROWN], [x + 1, 6, 1, 1, cell.colour]];
    });
    // Background-like colours that touch the border are flooded away however far from the key.
    rects.push([0, 9, 4, 2, NEAR_WHITE], [51, 9, 4, 2, BLUE]);
    const result = await cutOut(page, { width: 55, height: 11, fill: GREY, rects });

    cells.forEach((cell, n) => assert.equal(alphaAt(result, 7 + 5 * n, 6), cell.alpha, cell.name));
    const checks = [
      { name: 'backdrop', at: [0, 0], alpha: 0 },
      { name: 'brown ring', at: [6, 5], alpha: 255 },
      { name: 'near white joined to the border', at: [3, 10], alpha: 0 },
      { name: 'blue joined to the border', at: [51, 9], alpha: 0 },
    ];
    for (const check of checks) assert.equal(alphaAt(result, ...check.at), check.alpha, check.name);
  });

  it('floods through a winding channel but not across a diagonal gap or a distance of 58', async () => {
    // Near-white is background-like yet far from the grey key, so only the flood clears it.
    const result = await cutOut(page, {
      width: 24,
      height: 24,
      fill: GREY,
      rects: [
        [8, 8, 8, 8, BROWN],
        [11, 7, 1, 5, NEAR_WHITE], // channel in from the backdrop...
        [11, 11, 3, 1, NEAR_WHITE], // ...turning right
        [14, 12, 1, 1, NEAR_WHITE], // touches the channel's end only by a corner
        [9, 7, 1, 3, [218, 160, 160]], // 58 from the key is not background-like...
        [9, 10, 1, 1, NEAR_WHITE], // ...so the flood stops before this pixel
      ],
    });
    assert.equal(alphaAt(result, 13, 11), 0, 'end of the channel');
    assert.equal(alphaAt(result, 14, 12), 255, 'diagonal neighbour');
    assert.equal(alphaAt(result, 9, 10), 255, 'behind pixels 58 from the key');
  });

  const tiny = [
    { name: '1 x 1', width: 1, height: 1 },
    { name: '3 x 2', width: 3, height: 2 },
    { name: '4 x 6', width: 4, height: 6 },
  ];
  for (const row of tiny) {
    it(`keys a ${row.name} picture on its own colour`, async () => {
      const result = await cutOut(page, { width: row.width, height: row.height, fill: GREY });
      assert.deepEqual([result.width, result.height], [row.width, row.height]);
      assert.ok(pixelsOf(result).every((pixel) => pixel[3] === 0));
    });
  }
});

describe('a picture that is already cut out', () => {
  // 20 x 10 = 200 pixels, 2 % = 4: a clear strip of `clear` pixels in the top row of a
  // grey picture. With 4 or more the picture keeps its own alpha; with 3 the background
  // key clears the grey as before.
  const shareRows = [
    { clear: 3, own: false },
    { clear: 4, own: true },
  ];
  for (const row of shareRows) {
    it(`${row.own ? 'keeps' : 'ignores'} its own alpha with ${row.clear} of 200 pixels fully transparent`, async () => {
      const result = await cutOut(page, { width: 20, height: 10, fill: GREY, rects: [[8, 0, row.clear, 1, GREY, 0]] });
      assert.equal(alphaAt(result, 10, 5), row.own ? 255 : 0, 'grey interior');
      assert.equal(alphaAt(result, 8, 0), 0, 'clear pixel');
    });
  }

  it('keeps a transparent background clear instead of turning it black, and keeps soft edges', async () => {
    // A yellow pet with dark eyes and a half-transparent rim on a fully clear backdrop.
    const result = await cutOut(page, {
      width: 40,
      height: 30,
      fill: [0, 0, 0],
      fillAlpha: 0,
      rects: [[9, 7, 22, 16, YELLOW, 128], [10, 8, 20, 14, YELLOW], [14, 12, 2, 2, DARK], [24, 12, 2, 2, DARK]],
    });
    assert.equal(alphaAt(result, 0, 0), 0, 'corner');
    assert.equal(alphaAt(result, 5, 15), 0, 'backdrop near the pet');
    assert.equal(alphaAt(result, 9, 15), 128, 'soft rim');
    assert.deepEqual(pixelsOf(result)[15 * 40 + 20], [...YELLOW, 255]);
    assert.deepEqual(pixelsOf(result)[12 * 40 + 14], [...DARK, 255]);
  });

  it('crops and scales it like any photo', async () => {
    // The top-right quarter of 1600 x 800 is 800 x 400, scaled to 768 x 384.
    const result = await cutOut(page, {
      width: 1600,
      height: 800,
      fill: [0, 0, 0],
      fillAlpha: 0,
      rects: [[1000, 100, 400, 200, ORANGE]],
      mode: 'tr',
    });
    assert.deepEqual([result.width, result.height], [768, 384]);
    assert.equal(alphaAt(result, 10, 10), 0);
    assert.equal(alphaAt(result, 384, 192), 255);
  });

  it('gives the desktop pet a clear background from its change-pet photo', async () => {
    const petPage = await browser.newPage({ viewport: { width: 280, height: 280 } });
    try {
      await petPage.goto(`${server.origin}/index.html?desktop=1`);
      const png = await petPage.evaluate(async () => {
        const canvas = document.createElement('canvas');
        canvas.width = 60;
        canvas.height = 60;
        const context = canvas.getContext('2d');
        context.fillStyle = 'rgb(250, 210, 40)';
        context.fillRect(15, 15, 30, 30);
        const blob = await new Promise((resolve) => canvas.toBlob(resolve, 'image/png'));
        return Array.from(new Uint8Array(await blob.arrayBuffer()));
      });
      await petPage.setInputFiles('#desktopPetUpload', { name: 'cut.png', mimeType: 'image/png', buffer: Buffer.from(png) });
      await petPage.waitForFunction(() => petState.customPetImage !== null);
      const corners = await petPage.evaluate(async () => {
        const image = new Image();
        image.src = petState.customPetImage;
        await image.decode();
        const canvas = document.createElement('canvas');
        canvas.width = image.naturalWidth;
        canvas.height = image.naturalHeight;
        const context = canvas.getContext('2d');
        context.drawImage(image, 0, 0);
        return [context.getImageData(0, 0, 1, 1).data[3], context.getImageData(30, 30, 1, 1).data[3]];
      });
      assert.deepEqual(corners, [0, 255]);
    } finally {
      await petPage.close();
    }
  });
});

describe('work surface', () => {
  it('reuses one hidden canvas with id cutoutCanvas whose pixels are read often', async () => {
    await cutOut(page, { width: 30, height: 20, fill: GREY, readPixels: false });
    await cutOut(page, { width: 9, height: 4, fill: GREY, readPixels: false });
    const surface = await page.evaluate(() => {
      const canvases = document.querySelectorAll('#cutoutCanvas');
      const canvas = canvases[0];
      return {
        count: canvases.length,
        size: [canvas.width, canvas.height],
        shown: canvas.checkVisibility(),
        firstContextOptions: window.cutoutContextRequests[0],
      };
    });
    assert.deepEqual(surface, {
      count: 1,
      size: [9, 4],
      shown: false,
      firstContextOptions: { willReadFrequently: true },
    });
  });
});

// ---- helpers -----------------------------------------------------------------

function alphaAt(result, x, y) {
  return result.rgba[(y * result.width + x) * 4 + 3];
}

function alphaRow(result, y) {
  return Array.from({ length: result.width }, (_, x) => alphaAt(result, x, y));
}

function pixelsOf(result) {
  const pixels = [];
  for (let i = 0; i < result.rgba.length; i += 4) pixels.push(result.rgba.slice(i, i + 4));
  return pixels;
}

// Draws the fixture exactly (opaque fill, then rects of [x, y, w, h, rgb]), saves it
// as a PNG file, cuts it out and reads back the result's pixels.
// A rect's optional sixth member and `fillAlpha` give alpha other than opaque.
async function cutOut(page, { width, height, fill, fillAlpha = 255, rects = [], mode = 'full', readPixels = true }) {
  return page.evaluate(async ({ width, height, fill, fillAlpha, rects, mode, readPixels }) => {
    const source = document.createElement('canvas');
    source.width = width;
    source.height = height;
    const context = source.getContext('2d');
    const pixels = context.createImageData(width, height);
    const paint = (x0, y0, w, h, rgb, alpha = 255) => {
      for (let y = y0; y < y0 + h; y += 1) {
        for (let x = x0; x < x0 + w; x += 1) pixels.data.set([...rgb, alpha], (y * width + x) * 4);
      }
    };
    paint(0, 0, width, height, fill, fillAlpha);
    for (const [x, y, w, h, rgb, alpha] of rects) paint(x, y, w, h, rgb, alpha);
    context.putImageData(pixels, 0, 0);
    const blob = await new Promise((resolve) => source.toBlob(resolve, 'image/png'));

    const image = await loadImageFromFile(new File([blob], 'fixture.png', { type: 'image/png' }));
    const url = transparentCutout(image, mode);

    const output = new Image();
    output.src = url;
    await output.decode();
    const result = { url: url.slice(0, 40), width: output.naturalWidth, height: output.naturalHeight, rgba: null };
    if (readPixels) {
      const reader = document.createElement('canvas');
      reader.width = result.width;
      reader.height = result.height;
      const readContext = reader.getContext('2d', { willReadFrequently: true });
      readContext.drawImage(output, 0, 0);
      result.rgba = Array.from(readContext.getImageData(0, 0, result.width, result.height).data);
    }
    return result;
  }, { width, height, fill, fillAlpha, rects, mode, readPixels });
}

// Records the options of every 2D context asked of the work surface.
function watchCutoutContext() {
  window.cutoutContextRequests = [];
  const getContext = HTMLCanvasElement.prototype.getContext;
  HTMLCanvasElement.prototype.getContext = function (type, options) {
    if (this.id === 'cutoutCanvas') window.cutoutContextRequests.push(options ?? null);
    return getContext.call(this, type, options);
  };
}

// The real page, opened as a plain site page: the cutout runs the same in both modes.
async function openCutoutPage(browser) {
  server = await startStaticServer(fileURLToPath(new URL('../../web-pet', import.meta.url)));
  const page = await browser.newPage();
  await page.addInitScript(watchCutoutContext);
  await page.goto(`${server.origin}/index.html`);
  return page;
}
