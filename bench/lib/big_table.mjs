// A CSV entity table as large as a user's export can be: the most rows the
// import reads, each cell long enough that the file reaches `bytes`.
import { writeFileSync } from 'node:fs';

const ROWS = 9999;
const COLUMNS = ['Name', 'Category', 'Substitute', 'Code', 'Note', 'Owner'];

export function writeBigTable(path, bytes) {
  const header = `${COLUMNS.join(',')}\n`;
  // Six cells, five commas and a line end per row.
  const cell = Math.max(8, Math.floor((bytes - header.length) / ROWS / COLUMNS.length) - 1);
  const lines = [header];
  for (let n = 1; n <= ROWS; n += 1) {
    const cells = COLUMNS.map((column, c) => `${column}${n}-${c}-`.padEnd(cell, 'abcdefghij'.charAt((n + c) % 10)));
    lines.push(`${cells.join(',')}\n`);
  }
  writeFileSync(path, lines.join(''));
}
