import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, cleanup, renderHook } from "@testing-library/react";
import { deferred, installFakeBridge, type FakeBridge } from "../../test/fakeBridge";
import type { QueueEntry } from "../queue";
import { ESTIMATE_TIMED_OUT, INVALID_DIMENSIONS, INVALID_ESTIMATE, useSizeEstimates } from "./useSizeEstimates";

const row = (name: string, extra: Partial<QueueEntry> = {}): QueueEntry => ({ path: `/q/${name}`, name, size: 1000, width: 100, height: 100, ...extra });
const config = (patch: Record<string, unknown> = {}) => ({ format: "webp", quality: 80, width: 1920, height: 1920, maxWidth: 1920, maxHeight: 1920, ...patch });
const noFiles: ReadonlyMap<string, File> = new Map();

interface Props {
  rows: QueueEntry[];
  files?: ReadonlyMap<string, File>;
  config: Record<string, unknown>;
  busy?: boolean;
}

let bridge: FakeBridge | undefined;
let outstanding = 0;
let mostOutstanding = 0;

/** The fake shell, answering `estimate_image` by path, and counting the requests in flight. */
function shell(answer: (path: string, pipeline: Record<string, unknown>) => unknown) {
  bridge = installFakeBridge(async (command, args) => {
    if (command !== "estimate_image") throw `Command ${command} not found`;
    outstanding += 1;
    mostOutstanding = Math.max(mostOutstanding, outstanding);
    try {
      return await answer(args.path as string, args.pipeline as Record<string, unknown>);
    } finally {
      outstanding -= 1;
    }
  });
  return bridge;
}

function mount(props: Props) {
  return renderHook((p: Props) => useSizeEstimates(p.rows, p.files ?? noFiles, p.config, p.busy ?? false), { initialProps: props });
}

const advance = (ms: number) => act(() => vi.advanceTimersByTimeAsync(ms));
const estimateCalls = () => (bridge?.calls ?? []).filter((c) => c.command === "estimate_image");
const asked = () => estimateCalls().map((c) => `${c.args.path as string}@${(c.args.pipeline as { quality: number }).quality}`);

beforeEach(() => {
  vi.useFakeTimers();
  outstanding = 0;
  mostOutstanding = 0;
});

afterEach(async () => {
  cleanup();
  // Let any pass left waiting on a request run out, so the shared chain is free for the next test.
  await vi.advanceTimersByTimeAsync(60_000);
  vi.useRealTimers();
  bridge?.uninstall();
  bridge = undefined;
});

