// Every field of the main page outlives a release of the page: the test finds
// the fields on the page itself (whatever the cards hold now), gives each a
// value as a user would, lets the page go and boots a new one from what it
// kept. A field the program stores at once comes back as stored.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { CHATGPT, featuresReply, stateReply } from './fixtures.mjs';
import { MAIN_VIEWPORT, usePages, waitForBoot } from './harness.mjs';

const pages = usePages();

const OPTIONS = [
  { id: 'velm', label: 'Velm' },
  { id: 'generalize', label: 'Generalize' },
  { id: 'keep', label: 'Keep' },
];
const TYPED_SERVER = 'http://10.1.2.3:5555';
const TYPED_KEY = 'sk-typed-only-here';

const SWITCH_COMMANDS = { set_protect: 'enabled', set_review: 'review', set_remember: 'remember', set_launch_at_login: 'launchAtLogin' };

// A program and engine that store what the page sends and answer with what they hold.
function storingProgram() {
  const program = {
    settings: stateReply().settings,
    detection: { mode: 'builtin', baseUrl: '', apiKey: '', model: '', timeoutMs: 60000, strategy: {}, testedAt: 0 },
    // Enough entries for the list's search field.
    entities: {
      entries: Array.from({ length: 8 }, (_, n) => ({ id: `e${n}`, value: `Person ${n}`, category: 'People', substitute: '' })),
      categories: ['People'],
    },
    features: () =>
      featuresReply({
        // Managed, so that the advanced section with the entity card is offered.
        managed: true,
        detection: structuredClone(program.detection),
        entities: structuredClone(program.entities),
        categories: [
          { id: 'name', title: 'Names', options: OPTIONS },
          { id: 'email', title: 'Email addresses', options: OPTIONS },
        ],
      }),
    handlers: {
      get_state: () => ({ value: stateReply({ settings: program.settings, chatgpt: CHATGPT.protected }) }),
      get_desktop_features: () => ({ value: program.features() }),
      get_activity: () => ({ value: { log: [] } }),
      set_detection: ({ patch }) => {
        program.detection = { ...program.detection, ...patch, strategy: { ...program.detection.strategy, ...patch.strategy } };
        return { value: program.features() };
      },
      set_entities: ({ list }) => {
        program.entities = list;
        return { value: program.features() };
      },
      model_status: () => ({ value: { ok: true, models: ['llama3', 'mistral', 'qwen2'] } }),
    },
  };
  for (const [cmd, setting] of Object.entries(SWITCH_COMMANDS)) {
    program.handlers[cmd] = ({ enabled }) => {
      program.settings = { ...program.settings, [setting]: enabled };
      return { value: null };
    };
  }
  return program;
}

async function openPage(program, keepsake = null) {
  const view = await pages().open('/index.html', { viewport: MAIN_VIEWPORT, handlers: program.handlers, keepsake });
  await waitForBoot(view);
  await view.page.waitForFunction(() => window.__recording.firstFeaturesRender !== null);
  return view;
}

// Every element a user can type into or choose in, as found on the page now:
// its key (its id, else its path from the nearest element with an id), kind,
// whether it shows, and its value.
const fieldsNow = (view) =>
  view.page.evaluate(() => {
    const NOT_TYPED = ['button', 'submit', 'reset', 'image', 'hidden', 'file'];
    const key = (element) => {
      if (element.id) return `#${element.id}`;
      const steps = [];
      let at = element;
      while (!at.id) {
        steps.unshift([...at.parentElement.children].indexOf(at));
        at = at.parentElement;
      }
      return `#${at.id} ${steps.join('.')}`;
    };
    const found = [...document.querySelectorAll('input, select, textarea, [contenteditable], [role="switch"], [role="checkbox"]')];
    return found
      .filter((element) => !(element.tagName === 'INPUT' && NOT_TYPED.includes(element.type)))
      .map((element) => {
        const toggled = element.type === 'checkbox' || element.type === 'radio';
        const role = element.getAttribute('role');
        return {
          key: key(element),
          kind: role ?? (element.tagName === 'INPUT' ? element.type : element.tagName.toLowerCase()),
          shown: element.checkVisibility() && !element.disabled,
          value: role
            ? element.getAttribute('aria-checked')
            : toggled
              ? element.checked
              : element.isContentEditable
                ? element.textContent
                : element.value,
          options: element.tagName === 'SELECT' ? [...element.options].map((option) => option.value) : undefined,
        };
      });
  });

// The element under a key of fieldsNow.
const fieldAt = (view, key) =>
  view.page.evaluateHandle((wanted) => {
    const [id, path] = wanted.slice(1).split(' ');
    let element = document.getElementById(id);
    for (const index of path ? path.split('.') : []) element = element.children[Number(index)];
    return element;
  }, key);

// A user's value for each kind of field; a list takes its last choice, a
// radio is chosen by the scene itself.
async function giveValue(view, field, n) {
  const element = await fieldAt(view, field.key);
  const typed = { url: TYPED_SERVER, password: TYPED_KEY, number: '17' }[field.kind] ?? `typed ${n}`;
  if (field.kind === 'radio') return;
  if (field.kind === 'select') await element.selectOption(field.options.at(-1));
  else if (['checkbox', 'switch'].includes(field.kind)) await element.click();
  else await element.fill(typed);
}

