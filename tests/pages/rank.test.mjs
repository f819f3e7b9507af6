// The rank banner, its medallion and the three counters.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { medallionGeometry, renderRankMedallion } from '../../web/src/dashboard/rank/medallion.js';
import { bootReplies, RANKS, TIERS } from './fixtures.mjs';
import { MAIN_VIEWPORT, usePages, waitForBoot } from './harness.mjs';

const pages = usePages();

const round = (value) => Math.round(value * 100) / 100;

test('the medallion at 60 px: ring, face and the stars of every level', () => {
  // Per level: each row's y and its stars' x, top row first.
  const expected = [
    [[49.8, [30]]],
    [[49.8, [25.38, 34.62]]],
    [[49.8, [20.76, 30, 39.24]]],
    [[49.8, [16.14, 25.38, 34.62, 43.86]]],
    [[40.56, [16.14, 25.38, 34.62, 43.86]], [49.8, [30]]],
    [[40.56, [16.14, 25.38, 34.62, 43.86]], [49.8, [25.38, 34.62]]],
    [[40.56, [16.14, 25.38, 34.62, 43.86]], [49.8, [20.76, 30, 39.24]]],
    [[40.56, [16.14, 25.38, 34.62, 43.86]], [49.8, [16.14, 25.38, 34.62, 43.86]]],
    [[31.32, [16.14, 25.38, 34.62, 43.86]], [40.56, [16.14, 25.38, 34.62, 43.86]], [49.8, [30]]],
  ];
  for (let index = 0; index < 9; index += 1) {
    const geometry = medallionGeometry(60, index);
    assert.deepEqual(
      [geometry.c, geometry.R, round(geometry.w), round(geometry.r), round(geometry.a), round(geometry.p), geometry.perRow],
      [30, 29, 5.4, 23.6, 4.2, 9.24, 4],
    );
    const stars = expected[index].flatMap(([y, xs]) => xs.map((x) => ({ x, y })));
    assert.deepEqual(geometry.stars.map(({ x, y }) => ({ x: round(x), y: round(y) })), stars, `level ${index + 1}`);
  }
  // Out-of-range indices take the nearest row.
  assert.equal(medallionGeometry(60, 12).stars.length, 9);
  assert.equal(medallionGeometry(60, -3).stars.length, 1);
  assert.equal(medallionGeometry(60).stars.length, 1);
});

test('the medallion picture: classes, gradients, discs and star polygons', () => {
  const legend = renderRankMedallion(60, 8);
  assert.match(legend, /^<svg xmlns="http:\/\/www\.w3\.org\/2000\/svg" width="60" height="60" viewBox="0 0 60 60" fill="none" class="qsr-medallion qsr-radiant"/);
  const id = legend.match(/linearGradient id="(qsr8_[0-9a-z]{5})_ring"/)[1];
  assert.notEqual(renderRankMedallion(60, 8).match(/id="(qsr8_[0-9a-z]{5})_ring"/)[1], id);
  assert.ok(legend.includes(`<linearGradient id="${id}_ring" x1="0" y1="0" x2="1" y2="1"><stop offset="0" stop-color="#fcd34d"/><stop offset="0.5" stop-color="#f472b6"/><stop offset="1" stop-color="#fcd34d"/></linearGradient>`));
  assert.ok(legend.includes(`<radialGradient id="${id}_bg" cx="0.5" cy="0.42" r="0.65"><stop offset="0" stop-color="#f59e0b" stop-opacity="0.35"/><stop offset="0.6" stop-color="#0b1220" stop-opacity="0.9"/><stop offset="1" stop-color="#0b1220"/></radialGradient>`));
  assert.ok(legend.includes('<circle cx="30" cy="30" r="29" fill="#f59e0b" opacity="0.18"/>'));
  assert.ok(legend.includes(`<circle cx="30" cy="30" r="23.6" fill="url(#${id}_bg)"/>`));
  assert.ok(legend.includes(`<circle cx="30" cy="30" r="26.3" stroke="url(#${id}_ring)" stroke-width="5.4"/>`));
  const polygons = [...legend.matchAll(/<polygon points="([^"]+)" fill="#fde68a" stroke="#7c5a12" stroke-width="0.76" stroke-linejoin="round" opacity="0.98"\/>/g)];
  assert.equal(polygons.length, 9);
  // Ten points each; the first straight above the centre, the second 36° on at 0.45 of the radius.
  const first = polygons[0][1].split(' ');
  assert.equal(first.length, 10);
  assert.deepEqual(first.slice(0, 2), ['16.1,27.1', '15.0,29.8']);
  assert.equal(polygons[8][1].split(' ')[0], '30.0,45.6');

  const iron = renderRankMedallion(60, 0);
  assert.match(iron, /class="qsr-medallion" aria-hidden/);
  assert.ok(iron.includes('stop-color="#9ca3af"') && iron.includes('stop-color="#6b7280"') && iron.includes('fill="#94a3b8" opacity="0.18"'));
});

