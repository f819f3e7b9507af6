// The main page: its sections, start-up, the links and the gate preview.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { bootReplies, CHATGPT, RANKS, stateReply } from './fixtures.mjs';
import { MAIN_VIEWPORT, usePages, waitForBoot } from './harness.mjs';

const pages = usePages();

const openMain = (options = {}) => pages().open(options.path ?? '/index.html', { viewport: MAIN_VIEWPORT, ...options });
const listenedEvents = (calls) => calls.filter((call) => call.cmd === 'plugin:event|listen').map((call) => call.args.event);
const text = (view, id) => view.page.evaluate((name) => document.getElementById(name).textContent, id);
const hidden = (view, id) => view.page.evaluate((name) => document.getElementById(name).hidden, id);

test('every section carries its ids and fixed texts, in page order', async () => {
  const view = await openMain({ replies: { get_state: { held: true } } });
  const fixed = {
    protectTitle: 'Protect',
    protectSub: "Detect and velm private data with substitute data before it's sent to AI.",
    protectManaged: 'Managed by your organization',
    reviewSub: "Confirm private data that should be velmed with substitutes before it's sent to AI.",
    reviewManaged: 'Managed by your organization',
    rememberSub: 'Velm private data with the same substitute data for every session with an AI.',
    rememberManaged: 'Managed by your organization',
    rankName: 'Initiate',
    rankLevel: 'Lv. 1',
    rankSub: '',
    statVelmed: '0',
    statUnvelmed: '0',
    statPrompts: '0',
    modelInUse: 'Reriziv model',
    detectionManaged: 'Detection is managed by your organization',
    advancedToggleLabel: 'Show advanced settings',
    logToggleLabel: 'Show activity log',
    clearBtn: 'Clear Session',
    logModalTitle: 'Event Details',
    logModalClose: '✕',
    detailEngine: 'Starting…',
    detailChatgpt: 'Not running',
    detailInterceptor: 'Inactive',
    detailA11y: 'Needs permission',
    detailLogin: 'On at sign-in',
    chatgptInstallBtn: 'Download the ChatGPT app…',
    grantBtn: 'Grant Accessibility Permission…',
    feedbackLink: 'Give feedback',
    websiteLink: 'Visit website',
    rerizivLink: 'Reriziv',
    rerizivEdgeLink: 'Reriziv Edge',
    quitBtn: 'Quit Quillshade Desktop',
    cgTitle: 'ChatGPT app not found',
    cgLaterBtn: "I'll do this later",
    cgDoneBtn: "Start chatting, I'm protected",
    entityAdd: '+ Add',
    entityUpload: 'Upload',
    entityClear: 'Remove all',
    entityEmpty: 'Nothing here yet. Add an entity or upload a table.',
    lmUrlHelp: 'Select model server',
    lmHelp: 'Need help?',
    lmCheck: 'Check again',
  };
  const shown = await view.page.evaluate((ids) => Object.fromEntries(ids.map((id) => [id, document.getElementById(id)?.textContent])), Object.keys(fixed));
  assert.deepEqual(shown, fixed);

  const page = await view.page.evaluate(() => ({
    title: document.title,
    tagline: document.querySelector('.tagline').textContent,
    logoAlt: document.querySelector('header img').alt,
    proCard: document.getElementById('proCard').innerText.replace(/\s+/g, ' ').trim(),
    platforms: document.getElementById('platformsCard').innerText.replace(/\s+/g, ' ').trim(),
    footer: document.querySelector('.footer').textContent,
    licence: document.querySelector('.licence').textContent,
    links: document.querySelector('.link-row').textContent.replace(/\s+/g, ' ').trim(),
    system: [...document.querySelectorAll('.status-label')].map((label) => label.textContent),
    rankLabels: [...document.querySelectorAll('.rank-stat-label')].map((label) => label.textContent),
    missing: document.getElementById('cgPanelMissing').textContent.replace(/\s+/g, ' ').trim(),
    ready: document.getElementById('cgPanelReady').textContent.replace(/\s+/g, ' ').trim(),
    switchLabels: [...document.querySelectorAll('[role=switch]')].map((s) => s.getAttribute('aria-label')),
    // The sections in the order the user meets them.
    order: [
      'protectCard', 'reviewCard', 'rememberCard', 'rankBanner', 'proCard', 'modelCard', 'advancedToggle',
      'advancedSettings', 'platformsCard', 'logToggleBtn', 'activityLog', 'dotEngine', 'feedbackLink', 'rerizivLink',
      'quitBtn', 'cgScrim',
    ].every((id, i, ids) => i === 0 || document.getElementById(ids[i - 1]).compareDocumentPosition(document.getElementById(id)) & Node.DOCUMENT_POSITION_FOLLOWING),
  }));
  assert.deepEqual(page, {
    title: 'Quillshade Desktop',
    tagline: 'Sovereign AI that protects your private data in AI chatbots.',
    logoAlt: 'Quillshade Desktop',
    proCard:
      '✨ Upgrade to Quillshade Orvex A fully Sovereign server for organizations with protection for files, more languages, and protection for financial services, contracts, healthcare, legal, and more. Contact Quillshade →',
    platforms:
      'SUPPORTED PLATFORMS ChatGPT This app protects the ChatGPT desktop app. Claude, Gemini, Grok, DeepSeek, Copilot, and Cowork are covered by the Quillshade browser extension.',
    footer: 'Zero-knowledge · On-device · No data leaves your machine',
    licence: 'Includes Reriziv (CC BY 4.0) and Reriziv Edge (CC0 1.0) by Revivezo Vavedo Rideva',
    links: 'Give feedback · Visit website',
    system: ['PII engine', 'ChatGPT app', 'Interceptor', 'Accessibility', 'Start with Windows'],
    rankLabels: ['Velmed', 'Unvelmed', 'Prompts'],
    missing:
      "ChatGPT app not found Quillshade Desktop stands guard inside the ChatGPT desktop app, swapping your private data for substitutes before a prompt ever leaves this device. Install ChatGPT and protection turns on by itself. Download ChatGPTOfficial download from OpenAI Already downloading? Keep this window open, we detect it automatically. Watching for ChatGPT to appear… I'll do this later",
    ready:
      "ChatGPT detected Quillshade Desktop is on guard. Go ahead and chat as you normally would, your private data will not reach the AI unprotected. Every prompt is scanned on this device Private data is swapped for realistic substitutes Replies are restored so the chat still reads naturally Start chatting, I'm protected",
    switchLabels: ['Protect', 'Review', 'Remember', 'Start with Windows'],
    order: true,
  });

  // What starts hidden, and what starts shown, before the program answers.
  const startsHidden = [
    'protectManaged', 'reviewManaged', 'rememberManaged', 'detectionManaged', 'modelInUseNote', 'localFields',
    'advancedToggle', 'advancedSettings', 'activityLog', 'a11yLine', 'loginLine', 'chatgptInstallBtn', 'grantBtn',
    'cgScrim', 'cgPanelReady', 'cgHintWatching', 'lmStatus', 'lmGuide', 'entityForm', 'entityImport', 'entitySearch',
    'entityFoot',
  ];
  for (const id of startsHidden) assert.equal(await hidden(view, id), true, id);
  assert.deepEqual(
    await view.page.evaluate(() => ['protectCard', 'protectSwitch', 'reviewSwitch', 'rememberSwitch', 'loginSwitch'].map((id) => document.getElementById(id).dataset.on)),
    ['true', 'true', 'true', 'true', 'true'],
  );
  assert.deepEqual(view.errors, []);
  await view.close();
});

