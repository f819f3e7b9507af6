// Small helpers over the page's elements.

export function byId(id) {
  const element = document.getElementById(id);
  if (!element) throw new Error(`the page has no #${id}`);
  return element;
}

export function setShown(element, shown) {
  element.hidden = !shown;
}

// Elements that act like buttons without being one (the upgrade card, the
// footer links) answer Enter, and Space where they are buttons, like a click.
export function clickOnKeys(element, keys = ['Enter']) {
  element.addEventListener('keydown', (event) => {
    if (!keys.includes(event.key)) return;
    event.preventDefault();
    element.click();
  });
}

/** A new element with an optional class and text; the text is never read as markup. */
export function makeElement(tag, className = '', text = '') {
  const element = document.createElement(tag);
  if (className) element.className = className;
  if (text) element.textContent = text;
  return element;
}
