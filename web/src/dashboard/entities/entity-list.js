// The custom-entities list: its rows, the search over them, the count and
// the foot. Drawn on every features render and on each search keystroke.
import { byId, makeElement, setShown } from '../dom.js';
import { openEntityForm } from './entity-form.js';
import { categoryOf, entriesOf, removeAllQuestion, SEARCH_FROM_ENTRIES, shownCountLine, shownEntries } from './entity-rules.js';
import { saveEntities } from './entity-save.js';
import { entityEditor } from './entity-state.js';
import { currentFeatures } from '../store.js';

// What the rows show now. Renders come about once a second; rows that would
// come out the same are kept, so focus, hover and scrolling stay where they are.
let drawnRowsKey = null;

/** The entries of the page's features copy. */
export function currentEntries() {
  return entriesOf(currentFeatures()?.entities);
}

function removeEntry(entry) {
  const others = currentEntries().filter((other) => other.id !== entry.id);
  // A refused call changes nothing; the list still shows the entry.
  saveEntities(others).catch(() => {});
}

function rowButton(kind, label, title, onClick) {
  const button = makeElement('button', `cp-icon-btn ${kind}`);
  button.type = 'button';
  button.title = title;
  button.setAttribute('aria-label', label);
  button.addEventListener('click', onClick);
  return button;
}

function rowActions(entry) {
  const actions = makeElement('div', 'cp-row-actions');
  const value = String(entry.value ?? '');
  if (entry.locked === true) {
    const managed = makeElement('span', 'cp-managed', 'Managed');
    managed.title = 'Set by your organization';
    actions.append(managed);
  } else {
    actions.append(
      rowButton('edit', `Edit ${value}`, 'Edit', () => openEntityForm(entry)),
      rowButton('remove', `Remove ${value}`, 'Remove', () => removeEntry(entry)),
    );
  }
  return actions;
}

function entryRow(entry) {
  const row = makeElement('li', 'cp-row');
  const value = makeElement('span', 'cp-value', String(entry.value ?? ''));
  value.title = value.textContent;
  const meta = makeElement('div', 'cp-meta');
  const substitute = String(entry.substitute ?? '');
  meta.append(
    makeElement('span', 'cp-cat', categoryOf(entry)),
    substitute === '' ? makeElement('span', 'cp-sub random', 'random substitute') : makeElement('span', 'cp-sub', `→ ${substitute}`),
  );
  row.append(value, meta, rowActions(entry));
  return row;
}

/** The search's query: the field's text while the field is offered, else none. */
function searchQuery(search) {
  return search.hidden ? '' : search.value.trim().toLowerCase();
}

export function renderEntityList() {
  const entries = currentEntries();
  const count = byId('entityCount');
  count.textContent = entries.length > 0 ? String(entries.length) : '';
  setShown(count, entries.length > 0);

  const search = byId('entitySearch');
  setShown(search, entries.length >= SEARCH_FROM_ENTRIES);
  const query = searchQuery(search);
  const shown = shownEntries(entries, query);

  const list = byId('entityList');
  const rowsKey = JSON.stringify(shown);
  if (rowsKey !== drawnRowsKey) {
    list.replaceChildren(...shown.map(entryRow));
    drawnRowsKey = rowsKey;
  }
  setShown(list, shown.length > 0);

  setShown(byId('entityEmpty'), entries.length === 0);
  setShown(byId('entityFoot'), entries.length > 0);
  const removable = entries.filter((entry) => entry.locked !== true).length;
  setShown(byId('entityClear'), removable > 0);
  // A pending confirmation names the entries a second click would remove now.
  if (entityEditor.confirmTimer !== null && removable > 0) byId('entityClear').textContent = removeAllQuestion(removable);
  byId('entityShown').textContent = shownCountLine(shown.length, entries.length, query);
}
