// The keepsake in parts: an imported table is a part of its own, handed over
// once per read; a table the program will not keep is said so in the import
// panel and stops nothing else from being kept; and the program's last ask
// before it lets the page go gets everything, changes still on their way
// included.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { entityEngine } from './entity-helpers.mjs';
import { bootReplies, CHATGPT, stateReply } from './fixtures.mjs';
import { MAIN_VIEWPORT, usePages, waitForBoot } from './harness.mjs';

const pages = usePages();

const UNKEPT = 'Too big to keep if you close the window: import it first.';

async function openPage(engine, { chatgpt = CHATGPT.missing, keepsake = null } = {}) {
  const view = await pages().open('/index.html', {
    viewport: MAIN_VIEWPORT,
    replies: bootReplies({ state: stateReply({ chatgpt }) }),
    handlers: engine.handlers,
    keepsake,
  });
  await waitForBoot(view);
  await view.page.waitForFunction(() => !document.getElementById('advancedToggle').hidden);
  return view;
}

// `rows` data rows of `columns` cells, each cell `width` characters, under a header.
function csvTable(rows, columns, width) {
  const header = ['Name', ...Array.from({ length: columns - 1 }, (_, n) => `Note ${n + 1}`)].join(',');
  const cell = (row, column) => `${column === 0 ? 'Person' : 'note'} ${row} `.padEnd(width, 'x');
  const lines = Array.from({ length: rows }, (_, row) => Array.from({ length: columns }, (_, column) => cell(row, column)).join(','));
  return Buffer.from(`${header}\n${lines.join('\n')}\n`);
}

// A table of many megabytes takes the browser a while to be handed and to
// read on a busy machine: its upload waits with no limit of its own, within
// the test's.
async function upload(view, name, buffer) {
  const limit = buffer.length > 10 * 1024 * 1024 ? { timeout: 0 } : {};
  await view.page.setInputFiles('#entityFile', { name, mimeType: 'text/csv', buffer }, limit);
  await view.page.waitForFunction(() => !document.getElementById('entityImport').hidden, null, limit);
}

const panel = (view) =>
  view.page.evaluate(() => {
    const el = (id) => document.getElementById(id);
    return {
      import: el('entityImport').hidden ? null : el('entityImportName').textContent,
      unkept: el('entityImportUnkept').hidden ? null : el('entityImportUnkept').textContent,
      form: !el('entityForm').hidden,
      modal: !el('cgScrim').hidden,
      advanced: !el('advancedSettings').hidden,
      search: el('entitySearch').value,
    };
  });

test('a table too big to keep says so when read and lets the table before it go; every other part is still kept, and the abandoned form is not', async () => {
  const engine = entityEngine();
  const first = await openPage(engine);
  await first.page.keyboard.press('Escape');
  await first.page.click('#advancedToggle');
  await first.page.click('#entityAdd');
  await first.page.fill('#entityValue', 'Grace Hopper');
  // A first table fits and is kept; the big one read after it must not bring it back.
  await upload(first, 'people.csv', csvTable(3, 2, 12));
  await first.page.waitForFunction(() => window.__recording.keepsake?.entityTable?.fileName === 'people.csv');
  // 10,000 rows of 10 cells of 180 characters: 17.3 MiB of text, over the program's 16 MiB for one part.
  const big = csvTable(9999, 10, 180);
  assert.ok(big.length > 17 * 1024 * 1024, `${big.length} bytes`);
  await upload(first, 'big.csv', big);
  await first.page.waitForFunction(() => !document.getElementById('entityImportUnkept').hidden, null, { timeout: 0 });
  assert.deepEqual(await panel(first), {
    import: 'big.csv: 9999 rows (first 10000)',
    unkept: UNKEPT,
    form: false,
    modal: false,
    advanced: true,
    search: '',
  });
  // The refusal stopped nothing: the small parts went over after it.
  await first.page.waitForTimeout(400);
  const kept = await first.kept();
  assert.equal(kept.entityTable, undefined);
  await first.close();

  const second = await openPage(engine, { keepsake: kept });
  await second.page.waitForFunction(() => document.getElementById('entityList') !== null);
  await second.page.waitForTimeout(300);
  assert.deepEqual(await panel(second), { import: null, unkept: null, form: false, modal: false, advanced: true, search: '' });
  assert.deepEqual(second.errors, []);
  await second.close();
});