test('start-up reads the state, then follows the engine, ChatGPT and the counters', async () => {
  const state = stateReply({
    settings: { enabled: false, review: true, remember: false, launchAtLogin: false, totalRedacted: 9, totalUnvelmed: 4, totalPrompts: 12 },
    sidecar: { status: 'loadingModel' },
    chatgpt: CHATGPT.installedIdle,
    rank: RANKS[9],
  });
  // The activity log was left open: its poll comes first, before anything else is known.
  const openLog = { script: () => localStorage.setItem('qs.logOpen', '1') };
  const view = await openMain({ replies: bootReplies({ state }), init: openLog });
  await waitForBoot(view);
  const calls = await view.calls();
  assert.deepEqual(
    calls.map((call) => call.cmd),
    ['get_activity', 'get_state', 'plugin:event|listen', 'get_desktop_features', 'plugin:event|listen', 'plugin:event|listen'],
  );
  assert.deepEqual(listenedEvents(calls), ['sidecar-status', 'chatgpt-status', 'stats']);

  const drawn = await view.page.evaluate(() => {
    const on = (id) => document.getElementById(id).dataset.on;
    const text = (id) => document.getElementById(id).textContent;
    return {
      protect: [on('protectCard'), on('protectSwitch'), text('protectTitle')],
      review: [on('reviewCard'), on('reviewSwitch')],
      remember: [on('rememberCard'), on('rememberSwitch')],
      login: [document.getElementById('loginLine').hidden, on('loginLine'), text('detailLogin')],
      engine: text('detailEngine'),
      chatgpt: [text('detailChatgpt'), text('detailInterceptor')],
      stats: [text('statVelmed'), text('statUnvelmed'), text('statPrompts')],
      rank: [text('rankName'), text('rankLevel')],
    };
  });
  assert.deepEqual(drawn, {
    protect: ['false', 'false', 'Not Protected'],
    review: ['true', 'true'],
    remember: ['false', 'false'],
    login: [false, 'false', 'Off'],
    engine: 'Loading model…',
    chatgpt: ['Not running', 'Inactive'],
    stats: ['9', '4', '12'],
    rank: ['Initiate', 'Lv. 1'],
  });

  // The three events now draw their parts of the page.
  await view.emit('sidecar-status', { status: 'error', message: 'engine exited' });
  await view.emit('chatgpt-status', CHATGPT.protected);
  await view.emit('stats', { velmed: 10, unvelmed: 5, prompts: 13, rank: { ...RANKS[0], index: 1, rank: { tier: 2, name: 'Apprentice Velmer' }, total: 10 } });
  assert.equal(await text(view, 'detailEngine'), 'Error');
  assert.equal(await text(view, 'detailChatgpt'), 'Detected');
  assert.equal(await text(view, 'statVelmed'), '10');
  assert.equal(await text(view, 'rankName'), 'Apprentice Velmer');

  const timing = await view.page.evaluate(() => ({
    boot: performance.getEntriesByName('qs-boot')[0]?.startTime,
    rendered: window.__recording.firstFeaturesRender,
  }));
  assert.ok(timing.boot !== undefined && timing.rendered !== null);
  console.log(`# main page: start-up to the first full render ${(timing.rendered - timing.boot).toFixed(1)} ms`);
  assert.deepEqual(view.errors, []);
  await view.close();
});

