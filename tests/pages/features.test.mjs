// The engine's feature data: the first load, the 3-second refresh with its
// change key, ticks skipped while the page is hidden, and the advanced section.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { bootReplies, featuresReply } from './fixtures.mjs';
import { MAIN_VIEWPORT, usePages, waitForBoot } from './harness.mjs';

const pages = usePages();

async function openBooted(replies) {
  const view = await pages().open('/index.html', { viewport: MAIN_VIEWPORT, clock: true, replies });
  await waitForBoot(view);
  // Count renders from here on; each one raises "qs-features".
  await view.page.evaluate(() => {
    window.__renders = [];
    document.addEventListener('qs-features', (event) => window.__renders.push(event.detail));
  });
  return view;
}

const featureFetches = async (view) => (await view.commands()).filter((cmd) => cmd === 'get_desktop_features').length;
const renders = (view) => view.page.evaluate(() => window.__renders);
const shown = (view, id) => view.page.evaluate((name) => !document.getElementById(name).hidden, id);

test('the refresh draws a reply only when managed, policy, entities or the mode changed', async () => {
  const first = featuresReply();
  const ticks = [
    ['the model in use', featuresReply({ inUse: { kind: 'local', baseUrl: 'http://127.0.0.1:1234', model: 'm' } }), false],
    ['the categories', featuresReply({ categories: [{ id: 'name', title: 'Names', options: [] }] }), false],
    ['the time limit', featuresReply({ detection: { ...first.detection, timeoutMs: 5000 } }), false],
    ['managed', featuresReply({ managed: true }), true],
    ['the policy', featuresReply({ managed: true, policy: { has: { review: true }, review: false } }), true],
    [
      'the entities',
      featuresReply({ managed: true, policy: { has: { review: true }, review: false }, entities: { entries: [{ id: 'a', value: 'Ada' }], categories: [] } }),
      true,
    ],
    [
      'the mode',
      featuresReply({
        managed: true,
        policy: { has: { review: true }, review: false },
        entities: { entries: [{ id: 'a', value: 'Ada' }], categories: [] },
        detection: { mode: 'local' },
      }),
      true,
    ],
  ];
  const view = await openBooted(
    bootReplies({ get_desktop_features: { sequence: [first, ...ticks.map(([, reply]) => reply)].map((value) => ({ value })) } }),
  );
  assert.equal(await featureFetches(view), 1);
  let drawn = 0;
  for (const [what, reply, draws] of ticks) {
    const fetches = await featureFetches(view);
    await view.page.clock.runFor(3000);
    await view.calledTimes('get_desktop_features', fetches + 1);
    if (draws) drawn += 1;
    const seen = await renders(view);
    assert.equal(seen.length, drawn, what);
    if (draws) assert.deepEqual(seen.at(-1), reply, what);
  }
  // Only the replies that were drawn reached the page: the switch lock and the toggle.
  assert.equal(await shown(view, 'advancedToggle'), true);
  assert.equal(await view.page.evaluate(() => document.getElementById('reviewSwitch').dataset.locked), 'true');
  assert.deepEqual(view.errors, []);
  await view.close();
});

test('ticks while the page is hidden ask for nothing; a failed tick keeps the last drawing', async () => {
  const view = await openBooted(bootReplies({ get_desktop_features: { value: featuresReply({ managed: true }) } }));
  const setHidden = (hidden) =>
    view.page.evaluate((value) => {
      Object.defineProperty(document, 'hidden', { configurable: true, get: () => value });
      Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => (value ? 'hidden' : 'visible') });
      document.dispatchEvent(new Event('visibilitychange'));
    }, hidden);

  await setHidden(true);
  await view.page.clock.runFor(9000);
  assert.equal(await featureFetches(view), 1);

  await setHidden(false);
  await view.setReply('get_desktop_features', { error: 'Quillshade is still starting (connection refused)' });
  await view.page.clock.runFor(3000);
  await view.calledTimes('get_desktop_features', 2);
  assert.equal(await shown(view, 'advancedToggle'), true);
  assert.deepEqual(await renders(view), []);

  // The refresh goes on after a failure.
  await view.setReply('get_desktop_features', { value: featuresReply({ managed: false }) });
  await view.page.clock.runFor(3000);
  await view.calledTimes('get_desktop_features', 3);
  await view.page.waitForFunction(() => window.__renders.length === 1);
  assert.equal(await shown(view, 'advancedToggle'), false);
  assert.deepEqual(view.errors, []);
  await view.close();
});

test('a failed first fetch says so; ready statuses fetch again, and the first success starts the refresh', async () => {
  const view = await openBooted(
    bootReplies({ get_desktop_features: { sequence: [{ error: 'Quillshade is still starting (connection refused)' }, { value: featuresReply({ managed: true }) }] } }),
  );
  assert.equal(await view.page.textContent('#modelInUse'), 'Quillshade is still starting');
  await view.page.clock.runFor(9000);
  assert.equal(await featureFetches(view), 1);

  // Every "ready" status fetches and draws, whatever changed.
  for (let ready = 1; ready <= 3; ready += 1) {
    await view.emit('sidecar-status', { status: 'ready' });
    await view.calledTimes('get_desktop_features', 1 + ready);
    await view.page.waitForFunction((count) => window.__renders.length === count, ready);
  }
  await view.emit('sidecar-status', { status: 'starting' });
  assert.equal(await featureFetches(view), 4);
  assert.equal(await shown(view, 'advancedToggle'), true);
  // The first fetch that succeeded started the 3-second refresh.
  await view.page.clock.runFor(9000);
  assert.equal(await featureFetches(view), 7);
  assert.deepEqual(view.errors, []);
  await view.close();
});

test('the advanced toggle opens and shuts its section; an unmanaged reply closes it', async () => {
  const view = await openBooted(bootReplies({ get_desktop_features: { value: featuresReply({ managed: true }) } }));
  const state = () =>
    view.page.evaluate(() => ({
      open: !document.getElementById('advancedSettings').hidden,
      expanded: document.getElementById('advancedToggle').getAttribute('aria-expanded'),
      label: document.getElementById('advancedToggleLabel').textContent,
    }));
  assert.deepEqual(await state(), { open: false, expanded: 'false', label: 'Show advanced settings' });
  await view.page.click('#advancedToggle');
  assert.deepEqual(await state(), { open: true, expanded: 'true', label: 'Hide advanced settings' });
  assert.equal(await view.page.isVisible('#entityCard'), true);
  await view.page.click('#advancedToggle');
  assert.deepEqual(await state(), { open: false, expanded: 'false', label: 'Show advanced settings' });
  await view.page.click('#advancedToggle');

  await view.setReply('get_desktop_features', { value: featuresReply({ managed: false }) });
  await view.emit('sidecar-status', { status: 'ready' });
  await view.page.waitForFunction(() => window.__renders.length === 1);
  assert.equal(await shown(view, 'advancedToggle'), false);
  assert.deepEqual(await state(), { open: false, expanded: 'false', label: 'Show advanced settings' });
  await view.close();
});
