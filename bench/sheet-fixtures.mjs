// Files for the table reader benchmark: a 10,000-row x 6-column entity table
// as a workbook (shared strings, deflated, as a spreadsheet program writes
// it) and as CSV, and the hostile files each limit must stop.
import { deflateRawSync } from 'node:zlib';

import { repeatedDeflate, workbook, worksheetXml, zip } from '../tests/sheet/zip-writer.mjs';

const MiB = 1024 * 1024;
const CATEGORIES = ['Person', 'Company', 'Project', 'Customer', 'Place', 'Product'];
const HEADER = ['Name', 'Category', 'Substitute', 'Code', 'Amount', 'Date'];

/** The table itself: a header row and `rows` data rows, every cell text. */
export function entityTable(rows = 10000) {
  const table = [HEADER];
  for (let n = 1; n <= rows; n += 1) {
    table.push([
      `Employee ${n} Lastname${n % 97}`,
      CATEGORIES[n % CATEGORIES.length],
      `Alias ${n}`,
      `EMP-${String((n * 7919) % 100000).padStart(5, '0')}`,
      String(n * 3.25),
      String(45000 + (n % 365)),
    ]);
  }
  return table;
}

function columnName(index) {
  let name = '';
  for (let n = index + 1; n > 0; n = Math.floor((n - 1) / 26)) name = String.fromCharCode(65 + ((n - 1) % 26)) + name;
  return name;
}

/** The table as a workbook: text cells through shared strings, numbers stored as they are. */
export function tableWorkbook(table) {
  const strings = new Map();
  const shared = (text) => {
    if (!strings.has(text)) strings.set(text, strings.size);
    return strings.get(text);
  };
  const rows = table
    .map((cells, r) => {
      const xml = cells.map((text, c) => {
        const ref = `${columnName(c)}${r + 1}`;
        return r > 0 && c >= 4 ? `<c r="${ref}"><v>${text}</v></c>` : `<c r="${ref}" t="s"><v>${shared(text)}</v></c>`;
      });
      return `<row r="${r + 1}" spans="1:${cells.length}">${xml.join('')}</row>`;
    })
    .join('');
  return workbook({
    rows,
    strings: [...strings.keys()],
    parts: { 'xl/styles.xml': '<styleSheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"/>' },
  });
}

export function tableCsv(table) {
  return Buffer.from(table.map((cells) => cells.join(',')).join('\r\n') + '\r\n');
}

const sheetPart = (data, extra = {}) => ({ name: 'xl/worksheets/sheet1.xml', data, ...extra });

/** Hostile files: name, file name, bytes, what must happen, and why. */
export function bombCases() {
  const wideRows = `<row><c r="XFD1"><v>wide</v></c></row>${'<row><c><v>x</v></c></row>'.repeat(200)}`;
  const oneCellRows = (count) => {
    // A million one-cell rows, deflated piece by piece: the worst a file within every limit can ask.
    const row = '<row><c><v>1</v></c></row>';
    const piece = row.repeat(1000);
    const head = deflateRawSync(Buffer.from(worksheetXml('').replace('</sheetData></worksheet>', '')), { finishFlush: 3 });
    const tail = deflateRawSync(Buffer.from('</sheetData></worksheet>'));
    return zip([sheetPart('', { compressed: Buffer.concat([head, repeatedDeflate(piece, count / 1000).subarray(0, -2), tail]) })]);
  };
  return [
    {
      name: 'deflate bomb: 1 MiB inflating to 1 GiB',
      file: 'bomb.xlsx',
      bytes: zip([sheetPart('', { compressed: repeatedDeflate(' '.repeat(MiB), 1024) })]),
      expect: '0 rows, cut',
    },
    {
      name: 'bomb in the shared strings',
      file: 'strings-bomb.xlsx',
      bytes: zip([sheetPart(worksheetXml('<row><c><v>1</v></c></row>')), { name: 'xl/sharedStrings.xml', data: '', compressed: repeatedDeflate('<si/>'.repeat(200_000), 1024) }]),
      expect: 'not-xlsx',
    },
    { name: 'cell reference beyond XFD', file: 'far-column.xlsx', bytes: workbook({ rows: '<row><c r="XFE1"><v>x</v></c></row>' }), expect: 'not-xlsx' },
    { name: 'row beyond 1048576', file: 'far-row.xlsx', bytes: workbook({ rows: '<row r="1048577"><c><v>x</v></c></row>' }), expect: 'not-xlsx' },
    { name: 'padded table of 201 x 16384 cells', file: 'wide.xlsx', bytes: workbook({ rows: wideRows }), expect: '122 rows, cut' },
    { name: 'a million one-cell rows (within every limit)', file: 'tall.xlsx', bytes: oneCellRows(1_000_000), expect: '10000 rows' },
    { name: 'shared strings declaring 4e9 items', file: 'count.xlsx', bytes: workbook({ rows: '<row><c t="s"><v>3999999999</v></c><c><v>x</v></c></row>', parts: { 'xl/sharedStrings.xml': '<sst count="4000000000" uniqueCount="4000000000"><si><t>a</t></si></sst>' } }), expect: '1 rows' },
    { name: 'unclosed rows, 12 MiB', file: 'unclosed.xlsx', bytes: workbook({ rows: '<row>'.repeat(2_500_000) }), expect: '0 rows' },
    { name: 'million-comma first line, then rows', file: 'commas.csv', bytes: Buffer.from('x' + ','.repeat(1_000_000) + 'y\n' + 'a,b\n'.repeat(1000)), expect: '1 rows, cut' },
    { name: 'three-million-comma first line', file: 'commas3m.csv', bytes: Buffer.from('x' + ','.repeat(3_000_000) + '\nnext\n'), expect: '2 rows' },
    { name: 'three million cells on the first line', file: 'cells3m.csv', bytes: Buffer.from('x,'.repeat(3_000_000) + '\nnext\n'), expect: '0 rows, cut' },
    { name: 'text of 4 million rows, 70 MiB', file: 'long.csv', bytes: Buffer.from('entity,Person,alias\n'.repeat(3_700_000)), expect: '10000 rows' },
    { name: 'text of 7000 rows of 10 kB, 70 MB', file: 'long-rows.csv', bytes: Buffer.from(`${'x'.repeat(10_000)}\n`.repeat(7000)), expect: '6710 rows, cut' },
  ];
}
