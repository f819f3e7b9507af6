// The AI Model card's rules, kept free of the page so that they can be
// checked on their own: the known servers, the names and texts the card
// shows, the time limit, and what a check or a test reply means.

export const MODEL_SERVER_PRESETS = [
  { name: 'Ollama', url: 'http://127.0.0.1:11434' },
  { name: 'LM Studio', url: 'http://127.0.0.1:1234' },
  { name: 'llama.cpp', url: 'http://127.0.0.1:9931' },
  { name: 'Jan', url: 'http://127.0.0.1:1337' },
  { name: 'vLLM', url: 'http://127.0.0.1:8000' },
];

export const DEFAULT_SERVER_URL = MODEL_SERVER_PRESETS[0].url;
const UNKNOWN_SERVER = 'your model server';
const DEFAULT_TIMEOUT_SECONDS = 60;
const MIN_TIMEOUT_SECONDS = 5;

/** The preset that owns the address's explicit port, or "your model server". */
export function serverNameForUrl(address) {
  let port;
  try {
    port = new URL(String(address ?? '')).port;
  } catch {
    return UNKNOWN_SERVER;
  }
  if (!port) return UNKNOWN_SERVER;
  return MODEL_SERVER_PRESETS.find((preset) => preset.url.endsWith(`:${port}`))?.name ?? UNKNOWN_SERVER;
}

/** The preset address the field holds, trimmed and without trailing slashes; null for none. */
export function presetInUse(fieldValue) {
  const typed = String(fieldValue ?? '').trim().replace(/\/+$/, '');
  return MODEL_SERVER_PRESETS.find((preset) => preset.url === typed)?.url ?? null;
}

/** The time-limit field's seconds: empty, zero or unreadable is 60; then 5 to 60. */
export function timeoutSeconds(fieldValue) {
  const seconds = Number(fieldValue);
  if (!seconds) return DEFAULT_TIMEOUT_SECONDS;
  return Math.min(DEFAULT_TIMEOUT_SECONDS, Math.max(MIN_TIMEOUT_SECONDS, seconds));
}

/** The stored limit as the field shows it: whole seconds, 60 when none. */
export function timeoutFieldText(timeoutMs) {
  return String(Math.round((timeoutMs || DEFAULT_TIMEOUT_SECONDS * 1000) / 1000));
}

/**
 * The settings typed on the card as the engine reads them. The per-category
 * choices come from the stored settings: left out when those have none, an
 * empty record when there are no stored settings at all.
 */
export function buildModelQuery({ baseUrl, model, apiKey, timeout }, features) {
  const query = {
    baseUrl: String(baseUrl ?? '').trim(),
    model: model ?? '',
    apiKey: apiKey ?? '',
    timeoutMs: timeoutSeconds(timeout) * 1000,
  };
  const detection = features?.detection;
  if (!detection) query.strategy = {};
  else if (detection.strategy !== undefined) query.strategy = detection.strategy;
  query.wantLoaded = true;
  return query;
}

const STATUS_REASONS = {
  'not-loopback': () => ['bad', 'Use an address on this computer', '127.0.0.1, localhost, or ::1.'],
  unreachable: (server) => ['wait', `Waiting for ${server} to start…`, ''],
  'origin-blocked': (server) => ['bad', `${server} is blocking Quillshade`, ''],
  loading: (server) => ['wait', `${server} is loading its model…`, ''],
};

const TEST_REASONS = {
  'missed-fixture': (name) => [`${name} missed the name in a sample sentence`, 'Try a larger model.'],
  timeout: (name) => [`${name} answers too slowly`, 'Raise the timeout or pick a smaller model.'],
  'context-length': (name) => [`${name} has too small a context`, 'Raise the context length, or start llama.cpp with -c 8192.'],
};

const status = (kind, line, detail = '') => ({ kind, line, detail });
const listed = (values) => (Array.isArray(values) ? values.map(String) : []);
const sameText = (stored, typed) => (stored ?? '') === typed;

/**
 * What a `model_status` reply says about the query that asked it, as the
 * status box shows it: { kind: "ok" | "bad" | "wait", line, detail }.
 */
export function modelStatusVerdict(reply, query, features) {
  const server = serverNameForUrl(query.baseUrl);
  if (!reply || reply.ok === false) {
    const reason = reply?.reason;
    const known = typeof reason === 'string' && Object.hasOwn(STATUS_REASONS, reason);
    if (known) return status(...STATUS_REASONS[reason](server));
    return status('bad', `${server} is not answering`, reason ? String(reason) : '');
  }
  const models = listed(reply.models);
  if (models.length === 0) return status('bad', `No chat models on ${server}`);
  if (query.model !== '' && !models.includes(query.model)) return status('bad', `${query.model} is not on this server anymore`);

  const detection = features?.detection ?? {};
  const tested =
    detection.testedAt > 0 &&
    sameText(detection.baseUrl, query.baseUrl) &&
    sameText(detection.model, query.model) &&
    sameText(detection.apiKey, query.apiKey) &&
    features?.engine === 'local';
  if (tested) return status('ok', `Connected · ${server} · ${query.model}`);
  return status('wait', 'Listed. Check the model to start using it.');
}

/** A passed test: "Connected", and the sample values the model still missed. */
export function passedTestVerdict(serverUrl, model, missed) {
  const names = listed(missed);
  const detail = names.length > 0 ? `Ada was found. Missed: ${names.join(', ')}.` : 'Ada was found.';
  return status('ok', `Connected · ${serverNameForUrl(serverUrl)} · ${model}`, detail);
}

/** A failed test, by the engine's reason; `model` is the chosen model or empty. */
export function failedTestVerdict(reason, model) {
  const name = model || 'The model';
  const known = typeof reason === 'string' && Object.hasOwn(TEST_REASONS, reason);
  if (known) return status('bad', ...TEST_REASONS[reason](name));
  return status('bad', `${name} did not pass the check`, 'The model answered in a format Quillshade cannot read. Try another model.');
}

/**
 * The names the model list offers: the server's models, or, when it lists
 * none, the model already chosen on its own so the choice stays visible.
 */
export function modelListNames(models, current) {
  const names = listed(models);
  if (names.length === 0 && current) return [current];
  return names;
}

/** Each category's chosen option: the stored one, else the category's first. */
export function chosenOption(category, strategy) {
  const stored = strategy?.[category.id];
  return stored ?? category.options?.[0]?.id;
}

/** How many categories are set to something other than their first option. */
export function changedCategoryCount(categories, strategy) {
  if (!Array.isArray(categories)) return 0;
  return categories.filter((category) => chosenOption(category, strategy) !== category.options?.[0]?.id).length;
}

/** The counter beside "Velming settings"; empty when nothing was changed. */
export function changedCounterText(count) {
  return count > 0 ? `${count} changed` : '';
}

/** The organization set the detection settings: the whole card is locked. */
export function detectionLocked(features) {
  return features?.policy?.has?.detection === true;
}
