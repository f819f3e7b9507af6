// Delimited text: the delimiter choice, the quote rules, line ends, blank
// rows, padding, and where a read stops (row limit and cell cap).
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import { parseCsv } from '../../web/src/sheet/sheet.js';

describe('the delimiter comes from the first line', () => {
  const cases = [
    ['one comma and one semicolon take the comma', 'a,b;c\nd,e;f', [['a', 'b;c'], ['d', 'e;f']]],
    ['two tabs and one semicolon take the tab', 'a\tb\tc;d', [['a', 'b', 'c;d']]],
    ['two semicolons beat one comma', 'a;b;c,d', [['a', 'b', 'c,d']]],
    ['a tab ties with a semicolon: the semicolon', 'a\tb;c', [['a\tb', 'c']]],
    ['a line without any of them takes the comma', 'a b|c\nd,e', [['a b|c', ''], ['d', 'e']]],
    ['a quoted comma does not count, the semicolon after it does', '"a,b";c\nd,e;f', [['a,b', 'c'], ['d,e', 'f']]],
    ['only the first line counts', 'a;b\nc,d,e,f', [['a', 'b'], ['c,d,e,f', '']]],
    ['a quoted line break belongs to the first line', '"a\nb,c,d";e;f\ng', [['a\nb,c,d', 'e', 'f'], ['g', '', '']]],
    ['a carriage return ends the first line too', 'a;b\rc,d,e', [['a', 'b'], ['c,d,e', '']]],
  ];
  for (const [name, text, rows] of cases) test(name, () => assert.deepEqual(parseCsv(text), rows));

  test('a given delimiter is used as it is', () => {
    assert.deepEqual(parseCsv('a,b,c\td', '\t'), [['a,b,c', 'd']]);
    assert.deepEqual(parseCsv('a,b|c', '|'), [['a,b', 'c']]);
  });
});

describe('quotes', () => {
  const cases = [
    ['doubled quotes inside a quoted field become single', '"say ""hi"""', [['say "hi"']]],
    ['a carriage return and line feed inside quotes stay in the field', '"a\r\nb",c', [['a\r\nb', 'c']]],
    ['a delimiter inside quotes stays in the field', '"a,b",c', [['a,b', 'c']]],
    ['text after the closing quote joins the field', '"ab"cd,e', [['abcd', 'e']]],
    ['a field beginning with a space keeps its quotes', ' "a",b', [['"a"', 'b']]],
    ['a quote inside an unquoted field is an ordinary character', 'a"b"c,d', [['a"b"c', 'd']]],
    ['an unclosed quote runs to the end of the text', '"a,b\nc\nd', [['a,b\nc\nd']]],
    ['an empty quoted field is empty', 'a,"",b', [['a', '', 'b']]],
    ['a quoted part may open again while the field is still empty', '""x"y', [['x"y']]],
    ['three quotes open a field holding one quote', '"""', [['"']]],
  ];
  for (const [name, text, rows] of cases) test(name, () => assert.deepEqual(parseCsv(text), rows));
});

describe('rows', () => {
  const cases = [
    ['a line break at the end adds no row', 'a,b\n', [['a', 'b']]],
    ['carriage return and line feed count as one line end', 'a\r\nb\r\n', [['a'], ['b']]],
    ['a lone carriage return ends a row', 'a\rb', [['a'], ['b']]],
    ['two carriage returns end two rows', 'a\r\rb', [['a'], ['b']]],
    ['only line breaks and spaces give an empty table', '\n \r\n\t\n  ,  \n', []],
    ['the empty text gives an empty table', '', []],
    ['shorter rows are padded', 'a,b,c\nd,e\nf', [['a', 'b', 'c'], ['d', 'e', ''], ['f', '', '']]],
    ['delimiters at the end of every row add no column', 'a,\nb,,\n', [['a'], ['b']]],
    ['an empty column at the end of one row is padded when another row fills it', 'a,\nb,c', [['a', ''], ['b', 'c']]],
    ['blank rows are dropped and do not widen the table', 'a\n\n,,\n" "\nb', [['a'], ['b']]],
    ['cells are trimmed of every kind of white space', '\u00a0a\u2003,\ufeffb\u3000', [['a', 'b']]],
    ['one leading byte-order mark is removed', '\ufeffa;b', [['a', 'b']]],
  ];
  for (const [name, text, rows] of cases) test(name, () => assert.deepEqual(parseCsv(text), rows));

  test('no text at all reads as the empty text', () => {
    assert.deepEqual(parseCsv(undefined), []);
    assert.deepEqual(parseCsv(null), []);
  });
});

