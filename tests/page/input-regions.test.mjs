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

  test('a running pet widens them to take in a pose beyond them, not with every pose, and narrows them once it stops', async () => {
    const pet = await openPet(suite);
    const anchor = async () => {
      const { window } = await pet.fake();
      return { x: window.x + window.width * 0.5, y: window.y + window.height * 0.62 };
    };
    await pet.run(2300); // the greeting bubble has gone
    const before = (await regions(pet)).length;
    const drawn = [];
    for (let i = 0; i < 40; i += 1) {
      const at = await anchor();
      await pet.steer({ cursor: { x: at.x + 500, y: at.y } });
      await pet.ticks(1);
      drawn.push(await pet.page.evaluate(() => ({ ...rigPainter.bounds })));
    }
    assert.equal((await pet.state()).mode, 'run');
    const sent = (await regions(pet)).slice(before);
    // A shape now and then, as a pose reaches beyond all before it (the ticks sample the
    // 210 ms cycle at other places each time round); not one with most poses.
    assert.ok(sent.length <= 10, `${sent.length} shapes for 40 poses`);
    const [sprite] = sent.at(-1);
    for (const box of drawn) {
      assert.ok(sprite.x <= box.left && sprite.y <= box.top && sprite.x + sprite.width >= box.right && sprite.y + sprite.height >= box.bottom,
        `${JSON.stringify(sprite)} holds ${JSON.stringify(box)}`);
    }

    const at = await anchor();
    await pet.steer({ cursor: { x: Math.round(at.x), y: Math.round(at.y) } });
    await pet.ticks(2);
    assert.equal((await pet.state()).mode, 'idle');
    const [still] = (await regions(pet)).at(-1);
    assert.ok(still.width * still.height < sprite.width * sprite.height, 'narrower once the pet stands');
    assert.ok(await covers(pet, still, 'petSprite'));
    await pet.close();
  });
});
