// The workbook's ZIP container: finding the end record, walking the central
// directory, reading stored and deflated parts, and the failures of each.
import assert from 'node:assert/strict';
import { deflateRawSync } from 'node:zlib';
import { describe, test } from 'node:test';

import { readXlsx } from '../../web/src/sheet/sheet.js';
import { repeatedDeflate, workbook, worksheetXml, zip } from './zip-writer.mjs';

const MiB = 1024 * 1024;
const notXlsx = (error) => error instanceof Error && error.message === 'not-xlsx';
const ROW = '<row r="1"><c t="inlineStr"><is><t>hello</t></is></c></row>';
const sheetOnly = (extra = {}) => ({ name: 'xl/worksheets/sheet1.xml', data: worksheetXml(ROW), ...extra });

describe('the end-of-central-directory record', () => {
  test('is found behind a comment of 65535 bytes', async () => {
    assert.deepEqual(await readXlsx(zip([sheetOnly()], { comment: Buffer.alloc(65535, 0x20) })), [['hello']]);
  });

  test('more than 65557 bytes from the end is not looked for', async () => {
    const file = Buffer.concat([zip([sheetOnly()], { comment: Buffer.alloc(65535, 0x20) }), Buffer.from(' ')]);
    await assert.rejects(readXlsx(file), notXlsx);
  });

  const broken = [
    ['an empty file', Buffer.alloc(0)],
    ['a file shorter than the record', Buffer.from('PK\x05\x06' + '\0'.repeat(17))],
    ['a file without the record', Buffer.alloc(4096, 0x50)],
  ];
  for (const [name, bytes] of broken) test(`${name} fails with "not-xlsx"`, () => assert.rejects(readXlsx(bytes), notXlsx));

  test('the highest record found is the one used', async () => {
    // A comment that ends in something looking like an empty archive's record.
    const fakeRecord = Buffer.from('PK\x05\x06' + '\0'.repeat(18), 'latin1');
    await assert.rejects(readXlsx(zip([sheetOnly()], { comment: fakeRecord })), notXlsx);
  });
});

describe('the central directory', () => {
  test('an entry without its signature fails with "not-xlsx"', async () => {
    const file = zip([sheetOnly()]);
    const directory = file.readUInt32LE(file.length - 22 + 16);
    file.writeUInt32LE(0x02014b51, directory);
    await assert.rejects(readXlsx(file), notXlsx);
  });

  test('a directory that runs past the end of the file fails with "not-xlsx"', async () => {
    const file = zip([sheetOnly(), { name: 'xl/styles.xml', data: '<styleSheet/>' }]);
    file.writeUInt16LE(3, file.length - 22 + 10); // one entry more than written
    await assert.rejects(readXlsx(file), notXlsx);
    file.writeUInt16LE(2, file.length - 22 + 10);
    file.writeUInt32LE(file.length + 100, file.length - 22 + 16); // directory beyond the end
    await assert.rejects(readXlsx(file), notXlsx);
  });

  test('a later entry with a name already seen replaces the earlier one', async () => {
    const later = worksheetXml('<row><c t="inlineStr"><is><t>later</t></is></c></row>');
    assert.deepEqual(await readXlsx(zip([sheetOnly(), sheetOnly({ data: later })])), [['later']]);
  });

  test("the data start after the local header's own name and extra field", async () => {
    const file = zip([sheetOnly({ localExtra: Buffer.alloc(300, 0x41) })]);
    assert.deepEqual(await readXlsx(file), [['hello']]);
  });
});

describe('parts', () => {
  test('stored and deflated parts read alike', async () => {
    for (const method of [0, 8]) {
      assert.deepEqual(await readXlsx(workbook({ rows: ROW, method })), [['hello']], `method ${method}`);
    }
  });

  test('the bytes may come as an ArrayBuffer, a Uint8Array or a view into a larger buffer', async () => {
    const bytes = workbook({ rows: ROW });
    const larger = new Uint8Array(bytes.length + 20);
    larger.set(bytes, 10);
    for (const data of [new Uint8Array(bytes).buffer, new Uint8Array(bytes), new DataView(larger.buffer, 10, bytes.length)]) {
      assert.deepEqual(await readXlsx(data), [['hello']]);
    }
  });

  const strangeMethod = (part) => async () => {
    const file = workbook({ rows: '<row><c t="s"><v>0</v></c></row>', strings: ['shared'] });
    // Rewrites the method of one part in its directory entry to 12 (bzip2).
    let at = file.readUInt32LE(file.length - 22 + 16);
    for (;;) {
      const nameLength = file.readUInt16LE(at + 28);
      if (file.toString('latin1', at + 46, at + 46 + nameLength) === part) break;
      at += 46 + nameLength;
    }
    file.writeUInt16LE(12, at + 10);
    return file;
  };
  for (const part of ['xl/workbook.xml', 'xl/_rels/workbook.xml.rels', 'xl/sharedStrings.xml', 'xl/worksheets/sheet1.xml']) {
    test(`${part} compressed with method 12 fails the read with "not-xlsx"`, async () => {
      await assert.rejects(readXlsx(await strangeMethod(part)()), notXlsx);
    });
  }
  test('a part that is never read may use any method', async () => {
    assert.deepEqual(await readXlsx(await strangeMethod('[Content_Types].xml')()), [['shared']]);
  });

  test('damaged deflate data fail with the engine\'s own error, not "not-xlsx"', async () => {
    const file = zip([sheetOnly({ compressed: Buffer.from([0xff, 0xff, 0xff, 0xff, 0x00, 0x12]) })]);
    await assert.rejects(readXlsx(file), (error) => error instanceof Error && error.message !== 'not-xlsx');
  });
});

