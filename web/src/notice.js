import { closeCurrentWindow } from './framework/bridge.js';

// The launcher sets window.__notice in the window's start-up script, before this runs.
const notice = window.__notice || {};
const card = document.getElementById('notice');

// Text only: a payload with markup shows its characters.
document.getElementById('title').textContent = notice.title || '';
document.getElementById('body').textContent = notice.body || '';
card.dataset.tone = notice.tone || 'info';
card.dataset.edge = notice.edge || 'top';

// One frame laid out invisible, so the style sheet's transition fades and slides it in.
requestAnimationFrame(() => card.classList.add('shown'));

document.getElementById('close').addEventListener('click', () => {
  // A refused close, or a window already gone, needs no message.
  closeCurrentWindow().catch(() => {});
});
