// Screenshots of the pet window for looking at the pet: one transparent 280 x 280 PNG per
// mode, facing left, with the bubble, and with the menu open after a click.
// Usage: node tests/page/lib/shots.mjs <output folder> [rig|picture|drawn|custom]
//   rig: the pet as it starts (built-in manifest: default picture with the rig)
//   picture: the picture alone; drawn: the pet drawn by the style sheet alone
//   custom: a typical custom picture (a cut-out cat) with the rig
// ZUB_PAGE_DIR points it at another copy of the page, to shoot an older look beside this one.
import { mkdir } from 'node:fs/promises';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { openPet, startSuite } from './pet-page.mjs';
import { drawCustomPet } from './custom-picture.mjs';

const [outDir, look = 'rig'] = process.argv.slice(2);
if (!outDir) {
  console.error('usage: node tests/page/lib/shots.mjs <output folder> [rig|picture|drawn|custom]');
  process.exit(2);
}

const DROP = { rig: [], picture: ['has-rig'], drawn: ['has-image', 'has-rig', 'has-video'], custom: [] };

const SCENES = [
  { name: 'idle', mode: 'idle' },
  { name: 'walk', mode: 'walk' },
  { name: 'run', mode: 'run' },
  { name: 'chase', mode: 'chase' },
  { name: 'play', mode: 'play' },
  { name: 'rest', mode: 'rest' },
  { name: 'sleep', mode: 'sleep' },
  { name: 'walk-left', mode: 'walk', facing: 'left' },
  { name: 'bubble', mode: 'play', text: '小黄鸭自己玩起来了' },
  { name: 'menu', click: true },
];

await mkdir(outDir, { recursive: true });
const suite = await startSuite();
try {
  for (const scene of SCENES) {
    const pet = await openPet(suite);
    if (look === 'custom') {
      const picture = await pet.page.evaluate(drawCustomPet);
      await pet.page.evaluate((dataUrl) => restoreCustomPetImage(dataUrl), picture);
    }
    await pet.page.evaluate(
      ({ scene, drop }) => {
        document.getElementById('petBubble').classList.remove('show');
        if (scene.mode) applyMode(scene.mode, scene.text);
        if (scene.facing) setFacing(scene.facing === 'left' ? -1e6 : 1e6);
        document.getElementById('petSprite').classList.remove(...drop);
      },
      { scene, drop: DROP[look] },
    );
    if (scene.click) {
      await pet.page.mouse.click(128, 122);
      await pet.run(140);
    }
    await sleep(400); // transitions and part of each motion cycle run on real time
    const path = join(outDir, `${look}-${scene.name}.png`);
    await pet.page.screenshot({ path, omitBackground: true });
    console.log(path);
    await pet.close();
  }
} finally {
  await suite.close();
}
