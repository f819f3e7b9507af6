// No reply overrides what the user just did or what a newer reply drew:
// replies are held back and let go out of order, one road at a time.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { bootReplies, CHATGPT, featuresReply, stateReply } from './fixtures.mjs';
import { MAIN_VIEWPORT, usePages, waitForBoot } from './harness.mjs';

const pages = usePages();

// A command answered by the test, call by call: `answer(n, reply)` settles the
// n-th call (from 0) with { value } or { error }.
function heldCalls() {
  const waiting = [];
  const arrived = [];
  return {
    handler: () =>
      new Promise((resolve) => {
        waiting.push(resolve);
        for (const wake of arrived.splice(0)) wake();
      }),
    count: () => waiting.length,
    async calls(n) {
      while (waiting.length < n) await new Promise((wake) => arrived.push(wake));
    },
    answer: (n, reply) => waiting[n](reply),
  };
}

const protectShown = (view) => view.page.evaluate(() => document.getElementById('protectSwitch').dataset.on);
const stateReads = async (view) => (await view.commands()).filter((cmd) => cmd === 'get_state').length;

test("a switch flipped while get_state is out keeps the flip, then shows what the file holds once both answers are in", async () => {
  const cases = [
    // name, the flip's answer, what the file holds afterwards, what comes first, expected at the end
    ['stored, answered last', { value: null }, false, 'state', 'false'],
    ['stored, answered first', { value: null }, false, 'command', 'false'],
    ['refused', { error: 'settings.json is locked' }, true, 'state', 'true'],
  ];
  for (const [name, flipAnswer, fileAfter, first, expected] of cases) {
    const view = await pages().open('/index.html', {
      viewport: MAIN_VIEWPORT,
      replies: bootReplies({ get_state: { held: true }, set_protect: { held: true } }),
    });
    await view.calledTimes('get_state', 1);
    await view.page.click('#protectSwitch');
    assert.equal(await protectShown(view), 'false', name);

    // The read went out before the flip: it still says on.
    const before = stateReply({ settings: { enabled: true } });
    const after = { value: stateReply({ settings: { enabled: fileAfter } }) };
    if (first === 'state') {
      await view.settle('get_state', { value: before });
      await waitForBoot(view);
      assert.equal(await protectShown(view), 'false', `${name}: the stale read left the flip alone`);
      await view.setReply('get_state', after);
      await view.settle('set_protect', flipAnswer);
    } else {
      await view.settle('set_protect', flipAnswer);
      await view.setReply('get_state', after);
      await view.settle('get_state', { value: before });
      await waitForBoot(view);
    }
    await view.calledTimes('get_state', 2);
    await view.page.waitForFunction((on) => document.getElementById('protectSwitch').dataset.on === on, expected);
    assert.equal(await stateReads(view), 2, name);
    assert.deepEqual(view.errors, [], name);
    await view.close();
  }
});

test('the install watch keeps one refresh out, and a reply landing after it stopped draws nothing', async () => {
  const view = await pages().open('/index.html', {
    viewport: MAIN_VIEWPORT,
    clock: true,
    replies: bootReplies({ state: stateReply({ chatgpt: CHATGPT.missing }), refresh_chatgpt: { held: true } }),
  });
  await waitForBoot(view);
  await view.page.clock.runFor(1500 * 4);
  assert.equal((await view.commands()).filter((cmd) => cmd === 'refresh_chatgpt').length, 1);

  // The install is heard from the program meanwhile: "detected", and the watch stops.
  await view.emit('chatgpt-status', CHATGPT.installedIdle);
  assert.equal(await view.page.evaluate(() => document.getElementById('cgPanelReady').hidden), false);
  await view.settle('refresh_chatgpt', { value: CHATGPT.missing });
  await view.answeredTimes('refresh_chatgpt', 1);
  const drawn = await view.page.evaluate(() => ({
    ready: !document.getElementById('cgPanelReady').hidden,
    missing: !document.getElementById('cgPanelMissing').hidden,
    line: document.getElementById('detailChatgpt').textContent,
  }));
  assert.deepEqual(drawn, { ready: true, missing: false, line: 'Not running' });
  await view.page.clock.runFor(1500 * 4);
  assert.equal((await view.commands()).filter((cmd) => cmd === 'refresh_chatgpt').length, 1);
  assert.deepEqual(view.errors, []);
  await view.close();
});

