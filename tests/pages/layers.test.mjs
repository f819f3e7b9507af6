// The main page's modules form one-way layers: the store and the shared
// helpers at the bottom, one folder per card above them, start-up on top. A
// card never imports another card, the store imports nothing of the page,
// and no chain of imports leads back to where it started.
import assert from 'node:assert/strict';
import { readdirSync, readFileSync } from 'node:fs';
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

// Every module's page imports, as paths relative to the dashboard folder.
function importGraph(folder) {
  const graph = new Map();
  for (const file of modulesUnder(folder)) {
    const text = readFileSync(file, 'utf8');
    const imports = [...text.matchAll(/(?:^|\n)\s*(?:import|export)\s[^'"]*?from\s+'(\.[^']+\.js)'|(?:^|\n)\s*import\s+'(\.[^']+\.js)'/g)]
      .map((match) => normalize(join(dirname(file), match[1] ?? match[2])))
      .filter((target) => target.startsWith(folder))
      .map((target) => relative(folder, target));
    graph.set(relative(folder, file), imports);
  }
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
