// Rich text of the sheet XML: the text runs (`t`) of a shared string or an
// inline cell, each decoded, joined in order, phonetic runs (`rPh`) left out.
import { decodeXmlText } from './decode.js';
import { forEachElement, withoutElements } from './xml.js';

/** The joined, decoded `t` contents of `xml` once its phonetic runs are removed. */
export function joinedText(xml) {
  const pieces = [];
  forEachElement(withoutElements(xml, 'rPh'), 't', (run) => {
    // A self-closing run adds nothing, with or without attributes.
    if (run.content !== null) pieces.push(decodeXmlText(run.content));
  });
  return pieces.join('');
}

/** The shared-strings table, one string per `si` item in document order. */
export function readSharedStrings(xml) {
  const strings = [];
  forEachElement(xml, 'si', (item) => {
    strings.push(item.content === null ? '' : joinedText(item.content));
  });
  return strings;
}