// Gives a value to each shown field the user has not filled yet, until a
// value shows no more fields (a new category name after "New category…").
async function fillEveryShownField(view) {
  const given = new Set();
  for (;;) {
    const open = (await fieldsNow(view)).filter((field) => field.shown && !given.has(field.key));
    if (open.length === 0) return given;
    for (const field of open) {
      given.add(field.key);
      await giveValue(view, field, given.size);
    }
  }
}

const valuesOf = (fields) => Object.fromEntries(fields.map((field) => [field.key, field.value]));

// What opens the panels that hide fields: the model card's own server fields
// and velming settings with the entity form, or the import panel (the two
// panels never show together).
const SCENES = [
  {
    name: 'the model card, its velming settings and the entity form',
    among: ['#lmBaseUrl', '#lmModel', '#lmApiKey', '#lmTimeout', '#lmStrategyBody 0.1', '#entityValue', '#entityNewCat', '#entitySearch'],
    async open(view) {
      await view.page.check('#detLocal');
      await view.page.waitForFunction(() => document.getElementById('lmModel').options.length === 3);
      await view.page.click('#lmStrategy summary');
      await view.page.click('#advancedToggle');
      await view.page.click('#entityAdd');
    },
  },
  {
    name: 'the import panel',
    among: ['#entityHeader', '#entityMapValue', '#entityMapCategory', '#entityMapSubst'],
    async open(view) {
      await view.page.click('#advancedToggle');
      const table = 'Person,Kind,Alias\nGrace Hopper,Admiral,Ann Smith\n';
      await view.page.setInputFiles('#entityFile', { name: 'people.csv', mimeType: 'text/csv', buffer: Buffer.from(table) });
      await view.page.waitForFunction(() => !document.getElementById('entityImport').hidden);
    },
  },
];

for (const scene of SCENES) {
  test(`every field comes back after a release: ${scene.name}`, async () => {
    const program = storingProgram();
    const first = await openPage(program);
    await scene.open(first);
    const given = await fillEveryShownField(first);
    const left = valuesOf(await fieldsNow(first));
    await first.askForLastKeepsake(1);
    const kept = await first.kept();
    // The typed key goes to the program's memory only: not into the page's own storage.
    assert.equal(await first.page.evaluate((key) => Object.values(localStorage).some((value) => value.includes(key)), TYPED_KEY), false);
    assert.deepEqual(first.errors, []);
    await first.close();

    const second = await openPage(program, kept);
    // The cards and the fields are given back with the first features drawing.
    assert.deepEqual(valuesOf(await fieldsNow(second)), left);
    // The fields found include those the scene opened.
    assert.deepEqual(
      scene.among.filter((key) => !given.has(key)),
      [],
    );
    if (given.has('#lmBaseUrl')) {
      assert.equal(left['#lmBaseUrl'], TYPED_SERVER);
      assert.equal(left['#lmApiKey'], TYPED_KEY);
      // The server checks of the new page ask about the typed address, model, key and time.
      await second.calledTimes('model_status', 1);
      const asked = (await second.calls()).filter((call) => call.cmd === 'model_status').map((call) => call.args.query);
      for (const query of asked) {
        assert.deepEqual([query.baseUrl, query.model, query.apiKey, query.timeoutMs], [TYPED_SERVER, 'qwen2', TYPED_KEY, 17000]);
      }
    }
    assert.deepEqual(second.errors, []);
    await second.close();
  });
}

test('a field the program stores at once comes back as stored, not as kept', async () => {
  const program = storingProgram();
  const first = await openPage(program);
  await first.page.check('#detLocal');
  await first.page.waitForFunction(() => !document.getElementById('localFields').hidden);
  await first.page.click('#lmStrategy summary');
  await first.page.selectOption('#lmStrategyBody select >> nth=0', 'keep');
  await first.page.waitForFunction(() => document.getElementById('lmStrategyCount').textContent !== '');
  await first.askForLastKeepsake(1);
  const kept = await first.kept();
  await first.close();
  // Changed while the page was let go (the engine's own settings file, say).
  program.detection = { ...program.detection, mode: 'builtin', strategy: { name: 'generalize' } };

  const second = await openPage(program, kept);
  assert.deepEqual(
    await second.page.evaluate(() => ({
      builtin: document.getElementById('detBuiltin').checked,
      local: document.getElementById('detLocal').checked,
      localFields: !document.getElementById('localFields').hidden,
      names: document.querySelector('#lmStrategyBody select').value,
    })),
    { builtin: true, local: false, localFields: false, names: 'generalize' },
  );
  // Nothing kept was stored again on the user's behalf.
  assert.deepEqual((await second.commands()).filter((cmd) => cmd === 'set_detection'), []);
  assert.deepEqual(second.errors, []);
  await second.close();
});
