// The custom-entities editor: the list and its search, the form with its
// checks, saving the whole list, and "Remove all" with its confirmation.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { featuresReply } from './fixtures.mjs';
import {
  entityEngine,
  entityNote,
  listRows,
  openEntityCard,
  redrawFromReadyStatus,
  savesSent,
  shownState,
} from './entity-helpers.mjs';
import { usePages } from './harness.mjs';

const pages = usePages();

const STILL_STARTING = 'Quillshade is still starting (error sending request for url (http://127.0.0.1:8787/desktop/entities))';

async function fillForm(view, { value = '', category, newCategory, substitute = '' }) {
  await view.page.fill('#entityValue', value);
  if (category) await view.page.selectOption('#entityCategory', { label: category });
  if (newCategory !== undefined) await view.page.fill('#entityNewCat', newCategory);
  await view.page.fill('#entitySub', substitute);
}

function formState(view) {
  return view.page.evaluate(() => {
    const el = (id) => document.getElementById(id);
    return {
      open: !el('entityForm').hidden,
      error: el('entityFormError').hidden ? null : el('entityFormError').textContent,
      value: el('entityValue').value,
      category: el('entityCategory').selectedOptions[0]?.textContent ?? null,
      newCategoryField: !el('entityNewCatField').hidden,
      substitute: el('entitySub').value,
    };
  });
}

const categoryChoices = (view) => view.page.$$eval('#entityCategory option', (options) => options.map((o) => o.textContent));

test('the list draws every entry as text with its category, substitute and actions', async () => {
  const engine = entityEngine({
    entries: [
      { id: 'a', value: 'Ada Lovelace', category: 'People', substitute: 'Grace Hopper' },
      { id: 'b', value: '<img src=x onerror="window.__pwned=1">', substitute: '<b>bold</b>' },
      { id: 'c', value: 'Project Nimbus', category: '', substitute: '' },
      { id: 'L', value: 'ACME Corp', category: 'Clients', locked: true },
    ],
    categories: ['People'],
  });
  const view = await openEntityCard(pages, engine);
  const markup = '<img src=x onerror="window.__pwned=1">';
  assert.deepEqual(await listRows(view), [
    { value: 'Ada Lovelace', title: 'Ada Lovelace', category: 'People', sub: '→ Grace Hopper', random: false, actions: ['Edit Ada Lovelace (Edit)', 'Remove Ada Lovelace (Remove)'] },
    { value: markup, title: markup, category: 'Custom', sub: '→ <b>bold</b>', random: false, actions: [`Edit ${markup} (Edit)`, `Remove ${markup} (Remove)`] },
    { value: 'Project Nimbus', title: 'Project Nimbus', category: 'Custom', sub: 'random substitute', random: true, actions: ['Edit Project Nimbus (Edit)', 'Remove Project Nimbus (Remove)'] },
    { value: 'ACME Corp', title: 'ACME Corp', category: 'Clients', sub: 'random substitute', random: true, actions: ['Managed (Set by your organization)'] },
  ]);
  const page = await view.page.evaluate(() => ({
    markupElements: document.querySelectorAll('#entityList img, #entityList b').length,
    pwned: window.__pwned ?? null,
    count: document.getElementById('entityCount').textContent,
    randomStyle: getComputedStyle(document.querySelector('.cp-sub.random')).fontStyle,
  }));
  assert.deepEqual(page, { markupElements: 0, pwned: null, count: '4', randomStyle: 'italic' });
  // The redraw about once a second keeps rows that did not change, and the keyboard's place in them.
  await view.page.focus('button[aria-label="Remove Project Nimbus"]');
  await redrawFromReadyStatus(view);
  assert.equal(await view.page.evaluate(() => document.activeElement.getAttribute('aria-label')), 'Remove Project Nimbus');
  assert.deepEqual(view.errors, []);
  await view.close();
});

test('count, empty line, foot and "Remove all" follow what the list holds', async () => {
  const ids = ['entityCount', 'entityList', 'entityEmpty', 'entityFoot', 'entityClear', 'entitySearch'];
  const cases = [
    ['no entries', [], { entityCount: false, entityList: false, entityEmpty: true, entityFoot: false, entityClear: false, entitySearch: false }],
    [
      "only the organization's entries",
      [{ id: 'L', value: 'ACME Corp', locked: true }],
      { entityCount: true, entityList: true, entityEmpty: false, entityFoot: true, entityClear: false, entitySearch: false },
    ],
    [
      'one entry of the user',
      [{ id: 'L', value: 'ACME Corp', locked: true }, { id: 'a', value: 'Ada' }],
      { entityCount: true, entityList: true, entityEmpty: false, entityFoot: true, entityClear: true, entitySearch: false },
    ],
  ];
  const engine = entityEngine();
  const view = await openEntityCard(pages, engine);
  for (const [what, entries, expected] of cases) {
    engine.entities = { entries, categories: [] };
    await redrawFromReadyStatus(view);
    assert.deepEqual(await shownState(view, ids), expected, what);
    assert.equal(await view.page.textContent('#entityShown'), '', what);
  }
  await view.close();
});

