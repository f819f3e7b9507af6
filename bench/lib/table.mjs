// Summaries of repeated measurements and the printed table.

export function summary(values) {
  const sorted = values.filter((v) => Number.isFinite(v)).sort((a, b) => a - b);
  if (sorted.length === 0) return null;
  const middle = Math.floor(sorted.length / 2);
  const median = sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
  return { min: sorted[0], median, max: sorted.at(-1), count: sorted.length };
}

function number(value, digits) {
  return value === undefined || value === null ? '—' : value.toFixed(digits);
}

// rows: { name, values, digits, floor (a summary or null), goal }
export function printTable(title, rows) {
  console.log(`\n${title}\n`);
  console.log('| measure | min | median | max | runs | floor (median) | ÷ floor | goal |');
  console.log('|---|---:|---:|---:|---:|---:|---:|---|');
  for (const row of rows) {
    const s = summary(row.values);
    const floor = row.floor ?? null;
    const ratio = s && floor ? (s.median / floor.median).toFixed(2) : '—';
    console.log(
      `| ${row.name} | ${number(s?.min, row.digits)} | ${number(s?.median, row.digits)} | ` +
        `${number(s?.max, row.digits)} | ${s?.count ?? 0} | ${number(floor?.median, row.digits)} | ${ratio} | ` +
        `${row.goal ?? ''} |`,
    );
  }
}

// rows: { name, columns: [values...] } under the given headings, each cell min/median/max.
export function printReferences(title, headings, rows) {
  console.log(`\n${title}\n`);
  console.log(`| program | ${headings.map((h) => h.name).join(' | ')} |`);
  console.log(`|---|${headings.map(() => '---:').join('|')}|`);
  for (const row of rows) {
    const cells = row.columns.map((values, i) => {
      const s = values ? summary(values) : null;
      const digits = headings[i].digits;
      return s ? `${number(s.median, digits)} (${number(s.min, digits)}–${number(s.max, digits)})` : '—';
    });
    console.log(`| ${row.name} | ${cells.join(' | ')} |`);
  }
}
