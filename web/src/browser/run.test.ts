import { afterEach, describe, expect, it, vi } from "vitest";
import { act, renderHook } from "@testing-library/react";
import { useJobRun } from "../studio/useJobRun";
import { studioSettingsDefaults } from "../studio/settings";
import { createRunStore } from "../studio/runStore";
import type { QueueEntry } from "../studio/queue";

const pipeline = vi.hoisted(() => ({ runBrowserPipeline: vi.fn() }));
vi.mock("./pipeline", () => pipeline);

import { releaseUnheldResults, runInPage } from "./run";
import { releaseResults, resultDownloadName } from "./results";

const row = (name: string): QueueEntry => ({ path: `${name}:1:10`, name, size: 10, width: 4, height: 4 });
const file = (name: string) => new File([new Uint8Array(10)], name, { type: "image/png" });

describe("a run in the page", () => {
  let made = 0;
  const revoked: string[] = [];
  URL.createObjectURL = () => `blob:result-${++made}`;
  URL.revokeObjectURL = (url: string) => void revoked.push(url);
  afterEach(() => {
    releaseResults();
    revoked.length = 0;
    pipeline.runBrowserPipeline.mockReset();
  });

  it("runs every row in order, a failed row stopping nothing, and names each download after the format written", async () => {
    const rows = [row("a.png"), row("b.png"), row("c.jpg")];
    const store = createRunStore();
    store.dispatch({ type: "import", rows });
    const seen: string[][] = [];
    store.subscribe(() => seen.push(store.get().queue.map((r) => r.status ?? "ready")));
    pipeline.runBrowserPipeline.mockImplementation(async (f: File) => {
      if (f.name === "b.png") throw "Ten format wymaga aplikacji desktopowej.";
      return { blob: new Blob(["x"]), size: 321, format: f.name.endsWith(".png") ? "png" : "webp", width: 4, height: 4 };
    });
    const files = new Map(rows.filter((r) => r.name !== "c.jpg").map((r) => [r.path, file(r.name)]));
    store.dispatch({ type: "start", paths: rows.map((r) => r.path), pipeline: null, now: 0 });
    await runInPage(
      store,
      rows.map((r) => r.path),
      files,
      {},
    );

    expect(seen[1]).toEqual(["processing", "queued", "queued"]);
    const [a, b, c] = store.get().queue;
    expect(a).toMatchObject({ status: "done", resultSize: 321 });
    expect(resultDownloadName(a)).toBe("a-quarvel.png");
    expect(b).toMatchObject({ status: "error", error: "Ten format wymaga aplikacji desktopowej." });
    expect(b.output).toBeUndefined();
    // A row whose file the page no longer has fails alone.
    expect(c).toMatchObject({ status: "error", error: "Brak pliku" });
    expect(pipeline.runBrowserPipeline).toHaveBeenCalledTimes(2);
  });

  it("releases a result once no row holds it: a row run again, or removed", async () => {
    const rows = [row("a.png"), row("b.png")];
    const store = createRunStore();
    store.dispatch({ type: "import", rows });
    pipeline.runBrowserPipeline.mockResolvedValue({ blob: new Blob(["x"]), size: 1, format: "png", width: 1, height: 1 });
    const files = new Map(rows.map((r) => [r.path, file(r.name)]));
    await runInPage(
      store,
      rows.map((r) => r.path),
      files,
      {},
    );
    const first = store.get().queue.map((r) => r.output as string);

    store.dispatch({ type: "start", paths: [rows[0].path], pipeline: null, now: 0 });
    await runInPage(store, [rows[0].path], files, {});
    store.dispatch({ type: "finished", ok: true, removeCompleted: false });
    releaseUnheldResults(store);
    expect(revoked).toEqual([first[0]]);
    expect(resultDownloadName(store.get().queue[1])).toBe("b-quarvel.png");

    store.dispatch({ type: "finished", ok: true, removeCompleted: true });
    releaseUnheldResults(store);
    expect(revoked).toHaveLength(3);
    expect(store.get().queue).toEqual([]);
  });
});

describe("the process button outside the shell", () => {
  it.each([
    ["lossless optimisation", { losslessOptimize: true }, false],
    ["deleting the originals", { deleteOriginal: true }, false],
    ["the default settings", {}, true],
  ])("with %s runs in the page: %s", async (_name, patch, runs) => {
    URL.createObjectURL = () => "blob:result";
    URL.revokeObjectURL = () => undefined;
    pipeline.runBrowserPipeline.mockReset();
    pipeline.runBrowserPipeline.mockResolvedValue({ blob: new Blob(["x"]), size: 5, format: "webp", width: 1, height: 1 });
    const store = createRunStore();
    const rows = [row("a.png")];
    store.dispatch({ type: "import", rows });
    const banner = vi.fn();
    const showHistory = vi.fn();
    const settings = { ...studioSettingsDefaults(""), ...patch };
    const files = new Map([[rows[0].path, file("a.png")]]);
    const { result } = renderHook(() =>
      useJobRun({ store, busy: false, settings: () => settings, settingsLoaded: () => true, banner, showHistory, browserFiles: () => files }),
    );
    await act(() => result.current.start());
    expect(banner).toHaveBeenLastCalledWith(runs ? null : "Ta operacja wymaga aplikacji desktopowej.");
    expect(pipeline.runBrowserPipeline).toHaveBeenCalledTimes(runs ? 1 : 0);
    expect(showHistory).toHaveBeenCalledTimes(runs ? 1 : 0);
    expect(store.get().busy).toBe(false);
    expect(store.get().queue[0].status).toBe(runs ? "done" : undefined);
    releaseResults();
  });
});