async function openBooted() {
  const view = await pages().open('/index.html', { viewport: MAIN_VIEWPORT, replies: bootReplies() });
  await waitForBoot(view);
  return view;
}

const banner = (view) =>
  view.page.evaluate(() => {
    const el = (id) => document.getElementById(id);
    const style = el('rankBanner').style;
    return {
      name: el('rankName').textContent,
      level: el('rankLevel').textContent,
      bar: el('rankBarFill').style.width,
      sub: el('rankSub').textContent,
      emphasis: [...el('rankSub').querySelectorAll('.rank-remaining')].map((span) => span.textContent),
      stars: el('rankMedallion').querySelectorAll('polygon').length,
      shield: el('rankMedallion').querySelectorAll('img.rank-shield').length,
      accent: [style.getPropertyValue('--rank-accent'), style.getPropertyValue('--rank-accent-dark')],
      counters: [el('statVelmed').textContent, el('statUnvelmed').textContent, el('statPrompts').textContent],
    };
  });

test('the banner draws the rank records it is given', async () => {
  const view = await openBooted();
  const cases = [
    [
      'top rank',
      RANKS[15000],
      { name: 'Privacy Legend', level: 'Lv. 9', bar: '100%', sub: '15,000 total velmed · Max rank reached', emphasis: ['Max rank reached'], stars: 9, accent: ['#f59e0b', '#f472b6'], velmed: '15000' },
    ],
    [
      'nine velmed',
      RANKS[9],
      { name: 'Initiate', level: 'Lv. 1', bar: '90%', sub: '9 velmed · 1 to Apprentice Velmer', emphasis: ['1'], stars: 1, accent: ['#94a3b8', '#6b7280'], velmed: '9' },
    ],
    [
      'one short of the top',
      RANKS[14999],
      { name: 'Velm Grandmaster', level: 'Lv. 8', bar: '100%', sub: '14,999 velmed · 1 to Privacy Legend', emphasis: ['1'], stars: 8, accent: ['#ef4444', '#b91c1c'], velmed: '14999' },
    ],
    [
      'an index above the table',
      { ...RANKS[15000], index: 12 },
      { name: 'Privacy Legend', level: 'Lv. 9', bar: '100%', sub: '15,000 total velmed · Max rank reached', emphasis: ['Max rank reached'], stars: 9, accent: ['#f59e0b', '#f472b6'], velmed: '15000' },
    ],
    [
      'an index below the table',
      { ...RANKS[9], index: -2 },
      { name: 'Initiate', level: 'Lv. 1', bar: '90%', sub: '9 velmed · 1 to Apprentice Velmer', emphasis: ['1'], stars: 1, accent: ['#94a3b8', '#6b7280'], velmed: '9' },
    ],
    [
      'large numbers',
      { rank: TIERS.apprentice, index: 1, next: TIERS.legend, progress: 0.5, remaining: 1234567, isMax: false, total: 7654321 },
      { name: 'Apprentice Velmer', level: 'Lv. 2', bar: '50%', sub: '7,654,321 velmed · 1,234,567 to Privacy Legend', emphasis: ['1,234,567'], stars: 2, accent: ['#d97706', '#b45309'], velmed: '7654321' },
    ],
  ];
  for (const [what, rank, expected] of cases) {
    await view.emit('stats', { velmed: 1, unvelmed: 2, prompts: 3, rank });
    const { counters, shield, ...drawn } = await banner(view);
    const { velmed, ...wanted } = expected;
    assert.deepEqual(drawn, wanted, what);
    // With a rank, the Velmed counter shows the rank's total, without grouping.
    assert.deepEqual(counters, [velmed, '2', '3'], what);
    assert.equal(shield, 1, what);
  }
  assert.deepEqual(view.errors, []);
  await view.close();
});

