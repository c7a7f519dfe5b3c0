// The updates category as one reducer over what happens: the status answered
// when shown, the saved last check and history, the button actions with their
// answers, and the download's progress events.
import { isPlainObject } from "../util";
import { failure, type SectionMessage } from "./message";

export interface UpdateRecord {
  available: boolean;
  version: string;
  notes: string;
}

export interface UpdateHistoryEntry {
  previousVersion: string;
  version: string;
}

export interface UpdateState {
  status: UpdateRecord | null;
  busy: boolean;
  message: SectionMessage | null;
  downloaded: boolean;
  lastCheck: number | null;
  history: UpdateHistoryEntry[];
}

export type UpdateEvent =
  | { type: "status"; record: unknown }
  | { type: "saved"; lastCheck: unknown; history: unknown }
  | { type: "begin" }
  | { type: "checked"; result: unknown; now: number }
  | { type: "downloaded"; announce: boolean }
  | { type: "install-scheduled" }
  | { type: "progress"; downloaded: unknown; total: unknown }
  | { type: "failed"; error: unknown }
  | { type: "end" };

export const UPDATE_START: UpdateState = { status: null, busy: false, message: null, downloaded: false, lastCheck: null, history: [] };

function record(value: unknown): UpdateRecord {
  const r = isPlainObject(value) ? value : {};
  return {
    available: r.available === true,
    version: typeof r.version === "string" ? r.version : "",
    notes: typeof r.notes === "string" ? r.notes : "",
  };
}

function history(value: unknown): UpdateHistoryEntry[] {
  if (!Array.isArray(value)) return [];
  return value.filter(isPlainObject).map((e) => ({ previousVersion: String(e.previousVersion ?? ""), version: String(e.version ?? "") }));
}

/** A progress event as text: whole percent with a known non-zero total, else whole kilobytes. */
export function progressText(downloaded: unknown, total: unknown): string {
  const bytes = typeof downloaded === "number" && Number.isFinite(downloaded) ? downloaded : 0;
  if (typeof total === "number" && Number.isFinite(total) && total !== 0) return `${Math.round((bytes / total) * 100)}%`;
  return `${Math.round(bytes / 1024)} KB`;
}

export function updateReducer(state: UpdateState, event: UpdateEvent): UpdateState {
  switch (event.type) {
    case "status": {
      const status = record(event.record);
      return { ...state, status, downloaded: isPlainObject(event.record) && event.record.downloaded === true };
    }
    case "saved":
      return {
        ...state,
        lastCheck: typeof event.lastCheck === "number" && Number.isFinite(event.lastCheck) ? event.lastCheck : null,
        history: history(event.history),
      };
    case "begin":
      return { ...state, busy: true, message: null };
    case "checked": {
      // A new check waits for a new download, even of a version fetched before.
      const status = record(event.result);
      const message: SectionMessage = status.available ? { text: "Dostępna wersja", detail: status.version } : { text: "Aplikacja jest aktualna." };
      return { ...state, status, lastCheck: event.now, downloaded: false, message };
    }
    case "downloaded":
      return { ...state, downloaded: true, message: event.announce ? { text: "Aktualizacja pobrana i zweryfikowana." } : state.message };
    case "install-scheduled":
      return { ...state, message: { text: "Aktualizacja zostanie zainstalowana przy następnym uruchomieniu." } };
    case "progress":
      return { ...state, message: { plain: progressText(event.downloaded, event.total) } };
    case "failed":
      return { ...state, message: failure(event.error) };
    case "end":
      return { ...state, busy: false };
  }
}

/** The install button's label, and whether it installs at the next start. */
export function installAction(installBehavior: string): { label: string; onRestart: boolean } {
  return installBehavior === "restart"
    ? { label: "Zainstaluj przy ponownym uruchomieniu", onRestart: true }
    : { label: "Zainstaluj i uruchom ponownie", onRestart: false };
}
