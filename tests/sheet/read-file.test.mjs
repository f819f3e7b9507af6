// The entry point: a chosen file goes by the ending of its name; text files
// are decoded by their byte-order mark (UTF-8 without one) and read as a
// stream that stops when the table is full or at 64 MiB; a workbook over
// 64 MiB is refused before it is read.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import QuillshadeSheet, { MAX_ROWS, parseCsv, readFile, readXlsx } from '../../web/src/sheet/sheet.js';
import { workbook, zip } from './zip-writer.mjs';

const MiB = 1024 * 1024;
const failsWith = (code) => (error) => error instanceof Error && error.message === code;

describe('members', () => {
  test('the global QuillshadeSheet holds the four members, MAX_ROWS being 10000', () => {
    assert.equal(globalThis.QuillshadeSheet, QuillshadeSheet);
    assert.deepEqual(Object.keys(QuillshadeSheet).sort(), ['MAX_ROWS', 'parseCsv', 'readFile', 'readXlsx']);
    assert.equal(MAX_ROWS, 10000);
    assert.equal(QuillshadeSheet.MAX_ROWS, 10000);
    assert.equal(QuillshadeSheet.readFile, readFile);
    assert.equal(QuillshadeSheet.readXlsx, readXlsx);
    assert.equal(QuillshadeSheet.parseCsv, parseCsv);
  });
});

describe('the name decides how a file is read', () => {
  const text = 'a,b\tc;d\nx,y\tz;w\n';
  const xlsx = workbook({ rows: '<row r="1"><c r="A1" t="inlineStr"><is><t>from the workbook</t></is></c></row>' });
  const cases = [
    ['list.csv', text, [['a', 'b\tc;d'], ['x', 'y\tz;w']]],
    ['list.txt', text, [['a', 'b\tc;d'], ['x', 'y\tz;w']]],
    ['list.tsv', text, [['a,b', 'c;d'], ['x,y', 'z;w']]],
    ['LIST.TSV', 'a,b,c,d\te\n', [['a,b,c,d', 'e']]],
    ['Report.XLSX', xlsx, [['from the workbook']]],
  ];
  for (const [name, content, rows] of cases) {
    test(name, async () => assert.deepEqual(await readFile(new File([content], name)), rows));
  }

  for (const name of ['list.xls', 'list.ods', 'list', 'list.csv.bak', 'csv']) {
    test(`${name} is refused with "unsupported"`, async () => {
      await assert.rejects(readFile(new File(['a,b'], name)), failsWith('unsupported'));
    });
  }

  test('a workbook whose content is not a ZIP file fails with "not-xlsx"', async () => {
    await assert.rejects(readFile(new File(['a,b\nc,d\n'], 'list.xlsx')), failsWith('not-xlsx'));
  });
});

describe('text files are decoded as UTF-8', () => {
  const bytes = (...parts) => new File([Buffer.concat(parts.map((part) => Buffer.from(part)))], 't.csv');
  test('a byte-order mark is dropped, malformed bytes become U+FFFD', async () => {
    const rows = await readFile(bytes([0xef, 0xbb, 0xbf], 'Zoë;Ålborg\n', [0x61, 0xff, 0x62], ';x'));
    assert.deepEqual(rows, [['Zoë', 'Ålborg'], ['a\ufffdb', 'x']]);
  });

  test('a character split between two reads is decoded whole', async () => {
    const before = 'a'.repeat(256 * 1024 - 1); // the first read ends inside the é
    const rows = await readFile(new File([before, 'é,b\n'], 't.csv'));
    assert.deepEqual(rows, [[before + 'é', 'b']]);
  });
});

// Spreadsheet programs save "Unicode text" as UTF-16 with a byte-order mark.
describe('text files with a UTF-16 byte-order mark', () => {
  const text = 'Name\tCategory\r\nZoë Ünal\tPerson\r\n😀 Acme, Ltd\tCompany\r\n';
  const table = [['Name', 'Category'], ['Zoë Ünal', 'Person'], ['😀 Acme, Ltd', 'Company']];
  const littleEndian = (string) => Buffer.concat([Buffer.from([0xff, 0xfe]), Buffer.from(string, 'utf16le')]);
  const bigEndian = (string) => Buffer.concat([Buffer.from([0xfe, 0xff]), Buffer.from(string, 'utf16le').swap16()]);

  const cases = [
    ['little endian, delimiter detected', 'export.txt', littleEndian(text)],
    ['big endian, delimiter detected', 'export.txt', bigEndian(text)],
    ['little endian, tab-separated by name', 'export.tsv', littleEndian(text)],
    ['big endian, tab-separated by name', 'export.tsv', bigEndian(text)],
  ];
  for (const [name, fileName, bytes] of cases) {
    test(name, async () => assert.deepEqual(await readFile(new File([bytes], fileName)), table));
  }

  test('a character whose two halves fall in two reads is decoded whole', async () => {
    const before = 'a'.repeat(256 * 512 - 2); // mark and text end 2 bytes before the first read does
    for (const encode of [littleEndian, bigEndian]) {
      assert.deepEqual(await readFile(new File([encode(`${before}😀\tb\n`)], 't.tsv')), [[`${before}😀`, 'b']]);
    }
  });

  test('the mark counts only at the start of the file', async () => {
    const rows = await readFile(new File([Buffer.concat([Buffer.from('a,'), Buffer.from([0xff, 0xfe]), Buffer.from('b\n')])], 't.csv'));
    assert.deepEqual(rows, [['a', '\ufffd\ufffdb']]);
  });
});

