// A refusal to keep a table answers the table it was asked about: when it
// comes late, after a newer table was read and kept, the newer table stays
// kept and the import panel does not say it is not.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { entityEngine } from './entity-helpers.mjs';
import { bootReplies, CHATGPT, stateReply } from './fixtures.mjs';
import { MAIN_VIEWPORT, usePages, waitForBoot } from './harness.mjs';

const pages = usePages();

async function openPage(engine, { keepsake = null, init } = {}) {
  const view = await pages().open('/index.html', {
    viewport: MAIN_VIEWPORT,
    replies: bootReplies({ state: stateReply({ chatgpt: CHATGPT.protected }) }),
    handlers: engine.handlers,
    keepsake,
    init,
  });
  await waitForBoot(view);
  await view.page.waitForFunction(() => !document.getElementById('advancedToggle').hidden);
  return view;
}

async function upload(view, name, rows) {
  const table = `Name,Alias\n${Array.from({ length: rows }, (_, n) => `Person ${n},Alias ${n}`).join('\n')}\n`;
  await view.page.setInputFiles('#entityFile', { name, mimeType: 'text/csv', buffer: Buffer.from(table) });
  await view.page.waitForFunction((file) => document.getElementById('entityImportName').textContent.startsWith(file), name);
}

const panel = (view) =>
  view.page.evaluate(() => {
    const el = (id) => document.getElementById(id);
    return {
      import: el('entityImport').hidden ? null : el('entityImportName').textContent,
      unkept: el('entityImportUnkept').hidden ? null : el('entityImportUnkept').textContent,
    };
  });

// The program's answer to the first table it is handed waits, and is a
// refusal sent only once it has kept the next table; window.__lateRefusal says
// how far it got ("held", then "taken" once the page has had the refusal).
const LATE_REFUSAL = {
  script: () => {
    const bridge = window.__QS_INTERNALS__;
    const invoke = bridge.invoke;
    let refuse = null;
    bridge.invoke = (cmd, args) => {
      if (cmd !== 'plugin:keepsake|keep' || args?.part !== 'entityTable' || args.value === null) return invoke(cmd, args);
      if (refuse === null) {
        window.__lateRefusal = 'held';
        return new Promise((resolve, reject) => {
          refuse = reject;
        });
      }
      return invoke(cmd, args).then((value) => {
        refuse("the keepsake's part entityTable holds at most 16777216 bytes, not 18157029");
        // After the page's own handling of the refusal, which runs first.
        setTimeout(() => {
          window.__lateRefusal = 'taken';
        }, 0);
        return value;
      });
    };
  },
};

test('a late refusal of an older table leaves the newer table kept and says nothing of it', async () => {
  const engine = entityEngine();
  const first = await openPage(engine, { init: LATE_REFUSAL });
  await first.page.click('#advancedToggle');
  await upload(first, 'older.csv', 2);
  await first.page.waitForFunction(() => window.__lateRefusal === 'held');
  await upload(first, 'newer.csv', 3);
  await first.page.waitForFunction(() => window.__lateRefusal === 'taken');
  const shown = { import: 'newer.csv: 3 rows', unkept: null };
  assert.deepEqual(await panel(first), shown);
  const kept = await first.kept();
  assert.equal(kept.entityTable.fileName, 'newer.csv');
  await first.close();

  const second = await openPage(engine, { keepsake: kept });
  await second.page.waitForFunction(() => !document.getElementById('entityImport').hidden);
  assert.deepEqual(await panel(second), shown);
  assert.deepEqual(second.errors, []);
  await second.close();
});
