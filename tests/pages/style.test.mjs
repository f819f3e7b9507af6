// The main page's look: colours, the hidden rule, selection, switch colours,
// reduced motion, and a 400 px window that nothing overflows.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { bootReplies, CHATGPT, featuresReply, RANKS, stateReply } from './fixtures.mjs';
import { MAIN_VIEWPORT, usePages, waitForBoot } from './harness.mjs';

const pages = usePages();

async function openBooted({ state = stateReply(), features = featuresReply(), ...options } = {}) {
  const view = await pages().open('/index.html', { viewport: MAIN_VIEWPORT, replies: bootReplies({ state, features }), ...options });
  await waitForBoot(view);
  return view;
}

const rgb = (hex) => {
  const n = parseInt(hex.slice(1), 16);
  return `rgb(${n >> 16}, ${(n >> 8) & 255}, ${n & 255})`;
};

test('the colour variables on the root, and on the banner before its first drawing', async () => {
  const view = await pages().open('/index.html', { viewport: MAIN_VIEWPORT, replies: { get_state: { held: true } } });
  const variables = {
    '--bg': '#f6f7fa',
    '--card-bg': '#ffffff',
    '--card-border': '#e1e8f1',
    '--ink': '#1b293e',
    '--subtle': '#64748b',
    '--subtle2': '#94a3b8',
    '--teal': '#0d7377',
    '--teal-dark': '#087b7e',
    '--teal-bright': '#14b8a6',
    '--teal-tint': '#e3f5f4',
    '--switch-off': '#cbd5e1',
    '--review': '#2563eb',
    '--review-tint': '#e6f1fd',
    '--review-ink': '#1d4ed8',
    '--remember': '#7c3aed',
    '--remember-tint': '#f1ebfd',
    '--remember-ink': '#6d28d9',
    '--pro-violet': '#7c3aed',
    '--pro-indigo': '#4f46e5',
  };
  const resolved = await view.page.evaluate((names) => {
    const probe = document.createElement('span');
    document.body.append(probe);
    const out = {};
    for (const name of names) {
      probe.style.color = `var(${name})`;
      out[name] = getComputedStyle(probe).color;
    }
    const banner = document.createElement('span');
    document.getElementById('rankBanner').append(banner);
    for (const name of ['--rank-accent', '--rank-accent-dark']) {
      banner.style.color = `var(${name})`;
      out[name] = getComputedStyle(banner).color;
    }
    return out;
  }, Object.keys(variables));
  assert.deepEqual(
    resolved,
    Object.fromEntries([...Object.entries(variables), ['--rank-accent', '#14b8a6'], ['--rank-accent-dark', '#0d7377']].map(([k, v]) => [k, rgb(v)])),
  );
  await view.close();
});

test('hidden always wins, and only fields and the set-up commands can be selected', async () => {
  const view = await openBooted({ state: stateReply({ launchAtLoginSupported: false }) });
  const looks = await view.page.evaluate(() => {
    const display = (id) => getComputedStyle(document.getElementById(id)).display;
    const guide = document.getElementById('lmGuide');
    const pre = document.createElement('pre');
    guide.append(pre);
    const select = (element) => getComputedStyle(element).userSelect;
    return {
      hidden: ['a11yLine', 'loginLine', 'cgScrim', 'grantBtn', 'entityFoot'].map(display),
      shown: display('dotEngine'),
      body: select(document.body),
      heading: select(document.querySelector('h1')),
      fields: ['lmBaseUrl', 'lmModel', 'entityValue', 'entitySearch'].map((id) => select(document.getElementById(id))),
      commands: select(pre),
    };
  });
  assert.deepEqual(looks, {
    hidden: ['none', 'none', 'none', 'none', 'none'],
    shown: 'block',
    body: 'none',
    heading: 'none',
    fields: ['text', 'text', 'text', 'text'],
    commands: 'text',
  });
  await view.close();
});

