// The three protection switches, start with Windows, and the organization's locks.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { bootReplies, featuresReply, stateReply } from './fixtures.mjs';
import { countRenders, deliverFeatures as deliverFeaturesRendered, MAIN_VIEWPORT, usePages, waitForBoot } from './harness.mjs';

const pages = usePages();

async function openBooted(replies) {
  const view = await pages().open('/index.html', { viewport: MAIN_VIEWPORT, replies });
  await waitForBoot(view);
  await countRenders(view);
  return view;
}

// New features drawn, and the locks they carry applied.
async function deliverFeatures(view, features) {
  await deliverFeaturesRendered(view, features);
  // applyPolicy may still be waiting for get_state; let it finish.
  await view.page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 20)));
}

function look(view, name) {
  return view.page.evaluate((which) => {
    const el = (id) => document.getElementById(id);
    const card = { protect: 'protectCard', review: 'reviewCard', remember: 'rememberCard', login: 'loginLine' }[which];
    const toggle = el(`${which}Switch`);
    return {
      card: el(card).dataset.on,
      switch: toggle.dataset.on,
      checked: toggle.getAttribute('aria-checked'),
      locked: toggle.dataset.locked,
      sub: { protect: el('protectSub'), review: el('reviewSub'), remember: el('rememberSub'), login: el('detailLogin') }[which].textContent,
      note: which === 'login' ? null : el(`${which}Managed`).hidden ? null : el(`${which}Managed`).textContent,
    };
  }, name);
}

const sent = async (view, from) => (await view.calls()).slice(from).filter((call) => call.cmd !== 'get_desktop_features' && call.cmd !== 'get_activity');

test('a click, Space or Enter flips a switch, draws it and sends the new state', async () => {
  const view = await openBooted(bootReplies());
  const cases = [
    ['protect', 'set_protect', { off: "Sensitive information will be sent to AI without velming.", on: "Detect and velm private data with substitute data before it's sent to AI." }],
    ['review', 'set_review', { off: 'Preview detected private data and choose which items to velm before each prompt is sent.', on: "Confirm private data that should be velmed with substitutes before it's sent to AI." }],
    ['remember', 'set_remember', { off: "You'll be asked about every piece of detected private data each time a prompt is sent.", on: 'Velm private data with the same substitute data for every session with an AI.' }],
    ['login', 'set_launch_at_login', { off: 'Off', on: 'On at sign-in' }],
  ];
  for (const [name, command, subtitles] of cases) {
    const from = (await view.calls()).length;
    const selector = `#${name}Switch`;
    await view.page.click(selector);
    assert.deepEqual(await look(view, name), { card: 'false', switch: 'false', checked: 'false', locked: 'false', sub: subtitles.off, note: null }, name);
    await view.page.focus(selector);
    await view.page.keyboard.press('Space');
    assert.equal((await look(view, name)).sub, subtitles.on, name);
    await view.page.keyboard.press('Enter');
    assert.equal((await look(view, name)).switch, 'false', name);
    assert.deepEqual(await sent(view, from), [
      { cmd: command, args: { enabled: false } },
      { cmd: command, args: { enabled: true } },
      { cmd: command, args: { enabled: false } },
    ], name);
  }
  // The Protect card's title, label, picture and holder follow the switch.
  const protect = await view.page.evaluate(() => ({
    title: document.getElementById('protectTitle').textContent,
    label: document.getElementById('protectSwitch').getAttribute('aria-label'),
    picture: document.getElementById('protectIcon').dataset.on,
    holder: document.getElementById('protectIcon').style.backgroundColor,
    login: document.getElementById('dotLogin').className,
  }));
  assert.deepEqual(protect, {
    title: 'Not Protected',
    label: 'Not Protected',
    picture: 'false',
    holder: 'rgba(203, 213, 225, 0.4)',
    login: 'dot warn',
  });
  // The card takes no clicks; only its switch does.
  const from = (await view.calls()).length;
  await view.page.click('#reviewCard .switch-title');
  await view.page.click('#reviewSub');
  assert.deepEqual(await sent(view, from), []);
  assert.deepEqual(view.errors, []);
  await view.close();
});

test('start with Windows shows only where it is supported, drawn from the stored choice', async () => {
  for (const [supported, stored, expected] of [
    [false, true, { hidden: true }],
    [true, true, { hidden: false, detail: 'On at sign-in', dot: 'dot ok', on: 'true' }],
    [true, false, { hidden: false, detail: 'Off', dot: 'dot warn', on: 'false' }],
  ]) {
    const view = await openBooted(bootReplies({ state: stateReply({ launchAtLoginSupported: supported, settings: { launchAtLogin: stored } }) }));
    const line = await view.page.evaluate(() => {
      const el = (id) => document.getElementById(id);
      if (el('loginLine').hidden) return { hidden: true };
      return { hidden: false, detail: el('detailLogin').textContent, dot: el('dotLogin').className, on: el('loginSwitch').dataset.on };
    });
    assert.deepEqual(line, expected, `supported ${supported}, stored ${stored}`);
    await view.close();
  }
});

