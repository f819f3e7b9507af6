// The custom-entities card: wiring its controls once, and "Remove all" with
// its confirmation click.
import { byId } from '../dom.js';
import { keepAfter, subscribe } from '../store.js';
import { openEntityForm, showNewCategoryField, submitEntityForm } from './entity-form.js';
import { drawPreview, importEntities, refreshImportPanel, sayTableNotKept, uploadChosenFile } from './entity-import.js';
import { currentEntries, renderEntityList } from './entity-list.js';
import { clearEntityNote, closeEntityForm, closeImportPanel } from './entity-panels.js';
import { removeAllQuestion } from './entity-rules.js';
import { saveEntities } from './entity-save.js';
import { keepEntityCard, restoreEntityCard } from './entity-keep.js';
import { entityEditor } from './entity-state.js';

export const REMOVE_ALL_CONFIRM_MS = 4000;

function endConfirmation() {
  clearTimeout(entityEditor.confirmTimer);
  entityEditor.confirmTimer = null;
  byId('entityClear').textContent = 'Remove all';
}

/** The first click asks to click again within 4 seconds; the second keeps only the organization's entries. */
export function removeAll() {
  const entries = currentEntries();
  const count = entries.filter((entry) => entry.locked !== true).length;
  if (count === 0) return;
  if (entityEditor.confirmTimer === null) {
    byId('entityClear').textContent = removeAllQuestion(count);
    entityEditor.confirmTimer = setTimeout(endConfirmation, REMOVE_ALL_CONFIRM_MS);
    return;
  }
  endConfirmation();
  closeEntityForm();
  clearEntityNote();
  // A refused call changes nothing; the list still shows every entry.
  saveEntities(entries.filter((entry) => entry.locked === true)).catch(() => {});
}

/** Wires the card's controls; runs once, with the first features load. */
export function wireEntityControls() {
  byId('entitySearch').addEventListener('input', renderEntityList);
  byId('entityAdd').addEventListener('click', () => openEntityForm());
  byId('entityCancel').addEventListener('click', closeEntityForm);
  // A save closes the form when it is answered, which may be after the window was closed.
  byId('entityForm').addEventListener('submit', (event) => keepAfter(submitEntityForm(event)));
  byId('entityCategory').addEventListener('change', showNewCategoryField);
  byId('entityUpload').addEventListener('click', () => byId('entityFile').click());
  byId('entityFile').addEventListener('change', uploadChosenFile);
  byId('entityClear').addEventListener('click', removeAll);
  byId('entityImportCancel').addEventListener('click', closeImportPanel);
  byId('entityHeader').addEventListener('change', refreshImportPanel);
  for (const id of ['entityMapValue', 'entityMapCategory', 'entityMapSubst']) {
    byId(id).addEventListener('change', drawPreview);
  }
  byId('entityImportGo').addEventListener('click', importEntities);
  subscribe('features', () => {
    renderEntityList();
    restoreEntityCard();
  });
  subscribe('keepsakeRefused', sayTableNotKept);
  keepEntityCard();
}
