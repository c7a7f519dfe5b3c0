import { afterEach, describe, expect, it, vi } from "vitest";
import { DOWNLOAD_EVENT, offerDownload, type DownloadOutcome } from "./download";
import { flush, installFakeBridge } from "../test/fakeBridge";
import { captureDownloads } from "../test/settingsShell";

afterEach(() => {
  delete (globalThis as { __QUARVEL__?: unknown }).__QUARVEL__;
  vi.useRealTimers();
});

describe("offerDownload", () => {
  it("in the shell, each offer ends with the shell's report of its own document", async () => {
    const fake = installFakeBridge();
    const downloads = captureDownloads(fake);
    try {
      const outcomes: Array<[string, DownloadOutcome]> = [];
      void offerDownload("a.json", "{}").then((o) => outcomes.push(["a", o]));
      void offerDownload("b.csv", "x", "text/csv").then((o) => outcomes.push(["b", o]));
      const [a, b] = downloads.offered;
      expect([a.name, b.name]).toEqual(["a.json", "b.csv"]);
      fake.emit(DOWNLOAD_EVENT, { url: "blob:quarvel://localhost/elsewhere", status: "saved", error: null });
      fake.emit(DOWNLOAD_EVENT, { url: b.url, status: "cancelled", error: null });
      await flush();
      expect(outcomes).toEqual([["b", { status: "cancelled" }]]);
      // Kept until its report: the save dialog may stay open for long.
      expect(downloads.revoked).toEqual([b.url]);
      fake.emit(DOWNLOAD_EVENT, { url: a.url, status: "failed", error: "Permission denied" });
      // A second report of the same document changes nothing.
      fake.emit(DOWNLOAD_EVENT, { url: a.url, status: "saved", error: null });
      await flush();
      expect(outcomes).toEqual([
        ["b", { status: "cancelled" }],
        ["a", { status: "failed", error: "Permission denied" }],
      ]);
      expect(await b.text()).toBe("x");
    } finally {
      downloads.restore();
    }
  });

  it("in a browser, the browser takes the file and the document goes a second later", async () => {
    vi.useFakeTimers();
    const downloads = captureDownloads();
    try {
      await expect(offerDownload("a.json", "{}")).resolves.toEqual({ status: "saved" });
      expect(downloads.revoked).toEqual([]);
      vi.advanceTimersByTime(1000);
      expect(downloads.revoked).toEqual([downloads.offered[0].url]);
    } finally {
      downloads.restore();
    }
  });
});
