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
 * A sheet's rows while it is read: only rows holding a non-empty cell are
 * kept, each as its non-empty cells by column and its cell count (one past
 * its last cell, empty cells included). Nothing is laid out by position until
 * the end, so a far-away row or column costs nothing until then.
 */
export class SparseRows {
  constructor() {
    this.rows = new Map();
  }

  /** Places a row at `position`, replacing whatever was there. */
  put(position, cells, width) {
    if (cells.size === 0) this.rows.delete(position);
    else this.rows.set(position, { cells, width });
  }

  /** The finished table; a padded table beyond the cell cap fails the read. */
  finish() {
    const positions = [...this.rows.keys()].sort((a, b) => a - b).slice(0, MAX_ROWS);
    const kept = positions.map((position) => this.rows.get(position));
    const width = kept.reduce((widest, row) => Math.max(widest, row.width), 0);
    if (!fitsCellCap(kept.length, width)) throw new Error(NOT_XLSX);
    return kept.map(({ cells }) => {
      const row = new Array(width).fill('');
      for (const [column, text] of cells) row[column] = text;
      return row;
    });
  }
}
