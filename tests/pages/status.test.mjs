// The system card's lines and the ChatGPT onboarding modal.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { decideGateAction } from '../../web/src/dashboard/status/onboarding-rules.js';
import { bootReplies, CHATGPT, stateReply } from './fixtures.mjs';
import { MAIN_VIEWPORT, usePages, waitForBoot } from './harness.mjs';

const pages = usePages();

// installed, sawMissing, celebrated, dismissed, showingMissing -> what the modal does.
const GATE_ACTIONS = [
  [true, true, true, true, true, 'close'],
  [true, true, true, true, false, 'none'],
  [true, true, true, false, true, 'close'],
  [true, true, true, false, false, 'none'],
  [true, true, false, true, true, 'show-ready'],
  [true, true, false, true, false, 'show-ready'],
  [true, true, false, false, true, 'show-ready'],
  [true, true, false, false, false, 'show-ready'],
  [true, false, true, true, true, 'close'],
  [true, false, true, true, false, 'none'],
  [true, false, true, false, true, 'close'],
  [true, false, true, false, false, 'none'],
  [true, false, false, true, true, 'close'],
  [true, false, false, true, false, 'none'],
  [true, false, false, false, true, 'close'],
  [true, false, false, false, false, 'none'],
  [false, true, true, true, true, 'none'],
  [false, true, true, true, false, 'none'],
  [false, true, true, false, true, 'show-missing'],
  [false, true, true, false, false, 'show-missing'],
  [false, true, false, true, true, 'none'],
  [false, true, false, true, false, 'none'],
  [false, true, false, false, true, 'show-missing'],
  [false, true, false, false, false, 'show-missing'],
  [false, false, true, true, true, 'none'],
  [false, false, true, true, false, 'none'],
  [false, false, true, false, true, 'show-missing'],
  [false, false, true, false, false, 'show-missing'],
  [false, false, false, true, true, 'none'],
  [false, false, false, true, false, 'none'],
  [false, false, false, false, true, 'show-missing'],
  [false, false, false, false, false, 'show-missing'],
];

test('the modal decision for every combination of its five inputs', () => {
  assert.equal(GATE_ACTIONS.length, 32);
  for (const [installed, sawMissing, celebrated, dismissed, showingMissing, expected] of GATE_ACTIONS) {
    assert.equal(
      decideGateAction(installed, sawMissing, celebrated, dismissed, showingMissing),
      expected,
      JSON.stringify({ installed, sawMissing, celebrated, dismissed, showingMissing }),
    );
  }
});

async function openBooted(state, options = {}) {
  const view = await pages().open('/index.html', { viewport: MAIN_VIEWPORT, clock: true, replies: bootReplies({ state, ...options.replies }) });
  await waitForBoot(view);
  return view;
}

const lines = (view) =>
  view.page.evaluate(() => {
    const line = (dot, detail) => [document.getElementById(detail).textContent, document.getElementById(dot).className];
    return {
      engine: line('dotEngine', 'detailEngine'),
      chatgpt: line('dotChatgpt', 'detailChatgpt'),
      interceptor: line('dotInterceptor', 'detailInterceptor'),
      install: !document.getElementById('chatgptInstallBtn').hidden,
    };
  });

test('the engine line follows every engine status', async () => {
  const view = await openBooted(stateReply());
  for (const [payload, expected] of [
    [{ status: 'ready' }, ['Ready', 'dot ok']],
    [{ status: 'loadingModel' }, ['Loading model…', 'dot warn']],
    [{ status: 'starting' }, ['Starting…', 'dot warn']],
    [{ status: 'stopped' }, ['Stopped', 'dot warn']],
    [{ status: 'error', message: '<b>spawn failed</b>' }, ['Error', 'dot warn']],
    [{ status: 'hibernating' }, ['Stopped', 'dot warn']],
    [{ status: 'constructor' }, ['Stopped', 'dot warn']],
  ]) {
    await view.emit('sidecar-status', payload);
    assert.deepEqual((await lines(view)).engine, expected, JSON.stringify(payload));
  }
  await view.close();
});

