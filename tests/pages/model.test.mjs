// The AI Model card: choosing the detector, the fields filled once, the model
// in use, the model-server tip, the velming settings, the organization's lock
// and the set-up guide.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { bootReplies, featuresReply } from './fixtures.mjs';
import { countRenders, deliverFeatures, MAIN_VIEWPORT, usePages, waitForBoot } from './harness.mjs';

const pages = usePages();

const OPTIONS = [
  { id: 'velm', label: 'Velm' },
  { id: 'generalize', label: 'Generalize' },
  { id: 'keep', label: 'Keep' },
];

const localFeatures = (detection = {}, over = {}) =>
  featuresReply({
    detection: { mode: 'local', baseUrl: '', apiKey: '', model: '', timeoutMs: 60000, strategy: {}, testedAt: 0, ...detection },
    ...over,
  });

async function openCard({ features = featuresReply(), init, ...replies } = {}) {
  const view = await pages().open('/index.html', {
    viewport: MAIN_VIEWPORT,
    clock: true,
    init,
    replies: bootReplies({ features, model_status: { value: { ok: false, reason: 'unreachable' } }, ...replies }),
  });
  await waitForBoot(view);
  await view.page.waitForFunction(() => window.__recording.firstFeaturesRender !== null);
  await countRenders(view);
  return view;
}

const callsOf = async (view, cmd) => (await view.calls()).filter((call) => call.cmd === cmd);
const shown = (view, id) => view.page.evaluate((name) => !document.getElementById(name).hidden, id);

test('choosing the detector stores the mode, draws the card from the reply and checks the server', async () => {
  const view = await openCard({ set_detection: { value: localFeatures() } });
  assert.equal(await view.page.isChecked('#detBuiltin'), true);
  assert.equal(await shown(view, 'localFields'), false);
  // The included model: no check is made.
  assert.deepEqual(await callsOf(view, 'model_status'), []);

  await view.page.check('#detLocal');
  await view.calledTimes('model_status', 1);
  const sent = (await view.calls()).filter((call) => ['set_detection', 'model_status'].includes(call.cmd));
  assert.deepEqual(sent, [
    { cmd: 'set_detection', args: { patch: { mode: 'local' } } },
    {
      cmd: 'model_status',
      args: { query: { baseUrl: 'http://127.0.0.1:11434', model: '', apiKey: '', timeoutMs: 60000, strategy: {}, wantLoaded: true } },
    },
  ]);
  assert.equal(await shown(view, 'localFields'), true);
  await view.page.waitForFunction(() => !document.getElementById('lmStatus').hidden);

  // Back to the included model: the fields and the status box go.
  await view.setReply('set_detection', { value: featuresReply() });
  await view.page.check('#detBuiltin');
  await view.page.waitForFunction(() => document.getElementById('localFields').hidden);
  assert.equal(await shown(view, 'lmStatus'), false);
  assert.deepEqual((await callsOf(view, 'set_detection')).at(-1).args, { patch: { mode: 'builtin' } });
  // The check after the change stops at once: the fields are hidden.
  assert.equal((await callsOf(view, 'model_status')).length, 1);

  // A refused change draws nothing: the radio stays as the user left it.
  await view.setReply('set_detection', { error: 'Quillshade is still starting (connection refused)' });
  const renders = await view.page.evaluate(() => window.__renders);
  await view.page.check('#detLocal');
  await view.calledTimes('set_detection', 3);
  assert.equal(await view.page.isChecked('#detLocal'), true);
  assert.equal(await shown(view, 'localFields'), false);
  assert.equal(await view.page.evaluate(() => window.__renders), renders);
  assert.deepEqual(view.errors, []);
  await view.close();
});

