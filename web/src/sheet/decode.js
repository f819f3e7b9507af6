// Text and attribute values of the sheet XML, decoded in a fixed order:
// numeric character references, then the four named ones, then &amp;, then
// the spreadsheet's own _xHHHH_ escape. Each step works on the output of the
// one before, so "&amp;lt;" stays "&lt;" while "&#38;lt;" becomes "<".

const CHARACTER_REFERENCE = /&#(?:[xX]([0-9a-fA-F]+)|([0-9]+));/g;
const NAMED_REFERENCE = /&(lt|gt|quot|apos);/g;
const AMPERSAND = /&amp;/g;
const SPREADSHEET_ESCAPE = /_x([0-9A-F]{4})_/g;
const NAMED_CHARACTERS = { lt: '<', gt: '>', quot: '"', apos: "'" };

// A number beyond U+10FFFF throws the engine's RangeError, failing the read.
function characterFor(_match, hex, decimal) {
  return String.fromCodePoint(hex === undefined ? parseInt(decimal, 10) : parseInt(hex, 16));
}

export function decodeXmlText(raw) {
  let text = raw;
  if (text.includes('&')) {
    text = text
      .replace(CHARACTER_REFERENCE, characterFor)
      .replace(NAMED_REFERENCE, (_match, name) => NAMED_CHARACTERS[name])
      .replace(AMPERSAND, '&');
  }
  if (text.includes('_x')) {
    text = text.replace(SPREADSHEET_ESCAPE, (_match, hex) => String.fromCharCode(parseInt(hex, 16)));
  }
  // A reference or escape may name half of a surrogate pair on its own; such
  // a half becomes U+FFFD, while two halves that meet stay one character.
  return text === raw || text.isWellFormed() ? text : text.toWellFormed();
}
