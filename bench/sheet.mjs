#!/usr/bin/env node
// Table reader benchmark: reads a generated 10,000-row x 6-column entity
// table as a workbook and as CSV with the page's reader and with SheetJS
// (bench/node_modules, never shipped), each run in a fresh process, and
// prints time and peak memory (min / median / max). Then reads the hostile
// files and prints where each stopped.
//
//   (cd bench && npm ci) && node bench/sheet.mjs        RUNS=5 by default
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

import { bombCases, entityTable, tableCsv, tableWorkbook } from './sheet-fixtures.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const runs = Number(process.env.RUNS ?? 5);
const folder = mkdtempSync(join(tmpdir(), 'qs-sheet-bench-'));

function measure(reader, path) {
  const output = execFileSync(process.execPath, ['--expose-gc', join(here, 'sheet-child.mjs'), reader, path], {
    cwd: here,
    encoding: 'utf8',
    maxBuffer: 1 << 20,
  });
  return JSON.parse(output.trim().split('\n').at(-1));
}

const stats = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  return { min: sorted[0], median: sorted[Math.floor(sorted.length / 2)], max: sorted.at(-1) };
};
const triple = (s, digits) => `${s.min.toFixed(digits)} / ${s.median.toFixed(digits)} / ${s.max.toFixed(digits)}`;

try {
  const table = entityTable();
  const files = { xlsx: join(folder, 'entities.xlsx'), csv: join(folder, 'entities.csv') };
  const xlsx = tableWorkbook(table);
  const csv = tableCsv(table);
  writeFileSync(files.xlsx, xlsx);
  writeFileSync(files.csv, csv);

  console.log(`table: ${table.length} rows x ${table[0].length} columns; workbook ${(xlsx.length / 1024).toFixed(0)} KiB, CSV ${(csv.length / 1024).toFixed(0)} KiB; ${runs} runs each, one process per run`);
  console.log('');
  console.log('| file | reader | time ms (min / median / max) | peak MiB above start (min / median / max) | table |');
  console.log('|---|---|---|---|---|');
  const digests = [];
  for (const format of ['xlsx', 'csv']) {
    for (const reader of ['quillshade', 'sheetjs']) {
      const results = Array.from({ length: runs }, () => measure(reader, files[format]));
      const shape = results[0].failure ?? `${results[0].rows} x ${results[0].width}, first 10000 rows ${results[0].digest}`;
      digests.push(results[0].digest);
      console.log(`| ${format} | ${reader} | ${triple(stats(results.map((r) => r.ms)), 1)} | ${triple(stats(results.map((r) => r.peakMiB)), 1)} | ${shape} |`);
    }
  }
  console.log('');
  console.log(new Set(digests).size === 1 ? 'both readers give the same first 10000 rows of both files' : 'the readers disagree on the table');

  console.log('');
  console.log('hostile files, the page reader, one run each:');
  console.log('');
  console.log('| file | bytes | outcome | expected | time ms | peak MiB above start |');
  console.log('|---|---|---|---|---|---|');
  let unexpected = 0;
  for (const { name, file, bytes, expect } of bombCases()) {
    const path = join(folder, file);
    writeFileSync(path, bytes);
    const result = measure('quillshade', path);
    const outcome = result.failure ?? `${result.rows} rows${result.cut ? ', cut' : ''}`;
    if (outcome !== expect) unexpected += 1;
    console.log(`| ${name} | ${bytes.length} | ${outcome} | ${expect} | ${result.ms.toFixed(0)} | ${result.peakMiB.toFixed(1)} |`);
  }
  if (unexpected > 0) {
    console.log(`${unexpected} hostile file(s) did not stop as expected`);
    process.exitCode = 1;
  }
} finally {
  rmSync(folder, { recursive: true, force: true });
}
