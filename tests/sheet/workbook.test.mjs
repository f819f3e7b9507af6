// The workbook's content: which worksheet is read, shared strings, cells by
// column and type, rows by number, and the grid limits of the format.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import { readXlsx } from '../../web/src/sheet/sheet.js';
import { REL_NS, workbook, worksheetXml } from './zip-writer.mjs';

const notXlsx = (error) => error instanceof Error && error.message === 'not-xlsx';
const inline = (text, ref = '') => `<c${ref ? ` r="${ref}"` : ''} t="inlineStr"><is><t>${text}</t></is></c>`;
const oneRow = (text) => worksheetXml(`<row r="1">${inline(text)}</row>`);
const read = (options) => readXlsx(workbook(options));

function workbookXml(sheets) {
  return `<workbook xmlns:r="${REL_NS}"><sheets>${sheets}</sheets></workbook>`;
}
function relationshipsXml(relationships) {
  return `<Relationships>${relationships}</Relationships>`;
}

describe('the worksheet that is read', () => {
  const cases = [
    {
      name: 'the target of the first sheet, under xl/',
      parts: {
        'xl/workbook.xml': workbookXml('<sheet name="B" r:id="rId7"/><sheet name="A" r:id="rId1"/>'),
        'xl/_rels/workbook.xml.rels': relationshipsXml('<Relationship Id="rId1" Target="worksheets/sheet1.xml"/><Relationship Id="rId7" Target="worksheets/b.xml"/>'),
        'xl/worksheets/b.xml': oneRow('b'),
      },
      rows: [['b']],
    },
    {
      name: 'a target starting with "/" names the part without that slash',
      parts: {
        'xl/_rels/workbook.xml.rels': relationshipsXml('<Relationship Id="rId1" Target="/custom/data.xml"/>'),
        'custom/data.xml': oneRow('absolute'),
      },
      rows: [['absolute']],
    },
    {
      name: 'a target starting with "./" loses it',
      parts: {
        'xl/_rels/workbook.xml.rels': relationshipsXml('<Relationship Id="rId1" Target="./sheets/one.xml"/>'),
        'xl/sheets/one.xml': oneRow('dot'),
      },
      rows: [['dot']],
    },
    {
      name: 'a relationship id under another prefix than r',
      parts: {
        'xl/workbook.xml': '<workbook><sheets><sheet name="A" x2:id="rId2" sheetId="1"/></sheets></workbook>',
        'xl/_rels/workbook.xml.rels': relationshipsXml('<Relationship Id="rId2" Target="worksheets/two.xml"/>'),
        'xl/worksheets/two.xml': oneRow('prefixed'),
      },
      rows: [['prefixed']],
    },
    {
      name: 'the first matching relationship whose part exists',
      parts: {
        'xl/_rels/workbook.xml.rels': relationshipsXml(
          '<Relationship Id="rId1" Target="worksheets/missing.xml"/><Relationship Id="rId1" Target="worksheets/here.xml"/>',
        ),
        'xl/worksheets/here.xml': oneRow('second target'),
      },
      rows: [['second target']],
    },
    {
      name: 'an id and target written with references are decoded',
      parts: {
        'xl/workbook.xml': workbookXml('<sheet r:id="r&amp;1"/>'),
        'xl/_rels/workbook.xml.rels': relationshipsXml('<Relationship Id="r&#38;1" Target="worksheets/a&amp;b.xml"/>'),
        'xl/worksheets/a&b.xml': oneRow('decoded'),
      },
      rows: [['decoded']],
    },
    {
      name: '<sheets> is not a sheet tag',
      parts: {
        'xl/workbook.xml': `<workbook xmlns:r="${REL_NS}"><sheets r:id="rId9"><sheet r:id="rId1"/></sheets></workbook>`,
        'xl/_rels/workbook.xml.rels': relationshipsXml('<Relationship Id="rId9" Target="worksheets/nine.xml"/><Relationship Id="rId1" Target="worksheets/sheet1.xml"/>'),
        'xl/worksheets/nine.xml': oneRow('wrong'),
      },
      rows: [['first']],
    },
    {
      name: 'without relationships: the first part in xl/worksheets/ in character order',
      parts: {
        'xl/_rels/workbook.xml.rels': null,
        'xl/worksheets/sheet1.xml': null,
        'xl/worksheets/sheet2.xml': oneRow('sheet2'),
        'xl/worksheets/sheet10.xml': oneRow('sheet10'),
        'xl/worksheets/deeper/a.xml': oneRow('deeper'),
      },
      rows: [['sheet10']],
    },
    {
      name: 'without a workbook part: by name',
      parts: { 'xl/workbook.xml': null, 'xl/worksheets/a.xml': oneRow('a') },
      rows: [['a']],
    },
    {
      name: 'a relationship target that is not in the archive: by name',
      parts: { 'xl/_rels/workbook.xml.rels': relationshipsXml('<Relationship Id="rId1" Target="worksheets/gone.xml"/>') },
      rows: [['first']],
    },
    {
      name: 'a sheet without a relationship id: by name',
      parts: { 'xl/workbook.xml': '<workbook><sheets><sheet name="A" id="rId1"/></sheets></workbook>' },
      rows: [['first']],
    },
  ];
  for (const { name, parts, rows } of cases) {
    test(name, async () => assert.deepEqual(await read({ rows: `<row>${inline('first')}</row>`, parts }), rows));
  }

  test('no worksheet at all fails with "not-xlsx"', async () => {
    const parts = { 'xl/worksheets/sheet1.xml': null, 'xl/worksheets/_rels/sheet1.xml.rels': '<x/>' };
    await assert.rejects(read({ parts }), notXlsx);
  });
});

