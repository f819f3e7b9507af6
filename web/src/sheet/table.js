// Finishing a table: blank rows dropped, at most MAX_ROWS rows kept, every
// cell trimmed, every row padded to the widest kept row. Both readers trim
// and drop blank rows as they go; this is where the rows become rectangular.
import { MAX_ROWS, MAX_TABLE_CELLS, NOT_XLSX } from './limits.js';

/** Whether `rowCount` rows padded to `width` cells stay within the cell cap. */
export function fitsCellCap(rowCount, width) {
  return rowCount * width <= MAX_TABLE_CELLS;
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
    this.width = 0; // one past the last cell, empty cells included
  }

  set(column, text) {
    this.width = Math.max(this.width, column + 1);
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
   * or null when no cell holds text; then starts the next row.
   */
  take() {
    let pairs = this.flat;
    if (this.byColumn !== null) pairs = [...this.byColumn].sort((a, b) => a[0] - b[0]).flat();
    const row = pairs.length === 0 ? null : [this.width].concat(pairs); // sized exactly, unlike a spread
    this.flat.length = 0;
    this.byColumn = null;
    this.lastColumn = -1;
    this.width = 0;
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

  /** The finished table; a padded table beyond the cell cap fails the read. */
  finish() {
    const positions = [...this.rows.keys()].sort((a, b) => a - b).slice(0, MAX_ROWS);
    const kept = positions.map((position) => this.rows.get(position));
    const width = kept.reduce((widest, row) => Math.max(widest, row[0]), 0);
    if (!fitsCellCap(kept.length, width)) throw new Error(NOT_XLSX);
    return kept.map((compact) => {
      const row = new Array(width).fill('');
      for (let i = 1; i < compact.length; i += 2) row[compact[i]] = compact[i + 1];
      return row;
    });
  }
}
