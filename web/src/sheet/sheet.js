// The table file reader of the main page: turns a chosen .csv, .tsv, .txt or
// .xlsx file into rows of trimmed text cells, every row as wide as the
// widest, no blank row, at most MAX_ROWS rows. A table that a cell or byte
// limit stopped short of the file's end says so in `table.cut`. Failures are
// Errors whose message is a short code ("unsupported", "not-xlsx") or the
// engine's own.
// Text from the file is only ever data. Installed as the global
// `QuillshadeSheet` of the page (or worker) that loads it.
import { parseCsv } from './csv.js';
import { MAX_FILE_BYTES, MAX_ROWS, NOT_XLSX } from './limits.js';
import { readTextFile } from './text-file.js';
import { readXlsx } from './workbook.js';

/**
 * Reads a chosen file (a File or any Blob with a name) by the ending of its
 * name. `maxFileBytes`: the most of the file that is read.
 */
export async function readFile(file, { maxFileBytes = MAX_FILE_BYTES } = {}) {
  const name = String(file.name).toLowerCase();
  if (name.endsWith('.xlsx')) {
    if (file.size > maxFileBytes) throw new Error(NOT_XLSX);
    return readXlsx(await file.arrayBuffer());
  }
  if (name.endsWith('.tsv')) return readTextFile(file, '\t', { maxBytes: maxFileBytes });
  if (name.endsWith('.csv') || name.endsWith('.txt')) return readTextFile(file, null, { maxBytes: maxFileBytes });
  throw new Error('unsupported');
}

export { MAX_ROWS, parseCsv, readXlsx };

const QuillshadeSheet = Object.freeze({ readFile, readXlsx, parseCsv, MAX_ROWS });
globalThis.QuillshadeSheet = QuillshadeSheet;
export default QuillshadeSheet;
