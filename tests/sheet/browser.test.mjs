// The reader in Chromium, under the pages' content-security policy: the
// engine's own raw-deflate decompressor reads a workbook and stops a bomb.
import assert from 'node:assert/strict';
import { readdirSync, readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, before, test } from 'node:test';

import { startPages } from '../pages/harness.mjs';
import { repeatedDeflate, workbook, worksheetXml, zip } from './zip-writer.mjs';

const sheetSources = join(dirname(fileURLToPath(import.meta.url)), '..', '..', 'web', 'src', 'sheet');

let pages;
let view;
before(async () => {
  pages = await startPages();
  for (const name of readdirSync(sheetSources)) {
    pages.server.addFile(`/sheet/${name}`, readFileSync(join(sheetSources, name)));
  }
  pages.server.addFile('/sheet-probe.html', '<!doctype html><script type="module" src="./sheet/sheet.js"></script>');
  view = await pages.open('/sheet-probe.html');
  await view.page.waitForFunction(() => typeof window.QuillshadeSheet === 'object');
});
after(async () => {
  await view?.close();
  await pages?.stop();
});

// Reads `bytes` as a chosen file named `name` in the page; answers the rows
// (and `cut` when a limit cut them) or the failure's message.
function readInPage(name, bytes) {
  return view.page.evaluate(
    async ([fileName, base64]) => {
      const data = Uint8Array.from(atob(base64), (c) => c.charCodeAt(0));
      try {
        const rows = await window.QuillshadeSheet.readFile(new File([data], fileName));
        return rows.cut ? { rows, cut: true } : { rows };
      } catch (error) {
        return { failure: error instanceof Error ? error.message : String(error) };
      }
    },
    [name, Buffer.from(bytes).toString('base64')],
  );
}

test('a deflated workbook with shared strings reads in the page', async () => {
  const rows = '<row r="1"><c r="A1" t="s"><v>0</v></c><c r="B1" t="s"><v>1</v></c></row><row r="2"><c r="A2" t="s"><v>2</v></c><c r="B2"><v>42</v></c></row>';
  const file = workbook({ rows, strings: ['Name', 'Type', 'Zoë &amp; Co'] });
  assert.deepEqual(await readInPage('entities.xlsx', file), { rows: [['Name', 'Type'], ['Zoë & Co', '42']] });
  assert.deepEqual(view.errors, []);
  assert.deepEqual(await view.violations(), []);
});

test('a compression bomb stops at the limit in the page: a cut worksheet, or "not-xlsx" in the shared strings', async () => {
  const bomb = repeatedDeflate(' '.repeat(1024 * 1024), 1024);
  const sheet = { name: 'xl/worksheets/sheet1.xml', data: worksheetXml('<row><c><v>kept</v></c></row>') };
  const file = zip([{ ...sheet, data: '', compressed: bomb }]);
  assert.deepEqual(await readInPage('bomb.xlsx', file), { rows: [], cut: true });
  const strings = zip([sheet, { name: 'xl/sharedStrings.xml', data: '', compressed: bomb }]);
  assert.deepEqual(await readInPage('bomb.xlsx', strings), { failure: 'not-xlsx' });
});

test('damaged deflate data fail with the page engine\'s own error', async () => {
  const file = zip([{ name: 'xl/worksheets/sheet1.xml', data: '', compressed: Buffer.from([0xff, 0xff, 0xff, 0x00]) }]);
  const outcome = await readInPage('damaged.xlsx', file);
  assert.ok(outcome.failure && outcome.failure !== 'not-xlsx', JSON.stringify(outcome));
});

test('a text file reads in the page', async () => {
  const text = '\ufeffName;Category\n"Acme; Ltd";Company\r\n\n';
  assert.deepEqual(await readInPage('list.csv', Buffer.from(text)), { rows: [['Name', 'Category'], ['Acme; Ltd', 'Company']] });
  assert.deepEqual(await readInPage('list.xls', Buffer.from(text)), { failure: 'unsupported' });
});

test('UTF-16 text files of either byte order read in the page', async () => {
  const utf16le = Buffer.concat([Buffer.from([0xff, 0xfe]), Buffer.from('Name\tType\r\nZoë\tPerson\r\n', 'utf16le')]);
  const utf16be = Buffer.concat([Buffer.from([0xfe, 0xff]), Buffer.from(utf16le.subarray(2)).swap16()]);
  for (const bytes of [utf16le, utf16be]) {
    assert.deepEqual(await readInPage('export.txt', bytes), { rows: [['Name', 'Type'], ['Zoë', 'Person']] });
  }
});

test('a workbook of one stored worksheet, found by its name, reads in the page', async () => {
  const file = zip([{ name: 'xl/worksheets/b.xml', data: worksheetXml('<row><c><v>stored</v></c></row>'), method: 0 }]);
  assert.deepEqual(await readInPage('stored.xlsx', file), { rows: [['stored']] });
});
