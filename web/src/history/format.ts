// The History page's pure rules: how sizes, times and labels read, the paging
// window, where the row menu goes, and which page index a new total leaves.
import { translate } from "../i18n/language";
import { isPlainObject } from "../util";

export interface HistoryThumbnail {
  path: string;
  name: string;
  width: number;
  height: number;
}

export interface HistoryRow {
  id: number;
  createdAt: string;
  status: string;
  pipeline: Record<string, unknown>;
  title: string;
  notes: string;
  finishedAt: string;
  total: number;
  done: number;
  errors: number;
  inputSize: number;
  outputSize: number;
  saved: number;
  thumbnail: HistoryThumbnail | null;
  duration: number;
}

export interface HistoryStats {
  processed: number;
  errors: number;
  saved: number;
  duration: number;
  successRate: number | null;
}

export interface Dashboard {
  items: HistoryRow[];
  total: number;
  presets: string[];
  stats: HistoryStats;
}

export function emptyDashboard(): Dashboard {
  return { items: [], total: 0, presets: [], stats: { processed: 0, errors: 0, saved: 0, duration: 0, successRate: null } };
}

const num = (v: unknown) => (typeof v === "number" && Number.isFinite(v) ? v : 0);
const text = (v: unknown) => (typeof v === "string" ? v : "");

function thumbnailOf(v: unknown): HistoryThumbnail | null {
  if (!isPlainObject(v) || typeof v.path !== "string") return null;
  return { path: v.path, name: text(v.name), width: num(v.width), height: num(v.height) };
}

/** One item of the answer as the page reads it; missing members read as empty or 0. */
export function historyRow(v: unknown): HistoryRow | null {
  if (!isPlainObject(v) || typeof v.id !== "number") return null;
  return {
    id: v.id,
    createdAt: text(v.createdAt),
    status: text(v.status),
    pipeline: isPlainObject(v.pipeline) ? v.pipeline : {},
    title: text(v.title),
    notes: text(v.notes),
    finishedAt: text(v.finishedAt),
    total: num(v.total),
    done: num(v.done),
    errors: num(v.errors),
    inputSize: num(v.inputSize),
    outputSize: num(v.outputSize),
    saved: num(v.saved),
    thumbnail: thumbnailOf(v.thumbnail),
    duration: num(v.duration),
  };
}

/** The native dashboard answer, read defensively. */
export function dashboardOf(answer: unknown): Dashboard {
  const out = emptyDashboard();
  if (!isPlainObject(answer)) return out;
  if (Array.isArray(answer.items)) out.items = answer.items.map(historyRow).filter((r): r is HistoryRow => r !== null);
  out.total = num(answer.total);
  if (Array.isArray(answer.presets)) out.presets = answer.presets.filter((p): p is string => typeof p === "string");
  if (isPlainObject(answer.stats)) {
    const s = answer.stats;
    out.stats = {
      processed: num(s.processed),
      errors: num(s.errors),
      saved: num(s.saved),
      duration: num(s.duration),
      successRate: typeof s.successRate === "number" && Number.isFinite(s.successRate) ? s.successRate : null,
    };
  }
  return out;
}

export function byteSize(n: number): string {
  const abs = Math.abs(n);
  if (abs >= 1_048_576) return `${(n / 1_048_576).toFixed(1)} MB`;
  if (abs >= 1024) return `${(n / 1024).toFixed(1)} KB`;
  return `${Math.round(n)} B`;
}

/** The statistics' processing time: minutes with one decimal from a minute on, else whole seconds. */
export function statDuration(seconds: number): string {
  return seconds >= 60 ? translate("{0} min", (seconds / 60).toFixed(1)) : translate("{0} s", Math.round(seconds));
}

export function successRateText(rate: number | null): string {
  return rate === null ? "—" : `${rate.toFixed(1)}%`;
}

/** A job's time as minutes and seconds; the total is rounded first so a fraction never reads ":60". */
export function clockText(seconds: number): string {
  const whole = Math.max(0, Math.round(seconds));
  const pad = (n: number) => String(n).padStart(2, "0");
  return `${pad(Math.floor(whole / 60))}:${pad(whole % 60)}`;
}

