// Finishing a table: blank rows dropped, at most MAX_ROWS rows kept, every
// cell trimmed, every row padded to the widest kept row. A row is as wide as
// its last non-empty cell: empty columns at the right end count for nothing,
// as a spreadsheet program shows none. Both readers trim and drop blank rows
// as they go; this is where the rows become rectangular.
import { MAX_ROWS, MAX_TABLE_CELLS } from './limits.js';

/** Whether `rowCount` rows padded to `width` cells stay within the cell cap. */
export function fitsCellCap(rowCount, width) {
  return rowCount * width <= MAX_TABLE_CELLS;
}

/**
 * Marks a finished table with whether a cell or byte limit stopped the read
 * before the end of the file (`table.cut`), so the caller can say that rows
 * were left out. Not enumerable: the table still reads as plain rows.
 */
export function withCut(table, cut) {
  Object.defineProperty(table, 'cut', { value: cut, enumerable: false });
  return table;
}

/** Pads dense rows (lists of trimmed cells) in place to `width`. */
export function padRows(rows, width) {
  for (const row of rows) {
    for (let column = row.length; column < width; column += 1) row.push('');
  }
  return rows;
}

/**
 * One sheet row's cells while it is read. Columns usually rise, so non-empty
 * cells are appended in order; a column met again (a later cell replaces an
 * earlier one) switches the row to a map.
 */
export class RowCells {
  constructor() {
    this.flat = []; // column, text, column, text, ... with columns rising
    this.byColumn = null;
    this.lastColumn = -1;
  }

  set(column, text) {
    if (this.byColumn === null && column > this.lastColumn) {
      if (text === '') return;
      this.flat.push(column, text);
      this.lastColumn = column;
      return;
    }
    if (this.byColumn === null) {
      this.byColumn = new Map();
      for (let i = 0; i < this.flat.length; i += 2) this.byColumn.set(this.flat[i], this.flat[i + 1]);
    }
    if (text === '') this.byColumn.delete(column);
    else this.byColumn.set(column, text);
  }

  /**
   * The row as one compact list, [width, column, text, column, text, ...],
   * or null when no cell holds text; then starts the next row. The width is
   * one past the last cell holding text: an empty cell, styled or not, adds none.
   */
  take() {
    let pairs = this.flat;
    if (this.byColumn !== null) pairs = [...this.byColumn].sort((a, b) => a[0] - b[0]).flat();
    const row = pairs.length === 0 ? null : [pairs[pairs.length - 2] + 1].concat(pairs); // sized exactly, unlike a spread
    this.flat.length = 0;
    this.byColumn = null;
    this.lastColumn = -1;
    return row;
  }
}

/**
 * A sheet's rows while it is read, by position: only rows holding text are
 * kept, each as RowCells.take() gives it. Nothing is laid out by position
 * until the end, so a far-away row or column costs nothing until then.
 */
export class SparseRows {
  constructor() {
    this.rows = new Map();
  }

  /** Places a row at `position`, replacing whatever was there; null places a blank row. */
  put(position, row) {
    if (row === null) this.rows.delete(position);
    else this.rows.set(position, row);
  }

  /**
   * The finished table: rows in order of position, stopping before the row
   * that would take the padded table past the cell cap (the table is then
   * marked cut). `cut`: the rows were read from a part cut short.
   */
  finish({ cut = false } = {}) {
    const positions = [...this.rows.keys()].sort((a, b) => a - b).slice(0, MAX_ROWS);
    const kept = [];
    let width = 0;
    for (const position of positions) {
      const row = this.rows.get(position);
      const widened = Math.max(width, row[0]);
      if (!fitsCellCap(kept.length + 1, widened)) break;
      kept.push(row);
      width = widened;
    }
    const table = kept.map((compact) => {
      const row = new Array(width).fill('');
      for (let i = 1; i < compact.length; i += 2) row[compact[i]] = compact[i + 1];
      return row;
    });
    return withCut(table, cut || kept.length < positions.length);
  }
}