test('the search is offered from the 8th entry and finds stored value, category or substitute', async () => {
  const eight = [
    { id: '1', value: 'Alpha', category: 'Custom' },
    { id: '2', value: 'Bravo' },
    { id: '3', value: 'Charlie', category: 'Codes', substitute: 'Delta Force' },
    { id: '4', value: 'Echo', category: 'Codes' },
    { id: '5', value: 'Foxtrot', category: 'People' },
    { id: '6', value: 'Golf', category: '' },
    { id: '7', value: 'Hotel', category: 'People' },
    { id: '8', value: 'India', category: 'Custom' },
  ];
  const engine = entityEngine({ entries: eight.slice(0, 7) });
  const view = await openEntityCard(pages, engine);
  const values = async () => (await listRows(view)).map((row) => row.value);
  assert.equal(await view.page.isHidden('#entitySearch'), true);

  engine.entities = { entries: eight, categories: ['Codes', 'People'] };
  await redrawFromReadyStatus(view);
  assert.equal(await view.page.getAttribute('#entitySearch', 'placeholder'), 'Search your list');
  assert.equal(await view.page.getAttribute('#entitySearch', 'aria-label'), 'Search your list');
  const searches = [
    // Entries shown as "Custom" without a stored category are not found by it.
    ['custom', ['Alpha', 'India'], '2 of 8 shown'],
    ['  DELTA ', ['Charlie'], '1 of 8 shown'],
    ['codes', ['Charlie', 'Echo'], '2 of 8 shown'],
    ['OT', ['Foxtrot', 'Hotel'], '2 of 8 shown'],
    ['zulu', [], '0 of 8 shown'],
    ['', eight.map((entry) => entry.value), ''],
  ];
  for (const [query, expected, line] of searches) {
    await view.page.fill('#entitySearch', query);
    assert.deepEqual(await values(view), expected, query);
    assert.equal(await view.page.textContent('#entityShown'), line, query);
    assert.equal(await view.page.isHidden('#entityList'), expected.length === 0, query);
  }

  // A redraw keeps the search; below 8 entries the field goes and so does its filter.
  await view.page.fill('#entitySearch', 'people');
  await redrawFromReadyStatus(view);
  assert.deepEqual(await values(view), ['Foxtrot', 'Hotel']);
  engine.entities = { entries: eight.slice(0, 7), categories: [] };
  await redrawFromReadyStatus(view);
  assert.equal(await view.page.isHidden('#entitySearch'), true);
  assert.deepEqual(await values(view), eight.slice(0, 7).map((entry) => entry.value));
  assert.equal(await view.page.textContent('#entityShown'), '');
  await view.close();
});

