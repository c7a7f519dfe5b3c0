// The estimate line under a queue row's size.
import { translate } from "../../i18n/language";
import { formatSize, type QueueEntry } from "../queue";
import type { SizeEstimate } from "./useSizeEstimates";

/** What a line says, for its colour: a saving, a result larger than the source, a failed estimate, or none yet. */
export type EstimateTone = "saving" | "increase" | "failed" | "waiting";

export interface EstimateLine {
  text: string;
  tone: EstimateTone;
  /** The failure text, for the tooltip. */
  title?: string;
}

/** The translated line for a row, or null while a job runs. */
export function estimateLine(row: QueueEntry, estimate: SizeEstimate | undefined, busy: boolean, anyWaiting: boolean): EstimateLine | null {
  if (busy) return null;
  if (estimate?.status === "done" && typeof estimate.size === "number") {
    const saving = row.size > 0 ? Math.round(((row.size - estimate.size) / row.size) * 100) : 0;
    return { text: `${saving}% · → ${formatSize(estimate.size)}`, tone: estimate.size > row.size ? "increase" : "saving" };
  }
  if (estimate?.status === "error") return { text: translate("Błąd analizy"), tone: "failed", title: translate(estimate.error ?? "") };
  if (estimate?.status === "processing") return { text: translate("Obliczanie…"), tone: "waiting" };
  return { text: anyWaiting ? translate("Oczekuje na analizę") : translate("Brak szacunku"), tone: "waiting" };
}

/** Whether any row still waits for its estimate or is being estimated. */
export function anyEstimatePending(estimates: ReadonlyMap<string, SizeEstimate>): boolean {
  for (const estimate of estimates.values()) {
    if (estimate.status === "queued" || estimate.status === "processing") return true;
  }
  return false;
}
