// The estimate line under a queue row's size.
import { translate } from "../../i18n/language";
import { formatSize, type QueueEntry } from "../queue";
import type { SizeEstimate } from "./useSizeEstimates";

export interface EstimateLine {
  text: string;
  /** The failure text, for the tooltip. */
  title?: string;
  /** The result would be larger than the source. */
  increase?: boolean;
}

/** The translated line for a row, or null while a job runs. */
export function estimateLine(row: QueueEntry, estimate: SizeEstimate | undefined, busy: boolean, anyWaiting: boolean): EstimateLine | null {
  if (busy) return null;
  if (estimate?.status === "done" && typeof estimate.size === "number") {
    const saving = row.size > 0 ? Math.round(((row.size - estimate.size) / row.size) * 100) : 0;
    const line: EstimateLine = { text: `${saving}% · → ${formatSize(estimate.size)}` };
    if (estimate.size > row.size) line.increase = true;
    return line;
  }
  if (estimate?.status === "error") return { text: translate("Błąd analizy"), title: translate(estimate.error ?? "") };
  if (estimate?.status === "processing") return { text: translate("Obliczanie…") };
  return { text: anyWaiting ? translate("Oczekuje na analizę") : translate("Brak szacunku") };
}

/** Whether any row still waits for its estimate or is being estimated. */
export function anyEstimatePending(estimates: ReadonlyMap<string, SizeEstimate>): boolean {
  for (const estimate of estimates.values()) {
    if (estimate.status === "queued" || estimate.status === "processing") return true;
  }
  return false;
}