test('a table that fits is kept and comes back without the line; a new read takes the line away', async () => {
  const engine = entityEngine();
  const first = await openPage(engine, { chatgpt: CHATGPT.protected });
  await first.page.click('#advancedToggle');
  await upload(first, 'big.csv', csvTable(9999, 10, 180));
  await first.page.waitForFunction(() => !document.getElementById('entityImportUnkept').hidden, null, { timeout: 0 });
  await upload(first, 'people.csv', csvTable(3, 2, 12));
  await first.page.waitForTimeout(400);
  assert.deepEqual(await panel(first), { import: 'people.csv: 3 rows', unkept: null, form: false, modal: false, advanced: true, search: '' });
  const kept = await first.kept();
  assert.equal(kept.entityTable.fileName, 'people.csv');
  await first.close();

  const second = await openPage(engine, { chatgpt: CHATGPT.protected, keepsake: kept });
  await second.page.waitForFunction(() => !document.getElementById('entityImport').hidden);
  assert.deepEqual(await panel(second), { import: 'people.csv: 3 rows', unkept: null, form: false, modal: false, advanced: true, search: '' });
  // Given back, the table is not handed over again.
  await second.page.mouse.wheel(0, 300);
  await second.page.waitForTimeout(400);
  assert.equal((await second.partHandOvers()).entityTable, undefined);
  assert.deepEqual(second.errors, []);
  await second.close();
});

test('with a big table open, scrolling, typing and status events hand the table over no more', async () => {
  const engine = entityEngine();
  const view = await openPage(engine, { chatgpt: CHATGPT.protected });
  await view.page.click('#advancedToggle');
  await upload(view, 'many.csv', csvTable(9999, 4, 40));
  await view.page.waitForFunction(() => window.__recording.partHandOvers.entityTable === 1);
  for (let step = 0; step < 12; step += 1) {
    await view.page.mouse.wheel(0, step % 2 === 0 ? 200 : -100);
    await view.emit('chatgpt-status', CHATGPT.protected);
    await view.page.waitForTimeout(60);
  }
  await view.page.click('#entityHeader');
  await view.page.selectOption('#entityMapSubst', '');
  await view.page.waitForTimeout(400);
  const handed = await view.partHandOvers();
  assert.equal(handed.entityTable, 1);
  assert.ok(handed.scroll >= 1, 'the scroll position is still handed over');
  assert.deepEqual((await view.kept()).entities.import, { header: false, columns: { value: '0', category: '', substitute: '' } });
  // Closing the panel lets the table go from the keepsake too.
  await view.page.click('#entityImportCancel');
  await view.page.waitForTimeout(400);
  assert.equal((await view.partHandOvers()).entityTable, 2);
  assert.equal((await view.kept()).entityTable, undefined);
  await view.close();
});

test("the program's last ask gets what was typed a moment ago, and waits for a save on its way", async () => {
  const engine = entityEngine();
  const view = await openPage(engine, { chatgpt: CHATGPT.protected });
  await view.page.click('#advancedToggle');
  await view.page.click('#entityAdd');
  await view.page.fill('#entityValue', 'Grace Hoppe');
  await view.page.waitForTimeout(400);
  // The last character and the ask come together, before the usual moment after an input.
  await view.page.keyboard.press('r');
  await view.askForLastKeepsake(1);
  assert.equal((await view.kept()).entities.form.value, 'Grace Hopper');

  // The save is answered only after the ask: the ask waits for it, so the form is kept closed.
  await view.setReply('set_entities', { held: true });
  await view.page.click('#entityForm button[type="submit"]');
  await view.calledTimes('set_entities', 1);
  const asked = view.askForLastKeepsake(2);
  await view.page.waitForTimeout(300);
  assert.equal((await view.kept()).entities.form.value, 'Grace Hopper', 'not handed over before the save landed');
  await view.settle('set_entities', { value: engine.features() });
  await asked;
  assert.equal((await view.kept()).entities.form, null);
  assert.deepEqual(view.errors, []);
  await view.close();
});
