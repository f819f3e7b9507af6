// The local model server's status box: what each check and each test reply
// shows, the check 800 ms after typing, the time limit sent, and the model
// list that keeps the user's choice.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { bootReplies, featuresReply } from './fixtures.mjs';
import { countRenders, MAIN_VIEWPORT, usePages, waitForBoot } from './harness.mjs';

const pages = usePages();

const localFeatures = (detection = {}, over = {}) =>
  featuresReply({
    detection: { mode: 'local', baseUrl: '', apiKey: '', model: '', timeoutMs: 60000, strategy: {}, testedAt: 0, ...detection },
    ...over,
  });

// Opens the page with the local model chosen; the first check has been answered.
async function openLocal({ features = localFeatures(), modelStatus = { value: { ok: false, reason: 'unreachable', models: [] } }, ...replies } = {}) {
  const view = await pages().open('/index.html', {
    viewport: MAIN_VIEWPORT,
    clock: true,
    replies: bootReplies({ features, model_status: modelStatus, ...replies }),
  });
  await waitForBoot(view);
  await view.calledTimes('model_status', 1);
  return view;
}

const callsOf = async (view, cmd) => (await view.calls()).filter((call) => call.cmd === cmd);

function statusBox(view) {
  return view.page.evaluate(() => {
    const el = (id) => document.getElementById(id);
    const box = el('lmStatus');
    return {
      colour: box.className,
      ground: getComputedStyle(box).backgroundColor,
      dot: getComputedStyle(el('lmDot')).backgroundColor,
      line: el('lmLine').textContent,
      detail: el('lmDetail').hidden ? null : el('lmDetail').textContent,
      check: !el('lmCheck').hidden,
      help: !el('lmHelp').hidden,
    };
  });
}

const LOOKS = {
  green: { colour: 'det-status green', ground: 'rgb(232, 245, 245)', dot: 'rgb(13, 115, 119)', check: false, help: false },
  yellow: { colour: 'det-status yellow', ground: 'rgb(253, 248, 236)', dot: 'rgb(217, 119, 6)', check: true, help: false },
  red: { colour: 'det-status red', ground: 'rgb(253, 243, 231)', dot: 'rgb(180, 83, 9)', check: true, help: true },
};

// Runs one check through the 3-second refresh and waits for its line.
async function checkWith(view, reply, line) {
  await view.setReply('model_status', reply);
  const before = (await callsOf(view, 'model_status')).length;
  await view.page.clock.runFor(3000);
  await view.calledTimes('model_status', before + 1);
  await view.page.waitForFunction((text) => document.getElementById('lmLine').textContent === text, line);
}

test('each check reply shows its line, detail and colour', async () => {
  const view = await openLocal();
  const cases = [
    [{ value: { ok: false, reason: 'not-loopback' } }, 'red', 'Use an address on this computer', '127.0.0.1, localhost, or ::1.'],
    [{ value: { ok: false, reason: 'unreachable', models: [] } }, 'yellow', 'Waiting for Ollama to start…', null],
    [{ value: { ok: false, reason: 'origin-blocked' } }, 'red', 'Ollama is blocking Quillshade', null],
    [{ value: { ok: false, reason: 'loading' } }, 'yellow', 'Ollama is loading its model…', null],
    [{ value: { ok: false, reason: 'HTTP 502 from the server' } }, 'red', 'Ollama is not answering', 'HTTP 502 from the server'],
    [{ value: { ok: false } }, 'red', 'Ollama is not answering', null],
    [{ value: null }, 'red', 'Ollama is not answering', null],
    [{ value: { ok: true, models: [] } }, 'red', 'No chat models on Ollama', null],
    [{ value: { ok: true } }, 'red', 'No chat models on Ollama', null],
    [{ value: { models: ['llama3'] } }, 'yellow', 'Listed. Check the model to start using it.', null],
    [
      { error: 'Quillshade is still starting (error sending request for url (http://127.0.0.1:8787/desktop/model-status))' },
      'yellow',
      'Could not reach Quillshade',
      'Quillshade is still starting (error sending request for url (http://127.0.0.1:8787/desktop/model-status))',
    ],
  ];
  for (const [reply, look, line, detail] of cases) {
    await checkWith(view, reply, line);
    assert.deepEqual(await statusBox(view), { ...LOOKS[look], line, detail }, line);
  }
  // The server's name follows the typed address's port.
  await view.page.fill('#lmBaseUrl', 'http://localhost:1234/');
  await checkWith(view, { value: { ok: false, reason: 'loading' } }, 'LM Studio is loading its model…');
  await view.page.fill('#lmBaseUrl', 'http://localhost:4321');
  await checkWith(view, { value: { ok: false, reason: 'loading' } }, 'your model server is loading its model…');
  assert.deepEqual(view.errors, []);
  await view.close();
});

