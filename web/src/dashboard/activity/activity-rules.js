// The activity log's rules, kept free of the page: which entries are kept,
// how their texts are cut and escaped, and the markup of the list and of the
// details window. Every engine text goes through `escapeMarkup`.

export const KEPT_ENTRIES = 30;
export const SHOWN_ENTRIES = 20;
export const CUT_AT = 30;
// More entries than this grow the list from 200 px to 600 px.
export const COMPACT_ENTRIES = 5;

const MARKUP_ESCAPES = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' };

export function escapeMarkup(text) {
  return String(text).replace(/[&<>"']/g, (character) => MARKUP_ESCAPES[character]);
}

const textOf = (value) => (value === undefined || value === null ? '' : String(value));

/** Cuts a text to n characters and an ellipsis; a character is a whole code point. */
export function cutText(value, n) {
  const characters = Array.from(textOf(value));
  return characters.length > n ? `${characters.slice(0, n).join('')}…` : characters.join('');
}

/** The newest 30 entries of an `ActivityReply`'s log, newest first. */
export function keptEntries(log) {
  return Array.isArray(log) ? log.slice(-KEPT_ENTRIES).reverse() : [];
}

const kindOf = (entry) => textOf(entry.label) || textOf(entry.type);

// A time is only shown for a real, nonzero moment.
function timeOf(entry) {
  const timestamp = Number(entry.timestamp);
  return entry.timestamp !== undefined && entry.timestamp !== null && Number.isFinite(timestamp) && timestamp !== 0
    ? new Date(timestamp)
    : null;
}

/** "ChatGPT · 09:41": the platform and the time, each only when there is one. */
export function metaLine(entry, formatTime) {
  const time = timeOf(entry);
  return [textOf(entry.platform), time ? formatTime(time) : ''].filter((part) => part !== '').join(' · ');
}

function itemMarkup(entry, position, formatTime) {
  const meta = metaLine(entry, formatTime);
  return (
    '<div class="log-item">' +
    `<span class="log-type">${escapeMarkup(kindOf(entry))}</span>` +
    '<div class="log-body">' +
    `<span class="log-original">${escapeMarkup(cutText(entry.original, CUT_AT))}</span>` +
    `<span class="log-replaced">${escapeMarkup(cutText(entry.twin, CUT_AT))}</span>` +
    (meta ? `<span class="log-time">${escapeMarkup(meta)}</span>` : '') +
    '</div>' +
    `<button class="log-detail-btn" type="button" title="View details" aria-label="View details" data-position="${position}"></button>` +
    '</div>'
  );
}

/** The list's markup for the kept entries: the first 20 of them. */
export function activityListMarkup(kept, formatTime) {
  return kept
    .slice(0, SHOWN_ENTRIES)
    .map((entry, position) => itemMarkup(entry, position, formatTime))
    .join('');
}

/** The details window's rows for one entry: [label, value, value class]. */
export function detailRows(entry, formatDateTime) {
  const time = timeOf(entry);
  return [
    ['Time', time ? formatDateTime(time) : 'N/A', ''],
    ['Type', kindOf(entry) || 'PII', ''],
    ['Platform', textOf(entry.platform) || 'ChatGPT', ''],
    ['Original Value', textOf(entry.original) || '—', 'original'],
    ['Velmed Value', textOf(entry.twin) || '—', 'velmed'],
  ];
}

export function detailMarkup(entry, formatDateTime) {
  return detailRows(entry, formatDateTime)
    .map(
      ([label, value, kind]) =>
        '<div class="log-modal-row">' +
        `<div class="log-modal-label">${escapeMarkup(label)}</div>` +
        `<div class="log-modal-value${kind ? ` ${kind}` : ''}">${escapeMarkup(value)}</div>` +
        '</div>',
    )
    .join('');
}