describe('shared strings', () => {
  const cases = [
    ['a phonetic run is left out', ['<si><r><t>東京</t></r><rPh sb="0" eb="2"><t>トウキョウ</t></rPh><phoneticPr fontId="1"/></si>'], 0, '東京'],
    ['rich text runs are joined in order', ['<si><r><rPr><b/></rPr><t>Bold</t></r><r><t xml:space="preserve"> and plain</t></r></si>'], 0, 'Bold and plain'],
    ['a self-closing item is an empty string that keeps later indices', ['<si/>', 'second'], 1, 'second'],
    ['a bare self-closing t adds nothing', ['<si><t/><t>x</t></si>'], 0, 'x'],
    ['a self-closing t with attributes adds nothing', ['<si><t xml:space="preserve"/><t>y</t></si>'], 0, 'y'],
    ['an index past the end gives an empty cell', ['only'], 5, ''],
    ['a <text> element is not a t element', ['<si><text>no</text><t>yes</t></si>'], 0, 'yes'],
  ];
  for (const [name, strings, index, cell] of cases) {
    test(name, async () => {
      const rows = await read({ rows: `<row><c r="A1"><v>x</v></c><c r="B1" t="s"><v>${index}</v></c><c r="C1"><v>y</v></c></row>`, strings });
      assert.deepEqual(rows, [['x', cell, 'y']]);
    });
  }

  test('a declared count is not trusted', async () => {
    const xml = '<sst count="4000000000" uniqueCount="4000000000"><si><t>a</t></si></sst>';
    const rows = await read({ rows: '<row><c t="s"><v>0</v></c><c t="s"><v>1</v></c><c>z</c><c><v>y</v></c></row>', parts: { 'xl/sharedStrings.xml': xml } });
    assert.deepEqual(rows, [['a', '', '', 'y']]);
  });

  test('without a shared-strings part every shared cell is empty', async () => {
    assert.deepEqual(await read({ rows: '<row><c t="s"><v>0</v></c><c><v>7</v></c></row>' }), [['', '7']]);
  });
});

