// Writes small ZIP files and workbooks for the reader's tests and benchmark:
// stored and deflated entries, and the ways a damaged or hostile file differs.
import { constants, crc32, deflateRawSync } from 'node:zlib';

const STORED = 0;
const DEFLATED = 8;

function u16(value) {
  const bytes = Buffer.alloc(2);
  bytes.writeUInt16LE(value);
  return bytes;
}

function u32(value) {
  const bytes = Buffer.alloc(4);
  bytes.writeUInt32LE(value >>> 0);
  return bytes;
}

/**
 * A ZIP file. Each entry: `name`, `data` (text or bytes), `method` (8 by
 * default; 0 stores; any other number is written as is over deflated data),
 * `compressed` (bytes written as the entry's data instead), `localExtra`
 * (an extra field in the local header only). `comment` follows the end record.
 */
export function zip(entries, { comment = Buffer.alloc(0) } = {}) {
  const locals = [];
  const directory = [];
  let offset = 0;
  for (const entry of entries) {
    const name = Buffer.from(entry.name);
    const data = Buffer.from(entry.data ?? '');
    const method = entry.method ?? DEFLATED;
    const body = entry.compressed ?? (method === STORED ? data : deflateRawSync(data));
    const localExtra = entry.localExtra ?? Buffer.alloc(0);
    const shared = [u16(method), u16(0), u16(0x21), u32(crc32(data)), u32(body.length), u32(data.length), u16(name.length)];
    const local = Buffer.concat([u32(0x04034b50), u16(20), u16(0), ...shared, u16(localExtra.length), name, localExtra, body]);
    directory.push(
      Buffer.concat([u32(0x02014b50), u16(20), u16(20), u16(0), ...shared, u16(0), u16(0), u16(0), u16(0), u32(0), u32(offset), name]),
    );
    locals.push(local);
    offset += local.length;
  }
  const central = Buffer.concat(directory);
  const end = Buffer.concat([
    u32(0x06054b50), u16(0), u16(0), u16(entries.length), u16(entries.length),
    u32(central.length), u32(offset), u16(comment.length), comment,
  ]);
  return Buffer.concat([...locals, central, end]);
}

export const MAIN_NS = 'http://schemas.openxmlformats.org/spreadsheetml/2006/main';
export const REL_NS = 'http://schemas.openxmlformats.org/officeDocument/2006/relationships';

export function worksheetXml(rows) {
  return `<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n<worksheet xmlns="${MAIN_NS}"><sheetData>${rows}</sheetData></worksheet>`;
}

export function sharedStringsXml(items) {
  return `<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n<sst xmlns="${MAIN_NS}" count="${items.length}" uniqueCount="${items.length}">${items
    .map((item) => (item.startsWith('<') ? item : `<si><t>${item}</t></si>`))
    .join('')}</sst>`;
}

const WORKBOOK_XML = `<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<workbook xmlns="${MAIN_NS}" xmlns:r="${REL_NS}"><sheets><sheet name="Sheet1" sheetId="1" r:id="rId1"/></sheets></workbook>`;

const RELATIONSHIPS_XML = `<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Type="${REL_NS}/worksheet" Target="worksheets/sheet1.xml"/><Relationship Id="rId2" Type="${REL_NS}/sharedStrings" Target="sharedStrings.xml"/></Relationships>`;

const PACKAGE_RELATIONSHIPS_XML = `<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Type="${REL_NS}/officeDocument" Target="xl/workbook.xml"/></Relationships>`;

const CONTENT_TYPE_PREFIX = 'application/vnd.openxmlformats-officedocument.spreadsheetml.';
const CONTENT_TYPES = {
  'xl/workbook.xml': 'sheet.main+xml',
  'xl/worksheets/sheet1.xml': 'worksheet+xml',
  'xl/sharedStrings.xml': 'sharedStrings+xml',
  'xl/styles.xml': 'styles+xml',
};

// What a spreadsheet program needs to find the parts; the reader itself never looks.
function contentTypesXml(names) {
  const overrides = names
    .filter((name) => name in CONTENT_TYPES)
    .map((name) => `<Override PartName="/${name}" ContentType="${CONTENT_TYPE_PREFIX}${CONTENT_TYPES[name]}"/>`);
  return `<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"><Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/><Default Extension="xml" ContentType="application/xml"/>${overrides.join('')}</Types>`;
}

/**
 * A workbook with one worksheet holding `rows` (the XML inside sheetData) and,
 * when given, shared strings (`strings`: texts or whole `si` items). `parts`
 * adds or replaces parts by name (null leaves a part out); `method` applies
 * to every part.
 */
export function workbook({ rows = '', strings, parts = {}, method } = {}) {
  const all = {
    '_rels/.rels': PACKAGE_RELATIONSHIPS_XML,
    'xl/workbook.xml': WORKBOOK_XML,
    'xl/_rels/workbook.xml.rels': RELATIONSHIPS_XML,
    'xl/worksheets/sheet1.xml': worksheetXml(rows),
    ...(strings ? { 'xl/sharedStrings.xml': sharedStringsXml(strings) } : {}),
    ...parts,
  };
  const present = Object.entries(all).filter(([, data]) => data !== null);
  const contentTypes = { name: '[Content_Types].xml', data: contentTypesXml(present.map(([name]) => name)), method };
  return zip([contentTypes, ...present.map(([name, data]) => ({ name, data, method }))]);
}

/**
 * Raw deflate data that inflate to `piece` repeated `times` times, built
 * without ever holding the inflated whole: one flushed block, repeated.
 */
export function repeatedDeflate(piece, times) {
  const block = deflateRawSync(Buffer.from(piece), { finishFlush: constants.Z_FULL_FLUSH });
  const last = deflateRawSync(Buffer.alloc(0));
  return Buffer.concat([...Array(times).fill(block), last]);
}
