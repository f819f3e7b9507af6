// The rows of a worksheet part: each `row` at its number (or after the
// highest so far), each cell `c` at its column (or after the previous cell),
// its text by its type. Positions beyond the format's grid fail the read.
import { decodeXmlText } from './decode.js';
import { MAX_SHEET_COLUMNS, MAX_SHEET_ROWS, NOT_XLSX } from './limits.js';
import { joinedText } from './strings.js';
import { RowCells, SparseRows } from './table.js';
import { firstElement, forEachElement } from './xml.js';

const DIGIT_ZERO = 0x30;
const DIGIT_NINE = 0x39;
const LETTER_A = 0x41;
const LETTER_Z = 0x5a;

function attributeText(element, name) {
  const raw = element.attribute(name);
  return raw === null ? null : decodeXmlText(raw);
}

/** The number written by the leading digits of `text`, or NaN without any. */
function leadingNumber(text) {
  let end = 0;
  while (end < text.length && text.charCodeAt(end) >= DIGIT_ZERO && text.charCodeAt(end) <= DIGIT_NINE) end += 1;
  return end === 0 ? NaN : Number(text.slice(0, end));
}

/** The column of a cell reference's leading capitals (A is 0), or -1 without any. */
function referenceColumn(reference) {
  let number = 0;
  let at = 0;
  for (; at < reference.length; at += 1) {
    const code = reference.charCodeAt(at);
    if (code < LETTER_A || code > LETTER_Z) break;
    number = number * 26 + (code - LETTER_A + 1);
    if (number > MAX_SHEET_COLUMNS) throw new Error(NOT_XLSX);
  }
  return at === 0 ? -1 : number - 1;
}

function valueText(cell) {
  const value = cell.content === null ? null : firstElement(cell.content, 'v');
  if (!value) return null;
  return value.content === null ? '' : decodeXmlText(value.content);
}

function sharedStringIndex(text) {
  const digits = text.trim();
  return /^[0-9]+$/.test(digits) ? Number(digits) : -1;
}

function cellText(cell, sharedStrings) {
  const type = attributeText(cell, 't');
  if (type === 'inlineStr') return cell.content === null ? '' : joinedText(cell.content);
  const value = valueText(cell);
  if (value === null) return '';
  if (type === 's') return sharedStrings[sharedStringIndex(value)] ?? '';
  if (type === 'b') return value === '1' ? 'TRUE' : 'FALSE';
  return value; // numbers and dates stay as stored, formulas by their stored value
}

/** Reads one row's cells into `cells`. */
function readCells(rowXml, sharedStrings, cells) {
  let column = -1;
  forEachElement(rowXml, 'c', (cell) => {
    const reference = attributeText(cell, 'r');
    const named = reference === null ? -1 : referenceColumn(reference);
    column = named >= 0 ? named : column + 1;
    if (column >= MAX_SHEET_COLUMNS) throw new Error(NOT_XLSX);
    cells.set(column, cellText(cell, sharedStrings).trim());
  });
}

/** The worksheet's rows, sparse until finished. */
export function readWorksheet(xml, sharedStrings) {
  const rows = new SparseRows();
  const cells = new RowCells();
  let highest = -1;
  forEachElement(xml, 'row', (row) => {
    const number = leadingNumber(attributeText(row, 'r') ?? '');
    const position = number >= 1 ? number - 1 : highest + 1;
    if (position >= MAX_SHEET_ROWS) throw new Error(NOT_XLSX);
    highest = Math.max(highest, position);
    if (row.content !== null) readCells(row.content, sharedStrings, cells);
    rows.put(position, cells.take());
  });
  return rows;
}