describe('cells', () => {
  const cases = [
    ['the first and third columns leave the middle empty', '<row><c r="A1"><v>a</v></c><c r="C1"><v>c</v></c></row>', [['a', '', 'c']]],
    ['a cell without r follows the previous one', '<row><c r="A1"><v>a</v></c><c r="C1"><v>c</v></c><c><v>d</v></c></row>', [['a', '', 'c', 'd']]],
    ['the first cell without r is in column A', '<row><c><v>a</v></c><c><v>b</v></c></row>', [['a', 'b']]],
    ['an r without capitals counts as none', '<row><c r="B1"><v>b</v></c><c r="7"><v>c</v></c><c r="ab1"><v>d</v></c></row>', [['', 'b', 'c', 'd']]],
    ['columns past Z: AA is the 27th', '<row><c r="AA3"><v>x</v></c></row>', [[...Array(26).fill(''), 'x']]],
    ['a later cell in the same column replaces the earlier', '<row><c r="B1"><v>old</v></c><c r="B1"><v>new</v></c></row>', [['', 'new']]],
    ['an empty later cell empties the column', '<row><c r="A1"><v>a</v></c><c r="B1"><v>b</v></c><c r="C1"><v>c</v></c><c r="B1"/></row>', [['a', '', 'c']]],
    ['a column emptied at the end of the row takes its width along', '<row><c r="A1"><v>a</v></c><c r="B1"><v>b</v></c><c r="B1"/></row><row><c><v>z</v></c></row>', [['a'], ['z']]],
    ['cells out of column order land by column', '<row><c r="C1"><v>c</v></c><c r="A1"><v>a</v></c><c><v>b</v></c></row>', [['a', 'b', 'c']]],
    ['an earlier column emptied after later ones', '<row><c r="A1"><v>a</v></c><c r="B1"><v>b</v></c><c r="A1"/></row>', [['', 'b']]],
    ['a row whose only text is emptied again is blank', '<row><c r="A1"><v>a</v></c><c r="A1"><v> </v></c></row><row><c><v>z</v></c></row>', [['z']]],
    ['booleans', '<row><c t="b"><v>1</v></c><c t="b"><v>0</v></c><c t="b"><v>true</v></c><c t="b"/><c><v>z</v></c></row>', [['TRUE', 'FALSE', 'FALSE', '', 'z']]],
    ['a date stays its serial number, a number as stored', '<row><c s="1"><v>45292</v></c><c><v>0.1000000000000000055</v></c><c t="n"><v>1E-3</v></c></row>', [['45292', '0.1000000000000000055', '1E-3']]],
    ['a formula counts by its stored value', '<row><c t="str"><f>A1&amp;"x"</f><v>ax</v></c><c><f>1+1</f></c><c><v>z</v></c></row>', [['ax', '', 'z']]],
    ['an inline string joins its runs', '<row><c t="inlineStr"><is><r><t>in</t></r><r><t>line</t></r></is></c></row>', [['inline']]],
    ['text is trimmed', '<row><c t="inlineStr"><is><t xml:space="preserve">  padded \t</t></is></c></row>', [['padded']]],
    ['<col> is not a cell', '<row><col r="A1"><v>no</v></col><c><v>yes</v></c></row>', [['yes']]],
    ['an unknown type reads its v text', '<row><c t="e"><v>#N/A</v></c><c t="d"><v>2024-01-02</v></c></row>', [['#N/A', '2024-01-02']]],
  ];
  for (const [name, rows, table] of cases) test(name, async () => assert.deepEqual(await read({ rows }), table));
});

