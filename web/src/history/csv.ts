// The history as a CSV file: every cell quoted, text cells that a spreadsheet
// would take for a formula neutralised with a leading apostrophe.
import type { HistoryRow } from "./format";

export const CSV_FILE_NAME = "quarvel-history.csv";
export const CSV_TYPE = "text/csv;charset=utf-8";
export const JSON_FILE_NAME = "quarvel-history.json";

// Besides the four formula signs, a leading tab or carriage return is also
// read as the start of a formula by some spreadsheets.
const FORMULA_START = /^[=+\-@\t\r]/;

export function csvCell(value: unknown): string {
  let text: string;
  if (value === undefined || value === null) text = "";
  else if (typeof value === "string") text = FORMULA_START.test(value) ? `'${value}` : value;
  else text = String(value);
  return `"${text.replace(/"/g, '""')}"`;
}

const HEADERS = ["id", "session", "created_at", "preset", "files", "input_bytes", "output_bytes", "saved_bytes", "duration_seconds", "status", "errors"];

function cells(row: HistoryRow): unknown[] {
  const preset = Object.hasOwn(row.pipeline, "presetName") ? row.pipeline.presetName : row.pipeline.format;
  return [row.id, row.title, row.createdAt, preset, row.total, row.inputSize, row.outputSize, row.saved, row.duration, row.status, row.errors];
}

/** The rows of the page whose ids are exported, in page order, as the file's text (with its byte-order mark). */
export function historyCsv(rows: readonly HistoryRow[], ids: readonly number[]): string {
  const wanted = new Set(ids);
  const lines = [HEADERS, ...rows.filter((r) => wanted.has(r.id)).map(cells)].map((line) => line.map(csvCell).join(","));
  return "\uFEFF" + lines.join("\r\n");
}
