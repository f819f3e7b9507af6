// The rank tiers as the page colours them, and the medallion picture: a ring
// in the tier's metal around a dark face, with one star per level.

export const RANK_TIERS_UI = Object.freeze([
  { tier: 1, name: 'Initiate', threshold: 0, ring: ['#9ca3af', '#6b7280'], accent: '#94a3b8', metal: 'iron' },
  { tier: 2, name: 'Apprentice Velmer', threshold: 10, ring: ['#f59e0b', '#b45309'], accent: '#d97706', metal: 'bronze' },
  { tier: 3, name: 'Shadow Adept', threshold: 50, ring: ['#e2e8f0', '#94a3b8'], accent: '#cbd5e1', metal: 'silver' },
  { tier: 4, name: 'Phantom Agent', threshold: 150, ring: ['#fde68a', '#b8860b'], accent: '#f59e0b', metal: 'gold' },
  { tier: 5, name: 'Cipher Sentinel', threshold: 400, ring: ['#5eead4', '#0d7377'], accent: '#14b8a6', metal: 'teal' },
  { tier: 6, name: 'Master of Disguise', threshold: 1000, ring: ['#c4b5fd', '#7c3aed'], accent: '#8b5cf6', metal: 'amethyst' },
  { tier: 7, name: '007 Level Velming', threshold: 2500, ring: ['#93c5fd', '#1d4ed8'], accent: '#3b82f6', metal: 'sapphire' },
  { tier: 8, name: 'Velm Grandmaster', threshold: 6000, ring: ['#fca5a5', '#b91c1c'], accent: '#ef4444', metal: 'ruby' },
  { tier: 9, name: 'Privacy Legend', threshold: 15000, ring: ['#fcd34d', '#f472b6'], accent: '#f59e0b', metal: 'radiant' },
]);

export function tierRowIndex(index) {
  const n = Math.trunc(Number(index) || 0);
  return Math.min(RANK_TIERS_UI.length - 1, Math.max(0, n));
}

/**
 * The medallion's measures at `size` pixels for the tier at `index`: centre c,
 * outer radius R, ring width w, face radius r, star radius a, star pitch p,
 * stars per row, and the centre of every star (rows filled from the top, the
 * last row holding the rest).
 */
export function medallionGeometry(size, index = 0) {
  const row = RANK_TIERS_UI[tierRowIndex(index)];
  const c = size / 2;
  const R = size / 2 - 1;
  const w = Math.max(3, 0.09 * size);
  const r = R - w;
  const a = 0.07 * size;
  const p = 2.2 * a;
  const perRow = Math.max(1, Math.floor((2 * r * 0.9) / p));
  const count = row.tier;
  const rows = Math.ceil(count / perRow);
  const stars = [];
  for (let line = 0; line < rows; line += 1) {
    const inRow = line < rows - 1 ? perRow : count - perRow * (rows - 1);
    const y = 0.9 * size - a - (rows - 1 - line) * p;
    for (let h = 0; h < inRow; h += 1) stars.push({ x: c - ((inRow - 1) * p) / 2 + h * p, y });
  }
  return { c, R, w, r, a, p, perRow, stars };
}

// Ten points alternating the outer and inner radius, the first straight up.
function starPoints({ x, y }, a) {
  const points = [];
  for (let k = 0; k < 5; k += 1) {
    for (const [radius, angle] of [
      [a, 90 + 72 * k],
      [0.45 * a, 90 + 72 * k + 36],
    ]) {
      const radians = (angle * Math.PI) / 180;
      points.push(`${(x + radius * Math.cos(radians)).toFixed(1)},${(y - radius * Math.sin(radians)).toFixed(1)}`);
    }
  }
  return points.join(' ');
}

const ID_CHARACTERS = '0123456789abcdefghijklmnopqrstuvwxyz';

// New for every drawing, so the gradients of two pictures on a page never share an id.
function idPrefix(n) {
  let suffix = '';
  for (let i = 0; i < 5; i += 1) suffix += ID_CHARACTERS[Math.floor(Math.random() * ID_CHARACTERS.length)];
  return `qsr${n}_${suffix}`;
}

const number = (value) => String(Math.round(value * 100) / 100);

/** The medallion as SVG markup, built only from the numbers and colours above. */
export function renderRankMedallion(size, index = 0) {
  const n = tierRowIndex(index);
  const row = RANK_TIERS_UI[n];
  const { c, R, w, r, a, stars } = medallionGeometry(size, n);
  const id = idPrefix(n);
  const [light, dark] = row.ring;
  const classes = row.metal === 'radiant' ? 'qsr-medallion qsr-radiant' : 'qsr-medallion';
  const starMarkup = stars
    .map(
      (star) =>
        `<polygon points="${starPoints(star, a)}" fill="#fde68a" stroke="#7c5a12" ` +
        `stroke-width="${(0.18 * a).toFixed(2)}" stroke-linejoin="round" opacity="0.98"/>`,
    )
    .join('');
  return (
    `<svg xmlns="http://www.w3.org/2000/svg" width="${size}" height="${size}" viewBox="0 0 ${size} ${size}" ` +
    `fill="none" class="${classes}" aria-hidden="true">` +
    '<defs>' +
    `<linearGradient id="${id}_ring" x1="0" y1="0" x2="1" y2="1">` +
    `<stop offset="0" stop-color="${light}"/><stop offset="0.5" stop-color="${dark}"/>` +
    `<stop offset="1" stop-color="${light}"/></linearGradient>` +
    `<radialGradient id="${id}_bg" cx="0.5" cy="0.42" r="0.65">` +
    `<stop offset="0" stop-color="${row.accent}" stop-opacity="0.35"/>` +
    '<stop offset="0.6" stop-color="#0b1220" stop-opacity="0.9"/>' +
    '<stop offset="1" stop-color="#0b1220"/></radialGradient>' +
    '</defs>' +
    `<circle cx="${number(c)}" cy="${number(c)}" r="${number(R)}" fill="${row.accent}" opacity="0.18"/>` +
    `<circle cx="${number(c)}" cy="${number(c)}" r="${number(r)}" fill="url(#${id}_bg)"/>` +
    `<circle cx="${number(c)}" cy="${number(c)}" r="${number(r + w / 2)}" stroke="url(#${id}_ring)" ` +
    `stroke-width="${number(w)}"/>` +
    starMarkup +
    '</svg>'
  );
}