test('the form checks in order, shows the first failure and sends nothing', async () => {
  const engine = entityEngine({
    entries: [
      { id: 'a', value: 'Ada Lovelace', category: 'People' },
      { id: 'b', value: 'Project Nimbus', substitute: 'Cloud' },
      { id: 'L', value: 'ACME Corp', category: 'Clients', locked: true },
    ],
    categories: ['People'],
  });
  const view = await openEntityCard(pages, engine);
  await view.page.click('#entityAdd');
  assert.deepEqual(await categoryChoices(view), ['Custom', 'People', 'Clients', 'New category…']);
  assert.deepEqual(await formState(view), { open: true, error: null, value: '', category: 'Custom', newCategoryField: false, substitute: '' });
  assert.equal(await view.page.evaluate(() => document.activeElement.id), 'entityValue');

  const NEW = 'New category…';
  const cases = [
    ['one character once spaces are collapsed', { value: '  a  ', category: 'Custom' }, 'Type at least 2 characters.'],
    ['the value before the category', { value: 'a', category: NEW, newCategory: ' ' }, 'Type at least 2 characters.'],
    ['a blank new category', { value: 'Zed', category: NEW, newCategory: '   ' }, 'Name the new category.'],
    ['a substitute that differs only in case and spacing', { value: 'Zed  Shaw', category: 'Custom', substitute: ' zed shaw' }, 'The substitute must differ from the entity.'],
    ['the substitute before the organization', { value: 'ACME Corp', category: 'Custom', substitute: 'acme corp' }, 'The substitute must differ from the entity.'],
    ["the organization's entity, in any category", { value: ' acme   CORP ', category: 'People' }, 'Your organization already set this entity.'],
    ['the same words in another case, same category', { value: 'ada   LOVELACE', category: 'People' }, 'This entity is already in People.'],
    ['an entry without a category is in Custom', { value: 'project nimbus', category: 'Custom' }, 'This entity is already in Custom.'],
    ['a new category typed as an existing one', { value: 'Ada Lovelace', category: NEW, newCategory: '  People ' }, 'This entity is already in People.'],
  ];
  for (const [what, fields, message] of cases) {
    await fillForm(view, fields);
    assert.equal(await view.page.isVisible('#entityNewCatField'), fields.category === NEW, what);
    await view.page.click('#entityForm button[type=submit]');
    const state = await formState(view);
    assert.equal(state.error, message, what);
    assert.equal(state.open, true, what);
  }
  assert.deepEqual(await savesSent(view), []);
  assert.equal(await view.page.evaluate(() => getComputedStyle(document.getElementById('entityFormError')).color), 'rgb(180, 83, 9)');

  // The same words in another category are accepted.
  await fillForm(view, { value: 'ada lovelace', category: 'Custom' });
  await view.page.press('#entityValue', 'Enter');
  await view.answeredTimes('set_entities', 1);
  assert.deepEqual((await savesSent(view))[0].entries.at(-1), { id: '', value: 'ada lovelace', category: 'Custom', substitute: '' });
  assert.equal((await formState(view)).open, false);
  // The keyboard goes on from the button that opened the form.
  await view.page.waitForFunction(() => document.activeElement.id === 'entityAdd');
  await view.close();
});

test('a new entry is sent with single spaces; the same words then fail in its category only', async () => {
  const ada = { id: 'a', value: 'Ada Lovelace', category: 'People' };
  const engine = entityEngine({ entries: [ada], categories: ['People'] });
  const view = await openEntityCard(pages, engine);
  await view.page.click('#entityAdd');
  await fillForm(view, { value: '  Grace    Hopper  ', category: 'New category…', newCategory: '  Navy \t team ', substitute: '  Amazing   Grace ' });
  await view.page.click('#entityForm button[type=submit]');
  await view.answeredTimes('set_entities', 1);
  assert.deepEqual(await savesSent(view), [
    {
      entries: [ada, { id: '', value: 'Grace Hopper', category: 'Navy team', substitute: 'Amazing Grace' }],
      categories: ['People', 'Navy team'],
    },
  ]);
  assert.equal((await formState(view)).open, false);
  assert.deepEqual((await listRows(view)).map((row) => [row.value, row.category, row.sub]), [
    ['Ada Lovelace', 'People', 'random substitute'],
    ['Grace Hopper', 'Navy team', '→ Amazing Grace'],
  ]);
  assert.equal(await entityNote(view), null);

  await view.page.click('#entityAdd');
  assert.deepEqual(await categoryChoices(view), ['Custom', 'People', 'Navy team', 'New category…']);
  await fillForm(view, { value: 'GRACE hopper', category: 'Navy team' });
  await view.page.click('#entityForm button[type=submit]');
  assert.equal((await formState(view)).error, 'This entity is already in Navy team.');
  await fillForm(view, { value: 'GRACE hopper', category: 'Custom' });
  await view.page.click('#entityForm button[type=submit]');
  await view.answeredTimes('set_entities', 2);
  const second = (await savesSent(view))[1];
  assert.deepEqual(second.entries.at(-1), { id: '', value: 'GRACE hopper', category: 'Custom', substitute: '' });
  assert.deepEqual(second.categories, ['People', 'Navy team']);
  await view.close();
});

