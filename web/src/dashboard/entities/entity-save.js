// Sending the whole entity list to the engine and drawing its reply.
import { dashboardApi } from '../api.js';
import { DEFAULT_CATEGORY } from './entity-rules.js';
import { clearEntityNote, setEntityNote } from './entity-panels.js';
import { changeTicket, currentFeatures, replaceFeatures } from '../store.js';

/**
 * Sends `entries` (and `categories`, else the stored ones) with `set_entities`
 * and draws the engine's reply, which replaces the features copy even when it
 * carries an error. Answers whether the reply reported an error. A rejected
 * call rejects here, before anything changed on the page.
 */
export async function saveEntities(entries, categories) {
  const stored = currentFeatures()?.entities?.categories;
  const list = { entries, categories: categories ?? stored ?? [DEFAULT_CATEGORY] };
  const ticket = changeTicket();
  const reply = await dashboardApi.setEntities(list);
  const error = reply?.error;
  const reported = error !== undefined && error !== null && error !== '';
  if (reported) setEntityNote(String(error), { error: true });
  else clearEntityNote();
  // A later save already drawn stands: its list is the newer one.
  replaceFeatures(reply, { ticket });
  return reported;
}
