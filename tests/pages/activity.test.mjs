// The activity log: its poll, the list's sizes and texts, the details
// window, "Clear Session" and the open state kept across restarts.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { bootReplies, RANKS, stateReply } from './fixtures.mjs';
import { MAIN_VIEWPORT, usePages, waitForBoot } from './harness.mjs';

const pages = usePages();

// 2025-03-03 09:41 UTC; the pages show times in UTC.
const AT = Date.UTC(2025, 2, 3, 9, 41, 7);

// n entries, oldest first, as the engine sends them.
const entries = (n) =>
  Array.from({ length: n }, (_, i) => ({ timestamp: AT, platform: 'ChatGPT', label: 'Name', original: `value ${i + 1}`, twin: `twin ${i + 1}` }));

async function openLog({ log = [], open = true, init, ...replies } = {}) {
  const view = await pages().open('/index.html', {
    viewport: MAIN_VIEWPORT,
    clock: true,
    init: init ?? { script: (value) => value !== null && localStorage.setItem('qs.logOpen', value), arg: open ? '1' : null },
    replies: bootReplies({ get_activity: { value: { log } }, ...replies }),
  });
  await waitForBoot(view);
  return view;
}

// Lets the page finish what its replies started; its timers wait for the test's clock.
const pending = (view) =>
  view.page.evaluate(
    () =>
      new Promise((resolve) => {
        const channel = new MessageChannel();
        channel.port1.onmessage = resolve;
        channel.port2.postMessage(null);
      }),
  );

const activityPolls = async (view) => (await view.commands()).filter((cmd) => cmd === 'get_activity').length;

function list(view) {
  return view.page.evaluate(() => {
    const container = document.getElementById('logContainer');
    return {
      items: [...container.querySelectorAll('.log-item')].map((item) => ({
        type: item.querySelector('.log-type').textContent,
        original: item.querySelector('.log-original').textContent,
        twin: item.querySelector('.log-replaced').textContent,
        meta: item.querySelector('.log-time')?.textContent ?? null,
      })),
      empty: container.querySelector('.log-empty')?.textContent ?? null,
      expanded: container.classList.contains('expanded'),
      maxHeight: getComputedStyle(container).maxHeight,
      clearDisabled: document.getElementById('clearBtn').classList.contains('disabled'),
    };
  });
}

function details(view) {
  return view.page.evaluate(() => ({
    visible: document.getElementById('logModalOverlay').classList.contains('visible'),
    rows: [...document.querySelectorAll('#logModalContent .log-modal-row')].map((row) => [
      row.querySelector('.log-modal-label').textContent,
      row.querySelector('.log-modal-value').textContent,
      row.querySelector('.log-modal-value').className,
    ]),
  }));
}

test('the list keeps the newest 30 entries, shows 20 newest first, and grows past 5', async () => {
  const view = await openLog({ log: entries(45) });
  const drawn = await list(view);
  assert.equal(drawn.items.length, 20);
  assert.deepEqual(drawn.items[0], { type: 'Name', original: 'value 45', twin: 'twin 45', meta: 'ChatGPT · 09:41 AM' });
  assert.equal(drawn.items[19].original, 'value 26');
  assert.deepEqual([drawn.expanded, drawn.maxHeight, drawn.clearDisabled, drawn.empty], [true, '600px', false, null]);
  // The last shown item opens the 20th newest entry.
  await view.page.click('.log-item:nth-child(20) .log-detail-btn');
  assert.equal((await details(view)).rows[3][1], 'value 26');
  await view.close();

  for (const [count, expanded, maxHeight] of [
    [5, false, '200px'],
    [6, true, '600px'],
  ]) {
    const sized = await openLog({ log: entries(count) });
    const shown = await list(sized);
    assert.deepEqual([shown.items.length, shown.expanded, shown.maxHeight], [count, expanded, maxHeight], `${count} entries`);
    await sized.close();
  }
});