test('each switch card takes its own colours while on and turns plain white while off', async () => {
  // Without motion the colours change at once.
  const view = await openBooted({ reducedMotion: 'reduce' });
  const colours = () =>
    view.page.evaluate(() =>
      ['protect', 'review', 'remember'].map((name) => {
        const card = getComputedStyle(document.getElementById(`${name}Card`));
        return [card.backgroundColor, card.borderTopColor, getComputedStyle(document.getElementById(`${name}Switch`)).backgroundColor];
      }),
    );
  const heights = () => view.page.evaluate(() => ['protect', 'review', 'remember'].map((name) => document.getElementById(`${name}Card`).offsetHeight));
  const onHeights = await heights();
  assert.deepEqual(await colours(), [
    [rgb('#e3f5f4'), 'rgba(13, 115, 119, 0.1)', rgb('#0d7377')],
    [rgb('#e6f1fd'), 'rgba(37, 99, 235, 0.28)', rgb('#2563eb')],
    [rgb('#f1ebfd'), 'rgba(124, 58, 237, 0.28)', rgb('#7c3aed')],
  ]);
  for (const name of ['protect', 'review', 'remember']) await view.page.click(`#${name}Switch`);
  assert.deepEqual(await colours(), [
    [rgb('#ffffff'), rgb('#e1e8f1'), rgb('#cbd5e1')],
    [rgb('#ffffff'), rgb('#e1e8f1'), rgb('#cbd5e1')],
    [rgb('#ffffff'), rgb('#e1e8f1'), rgb('#cbd5e1')],
  ]);
  // The cards keep their height when the subtitle changes.
  assert.deepEqual(await heights(), onHeights);
  await view.close();
});

test('with reduced motion the onboarding modal comes and goes without animation', async () => {
  for (const [reducedMotion, expected] of [
    ['reduce', { scrim: 'none', dialog: 'none', panel: 'none', check: 'none' }],
    ['no-preference', { scrim: 'cg-fade-in', dialog: 'cg-enter', panel: 'cg-panel-in', check: 'cg-draw' }],
  ]) {
    const view = await openBooted({ state: stateReply({ chatgpt: CHATGPT.missing }), reducedMotion });
    await view.emit('chatgpt-status', CHATGPT.installedIdle);
    const animation = (selector) => view.page.evaluate((s) => getComputedStyle(document.querySelector(s)).animationName, selector);
    const motion = {
      scrim: await animation('#cgScrim'),
      dialog: await animation('#cgModal'),
      panel: await animation('#cgPanelReady'),
      check: await animation('.cg-check'),
    };
    assert.deepEqual(motion, expected, reducedMotion);
    if (reducedMotion === 'reduce') {
      // The check mark is whole at once.
      assert.equal(await view.page.evaluate(() => getComputedStyle(document.querySelector('.cg-check')).strokeDashoffset), '0px');
    }
    await view.close();
  }
});

test('nothing overflows the 400 px window in the busiest states, and the switches line up', async () => {
  const local = featuresReply({
    managed: true,
    detection: { mode: 'local' },
    policy: { has: { protect: true, review: true, remember: true }, protectByEntities: true },
  });
  const view = await openBooted({
    state: stateReply({ chatgpt: CHATGPT.missing, rank: RANKS[14999], settings: { totalRedacted: 4294967295, totalUnvelmed: 4294967295, totalPrompts: 4294967295 }, needsAccessibility: true }),
    features: local,
  });
  await view.emit('stats', { velmed: 4294967295, unvelmed: 4294967295, prompts: 4294967295, rank: RANKS[14999] });
  // Open everything that folds; show the local model's fields as their own code will.
  await view.page.evaluate(() => {
    for (const id of ['advancedSettings', 'activityLog', 'localFields', 'lmStatus', 'lmDetail', 'lmHelp', 'lmCheck', 'entityForm', 'entityFoot']) {
      document.getElementById(id).hidden = false;
    }
    document.getElementById('lmUrlTip').classList.add('open');
  });
  const layout = await view.page.evaluate(() => {
    const right = (id) => Math.round(document.getElementById(id).getBoundingClientRect().right);
    return {
      scrollWidth: document.documentElement.scrollWidth,
      switches: ['protectSwitch', 'reviewSwitch', 'rememberSwitch'].map(right),
      cards: ['protectCard', 'reviewCard', 'rememberCard', 'rankBanner', 'proCard', 'modelCard', 'platformsCard'].map(right),
      // Elements whose text is wider than their box (cut off without an ellipsis).
      clipped: [...document.querySelectorAll('body *')]
        .filter((el) => el.offsetParent !== null && el.children.length === 0 && el.textContent.trim() !== '')
        .filter((el) => el.scrollWidth > el.clientWidth + 1 && getComputedStyle(el).textOverflow !== 'ellipsis')
        .filter((el) => !['INPUT', 'SELECT', 'OPTION', 'BUTTON'].includes(el.tagName))
        .map((el) => el.id || el.className || el.tagName),
    };
  });
  assert.ok(layout.scrollWidth <= 400, `page is ${layout.scrollWidth} px wide`);
  assert.equal(new Set(layout.switches).size, 1, `switches end at ${layout.switches}`);
  assert.equal(new Set(layout.cards).size, 1, `cards end at ${layout.cards}`);
  assert.deepEqual(layout.clipped, []);
  await view.close();
});
