// The entity editor's rules that need no page: spreadsheet column letters,
// the column guess, the category list and the import's row-count line.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { categoryList, sameText } from '../../web/src/dashboard/entities/entity-rules.js';
import { columnLetters, guessColumns, importNameLine } from '../../web/src/dashboard/entities/import-rules.js';

test('column letters run A to Z, then AA, AB and on, as in a spreadsheet', () => {
  const cases = [
    [0, 'A'],
    [25, 'Z'],
    [26, 'AA'],
    [27, 'AB'],
    [51, 'AZ'],
    [52, 'BA'],
    [701, 'ZZ'],
    [702, 'AAA'],
    [16383, 'XFD'],
  ];
  for (const [index, letters] of cases) assert.equal(columnLetters(index), letters, `column ${index}`);
});

test('the column guess: category, then substitute, then entity, each taking a free column', () => {
  const cases = [
    ['the usual names', ['Name', 'Type', 'Fake name'], { value: 0, category: 1, substitute: 2 }],
    ['letter case is ignored', ['ENTITY', 'CATEGORY', 'SUBSTITUTE'], { value: 0, category: 1, substitute: 2 }],
    ['the first match takes it', ['Kind', 'Label', 'Value'], { value: 2, category: 0, substitute: null }],
    ['a "Type name" column is the category, not the entity', ['Type name', 'Term'], { value: 1, category: 0, substitute: null }],
    ['a pseudonym column is the substitute', ['Pseudonym', 'Word'], { value: 1, category: null, substitute: 0 }],
    ['no entity name: the first free column', ['Group', 'Notes', 'Alias'], { value: 1, category: 0, substitute: 2 }],
    ['every column taken: the first column', ['Class', 'Mask'], { value: 0, category: 0, substitute: 1 }],
    ['nothing matches', ['Column A', 'Column B'], { value: 0, category: null, substitute: null }],
    ['personal data', ['ID', 'Private data'], { value: 1, category: null, substitute: null }],
  ];
  for (const [what, names, guess] of cases) assert.deepEqual(guessColumns(names, true), guess, what);
  // Without a header row the names mean nothing.
  assert.deepEqual(guessColumns(['Name', 'Type', 'Fake name'], false), { value: 0, category: null, substitute: null });
});

test('the category list: "Custom", then the stored names, then the entries\' categories, each once', () => {
  const list = {
    categories: ['People', '', 'Custom', 'Codes', 'People'],
    entries: [{ value: 'a' }, { value: 'b', category: 'Places' }, { value: 'c', category: 'Codes' }, { value: 'd', category: 'custom' }],
  };
  assert.deepEqual(categoryList(list), ['Custom', 'People', 'Codes', 'Places', 'custom']);
  assert.deepEqual(categoryList(undefined), ['Custom']);
});

test('the same text: spacing and letter case aside, absent counts as empty', () => {
  const cases = [
    [' Ada \t Lovelace\n', 'ada lovelace', true],
    ['Ada', 'Adam', false],
    [undefined, '  ', true],
    ['ÉLAN', 'élan', true],
  ];
  for (const [a, b, same] of cases) assert.equal(sameText(a, b), same, `${a} / ${b}`);
});

test('the import name line counts data rows and says when the reader stopped', () => {
  const cases = [
    [['people.csv', 3, true, 10000], 'people.csv: 2 rows'],
    [['people.csv', 2, true, 10000], 'people.csv: 1 row'],
    [['people.csv', 1, false, 10000], 'people.csv: 1 row'],
    [['people.csv', 1, true, 10000], 'people.csv: 0 rows'],
    [['big.xlsx', 10000, true, 10000], 'big.xlsx: 9999 rows (first 10000)'],
    [['big.xlsx', 9999, false, 10000], 'big.xlsx: 9999 rows'],
    [['wide.csv', 8000, true, 10000, true], 'wide.csv: 7999 rows (first 8000)'],
    [['wide.csv', 1, true, 10000, true], 'wide.csv: 0 rows (first 1)'],
    [['wide.csv', 8000, false, 10000, false], 'wide.csv: 8000 rows'],
    [['big.csv', 10000, false, 10000, true], 'big.csv: 10000 rows (first 10000)'],
  ];
  for (const [args, line] of cases) assert.equal(importNameLine(...args), line, line);
});