test('the fields take the stored settings on the first render only', async () => {
  const stored = { baseUrl: 'http://127.0.0.1:1234', apiKey: 'sk-1', model: 'qwen', timeoutMs: 15000 };
  const view = await openCard({ features: localFeatures(stored) });
  const fields = () =>
    view.page.evaluate(() => ['lmBaseUrl', 'lmApiKey', 'lmTimeout', 'lmModel'].map((id) => document.getElementById(id).value));
  assert.deepEqual(await fields(), ['http://127.0.0.1:1234', 'sk-1', '15', 'qwen']);

  await view.page.fill('#lmBaseUrl', 'http://127.0.0.1:9931');
  await view.page.fill('#lmApiKey', '');
  await view.page.fill('#lmTimeout', '20');
  await deliverFeatures(view, localFeatures({ baseUrl: 'http://127.0.0.1:8000', apiKey: 'sk-2', timeoutMs: 30000 }));
  assert.deepEqual(await fields(), ['http://127.0.0.1:9931', '', '20', 'qwen']);
  await view.close();

  // Nothing stored: the Ollama address, no key, 60 seconds; 7.5 s shows as 8.
  for (const [detection, expected] of [
    [{}, ['http://127.0.0.1:11434', '', '60', '']],
    [{ timeoutMs: 0 }, ['http://127.0.0.1:11434', '', '60', '']],
    [{ timeoutMs: 7500 }, ['http://127.0.0.1:11434', '', '8', '']],
  ]) {
    const fresh = await openCard({ features: featuresReply({ detection: { mode: 'local', ...detection } }) });
    assert.deepEqual(
      await fresh.page.evaluate(() => ['lmBaseUrl', 'lmApiKey', 'lmTimeout', 'lmModel'].map((id) => document.getElementById(id).value)),
      expected,
      JSON.stringify(detection),
    );
    await fresh.close();
  }
});

test('the in-use box names the local server and model, or the included model and its note', async () => {
  const view = await openCard({ features: featuresReply({ inUse: { kind: 'builtin', note: 'Loading a newer version' } }) });
  const box = () =>
    view.page.evaluate(() => ({
      local: document.getElementById('detActive').classList.contains('local'),
      model: document.getElementById('modelInUse').textContent,
      note: document.getElementById('modelInUseNote').hidden ? null : document.getElementById('modelInUseNote').textContent,
    }));
  assert.deepEqual(await box(), { local: false, model: 'Reriziv model', note: 'Loading a newer version' });

  const cases = [
    [{ kind: 'local', baseUrl: 'http://localhost:1234/', model: 'qwen2.5:7b' }, { local: true, model: 'LM Studio · qwen2.5:7b', note: null }],
    [{ kind: 'local', baseUrl: 'http://127.0.0.1:7777', model: '<b>m</b>' }, { local: true, model: 'your model server · <b>m</b>', note: null }],
    [{ kind: 'builtin' }, { local: false, model: 'Reriziv model', note: null }],
    [undefined, { local: false, model: 'Reriziv model', note: null }],
  ];
  for (const [inUse, expected] of cases) {
    await deliverFeatures(view, featuresReply({ inUse }));
    assert.deepEqual(await box(), expected, JSON.stringify(inUse));
  }
  // Engine text stays text.
  assert.equal(await view.page.evaluate(() => document.querySelector('#modelInUse b')), null);
  await view.close();
});

test('the model-server tip lists the five servers and fills in the chosen address', async () => {
  const view = await openCard({ features: localFeatures() });
  const tip = () =>
    view.page.evaluate(() => ({
      open: document.getElementById('lmUrlTip').classList.contains('open'),
      visible: getComputedStyle(document.getElementById('lmUrlTip')).display !== 'none',
      expanded: document.getElementById('lmUrlHelp').getAttribute('aria-expanded'),
    }));
  const rows = () =>
    view.page.evaluate(() =>
      [...document.querySelectorAll('#lmUrlTip .det-tip-row')].map((row) => [
        row.querySelector('b').textContent,
        row.querySelector('.det-tip-url').textContent,
        row.classList.contains('on'),
        row.querySelector('button').textContent,
        row.querySelector('button').disabled,
      ]),
    );
  assert.deepEqual(await tip(), { open: false, visible: false, expanded: 'false' });
  await view.page.click('#lmUrlHelp');
  assert.deepEqual(await tip(), { open: true, visible: true, expanded: 'true' });
  assert.deepEqual(await rows(), [
    ['Ollama', 'http://127.0.0.1:11434', true, '✓ In use', true],
    ['LM Studio', 'http://127.0.0.1:1234', false, 'Use', false],
    ['llama.cpp', 'http://127.0.0.1:9931', false, 'Use', false],
    ['Jan', 'http://127.0.0.1:1337', false, 'Use', false],
    ['vLLM', 'http://127.0.0.1:8000', false, 'Use', false],
  ]);
  // The rows stand between the tip's text and its note.
  assert.deepEqual(
    await view.page.evaluate(() => [...document.getElementById('lmUrlTip').children].map((child) => child.className)),
    ['det-tip-text', 'det-tip-row on', 'det-tip-row', 'det-tip-row', 'det-tip-row', 'det-tip-row', 'det-tip-note'],
  );
  // A click inside the tip keeps it open; "Use" closes it and fills the field.
  await view.page.click('.det-tip-text');
  assert.equal((await tip()).open, true);
  const checks = (await callsOf(view, 'model_status')).length;
  await view.page.click('.det-tip-row:nth-of-type(2) button');
  assert.deepEqual(await tip(), { open: false, visible: false, expanded: 'false' });
  assert.equal(await view.page.inputValue('#lmBaseUrl'), 'http://127.0.0.1:1234');
  assert.equal(await view.page.evaluate(() => document.activeElement.id), 'lmBaseUrl');
  assert.deepEqual((await rows()).map((row) => row[2]), [false, true, false, false, false]);
  await view.page.clock.runFor(800);
  await view.calledTimes('model_status', checks + 1);
  assert.equal((await callsOf(view, 'model_status')).at(-1).args.query.baseUrl, 'http://127.0.0.1:1234');

  // Typed addresses mark the row whose address they are, slashes and blanks aside.
  for (const [typed, marked] of [
    ['http://127.0.0.1:1234///', 1],
    [' http://127.0.0.1:8000/ ', 4],
    ['http://localhost:1234', -1],
    ['http://127.0.0.1:9931/v1', -1],
  ]) {
    await view.page.fill('#lmBaseUrl', typed);
    assert.deepEqual((await rows()).map((row) => row[2]), [0, 1, 2, 3, 4].map((i) => i === marked), typed);
  }
  // The toggle shuts it again, and so does a click anywhere else.
  await view.page.click('#lmUrlHelp');
  await view.page.click('#lmUrlHelp');
  assert.equal((await tip()).open, false);
  await view.page.click('#lmUrlHelp');
  await view.page.click('#modelCard .section-title');
  assert.deepEqual(await tip(), { open: false, visible: false, expanded: 'false' });
  assert.deepEqual(view.errors, []);
  await view.close();
});

