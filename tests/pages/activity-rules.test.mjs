// The activity log's rules on their own: which entries are kept, cutting,
// escaping, the meta line and the details rows.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { activityListMarkup, cutText, detailRows, escapeMarkup, keptEntries, metaLine } from '../../web/src/dashboard/activity/activity-rules.js';

const clock = (time) => `${time.getUTCHours()}h${time.getUTCMinutes()}`;

test('the newest 30 entries are kept, newest first', () => {
  const log = Array.from({ length: 45 }, (_, i) => ({ original: `value ${i + 1}` }));
  const kept = keptEntries(log);
  assert.equal(kept.length, 30);
  assert.equal(kept[0].original, 'value 45');
  assert.equal(kept.at(-1).original, 'value 16');
  assert.deepEqual(keptEntries(undefined), []);
  assert.deepEqual(keptEntries({ entries: [] }), []);
  // Only the first 20 kept entries are drawn.
  assert.equal(activityListMarkup(kept, clock).match(/class="log-item"/g).length, 20);
});

test('texts are cut to 30 characters and an ellipsis', () => {
  const cases = [
    ['a'.repeat(30), 'a'.repeat(30)],
    ['a'.repeat(31), `${'a'.repeat(30)}…`],
    [undefined, ''],
    [null, ''],
    [12345, '12345'],
    // A character is a whole code point: an emoji is never cut in half.
    [`${'a'.repeat(29)}😀😀`, `${'a'.repeat(29)}😀…`],
  ];
  for (const [text, cut] of cases) assert.equal(cutText(text, 30), cut, String(text));
});

test('the five markup characters are escaped, everything else is left', () => {
  assert.equal(escapeMarkup(`<img src=x onerror="a('b')">&amp;`), '&lt;img src=x onerror=&quot;a(&#39;b&#39;)&quot;&gt;&amp;amp;');
  assert.equal(escapeMarkup('Zoë · 09:41'), 'Zoë · 09:41');
  const markup = activityListMarkup([{ label: '<b>', original: '"&"', twin: "'x'", platform: '<i>' }], clock);
  assert.ok(!markup.includes('<b>') && !markup.includes('<i>'), markup);
  assert.ok(markup.includes('&lt;b&gt;') && markup.includes('&quot;&amp;&quot;') && markup.includes('&#39;x&#39;'), markup);
});

test('the meta line holds the platform and the time, each only when present', () => {
  const at = Date.UTC(2025, 2, 3, 9, 41);
  const cases = [
    [{ platform: 'ChatGPT', timestamp: at }, 'ChatGPT · 9h41'],
    [{ timestamp: at }, '9h41'],
    [{ platform: 'ChatGPT', timestamp: 0 }, 'ChatGPT'],
    [{ platform: '' }, ''],
    [{}, ''],
  ];
  for (const [entry, line] of cases) assert.equal(metaLine(entry, clock), line, JSON.stringify(entry));
});

test('the details rows fill what an entry lacks', () => {
  const bare = detailRows({}, clock).map(([label, value]) => [label, value]);
  assert.deepEqual(bare, [
    ['Time', 'N/A'],
    ['Type', 'PII'],
    ['Platform', 'ChatGPT'],
    ['Original Value', '—'],
    ['Velmed Value', '—'],
  ]);
  const full = detailRows({ timestamp: Date.UTC(2025, 2, 3, 9, 41), type: 'EMAIL', platform: 'Web', original: 'a', twin: 'b' }, clock);
  assert.deepEqual(full.map(([, value]) => value), ['9h41', 'EMAIL', 'Web', 'a', 'b']);
  assert.equal(detailRows({ label: 'Person', type: 'NAME' }, clock)[1][1], 'Person');
});