describe('rows', () => {
  const cell = (text) => `<c t="inlineStr"><is><t>${text}</t></is></c>`;
  const cases = [
    ['rows go to their numbers, gaps are dropped', `<row r="3">${cell('c')}</row><row r="1">${cell('a')}</row>`, [['a'], ['c']]],
    ['a row without a number follows the highest so far', `<row r="5">${cell('e')}</row><row r="2">${cell('b')}</row><row>${cell('f')}</row>`, [['b'], ['e'], ['f']]],
    ['a number read from its leading digits', `<row r="2x">${cell('b')}</row><row r="1">${cell('a')}</row>`, [['a'], ['b']]],
    ['r="0" and r="x" are no number', `<row r="4">${cell('d')}</row><row r="0">${cell('e')}</row><row r="x">${cell('f')}</row>`, [['d'], ['e'], ['f']]],
    ['a later row with the same number replaces the earlier', `<row r="1">${cell('old')}${cell('wide')}</row><row r="1">${cell('new')}</row>`, [['new']]],
    ['a blank row replacing a row removes it', `<row r="1">${cell('gone')}</row><row r="1"><c><v> </v></c></row><row r="2">${cell('kept')}</row>`, [['kept']]],
    ['a self-closing row fills its position', `<row r="7"/><row>${cell('h')}</row>`, [['h']]],
    ['rows are padded to the widest', `<row>${cell('a')}</row><row><c r="C2"/>${cell('b')}</row>`, [['a', '', '', ''], ['', '', '', 'b']]],
  ];
  for (const [name, rows, table] of cases) test(name, async () => assert.deepEqual(await read({ rows }), table));

  test('more than 10000 non-blank rows give exactly 10000; blank rows do not count', async () => {
    const xml = [];
    for (let n = 1; n <= 10050; n += 1) xml.push(`<row r="${2 * n}">${cell(`v${n}`)}</row><row r="${2 * n + 1}"><c/></row>`);
    const rows = await read({ rows: xml.join('') });
    assert.equal(rows.length, 10000);
    assert.deepEqual([rows[0], rows.at(-1)], [['v1'], ['v10000']]);
  });
});

describe('the grid of the format', () => {
  const cases = [
    ['column XFD is the last', '<row><c r="XFD1"><v>x</v></c></row>', 16384],
    ['row 1048576 is the last, and costs nothing', '<row r="1048576"><c><v>x</v></c></row>', 1],
  ];
  for (const [name, rows, width] of cases) {
    test(name, async () => {
      const table = await read({ rows });
      assert.equal(table.length, 1);
      assert.equal(table[0].length, width);
      assert.equal(table[0].at(-1), 'x');
    });
  }

  const far = [
    ['column XFE', '<row><c r="XFE1"><v>x</v></c></row>'],
    ['a reference of many letters', `<row><c r="${'Z'.repeat(5000)}1"><v>x</v></c></row>`],
    ['row 1048577', '<row r="1048577"><c><v>x</v></c></row>'],
    ['a row number of many digits', `<row r="${'9'.repeat(400)}"><c><v>x</v></c></row>`],
    ['a row without a number after row 1048576', '<row r="1048576"/><row><c><v>x</v></c></row>'],
    ['a 16385th cell counted without references', `<row>${'<c/>'.repeat(16384)}<c><v>x</v></c></row>`],
    ['an empty cell beyond the grid', '<row><c r="A1"><v>a</v></c><c r="XFE1"/></row>'],
  ];
  for (const [name, rows] of far) test(`${name} fails with "not-xlsx"`, () => assert.rejects(read({ rows }), notXlsx));

});