test('texts are cut at 30 characters in the list and shown whole in the details', async () => {
  const original = 'Ada Lovelace, 12 St James Sq., London';
  const twin = 'Grace Hopper, 4 Elm Road, Leeds';
  const view = await openLog({ log: [{ timestamp: AT, platform: 'ChatGPT', type: 'ADDRESS', original, twin }] });
  const [item] = (await list(view)).items;
  assert.deepEqual(item, {
    type: 'ADDRESS',
    original: 'Ada Lovelace, 12 St James Sq.,…',
    twin: 'Grace Hopper, 4 Elm Road, Leed…',
    meta: 'ChatGPT · 09:41 AM',
  });
  await view.page.click('.log-detail-btn');
  assert.deepEqual(await details(view), {
    visible: true,
    rows: [
      ['Time', '3/3/2025, 9:41:07 AM', 'log-modal-value'],
      ['Type', 'ADDRESS', 'log-modal-value'],
      ['Platform', 'ChatGPT', 'log-modal-value'],
      ['Original Value', original, 'log-modal-value original'],
      ['Velmed Value', twin, 'log-modal-value velmed'],
    ],
  });
  // The original is red and struck through; the substitute teal and bold.
  const looks = await view.page.evaluate(() =>
    ['.log-modal-value.original', '.log-modal-value.velmed'].map((selector) => {
      const style = getComputedStyle(document.querySelector(selector));
      return [style.color, style.textDecorationLine, style.fontWeight];
    }),
  );
  assert.deepEqual(looks, [
    ['rgb(220, 38, 38)', 'line-through', '400'],
    ['rgb(13, 115, 119)', 'none', '600'],
  ]);
  // The close button, then a click on the overlay outside the dialog, close it; a click inside does not.
  await view.page.click('#logModalClose');
  assert.equal((await details(view)).visible, false);
  await view.page.click('.log-detail-btn');
  await view.page.click('#logModalContent');
  assert.equal((await details(view)).visible, true);
  await view.page.mouse.click(5, 5);
  assert.equal((await details(view)).visible, false);
  await view.close();
});

test('markup characters from the engine show as text in the list and the details', async () => {
  const hostile = `<img src=x onerror="window.__hit=1">&amp;'`;
  const view = await openLog({ log: [{ label: '<b>kind</b>', platform: '"Chat"', original: hostile, twin: "<script>window.__hit=2</script>" }] });
  const [item] = (await list(view)).items;
  assert.deepEqual(item, {
    type: '<b>kind</b>',
    original: '<img src=x onerror="window.__h…',
    twin: '<script>window.__hit=2</script…',
    meta: '"Chat"',
  });
  await view.page.click('.log-detail-btn');
  const rows = (await details(view)).rows.map(([label, value]) => [label, value]);
  assert.deepEqual(rows.slice(1), [
    ['Type', '<b>kind</b>'],
    ['Platform', '"Chat"'],
    ['Original Value', hostile],
    ['Velmed Value', '<script>window.__hit=2</script>'],
  ]);
  const injected = await view.page.evaluate(() => ({
    elements: document.querySelectorAll('#logContainer img, #logContainer b, #logContainer script, #logModalContent img, #logModalContent script').length,
    hit: window.__hit ?? null,
  }));
  assert.deepEqual(injected, { elements: 0, hit: null });
  assert.deepEqual(view.errors, []);
  await view.close();
});

test('missing fields: an empty badge and "PII", no meta line, "N/A", "ChatGPT" and dashes', async () => {
  const log = [
    {},
    { type: 'EMAIL', timestamp: AT, original: 'a@b.c', twin: 'x@y.z' },
    { label: 'Person', type: 'NAME', platform: 'Web', timestamp: 0, original: 'Ada', twin: 'Eve' },
  ];
  const view = await openLog({ log });
  assert.deepEqual((await list(view)).items, [
    { type: 'Person', original: 'Ada', twin: 'Eve', meta: 'Web' },
    { type: 'EMAIL', original: 'a@b.c', twin: 'x@y.z', meta: '09:41 AM' },
    { type: '', original: '', twin: '', meta: null },
  ]);
  const expected = [
    [['N/A', 'Person', 'Web', 'Ada', 'Eve'], 1],
    [['3/3/2025, 9:41:07 AM', 'EMAIL', 'ChatGPT', 'a@b.c', 'x@y.z'], 2],
    [['N/A', 'PII', 'ChatGPT', '—', '—'], 3],
  ];
  for (const [values, position] of expected) {
    await view.page.click(`.log-item:nth-child(${position}) .log-detail-btn`);
    assert.deepEqual((await details(view)).rows.map(([, value]) => value), values, `item ${position}`);
    await view.page.click('#logModalClose');
  }
  await view.close();
});

test('"Clear Session" clears the list and the counters; a refused one changes nothing', async () => {
  const state = stateReply({ settings: { totalRedacted: 9, totalUnvelmed: 4, totalPrompts: 12 }, rank: RANKS[9] });
  const view = await openLog({ log: entries(3), state, clear_session: { error: 'Quillshade is still starting (connection refused)' } });
  const counters = () => view.page.evaluate(() => ['statVelmed', 'statUnvelmed', 'statPrompts', 'rankName', 'rankLevel'].map((id) => document.getElementById(id).textContent));
  assert.deepEqual(await counters(), ['9', '4', '12', 'Initiate', 'Lv. 1']);

  await view.page.click('#clearBtn');
  await view.calledTimes('clear_session', 1);
  await pending(view);
  assert.equal((await list(view)).items.length, 3);
  assert.deepEqual(await counters(), ['9', '4', '12', 'Initiate', 'Lv. 1']);

  await view.setReply('clear_session', { value: { ok: true } });
  await view.setReply('get_activity', { value: { log: [] } });
  await view.page.click('#clearBtn');
  await view.page.waitForFunction(() => document.querySelector('#logContainer .log-empty') !== null);
  assert.deepEqual(await list(view), {
    items: [],
    empty: 'No private data velmed yet. Start chatting in ChatGPT.',
    expanded: false,
    maxHeight: '200px',
    clearDisabled: true,
  });
  // The counters read 0; the banner keeps its rank.
  assert.deepEqual(await counters(), ['0', '0', '0', 'Initiate', 'Lv. 1']);

  // With nothing to clear the button takes no clicks, from the pointer or the keyboard.
  assert.equal(await view.page.evaluate(() => getComputedStyle(document.getElementById('clearBtn')).pointerEvents), 'none');
  await view.page.focus('#clearBtn');
  await view.page.keyboard.press('Enter');
  await view.page.keyboard.press('Space');
  assert.equal((await view.commands()).filter((cmd) => cmd === 'clear_session').length, 2);
  assert.equal(await view.page.getAttribute('#clearBtn', 'aria-disabled'), 'true');
  assert.deepEqual(view.errors, []);
  await view.close();
});

