// Importing entities from a table file: the upload, the panel that maps the
// columns, the preview, and what an import adds, skips and says.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { workbook } from '../sheet/zip-writer.mjs';
import { featuresReply } from './fixtures.mjs';
import { entityEngine, entityNote, listRows, openEntityCard, redrawFromReadyStatus, savesSent, shownState } from './entity-helpers.mjs';
import { usePages } from './harness.mjs';

const pages = usePages();

const UNREADABLE = 'That file could not be read. Use a CSV, TSV, or Excel sheet.';

/** Chooses a file in the card's file input, as the file chooser would. */
async function choose(view, name, content) {
  await view.page.setInputFiles('#entityFile', { name, mimeType: 'application/octet-stream', buffer: Buffer.from(content) });
}

/** Chooses a file and waits until the page has read it: the panel's name line or the note is written. */
async function upload(view, name, content) {
  await view.page.evaluate(() => {
    window.__fileRead = false;
    const observer = new MutationObserver(() => {
      window.__fileRead = true;
      observer.disconnect();
    });
    for (const id of ['entityImportName', 'entityNote']) {
      observer.observe(document.getElementById(id), { childList: true, characterData: true, subtree: true });
    }
  });
  await choose(view, name, content);
  await view.page.waitForFunction(() => window.__fileRead);
}

const csv = (rows) => rows.map((row) => row.join(',')).join('\n') + '\n';

// A workbook whose cells are all shared strings, escaped for XML.
function xlsx(rows) {
  const strings = [];
  const escape = (text) => text.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;');
  const cells = rows
    .map((row, r) => {
      const line = row
        .map((text, c) => {
          strings.push(escape(text));
          return `<c r="${String.fromCharCode(65 + c)}${r + 1}" t="s"><v>${strings.length - 1}</v></c>`;
        })
        .join('');
      return `<row r="${r + 1}">${line}</row>`;
    })
    .join('');
  return workbook({ rows: cells, strings: strings.map((text) => `<si><t xml:space="preserve">${text}</t></si>`) });
}

function panel(view) {
  return view.page.evaluate(() => {
    const el = (id) => document.getElementById(id);
    const choice = (id) => ({
      options: [...el(id).options].map((option) => option.textContent),
      chosen: el(id).selectedOptions[0]?.textContent ?? null,
    });
    const cells = (row) => [...row.cells].map((cell) => (cell.title === cell.textContent ? cell.textContent : `${cell.textContent} [${cell.title}]`));
    return {
      open: !el('entityImport').hidden,
      name: el('entityImportName').textContent,
      header: el('entityHeader').checked,
      entity: choice('entityMapValue'),
      category: choice('entityMapCategory'),
      substitute: choice('entityMapSubst'),
      preview: [...el('entityPreview').querySelectorAll('tr')].map(cells),
      button: el('entityImportGo').textContent,
      disabled: el('entityImportGo').disabled,
      error: el('entityImportError').hidden ? null : el('entityImportError').textContent,
    };
  });
}

const PREVIEW_HEAD = ['Entity', 'Category', 'Substitute'];