test('the ChatGPT and Interceptor lines and the install button follow the app', async () => {
  const view = await openBooted(stateReply());
  for (const [status, expected] of [
    [CHATGPT.missing, { chatgpt: ['Not installed', 'dot bad'], interceptor: ['Needs ChatGPT app', 'dot bad'], install: true }],
    [CHATGPT.installedIdle, { chatgpt: ['Not running', 'dot warn'], interceptor: ['Inactive', 'dot warn'], install: false }],
    [{ installed: true, running: true, cdpReady: false, portBlocked: true }, { chatgpt: ['Detected', 'dot ok'], interceptor: ['Inactive', 'dot warn'], install: false }],
    [CHATGPT.protected, { chatgpt: ['Detected', 'dot ok'], interceptor: ['Active', 'dot ok'], install: false }],
  ]) {
    await view.emit('chatgpt-status', status);
    const { engine, ...drawn } = await lines(view);
    assert.deepEqual(drawn, expected, JSON.stringify(status));
  }
  await view.close();
});

const modal = (view) =>
  view.page.evaluate(() => {
    const scrim = document.getElementById('cgScrim');
    if (scrim.hidden) return 'closed';
    const panel = document.getElementById('cgPanelMissing').hidden ? 'ready' : 'missing';
    return scrim.classList.contains('closing') ? `${panel}, closing` : panel;
  });
const focused = (view) => view.page.evaluate(() => document.activeElement?.id ?? '');
const refreshes = async (view) => (await view.commands()).filter((cmd) => cmd === 'refresh_chatgpt').length;

test('without the app the modal opens, watches every 1.5 s and flips to "detected" on install', async () => {
  const view = await openBooted(stateReply({ chatgpt: CHATGPT.missing }), { replies: { refresh_chatgpt: { value: CHATGPT.missing } } });
  assert.equal(await modal(view), 'missing');
  assert.equal(await focused(view), 'cgDownloadBtn');

  await view.page.clock.runFor(1499);
  assert.equal(await refreshes(view), 0);
  await view.page.clock.runFor(1);
  assert.equal(await refreshes(view), 1);
  await view.page.clock.runFor(1500);
  assert.equal(await refreshes(view), 2);
  assert.equal(await modal(view), 'missing');

  // The download opens the official page and the hint turns to watching.
  await view.page.click('#cgDownloadBtn');
  assert.deepEqual((await view.calls()).at(-1), { cmd: 'open_url', args: { url: 'https://openai.com/chatgpt/download/' } });
  assert.deepEqual(await view.page.evaluate(() => [document.getElementById('cgHintIdle').hidden, document.getElementById('cgHintWatching').hidden]), [true, false]);

  await view.setReply('refresh_chatgpt', { value: CHATGPT.installedIdle });
  await view.page.clock.runFor(1500);
  await view.page.waitForFunction(() => !document.getElementById('cgPanelReady').hidden);
  assert.equal(await modal(view), 'ready');
  assert.equal((await lines(view)).chatgpt[0], 'Not running');
  // The watch has stopped.
  const count = await refreshes(view);
  await view.page.clock.runFor(6000);
  assert.equal(await refreshes(view), count);

  // "Start chatting" closes it after the fade, and "detected" never opens by itself again.
  await view.page.click('#cgDoneBtn');
  assert.equal(await modal(view), 'ready, closing');
  await view.page.clock.runFor(169);
  assert.equal(await modal(view), 'ready, closing');
  await view.page.clock.runFor(1);
  assert.equal(await modal(view), 'closed');
  await view.emit('chatgpt-status', CHATGPT.protected);
  assert.equal(await modal(view), 'closed');
  // Not dismissed: an uninstall opens "not found" again.
  await view.emit('chatgpt-status', CHATGPT.missing);
  assert.equal(await modal(view), 'missing');
  assert.deepEqual(view.errors, []);
  await view.close();
});

