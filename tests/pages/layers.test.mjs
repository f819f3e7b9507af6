// The main page's modules form one-way layers: the store and the shared
// helpers at the bottom, one folder per card above them, start-up on top. A
// card never imports another card, the store imports nothing of the page,
// and no chain of imports leads back to where it started.
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, normalize, relative } from 'node:path';
import { fileURLToPath } from 'node:url';
import { test } from 'node:test';

const DASHBOARD = join(dirname(fileURLToPath(import.meta.url)), '..', '..', 'web', 'src', 'dashboard');
const CARDS = ['switches', 'status', 'rank', 'model', 'entities', 'activity'];

function modulesUnder(folder) {
  return readdirSync(folder, { withFileTypes: true }).flatMap((entry) =>
    entry.isDirectory() ? modulesUnder(join(folder, entry.name)) : entry.name.endsWith('.js') ? [join(folder, entry.name)] : [],
  );
}

// A module named by a quoted specifier (either quote): imported from, with
// or without names, re-exported from, imported for its effects alone, or
// loaded with import().
const SPECIFIER = String.raw`(['"\`])([^'"\`\n]+)\1`;
const IMPORT_FORMS = [
  new RegExp(String.raw`\b(?:import|export)\b[^;'"\`]*?\bfrom\s*${SPECIFIER}`, 'g'),
  new RegExp(String.raw`\bimport\s*${SPECIFIER}`, 'g'),
  new RegExp(String.raw`\bimport\s*\(\s*${SPECIFIER}\s*[,)]`, 'g'),
];

// Comments may name modules; only code imports them. A "//" inside an address stays.
const withoutComments = (text) => text.replace(/\/\*[\s\S]*?\*\//g, '').replace(/(^|[^:'"\\])\/\/.*$/gm, '$1');

/** The page modules that `text` imports in any form, as paths relative to the dashboard folder. */
function importsOf(text, file, folder) {
  const code = withoutComments(text);
  const specifiers = IMPORT_FORMS.flatMap((form) => [...code.matchAll(form)].map((match) => match[2]));
  return [...new Set(specifiers)]
    .filter((specifier) => specifier.startsWith('.'))
    .map((specifier) => normalize(join(dirname(file), specifier.endsWith('.js') ? specifier : `${specifier}.js`)))
    .filter((target) => target.startsWith(folder))
    .map((target) => relative(folder, target));
}

// Every module's page imports, as paths relative to the dashboard folder.
function importGraph(folder) {
  const graph = new Map();
  for (const file of modulesUnder(folder)) graph.set(relative(folder, file), importsOf(readFileSync(file, 'utf8'), file, folder));
  return graph;
}

const cardOf = (module) => (module.includes('/') ? module.split('/')[0] : null);

function firstCircle(graph) {
  const state = new Map();
  const path = [];
  const visit = (module) => {
    if (state.get(module) === 'done') return null;
    if (state.get(module) === 'open') return [...path.slice(path.indexOf(module)), module];
    state.set(module, 'open');
    path.push(module);
    for (const next of graph.get(module) ?? []) {
      const circle = visit(next);
      if (circle) return circle;
    }
    path.pop();
    state.set(module, 'done');
    return null;
  };
  for (const module of graph.keys()) {
    const circle = visit(module);
    if (circle) return circle;
  }
  return null;
}

test('the dashboard has a folder for each card and the store at the bottom', () => {
  const graph = importGraph(DASHBOARD);
  for (const card of CARDS) assert.ok([...graph.keys()].some((module) => cardOf(module) === card), `no ${card}/ folder`);
  assert.deepEqual(graph.get('store.js'), []);
});

test('no card imports another card, and nothing below the cards imports one', () => {
  const graph = importGraph(DASHBOARD);
  const crossings = [];
  for (const [module, imports] of graph) {
    for (const target of imports) {
      const into = cardOf(target);
      if (into === null || module === 'boot.js') continue;
      if (cardOf(module) !== into) crossings.push(`${module} -> ${target}`);
    }
  }
  assert.deepEqual(crossings, []);
});

test('no chain of imports comes back to where it started', () => {
  assert.equal(firstCircle(importGraph(DASHBOARD)), null);
});

test('a circle or a crossing is found where there is one', () => {
  const graph = new Map([
    ['store.js', []],
    ['model/model.js', ['features.js']],
    ['features.js', ['model/model.js', 'store.js']],
  ]);
  assert.deepEqual(firstCircle(graph), ['model/model.js', 'features.js', 'model/model.js']);
});

test("the cards' rules files touch no page", () => {
  const rules = modulesUnder(DASHBOARD).filter((file) => file.endsWith('-rules.js'));
  assert.ok(rules.length >= 5);
  for (const file of rules) {
    // Comments may speak of the page; the code may not reach it.
    const text = readFileSync(file, 'utf8').replace(/\/\*[\s\S]*?\*\/|\/\/.*$/gm, '');
    assert.doesNotMatch(text, /\b(document|window|navigator)\./, relative(DASHBOARD, file));
    assert.doesNotMatch(text, /from '\.\.\/dom\.js'/, relative(DASHBOARD, file));
  }
});

// A crossing found in a small dashboard whose entity card reaches the model
// card through `line`.
function crossingsThrough(line) {
  const folder = mkdtempSync(join(tmpdir(), 'qs-layers-'));
  try {
    mkdirSync(join(folder, 'model'));
    mkdirSync(join(folder, 'entities'));
    writeFileSync(join(folder, 'store.js'), 'export const values = new Map();\n');
    writeFileSync(join(folder, 'model', 'model.js'), "import { values } from '../store.js';\nexport const model = values;\n");
    writeFileSync(join(folder, 'entities', 'entities.js'), `// See https://example.org/a//b\n${line}\nexport const entities = 1;\n`);
    return importGraph(folder).get('entities/entities.js');
  } finally {
    rmSync(folder, { recursive: true, force: true });
  }
}

test('every form of import and re-export is read', async (t) => {
  const cases = [
    ['a single-quoted import', "import { model } from '../model/model.js';"],
    ['a double-quoted import', 'import { model } from "../model/model.js";'],
    ['an import for its effects alone', 'import "../model/model.js";'],
    ['an import()', "const later = () => import('../model/model.js');"],
    ['an import() of a template text', 'const later = () => import(`../model/model.js`);'],
    ['a re-export of names', 'export { model } from "../model/model.js";'],
    ['a re-export of everything', "export * from '../model/model.js';"],
    ['a re-export under a name, on lines of its own', 'export * as\n  model\n  from\n  "../model/model"'],
    ['an import written without spaces', 'import{model}from"../model/model.js";'],
  ];
  for (const [name, line] of cases) await t.test(name, () => assert.deepEqual(crossingsThrough(line), ['model/model.js']));
  await t.test('commented out, it imports nothing', () => {
    assert.deepEqual(crossingsThrough("// import { model } from '../model/model.js';"), []);
    assert.deepEqual(crossingsThrough("/* export * from '../model/model.js'; */"), []);
  });
});
