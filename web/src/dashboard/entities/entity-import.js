// The table upload: reading the chosen file, the panel that maps its columns,
// the preview, and the import of the mapped rows into the entity list.
import { byId, makeElement, setShown } from '../dom.js';
import { clearEntityNote, closeEntityForm, closeImportPanel, setEntityNote, setLine, TABLE_PART } from './entity-panels.js';
import { DEFAULT_CATEGORY } from './entity-rules.js';
import { saveEntities } from './entity-save.js';
import { entityEditor } from './entity-state.js';
import { currentFeatures, keepLarge } from '../store.js';
import {
  columnNames,
  guessColumns,
  importButtonText,
  importNameLine,
  importNote,
  mappedRows,
  planImport,
  PREVIEW_ROWS,
  valueFits,
} from './import-rules.js';

const UNREADABLE = 'That file could not be read. Use a CSV, TSV, or Excel sheet.';
const NO_ROWS = 'That file has no rows.';
const NO_VALID_ROWS = 'No entities in this column. Pick another column.';

// The table reader installs itself on the page's global object.
const sheetReader = () => globalThis.QuillshadeSheet;

const headerTicked = () => byId('entityHeader').checked;

/** The chosen column of a choice, or null for its "None" option. */
function chosenColumn(id) {
  const value = byId(id).value;
  return value === '' ? null : Number(value);
}

function importRows() {
  return mappedRows(entityEditor.importRows ?? [], headerTicked(), {
    value: chosenColumn('entityMapValue') ?? 0,
    category: chosenColumn('entityMapCategory'),
    substitute: chosenColumn('entityMapSubst'),
  });
}

function fillColumnChoice(id, names, noneText, guess) {
  const options = names.map((name, index) => new Option(name, String(index)));
  if (noneText !== null) options.unshift(new Option(noneText, ''));
  const select = byId(id);
  select.replaceChildren(...options);
  select.value = guess === null ? '' : String(guess);
}

function previewCell(tag, text) {
  const cell = makeElement(tag, '', text);
  cell.title = text;
  return cell;
}

/** The first valid rows as a table, and the import button that counts them. */
export function drawPreview() {
  const error = byId('entityImportError');
  setLine(error, '');
  const valid = importRows().filter((row) => valueFits(row.value));
  const head = makeElement('tr');
  head.append(...['Entity', 'Category', 'Substitute'].map((text) => previewCell('th', text)));
  const body = valid.slice(0, PREVIEW_ROWS).map((row) => {
    const line = makeElement('tr');
    line.append(previewCell('td', row.value), previewCell('td', row.category), previewCell('td', row.substitute || 'random'));
    return line;
  });
  const thead = makeElement('thead');
  thead.append(head);
  const tbody = makeElement('tbody');
  tbody.append(...body);
  const table = makeElement('table');
  table.append(thead, tbody);
  byId('entityPreview').replaceChildren(table);

  const go = byId('entityImportGo');
  go.textContent = importButtonText(valid.length);
  go.disabled = valid.length === 0;
  if (valid.length === 0) setLine(error, NO_VALID_ROWS);
}

/** Names the columns, guesses the mapping and draws the preview again. */
export function refreshImportPanel() {
  const rows = entityEditor.importRows ?? [];
  const ticked = headerTicked();
  byId('entityImportName').textContent = importNameLine(entityEditor.importFileName, rows.length, ticked, sheetReader().MAX_ROWS, rows.cut === true);
  const names = columnNames(rows[0] ?? [], ticked);
  const guess = guessColumns(names, ticked);
  fillColumnChoice('entityMapValue', names, null, guess.value);
  fillColumnChoice('entityMapCategory', names, `None: use ${DEFAULT_CATEGORY}`, guess.category);
  fillColumnChoice('entityMapSubst', names, 'None: random substitute', guess.substitute);
  drawPreview();
}

// Counts chosen files: a read that ends after a later file was chosen is dropped.
let chosenFiles = 0;

/** A file was chosen: read it and open the import panel on its rows. */
export async function uploadChosenFile() {
  const input = byId('entityFile');
  const file = input.files?.[0];
  // Emptied, so that choosing the same file again is a change too.
  input.value = '';
  if (!file) return;
  const choice = ++chosenFiles;
  let rows;
  try {
    rows = await sheetReader().readFile(file);
  } catch {
    if (choice === chosenFiles) setEntityNote(UNREADABLE, { error: true });
    return;
  }
  if (choice !== chosenFiles) return;
  if (rows.length === 0) {
    setEntityNote(NO_ROWS, { error: true });
    return;
  }
  closeEntityForm();
  // An earlier upload's error would now speak of the wrong file.
  clearEntityNote();
  setShown(byId('entityImportUnkept'), false);
  entityEditor.importRows = rows;
  entityEditor.importFileName = file.name;
  byId('entityHeader').checked = true;
  setShown(byId('entityImport'), true);
  refreshImportPanel();
  // The read ends long after the input that chose the file: kept now, once.
  // The reader's mark that a limit cut the file is no part of the rows' JSON.
  entityEditor.keptTable = { fileName: file.name, cut: rows.cut === true, rows };
  keepLarge(TABLE_PART, entityEditor.keptTable);
}

/** The program would not keep this table: the panel says so while it shows it. */
export function sayTableNotKept({ part, value }) {
  if (part !== TABLE_PART || value === null || value !== entityEditor.keptTable) return;
  setShown(byId('entityImportUnkept'), true);
}

/** Adds the mapped rows that are new to the list and says what was added and skipped. */
export async function importEntities() {
  const rows = importRows();
  const plan = planImport(currentFeatures()?.entities, rows);
  closeImportPanel();
  let reported;
  try {
    reported = await saveEntities(plan.entries, plan.categories);
  } catch {
    return;
  }
  if (!reported) setEntityNote(importNote(plan.added, plan.skipped));
}