describe('a text file cut by the byte limit keeps the rows before the cut and says so', () => {
  const content = 'Name\nAda\nBob\n'; // 13 bytes
  const cases = [
    ['a row cut through is dropped', 12, [['Name'], ['Ada']], true],
    ['a row ending at the limit is kept', 9, [['Name'], ['Ada']], true],
    ['a file exactly at the limit is whole', 13, [['Name'], ['Ada'], ['Bob']], false],
  ];
  for (const [name, maxFileBytes, table, cut] of cases) {
    test(name, async () => {
      const rows = await readFile(new File([content], 'names.csv'), { maxFileBytes });
      assert.deepEqual([rows, rows.cut], [table, cut]);
    });
  }

  test('the same limit holds for a UTF-16 file, counted in bytes', async () => {
    const bytes = Buffer.concat([Buffer.from([0xff, 0xfe]), Buffer.from(content, 'utf16le')]); // 28 bytes
    const rows = await readFile(new File([bytes], 'names.txt'), { maxFileBytes: 26 });
    assert.deepEqual([rows, rows.cut], [[['Name'], ['Ada']], true]);
  });
});

// A file of `size` bytes whose content is made as it is read: row n is
// "entity NNNNNNN,x" and a line feed, 17 bytes. Counts the bytes read.
function generatedFile(name, size) {
  const file = {
    name,
    size,
    bytesRead: 0,
    slice(start, end) {
      return {
        arrayBuffer: async () => {
          const bytes = Buffer.alloc(end - start);
          for (let p = start; p < end; p += 1) {
            const row = `entity ${String(Math.floor(p / 17)).padStart(7, '0')},x\n`;
            bytes[p - start] = row.charCodeAt(p % 17);
          }
          file.bytesRead += end - start;
          return bytes.buffer;
        },
      };
    },
  };
  return file;
}

describe('where a text file stops being read', () => {
  test('a file of 3 million rows stops being read once 10000 rows are in', async () => {
    const file = generatedFile('long.csv', 17 * 3_000_000);
    const rows = await readFile(file);
    assert.equal(rows.length, 10000);
    assert.deepEqual(rows.at(-1), ['entity 0009999', 'x']);
    assert.ok(file.bytesRead <= 512 * 1024, `read ${file.bytesRead} bytes`);
    assert.equal(rows.cut, false); // the row limit speaks for itself
  });

  // Only the first 64 MiB of a text file are read; the row that the limit
  // cuts through is not kept.
  test('a row that ends exactly at 64 MiB is kept, the rest of the file is not read', async () => {
    const head = 'first\n';
    const long = 'x'.repeat(64 * MiB - head.length - 1);
    const rows = await readFile(new File([head, long, '\nlast\n'], 'big.csv'));
    assert.equal(rows.length, 2);
    assert.deepEqual(rows[0], ['first']);
    assert.equal(rows[1][0].length, long.length);
    assert.equal(rows.cut, true);
  });

  test('a row that runs past 64 MiB is dropped', async () => {
    const head = 'first\n';
    const rows = await readFile(new File([head, 'x'.repeat(64 * MiB - head.length), '\nlast\n'], 'big.csv'));
    assert.deepEqual([rows, rows.cut], [[['first']], true]);
  });
});

describe('a workbook file is at most 64 MiB', () => {
  // A workbook made exactly `size` bytes long by a stored part it never reads.
  function paddedWorkbook(size) {
    const rows = '<row r="1"><c t="inlineStr"><is><t>kept</t></is></c></row>';
    const build = (padding) => workbook({ rows, parts: { 'xl/media/pad.bin': Buffer.alloc(padding) }, method: 0 });
    return build(size - build(0).length);
  }

  test('exactly 64 MiB is read', async () => {
    const bytes = paddedWorkbook(64 * MiB);
    assert.equal(bytes.length, 64 * MiB);
    assert.deepEqual(await readFile(new File([bytes], 'pad.xlsx')), [['kept']]);
  });

  test('one byte more is refused with "not-xlsx" before any byte is read', async () => {
    let read = false;
    const file = {
      name: 'big.xlsx',
      size: 64 * MiB + 1,
      arrayBuffer() {
        read = true;
        return Promise.resolve(new ArrayBuffer(0));
      },
    };
    await assert.rejects(readFile(file), failsWith('not-xlsx'));
    assert.equal(read, false);
    await assert.rejects(readXlsx(paddedWorkbook(64 * MiB + 1)), failsWith('not-xlsx'));
  });
});
