// The entity editor's working state, in one place. The list is drawn again
// about once a second; none of this belongs to the list, so an open form, a
// pending "Remove all" and an open import all live through those redraws.
export const entityEditor = {
  // The id of the entry the form edits; "" for a new entry.
  editingId: '',
  // A form save is on its way: a second Save would add the entry twice.
  saving: false,
  // The pending "Remove all" confirmation's timer, or null.
  confirmTimer: null,
  // The table being imported and its file's name; null while no import is open.
  importRows: null,
  importFileName: '',
  // The same table as the page keeps it across a release: { fileName, cut,
  // rows }, made once per read and never changed; null while no import is open.
  keptTable: null,
};
