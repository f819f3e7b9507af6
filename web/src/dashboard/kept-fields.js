// Every field of the page a user can type into or choose in outlives a
// release of the page. The fields are found on the page, not named card by
// card, so a field added later is kept with the rest. A field whose value the
// program stores at once carries `data-stored`: it comes back as stored, drawn
// by its card. A field is known by its id, else by its path from the nearest
// element with an id.
import { keepWith, kept } from './store.js';

const PART = 'fields';
const FIELDS = 'input, select, textarea';
const NOT_TYPED = new Set(['button', 'submit', 'reset', 'image', 'hidden', 'file']);

let restored = false;

const toggled = (field) => field.type === 'checkbox' || field.type === 'radio';

function keptField(element) {
  if (element.matches('[data-stored]') || element.disabled) return false;
  return !(element.tagName === 'INPUT' && NOT_TYPED.has(element.type));
}

function fieldKey(field) {
  if (field.id) return `#${field.id}`;
  const steps = [];
  let at = field;
  while (!at.id && at.parentElement) {
    steps.unshift([...at.parentElement.children].indexOf(at));
    at = at.parentElement;
  }
  return `#${at.id} ${steps.join('.')}`;
}

function fieldAt(key) {
  const [id, path] = key.slice(1).split(' ');
  let element = document.getElementById(id);
  for (const step of path ? path.split('.') : []) element = element?.children[Number(step)];
  return element?.matches(FIELDS) ? element : null;
}

function fieldsNow() {
  const values = {};
  for (const field of document.querySelectorAll(FIELDS)) {
    if (keptField(field)) values[fieldKey(field)] = toggled(field) ? field.checked : field.value;
  }
  return values;
}

// Puts one value back the way a user's typing or choice would arrive, so that
// the card that owns the field hears of it. Text is not committed ("change"):
// what the user had not finished is not stored on their behalf.
function putBack(field, value) {
  if (toggled(field)) {
    if (typeof value !== 'boolean' || field.checked === value) return;
    field.checked = value;
  } else {
    if (typeof value !== 'string' || field.value === value) return;
    if (field.tagName === 'SELECT' && ![...field.options].some((option) => option.value === value)) {
      // A list a later check fills (the server's models) takes the kept choice now; any other keeps its own.
      if (!field.matches('[data-options-later]')) return;
      field.append(new Option(value, value));
    }
    field.value = value;
  }
  field.dispatchEvent(new Event('input', { bubbles: true }));
  if (toggled(field) || field.tagName === 'SELECT') field.dispatchEvent(new Event('change', { bubbles: true }));
}

/** Gives every field back as the last page left it; once, after the cards have drawn. */
export function restoreFields() {
  if (restored) return;
  restored = true;
  const values = kept(PART);
  if (values === null || typeof values !== 'object') return;
  // In the page's order: a choice that shows or fills other fields comes first.
  for (const [key, value] of Object.entries(values)) {
    const field = fieldAt(key);
    if (field && keptField(field)) putBack(field, value);
  }
}

export function keepFields() {
  // Until they are given back, the fields are what the last page kept: a
  // page let go before the cards drew loses nothing.
  keepWith(PART, () => (restored ? fieldsNow() : (kept(PART) ?? null)));
}
