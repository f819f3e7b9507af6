// A text table read from a file as a stream: the read stops as soon as the
// table is full, and never goes past the file-size limit (a row cut by that
// limit is not kept).
import { CsvWalker } from './csv.js';
import { MAX_FILE_BYTES } from './limits.js';

/** The table of a delimited text file (UTF-8); `delimiter` null detects it. */
export async function readTextFile(file, delimiter) {
  const cut = file.size > MAX_FILE_BYTES;
  const reader = (cut ? file.slice(0, MAX_FILE_BYTES) : file).stream().getReader();
  const decoder = new TextDecoder(); // drops a leading byte-order mark, U+FFFD for malformed bytes
  const walker = new CsvWalker(delimiter);
  try {
    for (;;) {
      const { done, value } = await reader.read();
      if (done) break;
      walker.push(decoder.decode(value, { stream: true }));
      if (walker.full) break;
    }
  } finally {
    reader.cancel().catch(() => {});
  }
  if (!walker.full && !cut) walker.push(decoder.decode());
  walker.end({ cut });
  return walker.table();
}