test('Upload opens the file chooser; header names map the columns, and unticking names them by letter', async () => {
  const view = await openEntityCard(pages, entityEngine());
  const chooser = view.page.waitForEvent('filechooser');
  await view.page.click('#entityUpload');
  const fileChooser = await chooser;
  await fileChooser.setFiles({ name: 'people.csv', mimeType: 'text/csv', buffer: Buffer.from(csv([['Name', 'Type', 'Fake name', 'No.'], ['Ada  Lovelace', 'People', 'Grace', '1'], ['Bob', ' ', '', '2']])) });
  await view.page.waitForSelector('#entityImport:not([hidden])');
  const named = ['Name', 'Type', 'Fake name', 'No.'];
  assert.deepEqual(await panel(view), {
    open: true,
    name: 'people.csv: 2 rows',
    header: true,
    entity: { options: named, chosen: 'Name' },
    category: { options: ['None: use Custom', ...named], chosen: 'Type' },
    substitute: { options: ['None: random substitute', ...named], chosen: 'Fake name' },
    preview: [PREVIEW_HEAD, ['Ada Lovelace', 'People', 'Grace'], ['Bob', 'Custom', 'random']],
    button: 'Import 2 rows',
    disabled: false,
    error: null,
  });
  // The input is emptied, so the same file can be chosen again.
  assert.equal(await view.page.evaluate(() => document.getElementById('entityFile').files.length), 0);

  await view.page.uncheck('#entityHeader');
  const lettered = ['Column A', 'Column B', 'Column C', 'Column D'];
  assert.deepEqual(await panel(view), {
    open: true,
    name: 'people.csv: 3 rows',
    header: false,
    entity: { options: lettered, chosen: 'Column A' },
    category: { options: ['None: use Custom', ...lettered], chosen: 'None: use Custom' },
    substitute: { options: ['None: random substitute', ...lettered], chosen: 'None: random substitute' },
    preview: [PREVIEW_HEAD, ['Name', 'Custom', 'random'], ['Ada Lovelace', 'Custom', 'random'], ['Bob', 'Custom', 'random']],
    button: 'Import 3 rows',
    disabled: false,
    error: null,
  });

  // A changed choice redraws the preview; a column without valid values disables the import.
  await view.page.check('#entityHeader');
  await view.page.selectOption('#entityMapSubst', { label: 'Name' });
  assert.deepEqual((await panel(view)).preview, [PREVIEW_HEAD, ['Ada Lovelace', 'People', 'Ada Lovelace'], ['Bob', 'Custom', 'Bob']]);
  await view.page.selectOption('#entityMapValue', { label: 'Fake name' });
  const onlyGrace = await panel(view);
  assert.deepEqual([onlyGrace.preview, onlyGrace.button], [[PREVIEW_HEAD, ['Grace', 'People', 'Ada Lovelace']], 'Import 1 row']);
  await view.page.selectOption('#entityMapValue', { label: 'No.' });
  const none = await panel(view);
  assert.deepEqual(
    { preview: none.preview, button: none.button, disabled: none.disabled, error: none.error },
    { preview: [PREVIEW_HEAD], button: 'Import', disabled: true, error: 'No entities in this column. Pick another column.' },
  );
  await view.page.selectOption('#entityMapValue', { label: 'Name' });
  assert.deepEqual(await shownState(view, ['entityImportError']), { entityImportError: false });
  await view.close();
});

test('column names: an empty header cell and the 27th column are named by letters', async () => {
  const view = await openEntityCard(pages, entityEngine());
  const header = Array.from({ length: 27 }, (_, i) => (i === 1 || i === 26 ? '' : `h${i + 1}`));
  await upload(view, 'wide.csv', csv([header, header.map((_, i) => `value ${i + 1}`)]));
  const named = (await panel(view)).entity.options;
  assert.deepEqual([named[0], named[1], named[25], named[26], named.length], ['h1', 'Column B', 'h26', 'Column AA', 27]);
  await view.page.uncheck('#entityHeader');
  const lettered = (await panel(view)).entity.options;
  assert.deepEqual([lettered[0], lettered[25], lettered[26]], ['Column A', 'Column Z', 'Column AA']);
  await view.close();
});

