// Picks the delimiter of a delimited text from its first line: the comma, the
// semicolon or the tab met most often outside quotes, ties going to the
// comma, then to the semicolon. Fed piece by piece, so a text read as a
// stream is scanned once.
const QUOTE = 0x22;
const COMMA = 0x2c;
const SEMICOLON = 0x3b;
const TAB = 0x09;
const LINE_FEED = 0x0a;
const CARRIAGE_RETURN = 0x0d;

export class DelimiterSniffer {
  constructor() {
    this.inQuotes = false;
    this.commas = 0;
    this.semicolons = 0;
    this.tabs = 0;
    this.lineEnded = false;
  }

  /** Scans more of the text; true once the first line has ended. */
  scan(text) {
    for (let at = 0; at < text.length && !this.lineEnded; at += 1) {
      const code = text.charCodeAt(at);
      if (code === QUOTE) this.inQuotes = !this.inQuotes;
      else if (this.inQuotes) continue;
      else if (code === COMMA) this.commas += 1;
      else if (code === SEMICOLON) this.semicolons += 1;
      else if (code === TAB) this.tabs += 1;
      else if (code === LINE_FEED || code === CARRIAGE_RETURN) this.lineEnded = true;
    }
    return this.lineEnded;
  }

  /** The chosen delimiter, from what was scanned so far. */
  choice() {
    let choice = ',';
    let count = this.commas;
    if (this.semicolons > count) {
      choice = ';';
      count = this.semicolons;
    }
    if (this.tabs > count) choice = '\t';
    return choice;
  }
}