test('editing keeps an entry in its place, and its own value passes the checks', async () => {
  const ada = { id: 'a', value: 'Ada Lovelace', category: 'People', substitute: 'Grace' };
  const bob = { id: 'b', value: 'Bob Marley' };
  const engine = entityEngine({ entries: [ada, bob], categories: ['People'] });
  const view = await openEntityCard(pages, engine);
  await view.page.click('button[aria-label="Edit Ada Lovelace"]');
  assert.deepEqual(await formState(view), { open: true, error: null, value: 'Ada Lovelace', category: 'People', newCategoryField: false, substitute: 'Grace' });
  await view.page.click('#entityForm button[type=submit]');
  await view.answeredTimes('set_entities', 1);

  await view.page.click('button[aria-label="Edit Bob Marley"]');
  assert.deepEqual(await formState(view), { open: true, error: null, value: 'Bob Marley', category: 'Custom', newCategoryField: false, substitute: '' });
  await fillForm(view, { value: 'Robert  Marley', category: 'People', substitute: 'Bob' });
  await view.page.click('#entityForm button[type=submit]');
  await view.answeredTimes('set_entities', 2);
  assert.deepEqual(await savesSent(view), [
    { entries: [ada, bob], categories: ['People'] },
    { entries: [ada, { id: 'b', value: 'Robert Marley', category: 'People', substitute: 'Bob' }], categories: ['People'] },
  ]);

  // Cancel closes the form and forgets its error.
  await view.page.click('button[aria-label="Edit Ada Lovelace"]');
  await fillForm(view, { value: 'x' });
  await view.page.click('#entityForm button[type=submit]');
  await view.page.click('#entityCancel');
  assert.deepEqual(await shownState(view, ['entityForm', 'entityFormError']), { entityForm: false, entityFormError: false });
  await view.close();
});

test('a row\'s remove sends every other entry with the stored categories, or "Custom" without any', async () => {
  const entries = [
    { id: 'a', value: 'Ada' },
    { id: 'b', value: 'Bob', category: 'People' },
    { id: 'c', value: 'Cy' },
  ];
  const engine = entityEngine({ entries, categories: ['People'] });
  const view = await openEntityCard(pages, engine);
  await view.page.click('button[aria-label="Remove Bob"]');
  await view.answeredTimes('set_entities', 1);
  assert.deepEqual((await listRows(view)).map((row) => row.value), ['Ada', 'Cy']);

  engine.entities = { entries: [entries[0], entries[2]] };
  await redrawFromReadyStatus(view);
  await view.page.click('button[aria-label="Remove Cy"]');
  await view.answeredTimes('set_entities', 2);
  assert.deepEqual(await savesSent(view), [
    { entries: [entries[0], entries[2]], categories: ['People'] },
    { entries: [entries[0]], categories: ['Custom'] },
  ]);
  await view.close();
});

test("a reply's error shows in the note and is still drawn; a refused save changes nothing", async () => {
  const ada = { id: 'a', value: 'Ada' };
  const engine = entityEngine({ entries: [ada] });
  const view = await openEntityCard(pages, engine);
  const drawn = featuresReply({ managed: true, entities: { entries: [ada, { id: 'k', value: '<i>Kept</i>' }], categories: [] }, error: 'Storage <b>locked</b>' });
  await view.setReply('set_entities', { value: drawn });
  await view.page.click('#entityAdd');
  await fillForm(view, { value: '<i>Kept</i>' });
  await view.page.click('#entityForm button[type=submit]');
  await view.page.waitForSelector('#entityNote:not([hidden])');
  assert.deepEqual(await entityNote(view), { text: 'Storage <b>locked</b>', className: 'cp-error' });
  assert.equal(await view.page.evaluate(() => getComputedStyle(document.getElementById('entityNote')).color), 'rgb(180, 83, 9)');
  assert.deepEqual((await listRows(view)).map((row) => row.value), ['Ada', '<i>Kept</i>']);
  assert.equal(await view.page.evaluate(() => document.querySelectorAll('#entityCard b, #entityCard i').length), 0);
  assert.equal((await formState(view)).open, false);

  // Refused: the copy, the list and the note stay; an open form stays open.
  await view.setReply('set_entities', { error: STILL_STARTING });
  await view.page.click('button[aria-label="Remove Ada"]');
  await view.answeredTimes('set_entities', 2);
  assert.deepEqual((await listRows(view)).map((row) => row.value), ['Ada', '<i>Kept</i>']);
  assert.deepEqual(await entityNote(view), { text: 'Storage <b>locked</b>', className: 'cp-error' });
  await view.page.click('#entityAdd');
  await fillForm(view, { value: 'Zed' });
  await view.page.click('#entityForm button[type=submit]');
  await view.answeredTimes('set_entities', 3);
  assert.deepEqual(await formState(view), { open: true, error: null, value: 'Zed', category: 'Custom', newCategoryField: false, substitute: '' });
  assert.deepEqual((await listRows(view)).map((row) => row.value), ['Ada', '<i>Kept</i>']);

  // The engine back: the same form saves and is closed.
  await view.setReply('set_entities', { handled: true });
  await view.page.click('#entityForm button[type=submit]');
  await view.answeredTimes('set_entities', 4);
  await view.page.waitForSelector('#entityForm', { state: 'hidden' });
  assert.deepEqual((await listRows(view)).map((row) => row.value), ['Ada', '<i>Kept</i>', 'Zed']);

  // A reply without an error clears an error shown before.
  await view.setReply('set_entities', { value: { ...drawn, error: 'Storage full' } });
  await view.page.click('button[aria-label="Remove Zed"]');
  await view.page.waitForFunction(() => document.getElementById('entityNote').textContent === 'Storage full');
  await view.setReply('set_entities', { handled: true });
  await view.page.click('button[aria-label="Remove Ada"]');
  await view.page.waitForSelector('#entityNote', { state: 'hidden' });
  assert.deepEqual((await listRows(view)).map((row) => row.value), ['<i>Kept</i>']);
  assert.deepEqual(view.errors, []);
  await view.close();
});

