// The ZIP container of a workbook: the central directory is walked once, and
// a part is read (and inflated) only when asked for. All numbers are
// little-endian; bytes asked for beyond the end of the file read as 0.
import { inflateRaw } from './inflate.js';
import { MAX_PART_BYTES, NOT_XLSX } from './limits.js';

const END_OF_DIRECTORY = 0x06054b50;
const DIRECTORY_ENTRY = 0x02014b50;
const END_RECORD_BYTES = 22;
const LONGEST_COMMENT = 65535;
const STORED = 0;
const DEFLATED = 8;

function notXlsx() {
  return new Error(NOT_XLSX);
}

class ByteReader {
  constructor(bytes) {
    this.bytes = bytes;
  }

  u16(at) {
    const b = this.bytes;
    return (b[at] | 0) | ((b[at + 1] | 0) << 8);
  }

  u32(at) {
    return (this.u16(at) | (this.u16(at + 2) << 16)) >>> 0;
  }

  /** `length` bytes from `at`, zero-filled past the end. */
  padded(at, length) {
    const inside = this.bytes.subarray(at, at + length);
    if (inside.length === length) return inside;
    const copy = new Uint8Array(length);
    copy.set(inside);
    return copy;
  }
}

function findEndRecord(reader) {
  const length = reader.bytes.length;
  const lowest = Math.max(0, length - END_RECORD_BYTES - LONGEST_COMMENT);
  for (let at = length - END_RECORD_BYTES; at >= lowest; at -= 1) {
    if (reader.u32(at) === END_OF_DIRECTORY) return at;
  }
  throw notXlsx();
}

/** The directory of a ZIP file: entries by name, a later name replacing an earlier one. */
function readDirectory(reader, names) {
  const end = findEndRecord(reader);
  const count = reader.u16(end + 10);
  const entries = new Map();
  let at = reader.u32(end + 16);
  for (let index = 0; index < count; index += 1) {
    if (reader.u32(at) !== DIRECTORY_ENTRY) throw notXlsx();
    const nameLength = reader.u16(at + 28);
    const extraLength = reader.u16(at + 30);
    const commentLength = reader.u16(at + 32);
    entries.set(names.decode(reader.padded(at + 46, nameLength)), {
      method: reader.u16(at + 10),
      compressedSize: reader.u32(at + 20),
      localHeader: reader.u32(at + 42),
    });
    at += 46 + nameLength + extraLength + commentLength;
  }
  return entries;
}

export class ZipArchive {
  /**
   * Reads the directory; not a ZIP file: fails with "not-xlsx".
   * `maxPartBytes`: the most a deflated part may inflate to.
   */
  constructor(bytes, { maxPartBytes = MAX_PART_BYTES } = {}) {
    this.reader = new ByteReader(bytes);
    this.entries = readDirectory(this.reader, new TextDecoder());
    this.maxPartBytes = maxPartBytes;
  }

  has(name) {
    return this.entries.has(name);
  }

  names() {
    return [...this.entries.keys()];
  }

  /** The part's text (UTF-8), or null when there is no such part; past the part limit: "not-xlsx". */
  async readText(name) {
    const part = await this.readPart(name, false);
    return part === null ? null : part.text;
  }

  /**
   * The part's text as { text, cut }, or null when there is no such part;
   * a part that inflates past the limit gives its text up to there, cut.
   */
  readTextUpToLimit(name) {
    return this.readPart(name, true);
  }

  async readPart(name, cutAtLimit) {
    const entry = this.entries.get(name);
    if (!entry) return null;
    if (entry.method !== STORED && entry.method !== DEFLATED) throw notXlsx();
    const { reader } = this;
    const local = entry.localHeader;
    const start = local + 30 + reader.u16(local + 26) + reader.u16(local + 28);
    const data = reader.bytes.subarray(start, start + entry.compressedSize);
    const decoder = new TextDecoder();
    if (entry.method === STORED) return { text: decoder.decode(data), cut: false };
    const pieces = [];
    const take = (chunk) => pieces.push(decoder.decode(chunk, { stream: true }));
    const cut = await inflateRaw(data, this.maxPartBytes, take, { cutAtLimit });
    pieces.push(decoder.decode());
    return { text: pieces.join(''), cut };
  }
}
