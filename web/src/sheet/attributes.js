// Attributes of a start tag, read in order. Only the form white space, name,
// "=", double-quoted value counts; any other quoted text is stepped over
// whole, so a name inside another attribute's value is never taken.

const DOUBLE_QUOTE = 0x22;
const APOSTROPHE = 0x27;
const EQUALS = 0x3d;

function isSpace(code) {
  return code === 0x20 || code === 0x09 || code === 0x0a || code === 0x0d;
}

function isQuote(code) {
  return code === DOUBLE_QUOTE || code === APOSTROPHE;
}

/** Where the quoted run opened at `at` closes (the end of `text` when it never does). */
function quoteEnd(text, at) {
  const close = text.indexOf(text[at], at + 1);
  return close < 0 ? text.length : close;
}

/**
 * Walks the attributes of `text` (the inside of a start tag after its name)
 * in order and answers the raw value of the first one in the accepted form
 * whose name `wanted(text, start, end)` accepts, or null.
 */
export function findAttribute(text, wanted) {
  const length = text.length;
  let afterSpace = false;
  let at = 0;
  while (at < length) {
    const code = text.charCodeAt(at);
    if (isSpace(code)) {
      afterSpace = true;
      at += 1;
      continue;
    }
    if (isQuote(code)) {
      at = quoteEnd(text, at) + 1;
      afterSpace = false;
      continue;
    }
    let nameEnd = at + 1;
    for (let c = text.charCodeAt(nameEnd); nameEnd < length && c !== EQUALS && !isSpace(c) && !isQuote(c); c = text.charCodeAt(nameEnd)) nameEnd += 1;
    if (text.charCodeAt(nameEnd) === EQUALS && isQuote(text.charCodeAt(nameEnd + 1))) {
      const valueEnd = quoteEnd(text, nameEnd + 1);
      if (afterSpace && text.charCodeAt(nameEnd + 1) === DOUBLE_QUOTE && wanted(text, at, nameEnd)) {
        return text.slice(nameEnd + 2, valueEnd);
      }
      at = valueEnd + 1;
    } else {
      at = nameEnd;
    }
    afterSpace = false;
  }
  return null;
}

/** The raw value of the first attribute named exactly `name`, or null. */
export function attributeNamed(text, name) {
  // Most tags lack most attributes: no walk when the name is nowhere.
  if (!text.includes(name + '="')) return null;
  return findAttribute(text, (source, start, end) => end - start === name.length && source.startsWith(name, start));
}
