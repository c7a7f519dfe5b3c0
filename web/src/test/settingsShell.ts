// A desktop shell for the Settings page's tests: saved values in a map, canned
// answers for the other commands, and the page's downloads captured with the
// shell's report of each.
import { vi } from "vitest";
import { savedValueHandler, type CommandHandler, type FakeBridge } from "./fakeBridge";
import { shellPerTest } from "./shellPerTest";
import { DOWNLOAD_EVENT, readFileText } from "../platform/download";
import { applyLanguage, initLanguageStore } from "../i18n/language";

export type Answer = unknown | ((args: Record<string, unknown>) => unknown);

/** Saved values, then the canned answers; anything else is "not found" as the shell says it. */
export function settingsShell(store: Map<string, unknown>, answers: Record<string, Answer> = {}): CommandHandler {
  const saved = savedValueHandler(store);
  return (command, args) => {
    if (Object.prototype.hasOwnProperty.call(answers, command)) {
      const answer = answers[command];
      return typeof answer === "function" ? (answer as (a: Record<string, unknown>) => unknown)(args) : answer;
    }
    return saved(command, args);
  };
}

/**
 * Around each of the Settings tests: the page in Polish, local storage empty,
 * the saved values new; `desktop(answers)` puts this shell in place (a test
 * without it runs as the browser preview).
 */
export function settingsShellPerTest() {
  const shell = shellPerTest({
    before: () => {
      initLanguageStore(["pl-PL"]);
      applyLanguage("pl");
      localStorage.clear();
    },
  });
  return Object.assign(shell, { desktop: (answers: Record<string, Answer> = {}) => shell.install(settingsShell(shell.store, answers)) });
}

export interface OfferedFile {
  url: string;
  name: string;
  text: () => Promise<string>;
}

/**
 * Captures the files the page offers (object URLs and link clicks, which the
 * test environment does not have) and lets the test answer as the shell would.
 */
export function captureDownloads(fake?: FakeBridge) {
  const offered: OfferedFile[] = [];
  const blobs = new Map<string, Blob>();
  let n = 0;
  const revoked: string[] = [];
  Object.assign(URL, {
    createObjectURL: (blob: Blob) => {
      const url = `blob:quarvel://localhost/${++n}`;
      blobs.set(url, blob);
      return url;
    },
    revokeObjectURL: (url: string) => void revoked.push(url),
  });
  const click = vi.spyOn(HTMLAnchorElement.prototype, "click").mockImplementation(function (this: HTMLAnchorElement) {
    const url = this.getAttribute("href") ?? "";
    const blob = blobs.get(url)!;
    offered.push({ url, name: this.download, text: () => readFileText(blob) });
  });
  return {
    offered,
    revoked,
    /** The shell's report for the last offered file. */
    finish(status: "saved" | "cancelled" | "failed", error: string | null = null) {
      const last = offered[offered.length - 1];
      fake?.emit(DOWNLOAD_EVENT, { url: last.url, status, error });
    },
    restore: () => click.mockRestore(),
  };
}
