// A text table read from a file slice by slice: the read stops as soon as the
// table is full, and never goes past the file-size limit (a row cut by that
// limit is not kept, and the table is marked cut). Slices rather than the
// file's stream, whose chunks an engine may make as large as the whole file.
import { CsvWalker } from './csv.js';
import { MAX_FILE_BYTES } from './limits.js';

const READ_SLICE_BYTES = 256 * 1024;

/**
 * The encoding a text file's byte-order mark names: spreadsheet programs
 * write their "Unicode text" as UTF-16 with a mark. Anything else is UTF-8.
 */
export function encodingOf(firstBytes) {
  if (firstBytes[0] === 0xff && firstBytes[1] === 0xfe) return 'utf-16le';
  if (firstBytes[0] === 0xfe && firstBytes[1] === 0xff) return 'utf-16be';
  return 'utf-8';
}

/**
 * The table of a delimited text file; `delimiter` null detects it.
 * `maxBytes`: how much of the file is read at most.
 */
export async function readTextFile(file, delimiter, { maxBytes = MAX_FILE_BYTES } = {}) {
  const cut = file.size > maxBytes;
  const end = Math.min(file.size, maxBytes);
  let decoder = null; // drops the byte-order mark, U+FFFD for malformed bytes
  const walker = new CsvWalker(delimiter);
  for (let at = 0; at < end && !walker.full; at += READ_SLICE_BYTES) {
    const slice = new Uint8Array(await file.slice(at, Math.min(at + READ_SLICE_BYTES, end)).arrayBuffer());
    decoder ??= new TextDecoder(encodingOf(slice));
    walker.push(decoder.decode(slice, { stream: true }));
  }
  if (decoder && !walker.full && !cut) walker.push(decoder.decode());
  walker.end({ cut });
  return walker.table({ cut });
}