test('a second Save while the first is on its way sends nothing more', async () => {
  const engine = entityEngine();
  delete engine.handlers.set_entities;
  const view = await openEntityCard(pages, engine, { replies: { set_entities: { held: true } } });
  await view.page.click('#entityAdd');
  await fillForm(view, { value: 'Zed' });
  await view.page.click('#entityForm button[type=submit]');
  await view.page.click('#entityForm button[type=submit]');
  assert.equal((await savesSent(view)).length, 1);
  await view.settle('set_entities', { value: featuresReply({ managed: true, entities: { entries: [{ id: 'z', value: 'Zed' }], categories: [] } }) });
  await view.page.waitForSelector('#entityForm', { state: 'hidden' });
  assert.equal((await savesSent(view)).length, 1);
  await view.close();
});

test('"Remove all" asks again for 4 seconds, survives redraws, and keeps the organization\'s entries', async () => {
  const locked = { id: 'L', value: 'ACME Corp', locked: true };
  const engine = entityEngine({
    entries: [{ id: 'a', value: 'Ada' }, locked, { id: 'b', value: 'Bob' }, { id: 'c', value: 'Cy' }],
    categories: ['People'],
  });
  const view = await openEntityCard(pages, engine);
  const button = () => view.page.textContent('#entityClear');
  await view.page.click('#entityClear');
  assert.equal(await button(), 'Click again to remove 3');
  await redrawFromReadyStatus(view);
  assert.equal(await button(), 'Click again to remove 3');
  // A list that changed meanwhile: the question names what a second click would remove.
  const four = { entries: [...engine.entities.entries, { id: 'd', value: 'Dee' }], categories: ['People'] };
  engine.entities = four;
  await redrawFromReadyStatus(view);
  assert.equal(await button(), 'Click again to remove 4');
  engine.entities = { entries: four.entries.slice(0, 4), categories: ['People'] };
  await redrawFromReadyStatus(view);
  await view.page.clock.runFor(3999);
  assert.equal(await button(), 'Click again to remove 3');
  await view.page.clock.runFor(1);
  assert.equal(await button(), 'Remove all');

  // After it ran out, a click only asks again.
  await view.page.click('#entityClear');
  assert.equal(await button(), 'Click again to remove 3');
  assert.deepEqual(await savesSent(view), []);

  // An open form lives through redraws too; the confirming click closes it.
  await view.page.click('#entityAdd');
  await view.page.fill('#entityValue', 'Zed');
  await redrawFromReadyStatus(view);
  assert.deepEqual(await shownState(view, ['entityForm']), { entityForm: true });
  assert.equal(await view.page.inputValue('#entityValue'), 'Zed');
  await view.page.clock.runFor(2000);
  await view.page.click('#entityClear');
  await view.answeredTimes('set_entities', 1);
  assert.deepEqual(await savesSent(view), [{ entries: [locked], categories: ['People'] }]);
  assert.equal(await button(), 'Remove all');
  assert.deepEqual(await shownState(view, ['entityForm', 'entityNote', 'entityClear']), { entityForm: false, entityNote: false, entityClear: false });
  assert.deepEqual((await listRows(view)).map((row) => row.actions), [['Managed (Set by your organization)']]);

  // The old timer is gone: nothing changes when it would have run out.
  await view.page.clock.runFor(4000);
  assert.equal(await button(), 'Remove all');
  await view.close();
});