test('Escape or a click on the scrim dismisses; the install button reopens; an install still celebrates once', async () => {
  for (const how of ['Escape', 'scrim']) {
    const view = await openBooted(stateReply({ chatgpt: CHATGPT.missing }), { replies: { refresh_chatgpt: { value: CHATGPT.missing } } });
    if (how === 'Escape') await view.page.keyboard.press('Escape');
    else await view.page.mouse.click(200, 10);
    await view.page.clock.runFor(170);
    assert.equal(await modal(view), 'closed', how);
    // Dismissed: missing statuses no longer open it, and no watch runs.
    await view.emit('chatgpt-status', CHATGPT.missing);
    await view.page.clock.runFor(4500);
    assert.equal(await modal(view), 'closed', how);
    assert.equal(await refreshes(view), 0, how);

    await view.page.click('#chatgptInstallBtn');
    assert.equal(await modal(view), 'missing', how);
    assert.equal(await focused(view), 'cgDownloadBtn', how);
    await view.page.clock.runFor(1500);
    assert.equal(await refreshes(view), 1, how);

    // A new "not found" while it is shown keeps the focus where the user put it.
    await view.page.focus('#cgLaterBtn');
    await view.emit('chatgpt-status', CHATGPT.missing);
    assert.equal(await focused(view), 'cgLaterBtn', how);

    await view.page.click('#cgLaterBtn');
    await view.page.clock.runFor(170);
    await view.emit('chatgpt-status', CHATGPT.installedIdle);
    assert.equal(await modal(view), 'ready', how);
    assert.equal(await focused(view), 'cgDoneBtn', how);
    await view.close();
  }
});

test('closing the modal hands the keyboard focus back', async () => {
  const view = await openBooted(stateReply({ chatgpt: CHATGPT.missing }), { replies: { refresh_chatgpt: { value: CHATGPT.missing } } });
  assert.equal(await focused(view), 'cgDownloadBtn');
  // Nothing had the focus before the modal opened at start-up: the page's top takes it.
  await view.page.keyboard.press('Escape');
  await view.page.clock.runFor(170);
  assert.equal(await view.page.evaluate(() => document.activeElement.tagName), 'MAIN');
  await view.page.keyboard.press('Tab');
  assert.equal(await focused(view), 'protectSwitch');
  // Opened from the install button, it gives the focus back to that button.
  await view.page.focus('#chatgptInstallBtn');
  await view.page.keyboard.press('Enter');
  assert.equal(await focused(view), 'cgDownloadBtn');
  await view.page.keyboard.press('Escape');
  await view.page.clock.runFor(170);
  assert.equal(await focused(view), 'chatgptInstallBtn');
  await view.close();
});

test('dismissing "detected" with Escape keeps a later uninstall from opening the modal', async () => {
  const view = await openBooted(stateReply({ chatgpt: CHATGPT.missing }), { replies: { refresh_chatgpt: { value: CHATGPT.missing } } });
  await view.emit('chatgpt-status', CHATGPT.protected);
  assert.equal(await modal(view), 'ready');
  await view.page.keyboard.press('Escape');
  await view.page.clock.runFor(170);
  await view.emit('chatgpt-status', CHATGPT.missing);
  assert.equal(await modal(view), 'closed');
  await view.close();
});

test('an install seen while the modal fades out still shows "detected"', async () => {
  const view = await openBooted(stateReply({ chatgpt: CHATGPT.missing }), { replies: { refresh_chatgpt: { value: CHATGPT.missing } } });
  await view.page.click('#cgLaterBtn');
  await view.page.clock.runFor(100);
  await view.emit('chatgpt-status', CHATGPT.installedIdle);
  await view.page.clock.runFor(500);
  assert.equal(await modal(view), 'ready');
  await view.close();
});

test('a failed watch refresh is logged and the watch goes on', async () => {
  const view = await openBooted(stateReply({ chatgpt: CHATGPT.missing }), { replies: { refresh_chatgpt: { error: 'Backend is not available' } } });
  await view.page.clock.runFor(3000);
  assert.equal(await refreshes(view), 2);
  assert.equal(view.consoleErrors.length, 2);
  assert.match(view.consoleErrors[0], /^chatgpt refresh failed Backend is not available/);
  assert.equal(await modal(view), 'missing');
  await view.close();
});

test('with the app installed from the start the modal never opens by itself', async () => {
  const view = await openBooted(stateReply({ chatgpt: CHATGPT.installedIdle }));
  await view.emit('chatgpt-status', CHATGPT.protected);
  await view.emit('chatgpt-status', CHATGPT.installedIdle);
  await view.page.clock.runFor(3000);
  assert.equal(await modal(view), 'closed');
  assert.equal(await refreshes(view), 0);
  // A close of a closed modal does nothing; Escape on the page dismisses nothing.
  await view.page.keyboard.press('Escape');
  await view.emit('chatgpt-status', CHATGPT.missing);
  assert.equal(await modal(view), 'missing');
  await view.close();
});