test('an import adds the new rows, skips the rest, and says how many', async () => {
  const locked = { id: 'L', value: 'ACME Corp', locked: true };
  const ada = { id: 'a', value: 'Ada Lovelace', category: 'People' };
  const engine = entityEngine({ entries: [locked, ada], categories: ['People'] });
  const view = await openEntityCard(pages, engine);

  const tooLong = 'x'.repeat(201);
  await upload(view, 'Entities.XLSX', xlsx([
    ['Name', 'Category', 'Substitute'],
    ['Grace  Hopper', 'Navy', 'grace hopper'],
    ['GRACE HOPPER', 'Navy', ''],
    ['Grace Hopper', '', 'GH'],
    ['acme corp', 'Clients', ''],
    ['ada lovelace', 'People', ''],
    ['ada lovelace', 'Friends', 'Ada'],
    ['X', 'Navy', ''],
    [tooLong, 'Navy', ''],
  ]));
  const before = await panel(view);
  assert.equal(before.name, 'Entities.XLSX: 8 rows');
  // Six rows fit; the preview shows five, with the substitute as read.
  assert.deepEqual(before.preview, [
    PREVIEW_HEAD,
    ['Grace Hopper', 'Navy', 'grace hopper'],
    ['GRACE HOPPER', 'Navy', 'random'],
    ['Grace Hopper', 'Custom', 'GH'],
    ['acme corp', 'Clients', 'random'],
    ['ada lovelace', 'People', 'random'],
  ]);
  assert.equal(before.button, 'Import 6 rows');
  await view.page.click('#entityImportGo');
  await view.answeredTimes('set_entities', 1);
  assert.deepEqual((await savesSent(view))[0], {
    entries: [
      locked,
      ada,
      { value: 'Grace Hopper', category: 'Navy', substitute: '' },
      { value: 'Grace Hopper', category: 'Custom', substitute: 'GH' },
      { value: 'ada lovelace', category: 'Friends', substitute: 'Ada' },
    ],
    categories: ['People', 'Navy', 'Friends'],
  });
  await view.page.waitForFunction(() => document.getElementById('entityNote').textContent !== '');
  assert.deepEqual(await entityNote(view), { text: 'Added 3 entities. Skipped 5 empty or already listed.', className: 'cp-note' });
  assert.equal(await view.page.evaluate(() => getComputedStyle(document.getElementById('entityNote')).color), 'rgb(13, 115, 119)');
  assert.equal(await view.page.isHidden('#entityImport'), true);
  assert.equal((await listRows(view)).length, 5);

  const notes = [
    ['twice the same value and category', [['Zed', 'Team'], ['zed', 'Team']], 'Added 1 entity. Skipped 1 empty or already listed.'],
    ['nothing skipped', [['Yve', ''], ['Xan', '']], 'Added 2 entities.'],
    ['nothing new', [['Grace Hopper', 'Navy']], 'Added 0 entities. Skipped 1 empty or already listed.'],
  ];
  for (const [what, rows, note] of notes) {
    await upload(view, 'more.csv', csv([['Entity', 'Group'], ...rows]));
    await view.page.click('#entityImportGo');
    await view.page.waitForFunction((text) => document.getElementById('entityNote').textContent === text, note);
    assert.deepEqual(await entityNote(view), { text: note, className: 'cp-note' }, what);
  }
  assert.deepEqual((await listRows(view)).slice(5).map((row) => [row.value, row.category]), [
    ['Zed', 'Team'],
    ['Yve', 'Custom'],
    ['Xan', 'Custom'],
  ]);
  assert.deepEqual(view.errors, []);
  await view.close();
});

test('an unreadable or empty file says so in the note and opens no panel', async () => {
  const view = await openEntityCard(pages, entityEngine());
  const cases = [
    ['an old Excel file', 'list.xls', 'Name\nAda\n', UNREADABLE],
    ['a damaged workbook', 'list.xlsx', 'PK not really a workbook', UNREADABLE],
    ['a PDF', 'list.pdf', '%PDF-1.4', UNREADABLE],
    ['only blank lines', 'blank.csv', '\n , \n\t\n', 'That file has no rows.'],
    ['nothing at all', 'empty.tsv', '', 'That file has no rows.'],
  ];
  for (const [what, name, content, message] of cases) {
    await upload(view, name, content);
    assert.deepEqual(await entityNote(view), { text: message, className: 'cp-error' }, what);
    assert.equal(await view.page.isHidden('#entityImport'), true, what);
  }
  // A readable file then opens the panel, and the old error goes.
  await upload(view, 'good.csv', 'Ada\n');
  assert.equal((await panel(view)).name, 'good.csv: 0 rows');
  assert.equal(await entityNote(view), null);
  await view.close();
});

test('the form and the import panel never show together; an open import lives through redraws', async () => {
  const engine = entityEngine({ entries: [{ id: 'a', value: 'Ada' }] });
  const view = await openEntityCard(pages, engine);
  const panels = () => shownState(view, ['entityForm', 'entityImport']);
  await view.page.click('#entityAdd');
  await upload(view, 'one.csv', csv([['Name'], ['Bob']]));
  assert.deepEqual(await panels(), { entityForm: false, entityImport: true });
  await view.page.selectOption('#entityMapCategory', { label: 'Name' });
  await redrawFromReadyStatus(view);
  const kept = await panel(view);
  assert.deepEqual([kept.open, kept.name, kept.category.chosen], [true, 'one.csv: 1 row', 'Name']);

  await view.page.click('button[aria-label="Edit Ada"]');
  assert.deepEqual(await panels(), { entityForm: true, entityImport: false });
  await upload(view, 'one.csv', csv([['Name'], ['Bob']]));
  await view.page.click('#entityImportCancel');
  assert.deepEqual(await panels(), { entityForm: false, entityImport: false });
  assert.deepEqual(await savesSent(view), []);
  await view.close();
});

