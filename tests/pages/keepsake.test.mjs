// The main page as the user left it, after the program let the page go and
// booted a new one: the onboarding's marks, the advanced section, the entity
// form with what was typed, an import with its table and column choices,
// and the scroll position. A page the program starts anew finds nothing.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { entityEngine } from './entity-helpers.mjs';
import { bootReplies, CHATGPT, featuresReply, stateReply } from './fixtures.mjs';
import { MAIN_VIEWPORT, usePages, waitForBoot } from './harness.mjs';

const pages = usePages();

// A booted page with the entity card on offer; `keepsake` is what the page
// before it kept (none for a first page).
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

// The page hands its keepsake over a moment after the last input.
async function keptAfterInput(view) {
  await view.page.waitForTimeout(400);
  return view.kept();
}

const drawn = (view) =>
  view.page.evaluate(() => {
    const el = (id) => document.getElementById(id);
    return {
      modal: el('cgScrim').hidden ? 'closed' : el('cgPanelMissing').hidden ? 'detected' : 'not found',
      advanced: !el('advancedSettings').hidden,
      form: el('entityForm').hidden
        ? null
        : { value: el('entityValue').value, substitute: el('entitySub').value, category: el('entityCategory').value, newCategory: el('entityNewCat').value, newCategoryShown: !el('entityNewCatField').hidden },
      scroll: Math.round(document.scrollingElement.scrollTop),
    };
  });

test('the onboarding dismissed, the advanced section, the typed entity form and the scroll come back', async () => {
  const engine = entityEngine({ entries: [{ id: 'a', value: 'Ada Lovelace', category: 'People', substitute: '' }], categories: ['People'] });
  const first = await openPage(engine);
  assert.equal((await drawn(first)).modal, 'not found');
  await first.page.keyboard.press('Escape');
  await first.page.click('#advancedToggle');
  await first.page.click('#entityAdd');
  await first.page.fill('#entityValue', 'Grace Hopper');
  await first.page.fill('#entitySub', 'Ann Smith');
  await first.page.selectOption('#entityCategory', { label: 'New category…' });
  await first.page.fill('#entityNewCat', 'Admirals');
  await first.page.evaluate(() => window.scrollTo(0, 420));
  const left = await drawn(first);
  const kept = await keptAfterInput(first);
  await first.close();

  const second = await openPage(engine, { keepsake: kept });
  await second.page.waitForFunction(() => !document.getElementById('entityForm').hidden);
  await second.page.waitForFunction(() => document.scrollingElement.scrollTop > 0);
  assert.deepEqual(await drawn(second), left);
  assert.deepEqual(left, {
    modal: 'closed',
    advanced: true,
    form: { value: 'Grace Hopper', substitute: 'Ann Smith', category: '\u0000new', newCategory: 'Admirals', newCategoryShown: true },
    scroll: 420,
  });
  // The dismissed modal stays dismissed, and the restored page keeps handing the same over.
  assert.deepEqual(await keptAfterInput(second), kept);
  assert.deepEqual(second.errors, []);
  await second.close();
});

test('an open import comes back with its rows and column choices', async () => {
  const engine = entityEngine();
  const first = await openPage(engine, { chatgpt: CHATGPT.protected });
  await first.page.click('#advancedToggle');
  const table = 'Person,Kind,Alias\nGrace Hopper,Admiral,Ann Smith\nAlan Turing,Scientist,Bob Brown\n';
  await first.page.setInputFiles('#entityFile', { name: 'people.csv', mimeType: 'text/csv', buffer: Buffer.from(table) });
  await first.page.waitForFunction(() => !document.getElementById('entityImport').hidden);
  await first.page.selectOption('#entityMapCategory', '');
  await first.page.selectOption('#entityMapSubst', '');
  const panel = (view) =>
    view.page.evaluate(() => ({
      shown: !document.getElementById('entityImport').hidden,
      name: document.getElementById('entityImportName').textContent,
      columns: ['entityMapValue', 'entityMapCategory', 'entityMapSubst'].map((id) => document.getElementById(id).value),
      preview: [...document.querySelectorAll('#entityPreview tbody tr')].map((row) => [...row.cells].map((cell) => cell.textContent)),
      button: document.getElementById('entityImportGo').textContent,
    }));
  const left = await panel(first);
  const kept = await keptAfterInput(first);
  await first.close();

  const second = await openPage(engine, { chatgpt: CHATGPT.protected, keepsake: kept });
  await second.page.waitForFunction(() => !document.getElementById('entityImport').hidden);
  assert.deepEqual(await panel(second), left);
  assert.deepEqual(left.columns, ['0', '', '']);
  assert.deepEqual(left.preview, [
    ['Grace Hopper', 'Custom', 'random'],
    ['Alan Turing', 'Custom', 'random'],
  ]);
  // Importing from the restored panel sends the rows as mapped.
  await second.page.click('#entityImportGo');
  await second.page.waitForFunction(() => document.getElementById('entityImport').hidden);
  assert.deepEqual(engine.sent.at(-1).entries.map((entry) => entry.value), ['Grace Hopper', 'Alan Turing']);
  assert.deepEqual(second.errors, []);
  await second.close();
});

