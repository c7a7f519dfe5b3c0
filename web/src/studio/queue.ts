// The Studio queue: its rows, how imports are merged into it, which rows the
// filters show, and how sizes and states read.

export type QueueStatus = "queued" | "processing" | "done" | "error" | "cancelled";

/** One row of the queue; `path` is its unique key. */
export interface QueueEntry {
  path: string;
  name: string;
  format?: string;
  size: number;
  width: number;
  height: number;
  status?: QueueStatus;
  output?: string;
  resultSize?: number;
  error?: string;
}

export type StatusFilter = "all" | "ready" | "done" | "error";

/** The list draws at most this many rows; a run still covers the whole selection. */
export const VISIBLE_ROW_LIMIT = 500;

/**
 * Appends the rows whose paths are neither in the queue nor earlier in the same batch,
 * and selects exactly those; rows already queued keep their selection state.
 */
export function addRows(
  queue: readonly QueueEntry[],
  selection: ReadonlySet<string>,
  rows: readonly QueueEntry[],
): { queue: QueueEntry[]; selection: Set<string>; added: number } {
  const known = new Set(queue.map((row) => row.path));
  const nextQueue = [...queue];
  const nextSelection = new Set(selection);
  for (const row of rows) {
    if (known.has(row.path)) continue;
    known.add(row.path);
    nextQueue.push(row);
    nextSelection.add(row.path);
  }
  return { queue: nextQueue, selection: nextSelection, added: nextQueue.length - queue.length };
}

/** Reads one `Entry` of the import answer as a row without a status; anything malformed is skipped. */
export function entryToRow(entry: unknown): QueueEntry | null {
  if (typeof entry !== "object" || entry === null) return null;
  const e = entry as Record<string, unknown>;
  if (typeof e.path !== "string" || typeof e.name !== "string") return null;
  const num = (v: unknown) => (typeof v === "number" && Number.isFinite(v) ? v : 0);
  const row: QueueEntry = { path: e.path, name: e.name, size: num(e.size), width: num(e.width), height: num(e.height) };
  if (typeof e.format === "string") row.format = e.format;
  return row;
}

export function matchesFilter(row: QueueEntry, filter: StatusFilter): boolean {
  switch (filter) {
    case "all":
      return true;
    case "ready":
      return row.status === undefined;
    default:
      return row.status === filter;
  }
}

export function visibleRows(queue: readonly QueueEntry[], search: string, filter: StatusFilter): QueueEntry[] {
  const needle = search.toLowerCase();
  return queue.filter((row) => row.name.toLowerCase().includes(needle) && matchesFilter(row, filter));
}

/** The select-all box is ticked only when something is visible and all of it is selected. */
export function allVisibleSelected(visible: readonly QueueEntry[], selection: ReadonlySet<string>): boolean {
  return visible.length > 0 && visible.every((row) => selection.has(row.path));
}

/** Pressing the select-all box: unselects the visible rows when all are selected, else selects them. */
export function toggleVisible(visible: readonly QueueEntry[], selection: ReadonlySet<string>): Set<string> {
  const next = new Set(selection);
  const unselect = allVisibleSelected(visible, selection);
  for (const row of visible) {
    if (unselect) next.delete(row.path);
    else next.add(row.path);
  }
  return next;
}

/** Bytes as " MB" / " KB" with one decimal or rounded " B"; the magnitude picks the unit. */
export function formatSize(bytes: number): string {
  const magnitude = Math.abs(bytes);
  if (magnitude >= 1_048_576) return `${(bytes / 1_048_576).toFixed(1)} MB`;
  if (magnitude >= 1024) return `${(bytes / 1024).toFixed(1)} KB`;
  return `${Math.round(bytes)} B`;
}

/** The Polish source text of a row's state, translated where it is drawn. */
export function statusText(status: QueueStatus | undefined): string {
  switch (status) {
    case "done":
      return "Gotowe";
    case "error":
      return "Błąd";
    case "processing":
      return "W toku";
    case "queued":
      return "W kolejce";
    case "cancelled":
      return "Anulowano";
    default:
      return "Gotowy";
  }
}

// The formats an import names from a file's extension when its content does not say.
const EXTENSION_FORMATS: ReadonlyMap<string, string> = new Map([
  ["png", "Png"],
  ["apng", "Png"],
  ["jpg", "Jpeg"],
  ["jpeg", "Jpeg"],
  ["jfif", "Jpeg"],
  ["webp", "WebP"],
  ["tif", "Tiff"],
  ["tiff", "Tiff"],
]);

/**
 * The format shown under a row's name: the reported one, else the one the import
 * would name from the file name's extension (a row made from a history report
 * reads "JPEG" as the imported one does, not "JPG"), else the extension itself.
 */
export function formatLabel(row: QueueEntry): string {
  if (row.format) return row.format.toUpperCase();
  const dot = row.name.lastIndexOf(".");
  // A leading dot names a hidden file, not an extension.
  if (dot <= 0) return "";
  const extension = row.name.slice(dot + 1);
  return (EXTENSION_FORMATS.get(extension.toLowerCase()) ?? extension).toUpperCase();
}
