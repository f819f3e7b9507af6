// One measured read in a fresh process, so that peaks of runs do not mix:
//   node --expose-gc bench/sheet-child.mjs quillshade|sheetjs FILE
// Prints one JSON line: the time the read took, the peak resident memory
// above what the process held just before it (the file already in memory),
// the table's shape, whether a limit cut it, and the digest of its first
// 10000 rows.
import { createHash } from 'node:crypto';
import { readFileSync, writeFileSync } from 'node:fs';
import { basename } from 'node:path';

const [reader, path] = process.argv.slice(2);

function residentKiB(field) {
  return Number(new RegExp(`^${field}:\\s+(\\d+)`, 'm').exec(readFileSync('/proc/self/status', 'utf8'))[1]);
}

const readers = {
  async quillshade(bytes, name) {
    const { readFile } = await import('../web/src/sheet/sheet.js');
    const file = new File([bytes], name);
    return () => readFile(file);
  },
  // The comparison: the well-known reader as a page would call it, giving a
  // table of text cells.
  async sheetjs(bytes, name) {
    const XLSX = (await import('xlsx')).default;
    return async () => {
      const workbook = name.endsWith('.xlsx') ? XLSX.read(bytes, { type: 'buffer' }) : XLSX.read(new TextDecoder().decode(bytes), { type: 'string' });
      const sheet = workbook.Sheets[workbook.SheetNames[0]];
      return XLSX.utils.sheet_to_json(sheet, { header: 1, raw: false, defval: '', blankrows: false });
    };
  },
};

const read = await readers[reader](readFileSync(path), basename(path));
globalThis.gc?.();
// Linux lets a process reset its own peak resident size to what it holds now.
writeFileSync('/proc/self/clear_refs', '5');
const before = residentKiB('VmRSS');
const started = performance.now();
let outcome;
try {
  const table = await read();
  const width = table.reduce((widest, row) => Math.max(widest, row.length), 0);
  outcome = { rows: table.length, width, cut: table.cut === true, digest: createHash('sha1').update(JSON.stringify(table.slice(0, 10000))).digest('hex').slice(0, 12) };
} catch (error) {
  outcome = { failure: error instanceof Error ? error.message : String(error) };
}
const ms = performance.now() - started;
const peakKiB = residentKiB('VmHWM');
console.log(JSON.stringify({ ms, peakMiB: (peakKiB - before) / 1024, residentMiB: peakKiB / 1024, ...outcome }));