test('"Connected" needs a passed test of the same server, model and key, and the engine on it', async () => {
  const tested = { baseUrl: 'http://127.0.0.1:11434', model: 'llama3', apiKey: '', testedAt: 1741000000000 };
  const listed = { value: { ok: true, models: ['qwen', 'llama3'] } };
  const cases = [
    ['all the same', localFeatures(tested, { engine: 'local' }), 'Connected · Ollama · llama3'],
    ['no stored key equals an empty field', localFeatures({ ...tested, apiKey: undefined }, { engine: 'local' }), 'Connected · Ollama · llama3'],
    ['never tested', localFeatures({ ...tested, testedAt: 0 }, { engine: 'local' }), 'Listed. Check the model to start using it.'],
    ['the engine on the included model', localFeatures(tested, { engine: 'builtin' }), 'Listed. Check the model to start using it.'],
    ['another key was tested', localFeatures({ ...tested, apiKey: 'secret' }, { engine: 'local' }), 'Listed. Check the model to start using it.'],
  ];
  for (const [name, features, line] of cases) {
    // The stored model is chosen from the first check on.
    const view = await openLocal({ features, modelStatus: listed });
    if (name === 'another key was tested') await view.page.fill('#lmApiKey', 'other');
    await checkWith(view, listed, line);
    assert.equal((await statusBox(view)).colour, line.startsWith('Connected') ? LOOKS.green.colour : LOOKS.yellow.colour, name);
    assert.equal(await view.page.inputValue('#lmModel'), 'llama3', name);
    assert.equal((await callsOf(view, 'model_status'))[0].args.query.model, 'llama3', name);
    await view.close();
  }
});

test('"Check again" tests the model; each test reply shows its line and detail', async () => {
  const listed = { value: { ok: true, models: ['llama3', 'qwen'] } };
  const view = await openLocal({ modelStatus: listed, model_test: { held: true } });
  const cases = [
    [{ value: { ok: true, missed: ['Lovelace'] } }, 'green', 'Connected · Ollama · llama3', 'Ada was found. Missed: Lovelace.'],
    [{ value: { ok: true, missed: ['Lovelace', 'London'] } }, 'green', 'Connected · Ollama · llama3', 'Ada was found. Missed: Lovelace, London.'],
    [{ value: { ok: true, missed: [] } }, 'green', 'Connected · Ollama · llama3', 'Ada was found.'],
    [{ value: { ok: true } }, 'green', 'Connected · Ollama · llama3', 'Ada was found.'],
    [{ value: { ok: false, reason: 'missed-fixture' } }, 'red', 'llama3 missed the name in a sample sentence', 'Try a larger model.'],
    [{ value: { ok: false, reason: 'timeout' } }, 'red', 'llama3 answers too slowly', 'Raise the timeout or pick a smaller model.'],
    [
      { value: { ok: false, reason: 'context-length' } },
      'red',
      'llama3 has too small a context',
      'Raise the context length, or start llama.cpp with -c 8192.',
    ],
    [
      { value: { ok: false, reason: 'unparsable' } },
      'red',
      'llama3 did not pass the check',
      'The model answered in a format Quillshade cannot read. Try another model.',
    ],
    [{ value: null }, 'red', 'llama3 did not pass the check', 'The model answered in a format Quillshade cannot read. Try another model.'],
    [{ error: 'Quillshade is still starting (operation timed out)' }, 'red', 'The check did not finish', 'Quillshade is still starting (operation timed out)'],
  ];
  for (const [reply, look, line, detail] of cases) {
    await checkWith(view, listed, 'Listed. Check the model to start using it.');
    const fetches = (await callsOf(view, 'get_desktop_features')).length;
    await view.page.click('#lmCheck');
    // While the test runs: a waiting line, and no second test.
    assert.deepEqual(await statusBox(view), {
      ...LOOKS.yellow,
      line: 'Checking that the model finds personal data…',
      detail: 'The first check also loads the model. It can take a few minutes.',
    });
    assert.equal(await view.page.isDisabled('#lmCheck'), true);
    const query = (await callsOf(view, 'model_test')).at(-1).args.query;
    assert.deepEqual(query, { baseUrl: 'http://127.0.0.1:11434', model: 'llama3', apiKey: '', timeoutMs: 60000, strategy: {}, wantLoaded: true });

    assert.equal(await view.settle('model_test', reply), 1);
    await view.page.waitForFunction((text) => document.getElementById('lmLine').textContent === text, line);
    assert.deepEqual(await statusBox(view), { ...LOOKS[look], line, detail }, line);
    assert.equal(await view.page.isDisabled('#lmCheck'), false, line);
    // Only a passed test reads the features again.
    const passed = reply.value?.ok === true;
    assert.equal((await callsOf(view, 'get_desktop_features')).length, fetches + (passed ? 1 : 0), line);
  }

  // Without a model the line names "The model".
  await checkWith(view, { value: { ok: false, reason: 'loading' } }, 'Ollama is loading its model…');
  await view.page.evaluate(() => document.getElementById('lmModel').replaceChildren());
  await view.page.click('#lmCheck');
  await view.settle('model_test', { value: { ok: false, reason: 'timeout' } });
  await view.page.waitForFunction(() => document.getElementById('lmLine').textContent === 'The model answers too slowly');
  assert.deepEqual(view.errors, []);
  await view.close();
});