test('a file at the reader\'s row limit says it shows the first 10000', async () => {
  const view = await openEntityCard(pages, entityEngine());
  const lines = ['Name', ...Array.from({ length: 10500 }, (_, i) => `Person ${i + 1}`)];
  await upload(view, 'big.csv', `${lines.join('\n')}\n`);
  assert.equal((await panel(view)).name, 'big.csv: 9999 rows (first 10000)');
  await view.page.uncheck('#entityHeader');
  assert.equal((await panel(view)).name, 'big.csv: 10000 rows (first 10000)');
  const five = await panel(view);
  assert.deepEqual([five.preview.length, five.button], [6, 'Import 10000 rows']);
  await view.close();
});

// The reader's cell cap is 2,000,000 cells of the padded table; empty columns
// at the right end do not count.
test('a file that a cell limit cut says how many rows it shows; a sparse wide file reads whole', async () => {
  const view = await openEntityCard(pages, entityEngine());
  const wideRow = (n) => `Person ${n}${',x'.repeat(1999)}`; // 2000 cells
  await upload(view, 'wide.csv', `${Array.from({ length: 1001 }, (_, n) => wideRow(n)).join('\n')}\n`);
  assert.equal((await panel(view)).name, 'wide.csv: 999 rows (first 1000)');
  await view.page.uncheck('#entityHeader');
  assert.equal((await panel(view)).name, 'wide.csv: 1000 rows (first 1000)');

  // 1001 rows of 2502 fields would pass the cap; without the empty ones they are 2 wide.
  const trail = ','.repeat(2500);
  const sparse = ['Name,Type' + trail, ...Array.from({ length: 1000 }, (_, n) => `Person ${n},Staff${trail}`)];
  await upload(view, 'sparse.csv', `${sparse.join('\r\n')}\r\n`);
  const opened = await panel(view);
  assert.deepEqual([opened.name, opened.entity.options, opened.button], ['sparse.csv: 1000 rows', ['Name', 'Type'], 'Import 1000 rows']);

  // A workbook alike: a cell in column XFD makes rows 16384 wide, 122 of them fit;
  // an empty styled cell there adds no width.
  const inline = (ref, text) => `<c r="${ref}" t="inlineStr"><is><t>${text}</t></is></c>`;
  const dataRows = (count) => Array.from({ length: count }, (_, n) => `<row r="${n + 2}">${inline(`A${n + 2}`, `Person ${n}`)}</row>`).join('');
  await upload(view, 'wide.xlsx', workbook({ rows: `<row r="1">${inline('A1', 'Name')}${inline('XFD1', 'Far')}</row>${dataRows(200)}` }));
  assert.equal((await panel(view)).name, 'wide.xlsx: 121 rows (first 122)');
  await upload(view, 'styled.xlsx', workbook({ rows: `<row r="1">${inline('A1', 'Name')}<c r="XFD1" s="3"/></row>${dataRows(200)}` }));
  const styled = await panel(view);
  assert.deepEqual([styled.name, styled.entity.options], ['styled.xlsx: 200 rows', ['Name']]);
  await view.close();
});

test('when two files are chosen, the later one is drawn even if the earlier one is read last', async () => {
  const view = await openEntityCard(pages, entityEngine());
  // Each read waits, once done, until the test lets it end.
  await view.page.evaluate(() => {
    const reader = window.QuillshadeSheet;
    const gates = new Map();
    window.__readGates = gates;
    window.__endRead = (name) => {
      const end = gates.get(name);
      gates.delete(name);
      end();
    };
    window.__readsEnded = [];
    window.QuillshadeSheet = {
      ...reader,
      async readFile(file) {
        const done = reader.readFile(file);
        await done.catch(() => {});
        await new Promise((resolve) => gates.set(file.name, resolve));
        window.__readsEnded.push(file.name);
        return done;
      },
    };
  });
  // Lets a finished read end and reach the page: a message is a task, run
  // after every pending promise job.
  const endRead = async (name) => {
    await view.page.waitForFunction((fileName) => window.__readGates.has(fileName), name);
    return view.page.evaluate(async (fileName) => {
      window.__endRead(fileName);
      await new Promise((resolve) => {
        const channel = new MessageChannel();
        channel.port1.onmessage = resolve;
        channel.port2.postMessage(null);
      });
      return window.__readsEnded;
    }, name);
  };

  const cases = [
    ['an earlier table', 'first.csv', 'Name\nAda\nBob\n'],
    ['an earlier unreadable file', 'first.xlsx', 'not a workbook'],
  ];
  for (const [what, firstName, firstContent] of cases) {
    await choose(view, firstName, firstContent);
    await choose(view, 'second.csv', 'Name\nCarol\n');
    assert.deepEqual(await endRead('second.csv'), ['second.csv'], what);
    assert.equal((await panel(view)).name, 'second.csv: 1 row', what);
    assert.deepEqual(await endRead(firstName), ['second.csv', firstName], what);
    const shown = await panel(view);
    assert.deepEqual([shown.open, shown.name, shown.preview.slice(1)], [true, 'second.csv: 1 row', [['Carol', 'Custom', 'random']]], what);
    assert.equal(await entityNote(view), null, what);
    await view.page.click('#entityImportCancel');
    await view.page.evaluate(() => {
      window.__readsEnded = [];
    });
  }
  await view.close();
});

