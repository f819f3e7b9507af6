// Decoding of sheet text and attribute values: numeric references, then the
// named ones, then &amp;, then the _xHHHH_ escape, each on the output of the
// step before.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import { readXlsx } from '../../web/src/sheet/sheet.js';
import { workbook } from './zip-writer.mjs';

// One cell holding `raw` as its stored value, the same text in an inline
// string, and in a shared string.
async function decoded(raw) {
  const rows = `<row><c><v>${raw}</v></c><c t="inlineStr"><is><t>${raw}</t></is></c><c t="s"><v>0</v></c></row>`;
  const [[value, inline, shared]] = await readXlsx(workbook({ rows, strings: [raw] }));
  assert.equal(inline, value);
  assert.equal(shared, value);
  return value;
}

describe('decoding', () => {
  const cases = [
    ['hexadecimal references, x and digits in either case', 'a&#x41;&#X62;&#x00e9;&#x1F600;', 'aAbé😀'],
    ['decimal references', '&#65;&#0233;&#128512;', 'Aé😀'],
    ['the four named references', '&lt;&gt;&quot;&apos;', '<>"\''],
    ['&amp; last: &amp;lt; stays &lt;', '&amp;lt;', '&lt;'],
    ['a numeric reference to & is decoded first: &#38;lt; becomes <', '&#38;lt;', '<'],
    ['&amp;#65; stays &#65;', '&amp;#65;', '&#65;'],
    ['&amp;amp; becomes &amp;', '&amp;amp;', '&amp;'],
    ['other named references stay as written', '&nbsp;&copy;', '&nbsp;&copy;'],
    ['a reference without its semicolon stays', '&#65 &#x41', '&#65 &#x41'],
    ['the spreadsheet escape, capitals only', 'a_x000D_b_x0041__x004a__x004A_', 'a\rbA_x004a_J'],
    ['an escaped underscore does not start another escape', '_x005F_x0041_', '_x0041_'],
    ['the escape comes after the references', '&#95;x0042_', 'B'],
    ['an escape of one half of a surrogate pair becomes U+FFFD', 'a_xD83D_b', 'a\ufffdb'],
    ['two halves that meet stay one character', '_xD83D__xDE00_', '😀'],
    ['a lone half named by a reference becomes U+FFFD', '&#xDC00;', '\ufffd'],
  ];
  for (const [name, raw, text] of cases) test(name, async () => assert.equal(await decoded(raw), text));

  for (const raw of ['&#x110000;', '&#1114112;', `&#${'9'.repeat(500)};`]) {
    test(`${raw.slice(0, 12)} is beyond Unicode: the read fails with the engine's error`, async () => {
      await assert.rejects(decoded(raw), (error) => error instanceof RangeError);
    });
  }

  test('U+10FFFF is the last character a reference can name', async () => {
    assert.equal(await decoded('&#x10FFFF;'), '\u{10FFFF}');
  });

  test('attribute values are decoded too', async () => {
    const rows = '<row r="&#50;"><c r="&#x42;2" t="&#x62;"><v>1</v></c></row>';
    assert.deepEqual(await readXlsx(workbook({ rows })), [['', 'TRUE']]);
  });
});