// The padded table holds at most 2,000,000 cells, empty columns at the right
// end not counted: the read stops before the row that would take it past
// that, keeps the rows before it, and says the table was cut.
describe('where a text stops being read', () => {
  test('after 10000 non-blank rows; blank rows do not count; the row limit is no cut', () => {
    const lines = [];
    for (let n = 1; n <= 10500; n += 1) lines.push(`row ${n},x`, '', ' , ');
    const rows = parseCsv(lines.join('\n'));
    assert.equal(rows.length, 10000);
    assert.deepEqual(rows[0], ['row 1', 'x']);
    assert.deepEqual(rows.at(-1), ['row 10000', 'x']);
    assert.equal(rows.cut, false);
  });

  test('trailing delimiters on every row do not count towards the cap', () => {
    // 701 rows of 3002 fields would be 2,104,402 cells; the table is 701 x 2.
    const trail = ','.repeat(3000);
    const lines = ['Name,Type' + trail, ...Array.from({ length: 700 }, (_, n) => `a${n},b${n}${trail}`)];
    const rows = parseCsv(lines.join('\r\n') + '\r\n');
    assert.deepEqual(rows, [['Name', 'Type'], ...Array.from({ length: 700 }, (_, n) => [`a${n}`, `b${n}`])]);
    assert.equal(rows.cut, false);
  });

  test('a million-comma first line is one row of 1,000,001 cells; the next would pass the cap', () => {
    const rows = parseCsv('x' + ','.repeat(1_000_000) + 'y\nnext\n');
    assert.equal(rows.length, 1);
    assert.equal(rows[0].length, 1_000_001);
    assert.deepEqual([rows[0][0], rows[0][1], rows[0][1_000_000]], ['x', '', 'y']);
    assert.equal(rows.cut, true);
  });

  test('a first line of more than 2,000,000 cells stops the read before it', () => {
    const rows = parseCsv('x,'.repeat(2_000_001) + '\nnext\n');
    assert.deepEqual([rows, rows.cut], [[], true]);
  });

  test('a first line of 2,000,000 cells is kept alone; a million commas after its text cost nothing', () => {
    const full = parseCsv('x' + ','.repeat(1_999_999) + 'y\nnext\n');
    assert.deepEqual([full.map((row) => row.length), full.cut], [[2_000_000], true]);
    assert.deepEqual(parseCsv('x' + ','.repeat(3_000_000) + '\nnext\n'), [['x'], ['next']]);
  });

  test('a blank line of a million commas is dropped and costs nothing', () => {
    assert.deepEqual(parseCsv(','.repeat(1_000_000) + '\na,b\n'), [['a', 'b']]);
  });

  test('rows stop where the next would take the padded table past 2,000,000 cells', () => {
    const wide = Array.from({ length: 2001 }, (_, n) => `c${n}`).join(',');
    const rows = parseCsv(Array(1000).fill(wide).join('\n'));
    assert.equal(rows.length, 999); // 999 x 2001 fits, 1000 x 2001 does not
    assert.equal(rows[998][2000], 'c2000');
    assert.equal(rows.cut, true);
  });

  test('a late wide row that would widen every row past the cap is not read, nor anything after it', () => {
    const narrow = Array.from({ length: 1000 }, (_, n) => `r${n}`);
    const wide = Array(2000).fill('w').join(',');
    const rows = parseCsv([...narrow, wide, 'after'].join('\n'));
    assert.equal(rows.length, 1000); // 1001 x 2000 would be 2,002,000
    assert.deepEqual(rows.at(-1), ['r999']);
    assert.equal(rows.cut, true);
  });
});
