// The AI Model card's rules on their own: server names by port, the preset
// in use, the time limit, the query sent to the engine, and the per-category
// choices.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import {
  buildModelQuery,
  changedCategoryCount,
  modelListNames,
  presetInUse,
  serverNameForUrl,
  timeoutFieldText,
  timeoutSeconds,
} from '../../web/src/dashboard/model/model-rules.js';

describe('a server is named by its explicit port', () => {
  const cases = [
    ['the Ollama preset', 'http://127.0.0.1:11434', 'Ollama'],
    ['localhost, port 1234 and a trailing slash', 'http://localhost:1234/', 'LM Studio'],
    ['a path after the port', 'http://127.0.0.1:9931/v1', 'llama.cpp'],
    ['the Jan port on another loopback name', 'http://[::1]:1337', 'Jan'],
    ['the vLLM port', 'http://127.0.0.1:8000', 'vLLM'],
    ['no port', 'http://127.0.0.1', 'your model server'],
    ["the scheme's own port is no explicit port", 'http://127.0.0.1:80', 'your model server'],
    ['a port no preset uses', 'http://127.0.0.1:5555', 'your model server'],
    ['a port that only ends like a preset port', 'http://127.0.0.1:21234', 'your model server'],
    ['text that is no address', 'not an address', 'your model server'],
    ['an address without its scheme', '127.0.0.1:11434', 'your model server'],
    ['nothing', undefined, 'your model server'],
  ];
  for (const [name, address, server] of cases) test(name, () => assert.equal(serverNameForUrl(address), server));
});

describe('the preset in use is the field trimmed and without trailing slashes', () => {
  const cases = [
    ['three trailing slashes', 'http://127.0.0.1:1234///', 'http://127.0.0.1:1234'],
    ['blanks around it', '  http://127.0.0.1:11434/ ', 'http://127.0.0.1:11434'],
    ['another host name for the same server', 'http://localhost:1234', null],
    ['a path', 'http://127.0.0.1:1234/v1', null],
    ['an empty field', '', null],
  ];
  for (const [name, field, preset] of cases) test(name, () => assert.equal(presetInUse(field), preset));
});

test('the time limit: empty, zero or unreadable is 60 seconds, then 5 to 60', () => {
  const cases = [['0', 60], ['', 60], ['abc', 60], ['3', 5], ['-10', 5], ['90', 60], ['30', 30], ['7.5', 7.5]];
  for (const [field, seconds] of cases) assert.equal(timeoutSeconds(field), seconds, `"${field}"`);
  // The stored limit as the field shows it.
  assert.deepEqual([undefined, 0, 15000, 7499, 7500].map(timeoutFieldText), ['60', '60', '15', '7', '8']);
});

test('the query carries the typed settings and the stored per-category choices', () => {
  const typed = { baseUrl: '  http://127.0.0.1:1234/ ', model: 'qwen', apiKey: ' key ', timeout: '3' };
  const expected = { baseUrl: 'http://127.0.0.1:1234/', model: 'qwen', apiKey: ' key ', timeoutMs: 5000 };
  assert.deepEqual(buildModelQuery(typed, { detection: { strategy: { name: 'keep' } } }), {
    ...expected,
    strategy: { name: 'keep' },
    wantLoaded: true,
  });
  // Stored settings without choices leave them out; no stored settings send none chosen.
  assert.deepEqual(buildModelQuery(typed, { detection: { mode: 'local' } }), { ...expected, wantLoaded: true });
  assert.deepEqual(buildModelQuery(typed, {}), { ...expected, strategy: {}, wantLoaded: true });
  assert.deepEqual(Object.keys(buildModelQuery(typed, {})), ['baseUrl', 'model', 'apiKey', 'timeoutMs', 'strategy', 'wantLoaded']);
});

test('the model list keeps a chosen model visible when the server lists none', () => {
  assert.deepEqual(modelListNames(['a', 'b'], 'c'), ['a', 'b']);
  assert.deepEqual(modelListNames([], 'c'), ['c']);
  assert.deepEqual(modelListNames(undefined, ''), []);
});

test('a category counts as changed only when its choice is not its first option', () => {
  const options = [{ id: 'velm' }, { id: 'generalize' }, { id: 'keep' }];
  const categories = ['name', 'email', 'phone'].map((id) => ({ id, options }));
  assert.equal(changedCategoryCount(categories, { name: 'velm', email: 'keep' }), 1);
  assert.equal(changedCategoryCount(categories, { name: 'velm' }), 0);
  assert.equal(changedCategoryCount(categories, undefined), 0);
  assert.equal(changedCategoryCount(undefined, { name: 'keep' }), 0);
});
