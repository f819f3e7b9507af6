// Delimited text into rows of trimmed cells. The walk keeps its whole state
// between pieces, so a text read as a stream is split as if read at once and
// the read can stop as soon as the table is full.
import { DelimiterSniffer } from './delimiter.js';
import { MAX_ROWS } from './limits.js';
import { fitsCellCap, padRows, withCut } from './table.js';

const QUOTE = 0x22;
const LINE_FEED = 0x0a;
const CARRIAGE_RETURN = 0x0d;
const BYTE_ORDER_MARK = 0xfeff;

export class CsvWalker {
  /** `delimiter`: its first character splits fields; none (or empty) detects it. */
  constructor(delimiter) {
    this.delimiter = delimiter ? delimiter.charCodeAt(0) : null;
    this.sniffer = this.delimiter === null ? new DelimiterSniffer() : null;
    this.held = []; // text seen before the first line ended, while detecting
    this.atStart = true;
    this.full = false; // no more rows are taken: the row limit, or `cut`
    this.cut = false; // the cell cap stopped the read

    this.inQuotes = false;
    this.quotePending = false; // a quote inside quotes ended the last piece
    this.lineFeedSkippable = false; // a carriage return ended the last row
    this.field = '';
    this.cells = []; // the row's cells up to its last non-empty one
    this.trailingEmpty = 0; // empty cells after those
    this.rows = [];
    this.width = 0;
  }

  /** Reads more of the text. */
  push(text) {
    if (this.full || text === '') return;
    if (this.atStart) {
      this.atStart = false;
      if (text.charCodeAt(0) === BYTE_ORDER_MARK) text = text.slice(1);
    }
    if (this.delimiter === null) {
      this.held.push(text);
      if (this.sniffer.scan(text)) this.releaseHeld();
      return;
    }
    this.walk(text);
  }

  /**
   * The text has ended. `cut` says it ended at a read limit rather than at
   * the end of the file: the row it cut through is not kept.
   */
  end({ cut = false } = {}) {
    if (this.delimiter === null) this.releaseHeld();
    if (this.full || cut) return;
    if (this.field !== '' || this.cells.length + this.trailingEmpty > 0) {
      this.endField();
      this.endRow();
    }
  }

  /**
   * The rows read, padded to the widest; `cut` also when the text was cut
   * short by a byte limit before the table was full.
   */
  table({ cut = false } = {}) {
    const stoppedEarly = this.cut || (cut && !this.full);
    return withCut(padRows(this.rows, this.width), stoppedEarly);
  }

  stopAtCellCap() {
    this.full = true;
    this.cut = true;
  }

  releaseHeld() {
    this.delimiter = this.sniffer.choice().charCodeAt(0);
    const text = this.held.join('');
    this.held = [];
    this.walk(text);
  }

  walk(text) {
    const length = text.length;
    const delimiter = this.delimiter;
    let at = 0;
    while (at < length && !this.full) {
      if (this.lineFeedSkippable) {
        this.lineFeedSkippable = false;
        if (text.charCodeAt(at) === LINE_FEED) at += 1;
        continue;
      }
      if (this.quotePending) {
        this.quotePending = false;
        if (text.charCodeAt(at) === QUOTE) {
          this.field += '"';
          at += 1;
        } else {
          this.inQuotes = false;
        }
        continue;
      }
      if (this.inQuotes) {
        const quote = text.indexOf('"', at);
        if (quote < 0) {
          this.field += text.slice(at);
          return;
        }
        this.field += text.slice(at, quote);
        if (quote + 1 === length) {
          this.quotePending = true;
          return;
        }
        if (text.charCodeAt(quote + 1) === QUOTE) {
          this.field += '"';
          at = quote + 2;
        } else {
          this.inQuotes = false;
          at = quote + 1;
        }
        continue;
      }
      let stop = at;
      let code = NaN;
      while (stop < length) {
        code = text.charCodeAt(stop);
        if (code === delimiter || code === QUOTE || code === LINE_FEED || code === CARRIAGE_RETURN) break;
        stop += 1;
      }
      if (stop > at) this.field += text.slice(at, stop);
      if (stop === length) return;
      at = stop + 1;
      if (code === QUOTE) {
        if (this.field === '') this.inQuotes = true;
        else this.field += '"';
      } else if (code === delimiter) {
        this.endField();
      } else {
        this.endField();
        this.endRow();
        this.lineFeedSkippable = code === CARRIAGE_RETURN;
      }
    }
  }

  endField() {
    const text = this.field.trim();
    this.field = '';
    if (text === '') {
      this.trailingEmpty += 1;
      return;
    }
    // A row holding this cell can only grow: once it cannot fit, stop here.
    const count = this.cells.length + this.trailingEmpty + 1;
    if (!fitsCellCap(this.rows.length + 1, Math.max(this.width, count))) {
      this.stopAtCellCap();
      return;
    }
    for (; this.trailingEmpty > 0; this.trailingEmpty -= 1) this.cells.push('');
    this.cells.push(text);
  }

  endRow() {
    const cells = this.cells;
    this.cells = [];
    this.trailingEmpty = 0; // empty cells at the end of a row add no width
    if (this.full || cells.length === 0) return; // blank rows are dropped
    const width = Math.max(this.width, cells.length);
    if (!fitsCellCap(this.rows.length + 1, width)) {
      this.stopAtCellCap();
      return;
    }
    this.rows.push(cells);
    this.width = width;
    if (this.rows.length >= MAX_ROWS) this.full = true;
  }
}

/** Splits a whole text at once (see CsvWalker). */
export function parseCsv(text, delimiter) {
  const walker = new CsvWalker(delimiter);
  walker.push(String(text ?? ''));
  walker.end();
  return walker.table();
}
