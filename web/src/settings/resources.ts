// Texts of the processing resources record (`processing_resources`) and of the
// diagnostics answers, as the processing and diagnostics categories show them.
import { isPlainObject } from "../util";

export type ResourcesRecord = Record<string, unknown>;

/** The status line: the Polish headline, and the system (verbatim) or the Polish fallback. */
export function resourceStatus(record: ResourcesRecord | null): { headline: string; system: string | null; fallback: string | null } {
  const headline = record?.gpu === true ? "Akceleracja GPU dostępna" : "Silnik CPU gotowy";
  if (!record) return { headline, system: null, fallback: "Podgląd przeglądarkowy" };
  return { headline, system: `${String(record.os ?? "")} · ${String(record.arch ?? "")}`, fallback: null };
}

/** The thread count, or a dash when the record has none. */
export function threadsText(record: ResourcesRecord | null): string {
  const n = record?.cpuThreads;
  return typeof n === "number" && Number.isFinite(n) ? String(n) : "—";
}

/** The memory in whole gigabytes (halves up), or a dash when missing or 0. */
export function memoryText(record: ResourcesRecord | null): string {
  const mb = record?.memoryMb;
  if (typeof mb !== "number" || !Number.isFinite(mb) || mb === 0) return "—";
  return `${Math.round(mb / 1024)} GB`;
}

const FACT_KEYS = new Set(["engine", "cpuThreads", "os", "arch", "formats", "memoryMb"]);

/** The system facts of the diagnostics category, in the record's own key order; a missing value as a dash. */
export function systemFacts(record: ResourcesRecord | null): Array<[key: string, value: string]> {
  if (!record) return [];
  return Object.keys(record)
    .filter((key) => FACT_KEYS.has(key))
    .map((key) => {
      const value = record[key];
      if (Array.isArray(value)) return [key, value.map(String).join(" · ")];
      if (value === null || value === undefined) return [key, "—"];
      return [key, isPlainObject(value) ? JSON.stringify(value) : String(value)];
    });
}

/** The cache line: megabytes with one decimal and the item count, or a dash before the answer. */
export function cacheText(info: unknown): string {
  if (!isPlainObject(info) || typeof info.bytes !== "number" || typeof info.items !== "number") return "—";
  return `${(info.bytes / 1_048_576).toFixed(1)} MB · ${info.items}`;
}

/** The engine test's outcome: the Polish text and, when it passed, the formats it tried. */
export function selfTestMessage(answer: unknown): { text: string; detail?: string } {
  if (isPlainObject(answer) && answer.ok === true) {
    const codecs = Array.isArray(answer.codecs) ? answer.codecs.map(String).join(", ") : "";
    return { text: "Test silnika zakończony poprawnie", detail: codecs };
  }
  return { text: "Błąd testu" };
}