test('an import that a cell limit cut still says so after a release', async () => {
  const engine = entityEngine();
  const first = await openPage(engine, { chatgpt: CHATGPT.protected });
  await first.page.click('#advancedToggle');
  // 1001 rows of 2000 cells: the reader's 2,000,000-cell cap keeps the first 1000.
  const wideRow = (n) => `Person ${n}${',x'.repeat(1999)}`;
  const table = `${Array.from({ length: 1001 }, (_, n) => wideRow(n)).join('\n')}\n`;
  await first.page.setInputFiles('#entityFile', { name: 'wide.csv', mimeType: 'text/csv', buffer: Buffer.from(table) });
  await first.page.waitForFunction(() => !document.getElementById('entityImport').hidden);
  const name = (view) => view.page.evaluate(() => document.getElementById('entityImportName').textContent);
  assert.equal(await name(first), 'wide.csv: 999 rows (first 1000)');
  const kept = await keptAfterInput(first);
  await first.close();

  const second = await openPage(engine, { chatgpt: CHATGPT.protected, keepsake: kept });
  await second.page.waitForFunction(() => !document.getElementById('entityImport').hidden);
  assert.equal(await name(second), 'wide.csv: 999 rows (first 1000)');
  assert.deepEqual(second.errors, []);
  await second.close();
});

test('ChatGPT installed while the page was let go is celebrated; a page started anew is not', async () => {
  const engine = entityEngine();
  const first = await openPage(engine);
  assert.equal((await drawn(first)).modal, 'not found');
  const kept = await keptAfterInput(first);
  await first.close();

  for (const [name, keepsake, expected] of [
    ['after a release', kept, 'detected'],
    ['a new start of the program', null, 'closed'],
  ]) {
    const view = await openPage(engine, { chatgpt: CHATGPT.protected, keepsake });
    assert.equal((await drawn(view)).modal, expected, name);
    assert.equal((await drawn(view)).advanced, false, name);
    await view.close();
  }
});

test("the model card's set-up guide stays open", async () => {
  const features = featuresReply({ detection: { mode: 'local', baseUrl: 'http://127.0.0.1:11434', model: '', timeoutMs: 60000, strategy: {}, testedAt: 0 } });
  const open = (keepsake) =>
    pages().open('/index.html', {
      viewport: MAIN_VIEWPORT,
      replies: bootReplies({ state: stateReply({ chatgpt: CHATGPT.protected }), features, model_status: { value: { ok: false, reason: 'origin-blocked' } } }),
      keepsake,
    });
  const guideShown = (view) => view.page.evaluate(() => !document.getElementById('lmGuide').hidden);
  const first = await open(null);
  await waitForBoot(first);
  await first.page.waitForFunction(() => !document.getElementById('lmHelp').hidden);
  await first.page.click('#lmHelp');
  assert.equal(await guideShown(first), true);
  const kept = await keptAfterInput(first);
  await first.close();

  const second = await open(kept);
  await waitForBoot(second);
  await second.page.waitForFunction(() => document.getElementById('lmGuide').childElementCount > 0);
  assert.equal(await guideShown(second), true);
  assert.deepEqual(second.errors, []);
  await second.close();
});