test('typing sends one check 800 ms after the last edit', async () => {
  // Everything below happens within the first 3 s, before the refresh checks too.
  const view = await openLocal();
  const checks = async () => (await callsOf(view, 'model_status')).length;
  assert.equal(await checks(), 1);

  await view.page.fill('#lmBaseUrl', '');
  for (const character of 'http://127.0.0.1:1234') {
    await view.page.keyboard.type(character);
    await view.page.clock.runFor(20);
  }
  await view.page.clock.runFor(700);
  assert.equal(await checks(), 1);
  await view.page.clock.runFor(100);
  await view.calledTimes('model_status', 2);
  assert.equal((await callsOf(view, 'model_status'))[1].args.query.baseUrl, 'http://127.0.0.1:1234');

  // The key and the model list restart the same wait.
  await view.page.focus('#lmApiKey');
  await view.page.keyboard.type('k');
  await view.page.clock.runFor(500);
  await view.page.keyboard.type('e');
  await view.page.clock.runFor(500);
  assert.equal(await checks(), 2);
  await view.page.clock.runFor(300);
  await view.calledTimes('model_status', 3);
  assert.equal((await callsOf(view, 'model_status'))[2].args.query.apiKey, 'ke');
  // Nothing more until the refresh's own check at 3 s.
  await view.page.clock.runFor(400);
  assert.equal(await checks(), 3);
  await view.close();
});

test('the time limit is stored clamped to 5 to 60 seconds, without a redraw or a check', async () => {
  const view = await openLocal({ set_detection: { value: localFeatures({ timeoutMs: 5000 }) } });
  await countRenders(view);
  const cases = [['0', 60000], ['', 60000], ['3', 5000], ['90', 60000], ['25', 25000]];
  for (const [typed, timeoutMs] of cases) {
    const stores = (await callsOf(view, 'set_detection')).length;
    await view.page.fill('#lmTimeout', typed);
    await view.page.press('#lmTimeout', 'Enter');
    await view.calledTimes('set_detection', stores + 1);
    assert.deepEqual((await callsOf(view, 'set_detection')).at(-1).args, { patch: { timeoutMs } }, `"${typed}"`);
    // The field keeps what was typed.
    assert.equal(await view.page.inputValue('#lmTimeout'), typed);
  }
  assert.equal(await view.page.evaluate(() => window.__renders), 0);
  assert.equal((await callsOf(view, 'model_status')).length, 1);

  // The next check sends the same clamped limit.
  await view.page.fill('#lmTimeout', '3');
  await view.page.clock.runFor(3000);
  await view.calledTimes('model_status', 2);
  assert.equal((await callsOf(view, 'model_status'))[1].args.query.timeoutMs, 5000);
  await view.close();
});

test('the model list keeps the choice while the names stay; a model that left gives way', async () => {
  const view = await openLocal({ modelStatus: { value: { ok: true, models: ['llama3', 'qwen', 'phi'] } } });
  const list = () =>
    view.page.evaluate(() => {
      const select = document.getElementById('lmModel');
      return { names: [...select.options].map((option) => option.value), chosen: select.value, same: select.options[0]?.__mark === true };
    });
  assert.deepEqual(await list(), { names: ['llama3', 'qwen', 'phi'], chosen: 'llama3', same: false });

  // The user picks a model; the same names again leave the list untouched.
  await view.page.selectOption('#lmModel', 'qwen');
  await view.page.evaluate(() => (document.getElementById('lmModel').options[0].__mark = true));
  await checkWith(view, { value: { ok: true, models: ['llama3', 'qwen', 'phi'] } }, 'Listed. Check the model to start using it.');
  assert.deepEqual(await list(), { names: ['llama3', 'qwen', 'phi'], chosen: 'qwen', same: true });

  // "qwen" left the server: the check says so and the list moves to the first model.
  await checkWith(view, { value: { ok: true, models: ['llama3', 'phi'] } }, 'qwen is not on this server anymore');
  assert.equal((await statusBox(view)).colour, LOOKS.red.colour);
  assert.deepEqual(await list(), { names: ['llama3', 'phi'], chosen: 'llama3', same: false });
  await checkWith(view, { value: { ok: true, models: ['llama3', 'phi'] } }, 'Listed. Check the model to start using it.');
  assert.equal((await callsOf(view, 'model_status')).at(-1).args.query.model, 'llama3');

  // A server that lists nothing: the chosen model stays shown alone.
  await checkWith(view, { value: { ok: true, models: [] } }, 'No chat models on Ollama');
  assert.deepEqual(await list(), { names: ['llama3'], chosen: 'llama3', same: false });

  // Model names are text, never markup.
  await checkWith(view, { value: { ok: true, models: ['<img src=x onerror="window.__hit=1">'] } }, 'llama3 is not on this server anymore');
  assert.equal(await view.page.evaluate(() => window.__hit ?? null), null);
  assert.equal(await view.page.inputValue('#lmModel'), '<img src=x onerror="window.__hit=1">');
  assert.deepEqual(view.errors, []);
  await view.close();
});
