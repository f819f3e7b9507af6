// The table import's own rules, free of the page: column names and letters,
// the guess of which column holds what, the mapped rows, and what an import
// adds and skips.
import {
  categoryOf,
  charCount,
  collapseSpaces,
  DEFAULT_CATEGORY,
  entriesOf,
  MAX_VALUE_CHARS,
  MIN_VALUE_CHARS,
  sameText,
  savedCategories,
  withCategory,
} from './entity-rules.js';

export const PREVIEW_ROWS = 5;

/** A column's letters as a spreadsheet writes them: 0 is A, 25 is Z, 26 is AA. */
export function columnLetters(index) {
  let letters = '';
  for (let n = index + 1; n > 0; n = Math.floor((n - 1) / 26)) {
    letters = String.fromCharCode(65 + ((n - 1) % 26)) + letters;
  }
  return letters;
}

/** A name for every column: the first row's cell while it holds the names, else "Column A" and so on. */
export function columnNames(firstRow, headerTicked) {
  return firstRow.map((cell, index) => {
    const name = headerTicked ? String(cell ?? '').trim() : '';
    return name === '' ? `Column ${columnLetters(index)}` : name;
  });
}

// Searched in this order; each takes the first free column whose name matches.
const CATEGORY_NAMES = /categor|type|kind|label|group|class/i;
const SUBSTITUTE_NAMES = /subst|replace|fake|alias|instead|mask|pseudo/i;
const ENTITY_NAMES = /entit|pii|private|value|term|word|name|data|string|text/i;

/**
 * Which column holds the entity, the category and the substitute (column
 * positions; null for none). Without a header row only the entity is placed,
 * in the first column.
 */
export function guessColumns(names, headerTicked) {
  if (!headerTicked) return { value: 0, category: null, substitute: null };
  const taken = new Set();
  const take = (pattern) => {
    const index = names.findIndex((name, at) => !taken.has(at) && pattern.test(name));
    if (index === -1) return null;
    taken.add(index);
    return index;
  };
  const category = take(CATEGORY_NAMES);
  const substitute = take(SUBSTITUTE_NAMES);
  let value = take(ENTITY_NAMES);
  if (value === null) {
    const free = names.findIndex((_, at) => !taken.has(at));
    value = free === -1 ? 0 : free;
  }
  return { value, category, substitute };
}

/**
 * The data rows as entries to import. `columns` holds the chosen positions
 * (null for no category or substitute column).
 */
export function mappedRows(rows, headerTicked, columns) {
  const cell = (row, index) => (index === null ? '' : collapseSpaces(row[index]));
  return rows.slice(headerTicked ? 1 : 0).map((row) => ({
    value: cell(row, columns.value),
    category: cell(row, columns.category) || DEFAULT_CATEGORY,
    substitute: cell(row, columns.substitute),
  }));
}

/** A value the engine takes: 2 to 200 characters. */
export function valueFits(value) {
  const count = charCount(value);
  return count >= MIN_VALUE_CHARS && count <= MAX_VALUE_CHARS;
}

/**
 * "people.csv: 12 rows", with " (first 10000)" when the reader stopped at its
 * row limit, or " (first N)" when a cell or byte limit (`cut`) stopped it at N rows.
 */
export function importNameLine(fileName, rowCount, headerTicked, maxRows, cut = false) {
  const dataRows = rowCount - (headerTicked ? 1 : 0);
  const limit = rowCount >= maxRows || cut ? ` (first ${Math.min(rowCount, maxRows)})` : '';
  return `${fileName}: ${dataRows} ${dataRows === 1 ? 'row' : 'rows'}${limit}`;
}

/** The import button's text for a number of valid rows. */
export function importButtonText(validCount) {
  if (validCount === 0) return 'Import';
  return `Import ${validCount} ${validCount === 1 ? 'row' : 'rows'}`;
}

/**
 * What importing `rows` into the entity list sends: the new entries and
 * categories, with how many rows were added and skipped. Rows never replace
 * an entry; those that fit no rule are skipped.
 */
export function planImport(entityList, rows) {
  const entries = [...entriesOf(entityList)];
  let categories = savedCategories(entityList);
  let added = 0;
  let skipped = 0;
  for (const row of rows) {
    const substitute = sameText(row.substitute, row.value) ? '' : row.substitute;
    const listed = entries.some(
      (entry) =>
        sameText(entry.value, row.value) && (entry.locked === true || categoryOf(entry) === row.category),
    );
    if (!valueFits(row.value) || listed) {
      skipped += 1;
      continue;
    }
    categories = withCategory(categories, row.category);
    entries.push({ value: row.value, category: row.category, substitute });
    added += 1;
  }
  return { entries, categories, added, skipped };
}

/** "Added 2 entities. Skipped 1 empty or already listed." */
export function importNote(added, skipped) {
  const head = `Added ${added} ${added === 1 ? 'entity' : 'entities'}`;
  return skipped > 0 ? `${head}. Skipped ${skipped} empty or already listed.` : `${head}.`;
}