test('the velming settings list each category with its icon, choice and the changed count', async () => {
  const categories = [
    { id: 'name', title: 'Names', options: OPTIONS },
    { id: 'email', title: 'Email addresses', options: OPTIONS },
    { id: 'medicalCondition', title: 'Health', options: OPTIONS },
    { id: 'licensePlate', title: 'Plates', options: OPTIONS },
  ];
  const features = localFeatures({ strategy: { name: 'velm', email: 'keep', licensePlate: 'generalize' } }, { categories });
  const view = await openCard({ features, set_detection: { value: localFeatures({ strategy: { name: 'velm' } }, { categories }) } });
  const settings = () =>
    view.page.evaluate(() => ({
      count: document.getElementById('lmStrategyCount').hidden ? null : document.getElementById('lmStrategyCount').textContent,
      rows: [...document.querySelectorAll('#lmStrategyBody .det-cat')].map((row) => [
        row.querySelector('.det-icon')?.dataset.icon ?? null,
        row.querySelector('.det-cat-name').textContent,
        row.querySelector('select').value,
        [...row.querySelector('select').options].map((option) => `${option.value}=${option.text}`).join(','),
      ]),
    }));
  const choices = 'velm=Velm,generalize=Generalize,keep=Keep';
  // "name" is on its first option and does not count.
  assert.deepEqual(await settings(), {
    count: '2 changed',
    rows: [
      ['name', 'Names', 'velm', choices],
      ['email', 'Email addresses', 'keep', choices],
      ['medicalCondition', 'Health', 'velm', choices],
      [null, 'Plates', 'generalize', choices],
    ],
  });
  // Each picture is drawn in the program's teal.
  assert.equal(await view.page.evaluate(() => getComputedStyle(document.querySelector('.det-icon')).backgroundColor), 'rgb(13, 115, 119)');

  await view.page.click('#lmStrategy summary');
  await view.page.selectOption('.det-cat:nth-child(2) select', 'generalize');
  await view.page.waitForFunction(() => window.__renders === 1);
  assert.deepEqual((await callsOf(view, 'set_detection')).at(-1).args, { patch: { strategy: { email: 'generalize' } } });
  // The reply is drawn: only "name" is stored now, on its first option.
  assert.deepEqual(await settings(), {
    count: null,
    rows: [
      ['name', 'Names', 'velm', choices],
      ['email', 'Email addresses', 'velm', choices],
      ['medicalCondition', 'Health', 'velm', choices],
      [null, 'Plates', 'velm', choices],
    ],
  });

  // A refused change is put back by the next render.
  await view.setReply('set_detection', { error: 'request failed' });
  await view.page.selectOption('.det-cat:nth-child(4) select', 'keep');
  await view.calledTimes('set_detection', 2);
  await deliverFeatures(view, localFeatures({ strategy: { name: 'velm' } }, { categories }));
  assert.equal((await settings()).rows[3][2], 'velm');
  assert.deepEqual(view.errors, []);
  await view.close();
});

