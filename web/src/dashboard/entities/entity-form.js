// The form that adds one entity or edits one: its category choice, its five
// checks, and the save of the whole list with the entry in its place.
import { byId, setShown } from '../dom.js';
import { clearEntityNote, closeEntityForm, closeImportPanel, setLine } from './entity-panels.js';
import {
  categoryList,
  categoryOf,
  collapseSpaces,
  DEFAULT_CATEGORY,
  entityFormProblem,
  entriesOf,
  entriesWithSaved,
  NEW_CATEGORY,
  savedCategories,
  withCategory,
} from './entity-rules.js';
import { saveEntities } from './entity-save.js';
import { entityEditor } from './entity-state.js';
import { currentFeatures } from '../store.js';

function fillCategoryChoice(chosen) {
  const select = byId('entityCategory');
  const names = categoryList(currentFeatures()?.entities);
  select.replaceChildren(...names.map((name) => new Option(name, name)), new Option('New category…', NEW_CATEGORY));
  select.value = chosen;
}

/** Opens the form on `entry`, or empty for a new entry when there is none. */
export function openEntityForm(entry = null) {
  closeImportPanel();
  entityEditor.editingId = entry?.id ?? '';
  byId('entityValue').value = String(entry?.value ?? '');
  byId('entitySub').value = String(entry?.substitute ?? '');
  byId('entityNewCat').value = '';
  setLine(byId('entityFormError'), '');
  fillCategoryChoice(entry ? categoryOf(entry) : DEFAULT_CATEGORY);
  setShown(byId('entityNewCatField'), false);
  setShown(byId('entityForm'), true);
  clearEntityNote();
  byId('entityValue').focus();
}

/** "New category…" asks for a name; any other choice does not. */
export function showNewCategoryField() {
  setShown(byId('entityNewCatField'), byId('entityCategory').value === NEW_CATEGORY);
}

function typedEntry() {
  const chosen = byId('entityCategory').value;
  return {
    id: entityEditor.editingId,
    value: collapseSpaces(byId('entityValue').value),
    category: collapseSpaces(chosen === NEW_CATEGORY ? byId('entityNewCat').value : chosen),
    substitute: collapseSpaces(byId('entitySub').value),
  };
}

export async function submitEntityForm(event) {
  event.preventDefault();
  if (entityEditor.saving) return;
  const entityList = currentFeatures()?.entities;
  const entries = entriesOf(entityList);
  const entry = typedEntry();
  const problem = entityFormProblem(entry, entries, entityEditor.editingId);
  setLine(byId('entityFormError'), problem ?? '');
  if (problem) return;
  entityEditor.saving = true;
  try {
    await saveEntities(entriesWithSaved(entries, entry), withCategory(savedCategories(entityList), entry.category));
    closeEntityForm();
  } catch {
    // Refused: nothing changed, and the form stays open for another try.
  } finally {
    entityEditor.saving = false;
  }
}