test('with the activity log shut, start-up reads the state first and the log waits for its 3-second poll', async () => {
  const view = await openMain({ replies: bootReplies(), clock: true });
  await waitForBoot(view);
  assert.deepEqual(await view.commands(), ['get_state', 'plugin:event|listen', 'get_desktop_features', 'plugin:event|listen', 'plugin:event|listen']);
  await view.page.clock.runFor(3000);
  await view.calledTimes('get_activity', 1);
  await view.close();
});

test('a failed get_state stops start-up: fixed texts stay and no event is heard', async () => {
  const view = await openMain({ replies: bootReplies({ get_state: { error: 'state is not managed' } }) });
  await view.page.waitForFunction(() => window.__recording.calls.length > 0);
  await view.page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 100)));
  assert.deepEqual(await view.commands(), ['get_state']);
  assert.equal(view.consoleErrors.length, 1);
  assert.match(view.consoleErrors[0], /^dashboard boot failed state is not managed/);
  assert.deepEqual(
    [await text(view, 'detailEngine'), await text(view, 'detailChatgpt'), await text(view, 'detailInterceptor'), await text(view, 'protectTitle')],
    ['Starting…', 'Not running', 'Inactive', 'Protect'],
  );
  // What was wired before the failure still works.
  await view.page.click('#protectSwitch');
  await view.page.click('#quitBtn');
  assert.deepEqual((await view.calls()).slice(1), [
    { cmd: 'set_protect', args: { enabled: false } },
    { cmd: 'quit', args: {} },
  ]);
  await view.close();
});

test('a page let go while it starts writes no error; any other failure of start-up still does', async () => {
  for (const [cmd, error, logged] of [
    ['get_state', 'command get_state was dropped without an answer', ['info', 'dashboard boot cut short: the page was let go']],
    ['plugin:event|listen', 'command plugin:event|listen was dropped without an answer', ['info', 'dashboard boot cut short: the page was let go']],
    ['plugin:event|listen', 'the window may not listen', ['error', 'dashboard boot failed the window may not listen']],
  ]) {
    const view = await openMain({ replies: bootReplies({ [cmd]: { held: true } }) });
    await view.calledTimes(cmd, 1);
    const said = view.page.waitForEvent('console', (message) => message.text().startsWith('dashboard boot'));
    await view.settle(cmd, { error });
    const message = await said;
    assert.deepEqual([message.type(), message.text()], logged, error);
    assert.deepEqual(view.consoleErrors, logged[0] === 'error' ? [logged[1]] : [], error);
    await view.close();
  }
});