test("the organization's lock disables every control of the card except the help", async () => {
  const categories = [{ id: 'name', title: 'Names', options: OPTIONS }];
  const locked = localFeatures({}, { categories, policy: { has: { detection: true } } });
  const view = await openCard({ features: locked, model_status: { value: { ok: false, reason: 'origin-blocked' } } });
  await view.page.waitForFunction(() => !document.getElementById('lmHelp').hidden);
  const controls = () =>
    view.page.evaluate(() =>
      Object.fromEntries(
        ['detBuiltin', 'detLocal', 'lmBaseUrl', 'lmModel', 'lmApiKey', 'lmTimeout', 'lmCheck', 'lmUrlHelp', 'lmHelp']
          .map((id) => [id, document.getElementById(id).disabled])
          .concat([['categories', [...document.querySelectorAll('#lmStrategyBody select')].map((list) => list.disabled)]]),
      ),
    );
  assert.deepEqual(await controls(), {
    detBuiltin: true,
    detLocal: true,
    lmBaseUrl: true,
    lmModel: true,
    lmApiKey: true,
    lmTimeout: true,
    lmCheck: true,
    lmUrlHelp: true,
    lmHelp: false,
    categories: [true],
  });
  assert.equal(await shown(view, 'detectionManaged'), true);
  assert.equal(await view.page.textContent('#detectionManaged'), 'Detection is managed by your organization');

  // "Need help?" still opens and shuts the guide.
  await view.page.click('#lmHelp');
  assert.equal(await shown(view, 'lmGuide'), true);
  await view.page.click('#lmHelp');
  assert.equal(await shown(view, 'lmGuide'), false);

  // The lock lifted: everything works again.
  await deliverFeatures(view, localFeatures({}, { categories }));
  const lifted = await controls();
  assert.deepEqual(lifted, { ...Object.fromEntries(Object.keys(lifted).map((id) => [id, false])), categories: [false] });
  assert.equal(await shown(view, 'detectionManaged'), false);
  await view.close();
});

test('the guide shows the Ollama commands for Windows, or for a Mac', async () => {
  const windows = [
    'Ollama:',
    'setx OLLAMA_ORIGINS "*"\nset "OLLAMA_ORIGINS=*" && ollama serve',
    'LM Studio: Turn on Enable CORS, or run lms server start --cors.',
    'llama.cpp: It allows this app with no extra setting. Default port 9931. If the context is too small, start it with -c 8192.',
    'Jan: Local API Server, Configuration: Trusted Hosts *, then quit Jan and open it again before Start Server.',
    `vLLM: Start it with --allowed-origins '["*"]'.`,
  ];
  const mac = [...windows];
  mac[1] = 'launchctl setenv OLLAMA_ORIGINS "*"\nOLLAMA_ORIGINS="*" ollama serve';
  const platform = (platformText, userAgent) => ({
    script: ([p, ua]) => {
      Object.defineProperty(Navigator.prototype, 'platform', { get: () => p });
      if (ua !== null) Object.defineProperty(Navigator.prototype, 'userAgent', { get: () => ua });
    },
    arg: [platformText, userAgent],
  });
  const cases = [
    ['this Linux test machine', undefined, windows],
    ['Win32', platform('Win32', null), windows],
    ['MacIntel', platform('MacIntel', null), mac],
    ['no platform, a Mac user agent', platform('', 'Mozilla/5.0 (Macintosh; Intel Mac OS X 14_4)'), mac],
    ['no platform, a Windows user agent', platform('', 'Mozilla/5.0 (Windows NT 10.0; Win64; x64)'), windows],
  ];
  for (const [name, init, expected] of cases) {
    const view = await openCard({ features: localFeatures(), init });
    const guide = await view.page.evaluate(() => [...document.getElementById('lmGuide').children].map((child) => [child.tagName, child.textContent]));
    assert.deepEqual(guide.map(([, text]) => text), expected, name);
    assert.deepEqual(guide.map(([tag]) => tag), ['P', 'PRE', 'P', 'P', 'P', 'P'], name);
    assert.deepEqual(
      await view.page.evaluate(() => [...document.querySelectorAll('#lmGuide b')].map((bold) => bold.textContent)),
      ['Ollama', 'LM Studio', 'llama.cpp', 'Jan', 'vLLM'],
    );
    await view.close();
  }
});
