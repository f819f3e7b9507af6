// The notice page: what the launcher's window.__notice shows, and its close button.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';

import { startPages } from './harness.mjs';

const TEAL = 'rgb(13, 115, 119)';
const AMBER = 'rgb(217, 119, 6)';
const WINDOW_HEIGHT = 150;

let pages;
before(async () => {
  pages = await startPages();
});
after(async () => {
  await pages?.stop();
});

// Opens the page and waits until the card has faded in.
async function openNotice(notice, options = {}) {
  const view = await pages.open('/notice.html', { notice, ...options });
  await view.page.waitForFunction(() => {
    const card = document.getElementById('notice');
    return card.classList.contains('shown') && getComputedStyle(card).opacity === '1';
  });
  return view;
}

function cardState(page) {
  return page.evaluate(() => {
    const card = document.getElementById('notice');
    const style = getComputedStyle(card);
    const box = card.getBoundingClientRect();
    const title = document.getElementById('title');
    const body = document.getElementById('body');
    return {
      title: title.textContent,
      body: body.textContent,
      markupElements: title.childElementCount + body.childElementCount,
      tone: card.dataset.tone,
      edge: card.dataset.edge,
      edgeColour: style.borderLeftColor,
      top: box.top,
      bottom: box.bottom,
      transform: style.transform,
      appLine: card.querySelector('.app').textContent,
      logoWidth: card.querySelector('.icon img').naturalWidth,
    };
  });
}

describe('notice content', () => {
  test('title and body show as plain text, markup and entities as typed', async () => {
    const notice = {
      title: 'Engine <b>connected</b>',
      body: '<img src="x" onerror="window.injected = true">Ready &amp; protecting',
      tone: 'info',
      edge: 'bottom',
    };
    const view = await openNotice(notice);
    const state = await cardState(view.page);
    assert.equal(state.title, notice.title);
    assert.equal(state.body, notice.body);
    assert.equal(state.markupElements, 0);
    assert.equal(await view.page.evaluate(() => window.injected), undefined);
    assert.deepEqual(view.errors, []);
    assert.deepEqual(await view.violations(), []);
    await view.close();
  });

  test('without window.__notice only the logo and the application line show, teal, at the top', async () => {
    const view = await openNotice(undefined);
    const state = await cardState(view.page);
    assert.equal(state.title, '');
    assert.equal(state.body, '');
    assert.equal(state.tone, 'info');
    assert.equal(state.edge, 'top');
    assert.equal(state.edgeColour, TEAL);
    assert.equal(state.top, 10);
    assert.equal(state.appLine, 'Quillshade');
    assert.ok(state.logoWidth > 0, 'the logo loads');
    assert.deepEqual(view.errors, []);
    await view.close();
  });

  test('false values fall back to the defaults', async () => {
    const view = await openNotice({ title: null, body: 0, tone: '', edge: false });
    const state = await cardState(view.page);
    assert.deepEqual([state.title, state.body, state.tone, state.edge], ['', '', 'info', 'top']);
    await view.close();
  });
});

describe('notice tone and edge', () => {
  const cases = [
    { name: 'only title and body', notice: { title: 'T', body: 'B' }, colour: TEAL, edge: 'top' },
    { name: 'tone warn', notice: { title: 'T', tone: 'warn', edge: 'bottom' }, colour: AMBER, edge: 'bottom' },
    { name: 'tone Warn (capital)', notice: { title: 'T', tone: 'Warn' }, colour: TEAL, edge: 'top' },
    { name: 'tone info', notice: { title: 'T', tone: 'info', edge: 'bottom' }, colour: TEAL, edge: 'bottom' },
    { name: 'unknown tone', notice: { title: 'T', tone: 'error' }, colour: TEAL, edge: 'top' },
    { name: 'edge Bottom (capital)', notice: { title: 'T', edge: 'Bottom' }, colour: TEAL, edge: 'top' },
    { name: 'unknown edge', notice: { title: 'T', edge: 'left' }, colour: TEAL, edge: 'top' },
  ];
  for (const { name, notice, colour, edge } of cases) {
    test(name, async () => {
      const view = await openNotice(notice);
      const state = await cardState(view.page);
      assert.equal(state.edgeColour, colour);
      assert.equal(state.transform, 'none', 'a shown card ends unmoved');
      if (edge === 'bottom') assert.equal(state.bottom, WINDOW_HEIGHT - 14);
      else assert.equal(state.top, 10);
      await view.close();
    });
  }

  test('the card fades in from 6 px beyond its final place, toward its edge', async () => {
    for (const [edge, offset] of [['top', -6], ['bottom', 6]]) {
      const view = await openNotice({ title: 'T', edge });
      // The laid-out state before the first frame, read without the transition.
      const start = await view.page.evaluate(() => {
        const card = document.getElementById('notice');
        card.style.transition = 'none';
        card.classList.remove('shown');
        const style = getComputedStyle(card);
        return { opacity: style.opacity, transform: style.transform };
      });
      assert.deepEqual(start, { opacity: '0', transform: `matrix(1, 0, 0, 1, 0, ${offset})` }, edge);
      await view.close();
    }
  });
});

describe('notice close button', () => {
  test('asks the framework to close the current window, and nothing else', async () => {
    const view = await openNotice({ title: 'T', body: 'B' });
    assert.deepEqual(await view.calls(), []);
    await view.page.getByRole('button', { name: 'Dismiss' }).click();
    await view.page.waitForFunction(() => window.__recording.calls.length > 0);
    assert.deepEqual(await view.calls(), [{ cmd: 'plugin:window|close', args: {} }]);
    await view.close();
  });

  test('a refused close is ignored without a message', async () => {
    const view = await openNotice(
      { title: 'T' },
      { replies: { 'plugin:window|close': { error: 'plugin:window|close not allowed' } } },
    );
    await view.page.click('#close');
    await view.page.waitForFunction(() => window.__recording.calls.length > 0);
    // Let an unhandled rejection, if any, surface before looking.
    await view.page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 200)));
    assert.deepEqual(view.errors, []);
    assert.equal(await view.page.isVisible('#notice'), true);
    await view.close();
  });
});
