// Fixed bounds of the table reader. A chosen file is untrusted: these keep a
// small file from making the page inflate, scan or allocate without end.

/** Rows a table keeps, counted after blank rows are dropped, a header row included. */
export const MAX_ROWS = 10000;

/** Bytes of the chosen file that are read at all. */
export const MAX_FILE_BYTES = 64 * 1024 * 1024;

/** Bytes one workbook part may inflate to, counted while it streams. */
export const MAX_PART_BYTES = 64 * 1024 * 1024;

/** The workbook format's own grid: columns A to XFD, rows 1 to 1048576. */
export const MAX_SHEET_COLUMNS = 16384;
export const MAX_SHEET_ROWS = 1048576;

/** Cells of the finished table once every row is padded to the widest one. */
export const MAX_TABLE_CELLS = 2000000;

/** The message of every failure that means "this is not a workbook we can read". */
export const NOT_XLSX = 'not-xlsx';
