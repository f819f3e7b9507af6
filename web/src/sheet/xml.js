// A lenient, linear scanner for the few elements a workbook is read by.
// Names match exactly (`c` is not `col`); an element runs from its start tag
// to the next closing tag of its name, or is self-closing. Every search moves
// forward: a start tag left open ends the scan, and once a closing tag is
// missing no later start tag of that name looks for one again (an element
// without its closing tag is not taken).

const GREATER_THAN = 0x3e;
const SLASH = 0x2f;
const DOUBLE_QUOTE = 0x22;
const APOSTROPHE = 0x27;
const EQUALS = 0x3d;

function isSpace(code) {
  return code === 0x20 || code === 0x09 || code === 0x0a || code === 0x0d;
}

function isQuote(code) {
  return code === DOUBLE_QUOTE || code === APOSTROPHE;
}

/** Where the quoted value opened at `at` closes (the end of `text` when it never does). */
function quoteEnd(text, at) {
  const close = text.indexOf(text.charCodeAt(at) === DOUBLE_QUOTE ? '"' : "'", at + 1);
  return close < 0 ? text.length : close;
}

/** The position of the `>` that closes a tag, skipping quoted values; -1 if none. */
function tagEnd(text, at) {
  const length = text.length;
  while (at < length) {
    const code = text.charCodeAt(at);
    if (code === GREATER_THAN) return at;
    at = isQuote(code) ? quoteEnd(text, at) + 1 : at + 1;
  }
  return -1;
}

/** The closing tag `</name>` (white space allowed before `>`) from `from`: [start, end) or null. */
function findClosingTag(text, name, from) {
  const opening = '</' + name;
  for (;;) {
    const start = text.indexOf(opening, from);
    if (start < 0) return null;
    let at = start + opening.length;
    while (isSpace(text.charCodeAt(at))) at += 1;
    if (text.charCodeAt(at) === GREATER_THAN) return [start, at + 1];
    from = start + 1;
  }
}

/**
 * One element as found: where it starts and ends in the text, the raw
 * attribute text of its start tag, and its raw content (null when
 * self-closing).
 */
export class Element {
  constructor(start, end, attributes, content) {
    this.start = start;
    this.end = end;
    this.attributes = attributes;
    this.content = content;
  }

  /** The raw value of the attribute `name` (white space, name, =, double-quoted value), or null. */
  attribute(name) {
    return findAttribute(this.attributes, (candidate) => candidate === name);
  }
}

/** Finds the elements named `name` in `text`, one after the other. */
class ElementScanner {
  /** `startTagsOnly`: answer each start tag alone, with no content, never looking for its closing tag. */
  constructor(text, name, { startTagsOnly = false } = {}) {
    this.text = text;
    this.name = name;
    this.opening = '<' + name;
    this.startTagsOnly = startTagsOnly;
    this.from = 0;
    this.closingMissing = false;
  }

  /** The next element, or null when there is none. */
  next() {
    const { text, opening } = this;
    for (;;) {
      const start = text.indexOf(opening, this.from);
      if (start < 0) return null;
      const afterName = start + opening.length;
      const code = text.charCodeAt(afterName);
      if (!(isSpace(code) || code === GREATER_THAN || code === SLASH)) {
        this.from = start + 1;
        continue;
      }
      const end = tagEnd(text, afterName);
      if (end < 0) return null;
      this.from = end + 1;
      const selfClosing = text.charCodeAt(end - 1) === SLASH;
      if (selfClosing || this.startTagsOnly) {
        return new Element(start, end + 1, text.slice(afterName, selfClosing ? end - 1 : end), null);
      }
      const closing = this.closingMissing ? null : findClosingTag(text, this.name, end + 1);
      if (!closing) {
        this.closingMissing = true;
        continue;
      }
      this.from = closing[1];
      return new Element(start, closing[1], text.slice(afterName, end), text.slice(end + 1, closing[0]));
    }
  }
}

function visitAll(scanner, visit) {
  for (let element = scanner.next(); element; element = scanner.next()) {
    if (visit(element) === false) return;
  }
}

/** Calls `visit` with each element named `name` in `text`, in document order, until it returns false. */
export function forEachElement(text, name, visit) {
  visitAll(new ElementScanner(text, name), visit);
}

/** Calls `visit` with each start tag named `name` (content always null), until it returns false. */
export function forEachStartTag(text, name, visit) {
  visitAll(new ElementScanner(text, name, { startTagsOnly: true }), visit);
}

/** The first element named `name`, or null. */
export function firstElement(text, name) {
  return new ElementScanner(text, name).next();
}

/** The first start tag named `name`, or null. */
export function firstStartTag(text, name) {
  return new ElementScanner(text, name, { startTagsOnly: true }).next();
}

/** `text` without the elements named `name`, content and all. */
export function withoutElements(text, name) {
  if (!text.includes('<' + name)) return text;
  const kept = [];
  let keptFrom = 0;
  forEachElement(text, name, (element) => {
    kept.push(text.slice(keptFrom, element.start));
    keptFrom = element.end;
  });
  kept.push(text.slice(keptFrom));
  return kept.join('');
}

/**
 * Walks the attributes of a start tag in order and answers the raw value of
 * the first one written as white space, a name that `wanted` accepts, "="
 * and a double-quoted value; null when there is none.
 */
export function findAttribute(attributes, wanted) {
  const length = attributes.length;
  let at = 0;
  let afterSpace = true; // the tag's name itself ends with white space
  while (at < length) {
    const code = attributes.charCodeAt(at);
    if (isSpace(code)) {
      afterSpace = true;
      at += 1;
      continue;
    }
    if (isQuote(code)) {
      at = quoteEnd(attributes, at) + 1;
      afterSpace = false;
      continue;
    }
    let nameEnd = at + 1;
    while (nameEnd < length) {
      const c = attributes.charCodeAt(nameEnd);
      if (c === EQUALS || isSpace(c) || isQuote(c)) break;
      nameEnd += 1;
    }
    const valueStart = nameEnd + 2;
    if (attributes.charCodeAt(nameEnd) === EQUALS && isQuote(attributes.charCodeAt(nameEnd + 1))) {
      const valueEnd = quoteEnd(attributes, nameEnd + 1);
      const doubleQuoted = attributes.charCodeAt(nameEnd + 1) === DOUBLE_QUOTE;
      if (doubleQuoted && afterSpace && wanted(attributes.slice(at, nameEnd))) {
        return attributes.slice(valueStart, valueEnd);
      }
      at = valueEnd + 1;
    } else {
      at = nameEnd;
    }
    afterSpace = false;
  }
  return null;
}
