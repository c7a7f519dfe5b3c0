// Files the page offers as downloads. In the desktop shell every download asks
// for its destination in a save dialog and the shell reports how it ended; in a
// browser the browser takes the file and nothing more is known.
import { isDesktop, subscribe } from "./bridge";
import { isPlainObject } from "../util";

export const DOWNLOAD_EVENT = "download-finished";

export type DownloadOutcome = { status: "saved" } | { status: "cancelled" } | { status: "failed"; error: string };

/** How the shell's report reads: anything it does not say plainly counts as a failure. */
export function downloadOutcome(payload: unknown): DownloadOutcome {
  if (isPlainObject(payload) && payload.status === "saved") return { status: "saved" };
  if (isPlainObject(payload) && payload.status === "cancelled") return { status: "cancelled" };
  const error = isPlainObject(payload) && typeof payload.error === "string" ? payload.error : "";
  return { status: "failed", error };
}

function clickLink(url: string, fileName: string): void {
  const link = document.createElement("a");
  link.href = url;
  link.download = fileName;
  document.body.appendChild(link);
  link.click();
  link.remove();
}

/**
 * Offers a text as a file. Resolves when the shell has saved it, the user has
 * cancelled the save dialog, or the write failed; in a browser as soon as the
 * browser has it. The document stays until then (in a browser a second).
 */
export function offerDownload(fileName: string, text: string, type = "application/json"): Promise<DownloadOutcome> {
  const url = URL.createObjectURL(new Blob([text], { type }));
  if (!isDesktop()) {
    clickLink(url, fileName);
    setTimeout(() => URL.revokeObjectURL(url), 1000);
    return Promise.resolve({ status: "saved" });
  }
  return new Promise((resolve) => {
    const stop = subscribe(DOWNLOAD_EVENT, ({ payload }) => {
      if (!isPlainObject(payload) || payload.url !== url) return;
      stop();
      URL.revokeObjectURL(url);
      resolve(downloadOutcome(payload));
    });
    clickLink(url, fileName);
  });
}

/** The Polish text to show after an export other than the settings file: none when it was saved. */
export function downloadMessage(outcome: DownloadOutcome): { text: string; args: unknown[] } | null {
  if (outcome.status === "saved") return null;
  if (outcome.status === "cancelled") return { text: "Eksport anulowany.", args: [] };
  return { text: "Nie udało się zapisać pliku: {0}", args: [outcome.error] };
}

/** A chosen file's text, decoded as UTF-8 (a leading byte-order mark is dropped). */
export function readFileText(file: Blob): Promise<string> {
  if (typeof file.text === "function") return file.text();
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(String(reader.result));
    reader.onerror = () => reject(reader.error);
    reader.readAsText(file);
  });
}
