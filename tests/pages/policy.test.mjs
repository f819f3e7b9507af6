// The content-security policy the program sends with every page.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { bootReplies, CHATGPT, RANKS, stateReply } from './fixtures.mjs';
import { MAIN_VIEWPORT, usePages, waitForBoot } from './harness.mjs';

const pages = usePages();

test('an inline script is refused while the module file, a data: image and an inline style work', async () => {
  const dot = 'data:image/svg+xml,' + encodeURIComponent('<svg xmlns="http://www.w3.org/2000/svg" width="4" height="4"/>');
  pages().server.addFile(
    '/probe.html',
    `<!doctype html><html><head>
      <script>window.inlineRan = true;</script>
      <script type="module" src="./probe.js"></script>
    </head><body>
      <img id="dot" src="${dot}">
      <p id="styled" style="color: rgb(1, 2, 3)">styled</p>
    </body></html>`,
  );
  pages().server.addFile('/probe.js', 'window.moduleRan = true;');

  const view = await pages().open('/probe.html');
  await view.page.waitForFunction(() => window.moduleRan === true);
  const probe = await view.page.evaluate(() => ({
    inlineRan: window.inlineRan ?? false,
    dotWidth: document.getElementById('dot').naturalWidth,
    colour: getComputedStyle(document.getElementById('styled')).color,
  }));
  assert.deepEqual(probe, { inlineRan: false, dotWidth: 4, colour: 'rgb(1, 2, 3)' });
  const violations = await view.violations();
  assert.deepEqual(violations.map((v) => [v.directive, v.blocked]), [['script-src-elem', 'inline']]);
  await view.close();
});

test('a page cannot reach the engine on 127.0.0.1:8787 itself', async () => {
  const view = await pages().open('/notice.html');
  const outcome = await view.page.evaluate(() =>
    fetch('http://127.0.0.1:8787/health').then(
      () => 'reached',
      () => 'refused',
    ),
  );
  assert.equal(outcome, 'refused');
  const violations = await view.violations();
  assert.deepEqual(violations.map((v) => v.directive), ['connect-src']);
  await view.close();
});

test('both built pages load and run under the policy without a violation', async () => {
  // The main page in full: the rank banner's styles and medallion, and the
  // onboarding modal over it, as a first start without ChatGPT draws them.
  const state = stateReply({ chatgpt: CHATGPT.missing, rank: RANKS[15000], settings: { totalRedacted: 15000 } });
  for (const [path, replies] of [
    ['/index.html', bootReplies({ state })],
    ['/notice.html', {}],
  ]) {
    const view = await pages().open(path, { viewport: MAIN_VIEWPORT, replies });
    if (path === '/index.html') {
      await waitForBoot(view);
      assert.equal(await view.page.evaluate(() => document.getElementById('cgScrim').hidden), false);
      assert.equal(await view.page.evaluate(() => document.querySelectorAll('#rankMedallion svg polygon').length), 9);
    }
    // Every script, style and image of the page came from its own files.
    const loaded = await view.page.evaluate(() => ({
      scripts: [...document.scripts].every((script) => script.src !== '' && script.type === 'module'),
      styles: document.styleSheets.length,
      images: [...document.images].every((image) => image.complete && image.naturalWidth > 0),
    }));
    assert.deepEqual(loaded, { scripts: true, styles: 1, images: true }, path);
    assert.deepEqual(await view.violations(), [], path);
    assert.deepEqual(view.errors, [], path);
    await view.close();
  }
});
