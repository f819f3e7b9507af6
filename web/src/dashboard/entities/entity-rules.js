// The custom entities' own rules, free of the page: how two texts compare, the
// category list, the form's checks, the search, and where a saved entry goes.
export const DEFAULT_CATEGORY = 'Custom';
export const SEARCH_FROM_ENTRIES = 8;
export const MIN_VALUE_CHARS = 2;
export const MAX_VALUE_CHARS = 200;
// The "New category…" choice: no category name can hold a NUL character.
export const NEW_CATEGORY = '\u0000new';

/** White-space runs become one space, and the ends are trimmed; absent is empty. */
export function collapseSpaces(text) {
  return String(text ?? '')
    .replace(/\s+/g, ' ')
    .trim();
}

/** Characters as the user counts them: an emoji is one, not two code units. */
export function charCount(text) {
  return Array.from(text).length;
}

/** Texts that differ only in spacing and letter case are the same entity. */
export function sameText(a, b) {
  return collapseSpaces(a).toLowerCase() === collapseSpaces(b).toLowerCase();
}

/** An entry's category as it counts: absent or empty is the default one. */
export function categoryOf(entry) {
  return entry?.category ? entry.category : DEFAULT_CATEGORY;
}

/** The entries of a features copy's entity list (none when absent). */
export function entriesOf(entityList) {
  return Array.isArray(entityList?.entries) ? entityList.entries : [];
}

/** "Custom" first, then the list's own names, then every entry's category, each once, in order. */
export function categoryList(entityList) {
  const names = [DEFAULT_CATEGORY];
  const add = (name) => {
    if (typeof name === 'string' && name !== '' && !names.includes(name)) names.push(name);
  };
  for (const name of Array.isArray(entityList?.categories) ? entityList.categories : []) add(name);
  for (const entry of entriesOf(entityList)) add(categoryOf(entry));
  return names;
}

/** The category names that are sent besides "Custom". */
export function savedCategories(entityList) {
  return categoryList(entityList).filter((name) => name !== DEFAULT_CATEGORY);
}

/** `names` with `category` appended when it is neither "Custom" nor there yet. */
export function withCategory(names, category) {
  return category === DEFAULT_CATEGORY || names.includes(category) ? names : [...names, category];
}

/**
 * The first check the form fails, as its message, or null when the entry may
 * be saved. `entry` holds the collapsed value, category and substitute;
 * `editingId` is the id of the entry being edited ("" for a new one).
 */
export function entityFormProblem(entry, entries, editingId) {
  const { value, category, substitute } = entry;
  if (charCount(value) < MIN_VALUE_CHARS) return 'Type at least 2 characters.';
  if (category === '') return 'Name the new category.';
  if (substitute !== '' && sameText(substitute, value)) return 'The substitute must differ from the entity.';
  if (entries.some((other) => other.locked === true && sameText(other.value, value))) {
    return 'Your organization already set this entity.';
  }
  const duplicate = entries.some(
    (other) => other.id !== editingId && sameText(other.value, value) && categoryOf(other) === category,
  );
  if (duplicate) return `This entity is already in ${category}.`;
  return null;
}

/** The entries with `entry` in place of the one whose non-empty id it carries, or appended. */
export function entriesWithSaved(entries, entry) {
  const next = [...entries];
  const at = entry.id === '' ? -1 : next.findIndex((other) => other.id === entry.id);
  if (at >= 0) next[at] = entry;
  else next.push(entry);
  return next;
}

/** The entries a search shows: with a query, those whose stored texts hold it. */
export function shownEntries(entries, query) {
  if (query === '') return entries;
  const holds = (text) => String(text ?? '').toLowerCase().includes(query);
  return entries.filter((entry) => holds(entry.value) || holds(entry.category) || holds(entry.substitute));
}

/** The line under a searched list: "3 of 12 shown", or nothing without a query. */
export function shownCountLine(shown, total, query) {
  return query === '' ? '' : `${shown} of ${total} shown`;
}

/** "Remove all" waiting for its confirming click. */
export function removeAllQuestion(count) {
  return `Click again to remove ${count}`;
}