describe("useSizeEstimates", () => {
  it("makes one pass after the changes settle, with the estimate pipeline", async () => {
    shell((path) => (path === "/q/a.png" ? 400 : 1500));
    const rows = [row("a.png"), row("b.png")];
    const { result, rerender } = mount({ rows, config: config() });
    expect(result.current.get("/q/a.png")).toEqual({ status: "queued" });
    await advance(300);
    rerender({ rows, config: config({ quality: 81 }) });
    await advance(300);
    rerender({ rows, config: config({ quality: 82.4 }) });
    await advance(599);
    expect(estimateCalls()).toHaveLength(0);
    await advance(1000);
    expect(asked()).toEqual(["/q/a.png@82", "/q/b.png@82"]);
    expect(estimateCalls()[0].args.pipeline).toMatchObject({ output: "", workers: 1, maxWidth: 1920, maxHeight: 1920 });
    expect(Object.fromEntries(result.current)).toEqual({
      "/q/a.png": { status: "done", size: 400 },
      "/q/b.png": { status: "done", size: 1500 },
    });
  });

  it("stops a pass at its next step when the inputs change, and the next pass waits for it", async () => {
    const answers: Array<ReturnType<typeof deferred<number>>> = [];
    shell(() => {
      const answer = deferred<number>();
      answers.push(answer);
      return answer.promise;
    });
    const rows = [row("a.png"), row("b.png"), row("c.png")];
    const { result, rerender } = mount({ rows, config: config() });
    await advance(600);
    expect(result.current.get("/q/a.png")).toEqual({ status: "processing" });
    rerender({ rows, config: config({ quality: 90 }) });
    expect(result.current.get("/q/a.png")).toEqual({ status: "queued" });
    await advance(600);
    // The new pass is in the chain behind the old one's request.
    expect(asked()).toEqual(["/q/a.png@80"]);
    answers[0].resolve(111);
    await advance(0);
    expect(result.current.get("/q/a.png")).toEqual({ status: "processing" });
    expect(asked()).toEqual(["/q/a.png@80", "/q/a.png@90"]);
    for (let i = 1; i <= 3; i++) {
      answers[i].resolve(200 + i);
      await advance(40);
    }
    expect(asked()).toEqual(["/q/a.png@80", "/q/a.png@90", "/q/b.png@90", "/q/c.png@90"]);
    expect(Object.fromEntries(result.current)).toEqual({
      "/q/a.png": { status: "done", size: 201 },
      "/q/b.png": { status: "done", size: 202 },
      "/q/c.png": { status: "done", size: 203 },
    });
    expect(mostOutstanding).toBe(1);
  });

  it.each([{ maxWidth: 0 }, { maxHeight: 0.5 }])("marks every row with bad dimensions %o and asks nothing", async (patch) => {
    shell(() => 1);
    const { result } = mount({ rows: [row("a.png"), row("b.png")], config: config(patch) });
    await advance(2000);
    expect([...result.current.values()]).toEqual([
      { status: "error", error: INVALID_DIMENSIONS },
      { status: "error", error: INVALID_DIMENSIONS },
    ]);
    expect(estimateCalls()).toHaveLength(0);
  });

  it("gives a request 30 s, then moves on to the next row", async () => {
    shell((path) => (path === "/q/slow.png" ? new Promise(() => {}) : 700));
    const { result } = mount({ rows: [row("slow.png"), row("b.png")], config: config() });
    await advance(600 + 29_000);
    expect(result.current.get("/q/slow.png")).toEqual({ status: "processing" });
    await advance(1000);
    expect(result.current.get("/q/slow.png")).toEqual({ status: "error", error: ESTIMATE_TIMED_OUT });
    await advance(40);
    expect(result.current.get("/q/b.png")).toEqual({ status: "done", size: 700 });
  });

  it("takes only finite sizes of at least 0; a failure keeps its text", async () => {
    const answers: Record<string, unknown> = { "/q/neg.png": -1, "/q/text.png": "12", "/q/zero.png": 0 };
    shell((path) => {
      if (path === "/q/bad.png") throw "Nie można odczytać pliku";
      return answers[path];
    });
    const rows = [row("neg.png"), row("text.png"), row("bad.png"), row("zero.png")];
    const { result } = mount({ rows, config: config() });
    await advance(2000);
    expect([...result.current.values()]).toEqual([
      { status: "error", error: INVALID_ESTIMATE },
      { status: "error", error: INVALID_ESTIMATE },
      { status: "error", error: "Nie można odczytać pliku" },
      { status: "done", size: 0 },
    ]);
  });

  it("estimates again after a job, but not for a change of status alone", async () => {
    shell(() => 500);
    const a = row("a.png");
    const { result, rerender } = mount({ rows: [a], config: config() });
    await advance(1000);
    expect(estimateCalls()).toHaveLength(1);
    rerender({ rows: [{ ...a, status: "done", resultSize: 480 }], config: config() });
    await advance(2000);
    expect(estimateCalls()).toHaveLength(1);
    rerender({ rows: [a], config: config({ quality: 10 }), busy: true });
    await advance(2000);
    expect(estimateCalls()).toHaveLength(1);
    expect(result.current.get("/q/a.png")).toEqual({ status: "done", size: 500 });
    rerender({ rows: [a], config: config({ quality: 10 }), busy: false });
    expect(result.current.get("/q/a.png")).toEqual({ status: "queued" });
    await advance(1000);
    expect(asked()).toEqual(["/q/a.png@80", "/q/a.png@10"]);
  });

  it("outside the shell runs the page's pipeline on the chosen file", async () => {
    const withFile = row("a.png");
    const files = new Map([[withFile.path, new File([new Uint8Array(4)], "a.png", { type: "image/png" })]]);
    // Sharpening is refused by the page's pipeline before it reads the file.
    const { result } = mount({ rows: [withFile, row("gone.png")], files, config: config({ sharpen: 1 }) });
    await advance(2000);
    expect([...result.current.values()]).toEqual([
      { status: "error", error: "Ta operacja wymaga aplikacji desktopowej." },
      { status: "error", error: "Brak pliku" },
    ]);
  });
});