test("a locked switch shows the organization's value, ignores input and sends nothing", async () => {
  const view = await openBooted(bootReplies({ state: stateReply({ settings: { review: false } }) }));
  const policy = { has: { protect: true, review: true }, review: true };
  await deliverFeatures(view, featuresReply({ policy }));
  assert.deepEqual(await look(view, 'protect'), {
    card: 'false', switch: 'false', checked: 'false', locked: 'true',
    sub: 'Sensitive information will be sent to AI without velming.', note: 'Managed by your organization',
  });
  assert.equal((await look(view, 'review')).switch, 'true');
  assert.equal((await look(view, 'remember')).locked, 'false');

  const from = (await view.calls()).length;
  await view.page.click('#protectSwitch', { force: true });
  await view.page.evaluate(() => document.getElementById('reviewSwitch').click());
  await view.page.focus('#protectSwitch');
  await view.page.keyboard.press('Space');
  await view.page.keyboard.press('Enter');
  assert.equal((await look(view, 'protect')).switch, 'false');
  assert.equal((await look(view, 'review')).switch, 'true');

  // While the lock stays, every render draws the policy again, still without a command.
  await deliverFeatures(view, featuresReply({ policy: { ...policy, protectByEntities: true } }));
  assert.equal((await look(view, 'protect')).note, "Required by your organization's custom entities");
  // Neither a switch command nor a state read went out.
  assert.deepEqual(await sent(view, from), []);

  // Locked switches look dimmed and let the pointer through.
  const dimmed = await view.page.evaluate(() => {
    const style = getComputedStyle(document.getElementById('protectSwitch'));
    return [style.opacity, style.pointerEvents];
  });
  assert.deepEqual(dimmed, ['0.6', 'none']);
  assert.deepEqual(view.errors, []);
  await view.close();
});

test("a lifted lock reads the stored settings once and gives the user's own value back", async () => {
  const view = await openBooted(bootReplies({ state: stateReply({ settings: { review: false, remember: true } }) }));
  // The user switches Remember off; no lock ever touches it.
  await view.page.click('#rememberSwitch');
  await deliverFeatures(view, featuresReply({ policy: { has: { review: true }, review: true } }));
  assert.equal((await look(view, 'review')).switch, 'true');
  const before = (await view.commands()).filter((cmd) => cmd === 'get_state').length;

  await deliverFeatures(view, featuresReply({ policy: { has: {} } }));
  await deliverFeatures(view, featuresReply({ policy: { has: {} } }));
  const stateReads = (await view.commands()).filter((cmd) => cmd === 'get_state').length - before;
  assert.equal(stateReads, 1);
  assert.deepEqual(await look(view, 'review'), {
    card: 'false', switch: 'false', checked: 'false', locked: 'false',
    sub: 'Preview detected private data and choose which items to velm before each prompt is sent.', note: null,
  });
  assert.equal((await look(view, 'remember')).switch, 'false');
  assert.deepEqual((await view.commands()).filter((cmd) => cmd.startsWith('set_')), ['set_remember']);
  await view.close();
});

test('a lifted lock whose state read fails keeps the last value, now unlocked', async () => {
  const view = await openBooted(bootReplies({ state: stateReply({ settings: { enabled: true } }) }));
  await deliverFeatures(view, featuresReply({ policy: { has: { protect: true }, protect: false } }));
  assert.equal((await look(view, 'protect')).switch, 'false');
  await view.setReply('get_state', { error: 'Backend is not available' });
  await deliverFeatures(view, featuresReply({ policy: {} }));
  await view.calledTimes('get_state', 2);
  assert.deepEqual(await look(view, 'protect'), {
    card: 'false', switch: 'false', checked: 'false', locked: 'false',
    sub: 'Sensitive information will be sent to AI without velming.', note: null,
  });
  // And the user may flip it again.
  await view.page.click('#protectSwitch');
  assert.equal((await look(view, 'protect')).switch, 'true');
  assert.deepEqual(view.errors, []);
  await view.close();
});

test('a lock that returns while the lifted one waits for the stored settings stays locked', async () => {
  const view = await openBooted(bootReplies({ state: stateReply({ settings: { review: false } }) }));
  const locked = featuresReply({ policy: { has: { review: true }, review: true } });
  await deliverFeatures(view, locked);
  await view.setReply('get_state', { held: true });
  await deliverFeatures(view, featuresReply({ policy: { has: {} } }));
  // The organization locks it again before the state read comes back.
  await deliverFeatures(view, locked);
  assert.equal(await view.settle('get_state', { value: stateReply({ settings: { review: false } }) }), 1);
  await view.page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 20)));
  const review = await look(view, 'review');
  assert.deepEqual([review.switch, review.locked, review.note], ['true', 'true', 'Managed by your organization']);
  await view.close();
});