test('every tier colours the banner and its medallion with its own ring and accent', async () => {
  const view = await openBooted();
  // Per level: the ring's light and dark colour, then the accent.
  const colours = [
    ['#9ca3af', '#6b7280', '#94a3b8'],
    ['#f59e0b', '#b45309', '#d97706'],
    ['#e2e8f0', '#94a3b8', '#cbd5e1'],
    ['#fde68a', '#b8860b', '#f59e0b'],
    ['#5eead4', '#0d7377', '#14b8a6'],
    ['#c4b5fd', '#7c3aed', '#8b5cf6'],
    ['#93c5fd', '#1d4ed8', '#3b82f6'],
    ['#fca5a5', '#b91c1c', '#ef4444'],
    ['#fcd34d', '#f472b6', '#f59e0b'],
  ];
  for (const [index, [light, dark, accent]] of colours.entries()) {
    const isMax = index === 8;
    const rank = { ...TIERS.initiate, tier: index + 1, name: `Level ${index + 1}` };
    await view.emit('stats', { rank: { rank, index, ...(isMax ? {} : { next: TIERS.legend }), progress: 0.5, remaining: 5, isMax, total: 5 } });
    const drawn = await view.page.evaluate(() => {
      const medallion = document.getElementById('rankMedallion');
      const style = document.getElementById('rankBanner').style;
      return {
        banner: [style.getPropertyValue('--rank-accent'), style.getPropertyValue('--rank-accent-dark')],
        ring: [...medallion.querySelectorAll('linearGradient stop')].map((stop) => stop.getAttribute('stop-color')),
        glow: medallion.querySelector('radialGradient stop').getAttribute('stop-color'),
        halo: medallion.querySelector('circle').getAttribute('fill'),
      };
    });
    assert.deepEqual(drawn, { banner: [accent, dark], ring: [light, dark, light], glow: accent, halo: accent }, `level ${index + 1}`);
  }
  assert.deepEqual(view.errors, []);
  await view.close();
});

test('a stats payload without a rank changes only the counters it holds', async () => {
  const view = await openBooted();
  await view.emit('stats', { velmed: 9, unvelmed: 4, prompts: 20, rank: RANKS[9] });
  const before = await banner(view);
  await view.emit('stats', { unvelmed: 123456 });
  await view.emit('stats', { prompts: null });
  const after = await banner(view);
  assert.deepEqual(after, { ...before, counters: ['9', '123456', '20'] });
  await view.close();
});

test('text from the program shows as characters, never as markup', async () => {
  const view = await openBooted();
  const hostile = '<img src=x onerror="window.__owned=1">&amp;<b>x</b>';
  await view.emit('stats', { rank: { ...RANKS[9], rank: { ...TIERS.initiate, name: hostile }, next: { ...TIERS.apprentice, name: hostile } } });
  const drawn = await view.page.evaluate(() => ({
    name: document.getElementById('rankName').textContent,
    sub: document.getElementById('rankSub').textContent,
    elements: document.querySelectorAll('#rankName *, #rankSub b, #rankSub img').length,
    owned: window.__owned ?? 0,
  }));
  assert.deepEqual(drawn, { name: hostile, sub: `9 velmed · 1 to ${hostile}`, elements: 0, owned: 0 });
  await view.close();
});