test("a watch refresh dropped as the page is let go writes no error; a refused one does", async () => {
  const view = await pages().open('/index.html', {
    viewport: MAIN_VIEWPORT,
    clock: true,
    replies: bootReplies({ state: stateReply({ chatgpt: CHATGPT.missing }), refresh_chatgpt: { held: true } }),
  });
  await waitForBoot(view);
  await view.page.clock.runFor(1500);
  await view.calledTimes('refresh_chatgpt', 1);
  await view.settle('refresh_chatgpt', { error: 'command refresh_chatgpt was dropped without an answer' });
  await view.answeredTimes('refresh_chatgpt', 1);
  await view.page.clock.runFor(1500);
  await view.calledTimes('refresh_chatgpt', 2);
  const said = view.page.waitForEvent('console', (message) => message.type() === 'error');
  await view.settle('refresh_chatgpt', { error: 'ChatGPT could not be looked for' });
  await said;
  // Console messages arrive in order: the dropped one would have come first.
  assert.deepEqual(view.consoleErrors, ['chatgpt refresh failed ChatGPT could not be looked for']);
  await view.close();
});

test('an earlier features fetch that lands after a later one does not undo it, and a success starts the refresh', async () => {
  const cases = [
    ['fails late', { error: 'Quillshade is still starting (connection refused)' }],
    ['answers old news late', { value: featuresReply({ managed: false }) }],
  ];
  for (const [name, lateAnswer] of cases) {
    const fetches = heldCalls();
    const view = await pages().open('/index.html', {
      viewport: MAIN_VIEWPORT,
      clock: true,
      replies: bootReplies(),
      handlers: { get_desktop_features: fetches.handler },
    });
    await fetches.calls(1);
    await view.emit('sidecar-status', { status: 'ready' });
    await fetches.calls(2);
    fetches.answer(1, { value: featuresReply({ managed: true, inUse: { kind: 'builtin', note: 'newer' } }) });
    await view.page.waitForFunction(() => !document.getElementById('advancedToggle').hidden);
    fetches.answer(0, lateAnswer);
    await view.answeredTimes('get_desktop_features', 2);
    const drawn = await view.page.evaluate(() => ({
      toggle: !document.getElementById('advancedToggle').hidden,
      inUse: document.getElementById('modelInUse').textContent,
      note: document.getElementById('modelInUseNote').textContent,
    }));
    assert.deepEqual(drawn, { toggle: true, inUse: 'Reriziv model', note: 'newer' }, name);
    // The refresh runs: one fetch every 3 s.
    await view.page.clock.runFor(3000);
    await fetches.calls(3);
    assert.equal(fetches.count(), 3, name);
    assert.deepEqual(view.errors, [], name);
    await view.close();
  }
});

test('a state without an "installed" value counts as not installed, so a later install is celebrated', async () => {
  const { installed, ...unsaid } = CHATGPT.missing;
  const view = await pages().open('/index.html', {
    viewport: MAIN_VIEWPORT,
    clock: true,
    replies: bootReplies({ state: stateReply({ chatgpt: unsaid }), refresh_chatgpt: { value: unsaid } }),
  });
  await waitForBoot(view);
  const panels = () =>
    view.page.evaluate(() => ({
      missing: !document.getElementById('cgScrim').hidden && !document.getElementById('cgPanelMissing').hidden,
      ready: !document.getElementById('cgScrim').hidden && !document.getElementById('cgPanelReady').hidden,
      line: document.getElementById('detailChatgpt').textContent,
    }));
  assert.deepEqual(await panels(), { missing: true, ready: false, line: 'Not installed' });
  await view.emit('chatgpt-status', CHATGPT.protected);
  assert.deepEqual(await panels(), { missing: false, ready: true, line: 'Detected' });
  assert.deepEqual(view.errors, []);
  await view.close();
});

test('an activity poll sent before "Clear Session" does not bring the cleared entries back', async () => {
  const entry = { type: 'name', label: 'Name', original: 'Ada Lovelace', twin: 'Mia Jones', platform: 'ChatGPT', timestamp: 1741000000000 };
  const polls = heldCalls();
  const view = await pages().open('/index.html', {
    viewport: MAIN_VIEWPORT,
    clock: true,
    replies: bootReplies({ clear_session: { held: true } }),
    handlers: { get_activity: polls.handler },
  });
  await waitForBoot(view);
  // Opening the log polls at once.
  await view.page.click('#logToggleBtn');
  await polls.calls(1);
  polls.answer(0, { value: { log: [entry] } });
  await view.page.waitForFunction(() => document.querySelectorAll('.log-item').length === 1);
  await view.page.clock.runFor(3000);
  await polls.calls(2);
  // The poll is out; the user clears, and the clear is answered first.
  await view.page.click('#clearBtn');
  await view.calledTimes('clear_session', 1);
  await view.settle('clear_session', { value: { ok: true } });
  await view.page.waitForFunction(() => document.querySelectorAll('.log-item').length === 0);
  polls.answer(1, { value: { log: [entry] } });
  await view.answeredTimes('get_activity', 2);
  assert.equal(await view.page.evaluate(() => document.querySelectorAll('.log-item').length), 0);
  assert.equal(await view.page.textContent('#statVelmed'), '0');
  assert.deepEqual(view.errors, []);
  await view.close();
});