test('the upgrade card, the links and the quit button each send their one command', async () => {
  const view = await openMain({ replies: bootReplies({ state: stateReply({ needsAccessibility: true }) }) });
  await waitForBoot(view);
  const before = (await view.calls()).length;
  await view.page.click('.pro-cta');
  await view.page.click('.pro-title');
  await view.page.click('#feedbackLink');
  await view.page.click('#websiteLink');
  await view.page.click('#rerizivLink');
  await view.page.focus('#rerizivEdgeLink');
  await view.page.keyboard.press('Enter');
  await view.page.click('#grantBtn');
  await view.page.click('#quitBtn');
  // The activity log's poll runs on its own clock; a busy machine may see it here.
  const sent = (await view.calls()).slice(before).filter((call) => call.cmd !== 'get_activity');
  assert.deepEqual(sent, [
    { cmd: 'request_pro', args: {} },
    { cmd: 'request_pro', args: {} },
    { cmd: 'send_feedback', args: {} },
    { cmd: 'open_url', args: { url: 'https://www.halvorind.com/' } },
    { cmd: 'open_url', args: { url: 'https://www.halvorind.com/reriziv' } },
    { cmd: 'open_url', args: { url: 'https://www.halvorind.com/reriziv-edge' } },
    { cmd: 'grant_accessibility', args: {} },
    { cmd: 'quit', args: {} },
  ]);
  // Nothing navigated away, and the accessibility line showed as a row.
  assert.equal(new URL(view.page.url()).pathname, '/index.html');
  assert.equal(await view.page.evaluate(() => getComputedStyle(document.getElementById('a11yLine')).display), 'flex');
  assert.deepEqual(view.errors, []);
  await view.close();
});

test('commands that fail while nobody waits for them show nothing', async () => {
  const failing = { error: 'Backend is not available' };
  const view = await openMain({
    replies: bootReplies({ set_protect: failing, open_url: failing, quit: failing, request_pro: failing }),
  });
  await waitForBoot(view);
  await view.page.click('#protectSwitch');
  await view.page.click('#websiteLink');
  await view.page.click('#proCard');
  await view.page.click('#quitBtn');
  await view.calledTimes('quit', 1);
  await view.page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 50)));
  assert.equal(await text(view, 'protectTitle'), 'Not Protected');
  assert.deepEqual(view.errors, []);
  await view.close();
});

test('the gate parameter previews one onboarding panel without reading any state', async () => {
  for (const [value, panel, focused] of [
    ['missing', 'cgPanelMissing', 'cgDownloadBtn'],
    ['ready', 'cgPanelReady', 'cgDoneBtn'],
  ]) {
    const view = await openMain({ path: `/index.html?gate=${value}`, replies: bootReplies() });
    await view.page.waitForFunction(() => !document.getElementById('cgScrim').hidden);
    await view.page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 100)));
    const shown = await view.page.evaluate(() => ({
      missing: !document.getElementById('cgPanelMissing').hidden,
      ready: !document.getElementById('cgPanelReady').hidden,
      focused: document.activeElement.id,
    }));
    assert.deepEqual(shown, { missing: panel === 'cgPanelMissing', ready: panel === 'cgPanelReady', focused }, value);
    assert.deepEqual(await view.calls(), [], value);
    await view.close();
  }
  const view = await openMain({ path: '/index.html?gate=other', replies: bootReplies() });
  await waitForBoot(view);
  assert.equal(await hidden(view, 'cgScrim'), true);
  assert.equal((await view.commands())[0], 'get_state');
  await view.close();
});

test('the built page carries the table reader for the entity import', async () => {
  const view = await openMain({ replies: { get_state: { held: true } } });
  const read = await view.page.evaluate(async () => {
    const file = new File(['Name;Type\n"Ada ""A"" Lovelace";person\n'], 'people.csv');
    return { rows: await window.QuillshadeSheet.readFile(file), limit: window.QuillshadeSheet.MAX_ROWS };
  });
  assert.deepEqual(read, { rows: [['Name', 'Type'], ['Ada "A" Lovelace', 'person']], limit: 10000 });
  await view.close();
});
