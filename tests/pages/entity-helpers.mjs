// Shared by the entity editor's page tests: an engine that keeps the list the
// page sends, the card opened in a booted page, and readers of what it shows.
import { bootReplies, featuresReply } from './fixtures.mjs';
import { countRenders, MAIN_VIEWPORT, waitForBoot } from './harness.mjs';

/**
 * An engine that stores every entity list the page sends, as the real one
 * does (an entry without an id gets one), and answers with its features.
 * `sent` holds the `list` argument of every `set_entities` call.
 */
export function entityEngine({ entries = [], categories = [] } = {}) {
  let nextId = 1;
  const engine = {
    entities: { entries, categories },
    sent: [],
    features: () => featuresReply({ managed: true, entities: structuredClone(engine.entities) }),
    handlers: {
      get_desktop_features: () => ({ value: engine.features() }),
      set_entities: ({ list }) => {
        engine.sent.push(list);
        engine.entities = {
          entries: list.entries.map((entry) => ({ ...entry, id: entry.id ? entry.id : `new-${nextId++}` })),
          categories: list.categories,
        };
        return { value: engine.features() };
      },
    },
  };
  return engine;
}

/** A booted main page (paused clock) with the advanced section open on the entity card. */
export async function openEntityCard(pages, engine, { replies = {} } = {}) {
  const view = await pages().open('/index.html', {
    viewport: MAIN_VIEWPORT,
    clock: true,
    replies: bootReplies(replies),
    handlers: engine.handlers,
  });
  await waitForBoot(view);
  await view.page.waitForFunction(() => !document.getElementById('advancedToggle').hidden);
  await countRenders(view);
  await view.page.click('#advancedToggle');
  return view;
}

/** The list's rows as the user sees them. */
export function listRows(view) {
  return view.page.$$eval('#entityList > li.cp-row', (rows) =>
    rows.map((row) => {
      const value = row.querySelector('.cp-value');
      const sub = row.querySelector('.cp-sub');
      const managed = row.querySelector('.cp-managed');
      return {
        value: value.textContent,
        title: value.title,
        category: row.querySelector('.cp-cat').textContent,
        sub: sub.textContent,
        random: sub.classList.contains('random'),
        actions: managed
          ? [`${managed.textContent} (${managed.title})`]
          : [...row.querySelectorAll('.cp-row-actions button')].map((b) => `${b.getAttribute('aria-label')} (${b.title})`),
      };
    }),
  );
}

/** Whether each of the named elements is shown (its hidden attribute unset). */
export function shownState(view, ids) {
  return view.page.evaluate((names) => Object.fromEntries(names.map((id) => [id, !document.getElementById(id).hidden])), ids);
}

/** The entity note as { text, className }, or null while hidden. */
export function entityNote(view) {
  return view.page.evaluate(() => {
    const note = document.getElementById('entityNote');
    return note.hidden ? null : { text: note.textContent, className: note.className };
  });
}

/** The `set_entities` calls the page has made so far. */
export async function savesSent(view) {
  return (await view.calls()).filter((call) => call.cmd === 'set_entities').map((call) => call.args.list);
}

/** One features render from a "ready" engine status (the page's redraw about once a second). */
export async function redrawFromReadyStatus(view) {
  const renders = await view.page.evaluate(() => window.__renders);
  await view.emit('sidecar-status', { status: 'ready' });
  await view.page.waitForFunction((count) => window.__renders > count, renders);
}