/** The saving as a share of the input, or null when there is nothing to compare. */
export function savingPercent(row: Pick<HistoryRow, "done" | "saved" | "outputSize">): string | null {
  if (row.done <= 0 || row.saved + row.outputSize <= 0) return null;
  return `${Math.round((row.saved / (row.saved + row.outputSize)) * 100)}%`;
}

const STATUS_LABELS: Readonly<Record<string, string>> = {
  draft: "Szkic",
  running: "W toku",
  completed: "Zakończono",
  error: "Błąd",
  cancelled: "Anulowano",
  interrupted: "Przerwano",
  done: "Gotowe",
  queued: "Oczekuje",
  processing: "Przetwarzanie",
};

const OPERATION_LABELS: Readonly<Record<string, string>> = {
  resize: "Zmień rozmiar",
  crop: "Kadrowanie",
  convert: "Konwertuj i kompresuj",
  rotate: "Obrót",
  color: "Jasność i kontrast",
  sharpen: "Wyostrzenie",
  watermark: "Znak wodny",
  ai: "Znacznik AI",
};

export function statusLabel(status: string): string {
  const key = Object.hasOwn(STATUS_LABELS, status) ? STATUS_LABELS[status] : undefined;
  return key === undefined ? status : translate(key);
}

export function operationLabel(name: string): string {
  const key = Object.hasOwn(OPERATION_LABELS, name) ? OPERATION_LABELS[name] : undefined;
  return key === undefined ? name : translate(key);
}

/** The badge: its text and the style it takes. */
export function statusBadge(row: Pick<HistoryRow, "status" | "errors" | "done">): { label: string; tone: string } {
  const label = row.errors > 0 && row.done > 0 ? translate("Zakończono z błędami") : statusLabel(row.status);
  return { label, tone: row.errors > 0 ? "with-errors" : row.status };
}

/** The entry's name in the table: its title, else the preset's name, else its number. */
export function entryTitle(row: Pick<HistoryRow, "id" | "title" | "pipeline">): string {
  if (row.title) return row.title;
  const preset = row.pipeline.presetName;
  if (typeof preset === "string" && preset) return preset;
  return translate("Sesja #{0}", row.id);
}

export function presetText(pipeline: Record<string, unknown>): string {
  if (typeof pipeline.presetName === "string" && pipeline.presetName) return pipeline.presetName;
  if (typeof pipeline.format === "string" && pipeline.format) return pipeline.format.toUpperCase();
  return translate("Własny");
}

export function operationsText(pipeline: Record<string, unknown>): string {
  const order = Array.isArray(pipeline.operationOrder) ? pipeline.operationOrder : [];
  return order
    .filter((o): o is string => typeof o === "string")
    .map(operationLabel)
    .join(" · ");
}

export function pageCount(total: number, pageSize: number): number {
  return Math.max(1, Math.ceil(total / pageSize));
}

/** The indexes of the numbered page buttons: up to five around the current one. */
export function pageWindow(index: number, count: number): number[] {
  const start = Math.max(0, Math.min(index - 2, count - 5));
  const out: number[] = [];
  for (let i = start; i < Math.min(count, start + 5); i += 1) out.push(i);
  return out;
}

/** The page index a new total leaves: past the last page it moves to the last one. */
export function clampedPage(index: number, total: number, pageSize: number): number {
  const pages = Math.ceil(total / pageSize);
  if (index > 0 && index >= pages) return Math.max(0, pages - 1);
  return index;
}

/** Where the row menu (205 px wide) opens for a button's box, kept inside the window. */
export function menuPosition(rect: { right: number; bottom: number }, view: { width: number; height: number }): { left: number; top: number } {
  return { left: Math.max(8, Math.min(view.width - 220, rect.right - 205)), top: Math.min(view.height - 245, rect.bottom + 5) };
}

/** The ids an export covers: the one given, else the selection in its order, else the page. */
export function exportedIds(given: number | null, selection: readonly number[], rows: readonly HistoryRow[]): number[] {
  if (given !== null) return [given];
  if (selection.length > 0) return [...selection];
  return rows.map((r) => r.id);
}
