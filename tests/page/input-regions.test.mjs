// The page tells the shell where it draws, so that clicks elsewhere pass through the
// window: the sprite always, the bubble while shown, the menu while open.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { openPet, startSuite } from './lib/pet-page.mjs';

let suite;
before(async () => {
  suite = await startSuite();
});
after(() => suite.close());

async function regions(pet) {
  return (await pet.calls('set_input_regions')).map((call) => call.args.rects);
}

// Does `rect` (from the page, snapped outward) hold the element's whole box?
async function covers(pet, rect, id) {
  const box = await pet.page.evaluate((i) => JSON.parse(JSON.stringify(document.getElementById(i).getBoundingClientRect())), id);
  return rect.x <= box.left && rect.y <= box.top && rect.x + rect.width >= box.right && rect.y + rect.height >= box.bottom;
}

describe('input regions', () => {
  test('cover the sprite and the bubble, add the menu while it is open, and go out only when they change', async () => {
    const pet = await openPet(suite);
    await pet.ticks(1);
    let sent = await regions(pet);
    assert.equal(sent.length, 1, 'sent at the first tick');
    const [sprite, bubble] = sent[0];
    assert.equal(sent[0].length, 2, 'the sprite and the greeting bubble');
    assert.ok(await covers(pet, sprite, 'petSprite'));
    assert.ok(await covers(pet, bubble, 'petBubble'));
    for (const rect of sent[0]) {
      for (const key of ['x', 'y', 'width', 'height']) assert.ok(Number.isInteger(rect[key]), `${key} is an integer`);
    }

    await pet.ticks(10);
    assert.equal((await regions(pet)).length, 1, 'nothing new while nothing changed');

    await pet.run(2300); // the bubble has gone
    sent = await regions(pet);
    assert.equal(sent.at(-1).length, 1, 'the sprite alone');

    await pet.page.evaluate(() => showMenu());
    await pet.ticks(1);
    sent = await regions(pet);
    assert.equal(sent.at(-1).length, 2, 'the sprite and the menu');
    assert.ok(await covers(pet, sent.at(-1)[1], 'petMenu'));
    await pet.close();
  });
});