test('the poll runs every 3 seconds, open or shut; a failed poll keeps the last drawing', async () => {
  const view = await openLog({ open: false, log: entries(2) });
  // Shut at start: no poll until the first tick.
  assert.equal(await activityPolls(view), 0);
  await view.page.clock.runFor(2999);
  assert.equal(await activityPolls(view), 0);
  await view.page.clock.runFor(1);
  await view.calledTimes('get_activity', 1);
  await view.page.waitForFunction(() => document.querySelectorAll('.log-item').length === 2);

  await view.setReply('get_activity', { error: 'Quillshade is still starting (connection refused)' });
  await view.page.clock.runFor(3000);
  await view.calledTimes('get_activity', 2);
  await pending(view);
  assert.equal((await list(view)).items.length, 2);

  await view.setReply('get_activity', { value: { log: entries(4) } });
  await view.page.clock.runFor(3000);
  await view.page.waitForFunction(() => document.querySelectorAll('.log-item').length === 4);
  assert.deepEqual(view.errors, []);
  await view.close();
});

test('the open state is kept in local storage and restored after a reload', async () => {
  const view = await openLog({ open: false });
  const state = () =>
    view.page.evaluate(() => ({
      open: !document.getElementById('activityLog').hidden,
      expanded: document.getElementById('logToggleBtn').getAttribute('aria-expanded'),
      label: document.getElementById('logToggleLabel').textContent,
      stored: localStorage.getItem('qs.logOpen'),
    }));
  assert.deepEqual(await state(), { open: false, expanded: 'false', label: 'Show activity log', stored: '0' });

  // Opening polls at once.
  await view.page.click('#logToggleBtn');
  assert.deepEqual(await state(), { open: true, expanded: 'true', label: 'Hide activity log', stored: '1' });
  await view.calledTimes('get_activity', 1);

  // A page started with the log open polls before anything else.
  await view.page.reload();
  await waitForBoot(view);
  assert.deepEqual(await state(), { open: true, expanded: 'true', label: 'Hide activity log', stored: '1' });
  assert.equal((await view.commands())[0], 'get_activity');

  await view.page.click('#logToggleBtn');
  assert.deepEqual(await state(), { open: false, expanded: 'false', label: 'Show activity log', stored: '0' });
  await view.page.reload();
  await waitForBoot(view);
  assert.equal((await state()).open, false);
  assert.equal(await activityPolls(view), 0);
  await view.close();
});

test('without local storage the log starts shut and still opens and shuts', async () => {
  const refuse = {
    script: () => {
      Object.defineProperty(window, 'localStorage', {
        get() {
          throw new DOMException('The operation is insecure.', 'SecurityError');
        },
      });
    },
  };
  const view = await openLog({ init: refuse, log: entries(1) });
  assert.equal(await view.page.isVisible('#activityLog'), false);
  await view.page.click('#logToggleBtn');
  assert.equal(await view.page.isVisible('#activityLog'), true);
  await view.page.waitForFunction(() => document.querySelectorAll('.log-item').length === 1);
  await view.page.click('#logToggleBtn');
  assert.equal(await view.page.isVisible('#activityLog'), false);
  assert.deepEqual(view.errors, []);
  await view.close();
});

test('a start-up that fails to read the state leaves the poll running', async () => {
  const view = await pages().open('/index.html', {
    viewport: MAIN_VIEWPORT,
    clock: true,
    replies: bootReplies({ get_state: { error: 'state is not managed' }, get_activity: { value: { log: entries(1) } } }),
  });
  await view.page.waitForFunction(() => window.__recording.calls.some((call) => call.cmd === 'get_state'));
  await view.page.clock.runFor(6000);
  await view.calledTimes('get_activity', 2);
  await view.page.click('#logToggleBtn');
  await view.page.waitForFunction(() => document.querySelectorAll('.log-item').length === 1);
  await view.close();
});
