// The main page until its dashboard lands: header, footer and the quit button.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';

import { startPages } from './harness.mjs';

let pages;
before(async () => {
  pages = await startPages();
});
after(async () => {
  await pages?.stop();
});

test('shows the product name and logo, and quits through the bridge', async () => {
  const view = await pages.open('/index.html', { viewport: { width: 400, height: 780 } });
  assert.equal(await view.page.title(), 'Quillshade Desktop');
  assert.equal(await view.page.textContent('h1'), 'Quillshade');
  const logo = view.page.getByAltText('Quillshade Desktop');
  assert.ok((await logo.evaluate((image) => image.naturalWidth)) > 0);

  await view.page.getByRole('button', { name: 'Quit Quillshade Desktop' }).click();
  await view.page.waitForFunction(() => window.__recording.calls.length > 0);
  assert.deepEqual(await view.calls(), [{ cmd: 'quit', args: {} }]);
  assert.deepEqual(view.errors, []);
  await view.close();
});
