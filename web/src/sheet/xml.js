// A lenient, linear scanner for the few elements a workbook is read by.
// Names match exactly (`c` is not `col`); an element runs from its start tag
// to the next closing tag of its name, or is self-closing. Every search moves
// forward: a start tag left open ends the scan, and once a closing tag is
// missing no later start tag of that name looks for one again (an element
// without its closing tag is not taken).
import { attributeNamed, findAttribute } from './attributes.js';

const GREATER_THAN = 0x3e;
const SLASH = 0x2f;

function isSpace(code) {
  return code === 0x20 || code === 0x09 || code === 0x0a || code === 0x0d;
}

/**
 * The next quote of either kind at or after a position. Searches only ever
 * go forward, so a text without quotes for a long stretch is scanned once.
 */
class QuoteFinder {
  constructor(text) {
    this.text = text;
    this.double = -1;
    this.single = -1;
  }

  from(at) {
    if (this.double < at) this.double = this.text.indexOf('"', at) >>> 0; // none: 2^32 - 1
    if (this.single < at) this.single = this.text.indexOf("'", at) >>> 0;
    return Math.min(this.double, this.single);
  }
}

/** The position of the `>` that ends a tag, past any quoted values; -1 if none. */
function tagEnd(text, quotes, at) {
  for (;;) {
    const end = text.indexOf('>', at);
    if (end < 0) return -1;
    const quote = quotes.from(at);
    if (quote > end) return end;
    const close = text.indexOf(text[quote], quote + 1);
    if (close < 0) return -1;
    at = close + 1;
  }
}

/** The start of the closing tag `</name>` (white space allowed before `>`) from `from`, or -1; sets `closingEnd`. */
function findClosingTag(scanner, from) {
  const { text, closing } = scanner;
  for (;;) {
    const start = text.indexOf(closing, from);
    if (start < 0) return -1;
    let at = start + closing.length;
    while (isSpace(text.charCodeAt(at))) at += 1;
    if (text.charCodeAt(at) === GREATER_THAN) {
      scanner.closingEnd = at + 1;
      return start;
    }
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

  /** The raw value of the first attribute named `name` (white space, name, =, double-quoted value), or null. */
  attribute(name) {
    return attributeNamed(this.attributes, name);
  }

  /** The raw value of the first attribute whose name `wanted` accepts, or null. */
  findAttribute(wanted) {
    return findAttribute(this.attributes, (text, start, end) => wanted(text.slice(start, end)));
  }
}

/** Finds the elements named `name` in `text`, one after the other. */
class ElementScanner {
  /** `startTagsOnly`: answer each start tag alone, with no content, never looking for its closing tag. */
  constructor(text, name, { startTagsOnly = false } = {}) {
    this.text = text;
    this.opening = '<' + name;
    this.closing = '</' + name;
    this.closingEnd = 0;
    this.startTagsOnly = startTagsOnly;
    this.quotes = new QuoteFinder(text);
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
      const end = tagEnd(text, this.quotes, afterName);
      if (end < 0) return null;
      this.from = end + 1;
      const selfClosing = text.charCodeAt(end - 1) === SLASH;
      if (selfClosing || this.startTagsOnly) {
        return new Element(start, end + 1, text.slice(afterName, selfClosing ? end - 1 : end), null);
      }
      const closingStart = this.closingMissing ? -1 : findClosingTag(this, end + 1);
      if (closingStart < 0) {
        this.closingMissing = true;
        continue;
      }
      this.from = this.closingEnd;
      return new Element(start, this.closingEnd, text.slice(afterName, end), text.slice(end + 1, closingStart));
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
