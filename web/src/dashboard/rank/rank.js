// The rank banner and the three counters under it.
import logoUrl from '../../assets/quillShadeNoBackground.svg';
import { byId } from '../dom.js';
import { subscribe } from '../store.js';
import { RANK_TIERS_UI, renderRankMedallion, tierRowIndex } from './medallion.js';

const BANNER_MEDALLION_SIZE = 60;

const grouped = (value) => Number(value ?? 0).toLocaleString();

function renderRank(record) {
  const row = RANK_TIERS_UI[tierRowIndex(record.index)];
  byId('rankName').textContent = record.rank?.name ?? '';
  byId('rankLevel').textContent = `Lv. ${record.rank?.tier ?? ''}`;
  byId('rankBarFill').style.width = `${Math.round(Number(record.progress ?? 0) * 100)}%`;

  const emphasis = document.createElement('span');
  emphasis.className = 'rank-remaining';
  const sub = byId('rankSub');
  if (record.isMax === true) {
    emphasis.textContent = 'Max rank reached';
    sub.replaceChildren(`${grouped(record.total)} total velmed · `, emphasis);
  } else {
    emphasis.textContent = grouped(record.remaining);
    sub.replaceChildren(`${grouped(record.total)} velmed · `, emphasis, ` to ${record.next?.name ?? ''}`);
  }
  byId('statVelmed').textContent = String(record.total ?? 0);

  const banner = byId('rankBanner');
  banner.style.setProperty('--rank-accent', row.accent);
  banner.style.setProperty('--rank-accent-dark', row.ring[1]);

  // The picture is our own markup from our own numbers; the logo sits over its centre.
  const medallion = byId('rankMedallion');
  medallion.innerHTML = renderRankMedallion(BANNER_MEDALLION_SIZE, record.index);
  const shield = document.createElement('img');
  shield.className = 'rank-shield';
  shield.alt = '';
  shield.src = logoUrl;
  medallion.append(shield);
}

const present = (value) => value !== undefined && value !== null;

function renderStats(stats) {
  if (present(stats.velmed)) byId('statVelmed').textContent = String(stats.velmed);
  if (present(stats.unvelmed)) byId('statUnvelmed').textContent = String(stats.unvelmed);
  if (present(stats.prompts)) byId('statPrompts').textContent = String(stats.prompts);
  if (present(stats.rank)) renderRank(stats.rank);
}

/** Draws the counters (and the banner, when a rank record comes with them) from every report. */
export function followStats() {
  subscribe('stats', (stats) => renderStats(stats ?? {}));
}