// The padded table holds at most 2,000,000 cells. Rows are kept in order up
// to the one that would take it past that; the table then says it was cut.
describe('the cell cap', () => {
  const wideThen = (count, after = '') => `<row><c r="XFD1"><v>wide</v></c></row>${'<row><c><v>x</v></c></row>'.repeat(count - 1)}${after}`;

  test('122 rows of 16384 cells fit whole', async () => {
    const table = await read({ rows: wideThen(122) });
    assert.deepEqual([table.length, table[121].length, table[0][16383], table[121][0], table.cut], [122, 16384, 'wide', 'x', false]);
  });

  test('from the 123rd row on nothing is kept, and the table is cut', async () => {
    const table = await read({ rows: wideThen(200, '<row><c><v>last</v></c></row>') });
    assert.deepEqual([table.length, table[121].length, table.at(-1)[0], table.cut], [122, 16384, 'x', true]);
  });

  test('a late wide row stops the rows at the one before it', async () => {
    const narrow = Array.from({ length: 1000 }, (_, n) => `<row><c><v>r${n}</v></c></row>`).join('');
    const table = await read({ rows: `${narrow}<row><c r="XFD1001"><v>wide</v></c></row><row><c><v>after</v></c></row>` });
    assert.deepEqual([table.length, table[0], table.at(-1), table.cut], [1000, ['r0'], ['r999'], true]);
  });

  // Spreadsheet programs write such cells for a format applied far to the right.
  test('empty styled cells far to the right add no width', async () => {
    const data = Array.from({ length: 200 }, (_, n) => `<row r="${n + 2}"><c r="A${n + 2}"><v>a${n}</v></c><c r="B${n + 2}"><v>b${n}</v></c><c r="XFD${n + 2}" s="4"/></row>`);
    const rows = `<row r="1"><c r="A1" t="inlineStr"><is><t>Name</t></is></c><c r="B1" t="inlineStr"><is><t>Type</t></is></c><c r="GS1" s="3"/><c r="XFD1" s="3"><v> </v></c></row>${data.join('')}`;
    const table = await read({ rows });
    assert.deepEqual(table, [['Name', 'Type'], ...Array.from({ length: 200 }, (_, n) => [`a${n}`, `b${n}`])]);
    assert.equal(table.cut, false);
  });
});

describe('scanning', () => {
  test('attributes count only as space, name, = and a double-quoted value', async () => {
    const rows = [
      '<row><c r = "C1"><v>spaced</v></c></row>',
      "<row><c r='C2'><v>single</v></c></row>",
      '<row><c foo="x r=" r="C3"><v>inside another value</v></c></row>',
      '<row><c t="s"r="C4"><v>0</v></c></row>',
    ].join('');
    assert.deepEqual(await read({ rows, strings: ['shared'] }), [
      ['spaced', '', ''],
      ['single', '', ''],
      ['', '', 'inside another value'],
      ['shared', '', ''],
    ]);
  });

  test('a > inside a quoted attribute value does not end the tag', async () => {
    assert.deepEqual(await read({ rows: '<row spans="1>2"><c r="B1"><v>b</v></c></row>' }), [['', 'b']]);
  });

  test('text is data: markup in a cell stays text', async () => {
    const text = '&lt;img src=x onerror="alert(1)"&gt;&lt;/t&gt;';
    assert.deepEqual(await read({ rows: `<row>${inline(text)}</row>` }), [['<img src=x onerror="alert(1)"></t>']]);
  });

  // Each of these would take quadratic time with a search that goes back over an unclosed tag.
  const unclosed = [
    ['rows never closed', { rows: '<row>'.repeat(200_000) }, []],
    ['cells never closed', { rows: `<row>${'<c><v>1</v>'.repeat(100_000)}</row>` }, []],
    ['a start tag never ended', { rows: `<row><c><v>a</v></c></row><row ${'x'.repeat(1_000_000)}` }, [['a']]],
    ['runs never closed', { rows: `<row><c t="inlineStr"><is>${'<t>x'.repeat(100_000)}</is></c><c><v>b</v></c></row>` }, [['', 'b']]],
    [
      'shared-string items never closed',
      { rows: '<row><c t="s"><v>0</v></c><c><v>b</v></c></row>', strings: ['<si><t>x</t>'.repeat(100_000)] },
      [['', 'b']],
    ],
  ];
  for (const [name, options, table] of unclosed) {
    test(`${name}: scanned once`, async () => assert.deepEqual(await read(options), table));
  }

  test('a self-closing row after an unclosed one still counts', async () => {
    assert.deepEqual(await read({ rows: '<row r="1"><c><v>lost</v></c><row r="2"/><row r="3"/>' }), []);
  });
});
