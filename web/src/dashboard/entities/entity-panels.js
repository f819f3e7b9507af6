// The entity card's form, import panel and lines: closing the two panels
// (which never show together) and writing the note and error lines.
import { byId, setShown } from '../dom.js';
import { keepLarge, keepsakeChanged } from '../store.js';
import { entityEditor } from './entity-state.js';

// The open import's table, kept apart from the card's small marks: it is
// handed over once per read, not with every input.
export const TABLE_PART = 'entityTable';

/** Writes a line that is hidden while it has nothing to say. */
export function setLine(element, text) {
  element.textContent = text;
  setShown(element, text !== '');
}

/** The note under the card's head: information in teal, an error in amber. */
export function setEntityNote(text, { error = false } = {}) {
  const note = byId('entityNote');
  note.className = error ? 'cp-error' : 'cp-note';
  setLine(note, text);
}

export function clearEntityNote() {
  setEntityNote('');
}

// A panel that hides while it holds the focus hands it to the button that
// opens it again; a focus left on a hidden control lets Tab leave the page.
function hidePanel(panel, focusAfter) {
  const hadFocus = panel.contains(document.activeElement);
  setShown(panel, false);
  if (hadFocus) focusAfter.focus();
}

export function closeEntityForm() {
  entityEditor.editingId = '';
  hidePanel(byId('entityForm'), byId('entityAdd'));
  setLine(byId('entityFormError'), '');
  // Closed by a save's answer as often as by a click: kept either way.
  keepsakeChanged();
}

/** Hides the import panel and lets go of its table. */
export function closeImportPanel() {
  entityEditor.importRows = null;
  entityEditor.importFileName = '';
  setShown(byId('entityImportUnkept'), false);
  if (entityEditor.keptTable !== null) {
    entityEditor.keptTable = null;
    keepLarge(TABLE_PART, null);
  }
  hidePanel(byId('entityImport'), byId('entityUpload'));
}