test("an import's error reply stays in the note; a refused import only closes the panel", async () => {
  const ada = { id: 'a', value: 'Ada' };
  const engine = entityEngine({ entries: [ada] });
  const view = await openEntityCard(pages, engine);
  await view.setReply('set_entities', { value: featuresReply({ managed: true, entities: { entries: [ada], categories: [] }, error: 'Too many entities' }) });
  await upload(view, 'one.csv', 'Name\nBob\n');
  await view.page.click('#entityImportGo');
  await view.page.waitForFunction(() => document.getElementById('entityNote').textContent === 'Too many entities');
  assert.deepEqual(await entityNote(view), { text: 'Too many entities', className: 'cp-error' });

  await view.setReply('set_entities', { error: 'Quillshade is still starting (connection refused)' });
  await upload(view, 'one.csv', 'Name\nBob\n');
  await view.page.click('#entityImportGo');
  await view.answeredTimes('set_entities', 2);
  assert.equal(await view.page.isHidden('#entityImport'), true);
  assert.equal(await entityNote(view), null);
  assert.deepEqual((await listRows(view)).map((row) => row.value), ['Ada']);
  assert.deepEqual(view.errors, []);
  await view.close();
});

test('markup in a file shows as characters in the choices and the preview', async () => {
  const view = await openEntityCard(pages, entityEngine());
  await upload(view, 'odd.csv', csv([['<b>Name</b>', 'Type'], ['<img src=x onerror="window.__pwned=1">', '<i>People</i>']]));
  const seen = await panel(view);
  assert.deepEqual(seen.entity.options, ['<b>Name</b>', 'Type']);
  assert.deepEqual(seen.preview[1], ['<img src=x onerror="window.__pwned=1">', '<i>People</i>', 'random']);
  const page = await view.page.evaluate(() => ({
    elements: document.querySelectorAll('#entityImport img, #entityImport b, #entityImport i').length,
    pwned: window.__pwned ?? null,
  }));
  assert.deepEqual(page, { elements: 0, pwned: null });
  await view.close();
});

test('long texts stay inside the card: the rows line up and the preview needs no sideways scrolling', async () => {
  const long = 'A customer name far too long for one line of this narrow window, Incorporated';
  const engine = entityEngine({
    entries: [
      { id: 'a', value: long, category: 'A category with a long name', substitute: long },
      { id: 'L', value: 'ACME Corp', category: 'Clients', locked: true },
      { id: 'b', value: 'Bo' },
    ],
  });
  const view = await openEntityCard(pages, engine);
  await upload(view, 'long.csv', csv([['Name', 'Type', 'Fake name'], [long, long, long]]));
  const layout = await view.page.evaluate(() => {
    const box = (el) => el.getBoundingClientRect();
    const card = box(document.getElementById('entityCard'));
    const preview = document.getElementById('entityPreview');
    const columns = [...document.querySelectorAll('#entityList .cp-row')].map((row) => [...row.children].map((part) => Math.round(box(part).left)));
    return {
      pageWidth: document.documentElement.scrollWidth,
      rowsInside: [...document.querySelectorAll('#entityList .cp-row')].every((row) => box(row).right <= card.right),
      columnStarts: columns.map((starts) => starts.join(' ')),
      previewScrolls: preview.scrollWidth > preview.clientWidth,
    };
  });
  assert.ok(layout.pageWidth <= 400, `page is ${layout.pageWidth} px wide`);
  assert.equal(layout.rowsInside, true);
  assert.equal(new Set(layout.columnStarts).size, 1, `row parts start at ${layout.columnStarts.join(' / ')}`);
  assert.equal(layout.previewScrolls, false);
  await view.close();
});
