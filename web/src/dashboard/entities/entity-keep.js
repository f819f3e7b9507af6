// What the entity card keeps across a release of the page: the open form
// with what was typed into it and the open import with its column choices
// (its table is a part of its own); the search is a field like any other.
// Given back with the first features drawing, when the categories and the
// list are known again.
import { byId, setShown } from '../dom.js';
import { keepLarge, keepWith, kept } from '../store.js';
import { openEntityForm, showNewCategoryField } from './entity-form.js';
import { drawPreview, refreshImportPanel } from './entity-import.js';
import { TABLE_PART } from './entity-panels.js';
import { entityEditor } from './entity-state.js';

const COLUMN_CHOICES = { value: 'entityMapValue', category: 'entityMapCategory', substitute: 'entityMapSubst' };

let restored = false;

function formNow() {
  if (byId('entityForm').hidden) return null;
  return {
    editingId: entityEditor.editingId,
    value: byId('entityValue').value,
    substitute: byId('entitySub').value,
    category: byId('entityCategory').value,
    newCategory: byId('entityNewCat').value,
  };
}

function importNow() {
  if (byId('entityImport').hidden || !entityEditor.importRows) return null;
  const columns = Object.fromEntries(Object.entries(COLUMN_CHOICES).map(([key, id]) => [key, byId(id).value]));
  return { header: byId('entityHeader').checked, columns };
}

function restoreForm(form) {
  openEntityForm({ id: form.editingId ?? '', value: form.value, substitute: form.substitute, category: form.category });
  byId('entityNewCat').value = String(form.newCategory ?? '');
  showNewCategoryField();
}

// Without its table (too big to keep) the import is not given back.
function restoreImport(panel) {
  const table = kept(TABLE_PART);
  if (!Array.isArray(table?.rows) || table.rows.length === 0) return;
  entityEditor.importRows = table.rows;
  if (table.cut === true) Object.defineProperty(table.rows, 'cut', { value: true });
  entityEditor.importFileName = String(table.fileName ?? '');
  // The program holds this very table already: set again, it is not handed over again.
  entityEditor.keptTable = table;
  keepLarge(TABLE_PART, table);
  byId('entityHeader').checked = panel.header === true;
  setShown(byId('entityImport'), true);
  refreshImportPanel();
  // A choice the columns no longer offer leaves the guess in place.
  for (const [key, id] of Object.entries(COLUMN_CHOICES)) {
    const select = byId(id);
    const wanted = String(panel.columns?.[key] ?? '');
    if ([...select.options].some((option) => option.value === wanted)) select.value = wanted;
  }
  drawPreview();
}

/** Gives the card back as the last page left it; once, after the first features drawing. */
export function restoreEntityCard() {
  if (restored) return;
  restored = true;
  const card = kept('entities');
  if (!card) return;
  if (card.form) restoreForm(card.form);
  else if (card.import) restoreImport(card.import);
}

export function keepEntityCard() {
  // Until it is given back, the card keeps what the last page kept: a page
  // let go before the engine answered loses nothing.
  keepWith('entities', () =>
    restored ? { form: formNow(), import: importNow() } : (kept('entities') ?? null),
  );
}
