// A workbook's first worksheet as a table: the sheet is chosen through the
// workbook and its relationships, or else by name, and only the four parts
// needed are ever inflated.
import { decodeXmlText } from './decode.js';
import { MAX_FILE_BYTES, MAX_PART_BYTES, NOT_XLSX } from './limits.js';
import { readSharedStrings } from './strings.js';
import { readWorksheet } from './worksheet.js';
import { firstStartTag, forEachStartTag } from './xml.js';
import { ZipArchive } from './zip.js';

const PREFIXED_ID = /^[A-Za-z0-9]+:id$/;
const WORKSHEET_BY_NAME = /^xl\/worksheets\/[^/]*\.xml$/;

/** The relationship id of the workbook's first sheet, or null. */
function firstSheetRelationship(workbookXml) {
  const sheet = firstStartTag(workbookXml, 'sheet');
  if (!sheet) return null;
  const raw = sheet.attribute('r:id') ?? sheet.findAttribute((name) => PREFIXED_ID.test(name));
  const id = raw === null ? '' : decodeXmlText(raw);
  return id === '' ? null : id;
}

/** A relationship target as a part name: "/a" is "a", anything else lies under "xl/". */
function partNameOf(target) {
  if (target.startsWith('/')) return target.slice(1);
  return 'xl/' + (target.startsWith('./') ? target.slice(2) : target);
}

function worksheetByRelationship(zip, workbookXml, relationshipsXml) {
  const id = firstSheetRelationship(workbookXml);
  if (id === null) return null;
  let found = null;
  forEachStartTag(relationshipsXml, 'Relationship', (relationship) => {
    const relationshipId = relationship.attribute('Id');
    if (relationshipId === null || decodeXmlText(relationshipId) !== id) return true;
    const target = relationship.attribute('Target');
    const name = partNameOf(target === null ? '' : decodeXmlText(target));
    if (!zip.has(name)) return true;
    found = name;
    return false;
  });
  return found;
}

function chooseWorksheet(zip, workbookXml, relationshipsXml) {
  const related = workbookXml !== null && relationshipsXml !== null ? worksheetByRelationship(zip, workbookXml, relationshipsXml) : null;
  if (related !== null) return related;
  // Plain character order: sheet10 comes before sheet2.
  const byName = zip.names().filter((name) => WORKSHEET_BY_NAME.test(name)).sort();
  return byName.length > 0 ? byName[0] : null;
}

function asBytes(data) {
  if (data instanceof Uint8Array) return data;
  if (ArrayBuffer.isView(data)) return new Uint8Array(data.buffer, data.byteOffset, data.byteLength);
  return new Uint8Array(data);
}

/**
 * The table of a workbook's first worksheet; fails with "not-xlsx" or the
 * engine's error. A worksheet that inflates past `maxPartBytes` gives the
 * rows before that point, the table marked cut; any other part that does
 * fails the read, as a cut list of shared strings would empty cells unseen.
 */
export async function readXlsx(data, { maxPartBytes = MAX_PART_BYTES } = {}) {
  const bytes = asBytes(data);
  if (bytes.length > MAX_FILE_BYTES) throw new Error(NOT_XLSX);
  const zip = new ZipArchive(bytes, { maxPartBytes });
  const workbookXml = await zip.readText('xl/workbook.xml');
  const relationshipsXml = await zip.readText('xl/_rels/workbook.xml.rels');
  const worksheet = chooseWorksheet(zip, workbookXml, relationshipsXml);
  if (worksheet === null) throw new Error(NOT_XLSX);
  const sharedStringsXml = await zip.readText('xl/sharedStrings.xml');
  const sharedStrings = sharedStringsXml === null ? [] : readSharedStrings(sharedStringsXml);
  const sheet = await zip.readTextUpToLimit(worksheet);
  return readWorksheet(sheet.text, sharedStrings).finish({ cut: sheet.cut });
}