// A worksheet past the limit gives the rows before it, the table marked cut;
// any other part past it fails the read.
describe('a part inflates to at most 64 MiB', () => {
  // A worksheet part of exactly `size` bytes: the row, then spaces.
  function paddedSheet(size) {
    const head = worksheetXml(ROW);
    const rest = size - head.length;
    const piece = ' '.repeat(MiB);
    const body = Buffer.concat([
      deflateRawSync(Buffer.from(head), { finishFlush: 3 /* Z_FULL_FLUSH */ }),
      repeatedDeflate(piece, Math.floor(rest / MiB)).subarray(0, -2), // all but the final empty block
      deflateRawSync(Buffer.from(' '.repeat(rest % MiB))),
    ]);
    return zip([sheetOnly({ compressed: body })]);
  }

  test('a worksheet of exactly 64 MiB is read whole; one byte more is read up to the limit, cut', async () => {
    const whole = await readXlsx(paddedSheet(64 * MiB));
    assert.deepEqual([whole, whole.cut], [[['hello']], false]);
    const cut = await readXlsx(paddedSheet(64 * MiB + 1));
    assert.deepEqual([cut, cut.cut], [[['hello']], true]);
  });

  test('the rows wholly inside the limit are kept, the row it cuts through is not', async () => {
    const rows = ['a', 'b', 'c'].map((text, n) => `<row r="${n + 1}"><c t="inlineStr"><is><t>${text}</t></is></c></row>`);
    const xml = worksheetXml(rows.join(''));
    const file = zip([{ name: 'xl/worksheets/sheet1.xml', data: xml }]);
    const secondRowEnd = xml.indexOf(rows[1]) + rows[1].length;
    const cases = [
      ['the whole part', xml.length, [['a'], ['b'], ['c']], false],
      ['up to the end of the second row', secondRowEnd, [['a'], ['b']], true],
      ['one byte short of it', secondRowEnd - 1, [['a']], true],
    ];
    for (const [what, maxPartBytes, table, cut] of cases) {
      const read = await readXlsx(file, { maxPartBytes });
      assert.deepEqual([read, read.cut], [table, cut], what);
    }
  });

  test('a compression bomb of 1 MiB stops at the limit: an empty cut table, or "not-xlsx" in the shared strings', async () => {
    const bomb = repeatedDeflate(' '.repeat(MiB), 1024); // 1 GiB of spaces
    assert.ok(bomb.length < 1.1 * MiB);
    const sheet = await readXlsx(zip([sheetOnly({ compressed: bomb })]));
    assert.deepEqual([sheet, sheet.cut], [[], true]);
    const strings = { name: 'xl/sharedStrings.xml', data: '', compressed: bomb };
    await assert.rejects(readXlsx(zip([sheetOnly(), strings])), notXlsx);
  });

  test('a bomb in a part that is never read is never inflated', async () => {
    const bomb = { name: 'xl/media/image1.png', data: '', compressed: repeatedDeflate(' '.repeat(MiB), 1024) };
    assert.deepEqual(await readXlsx(zip([sheetOnly(), bomb])), [['hello']]);
  });

  test('the size a directory entry declares is not trusted', async () => {
    const file = zip([sheetOnly({ compressed: repeatedDeflate(' '.repeat(MiB), 100) })]);
    const entry = file.readUInt32LE(file.length - 22 + 16);
    file.writeUInt32LE(10, entry + 24); // claims 10 bytes inflated
    const read = await readXlsx(file);
    assert.deepEqual([read, read.cut], [[], true]);
  });
});
