// @vitest-environment node
import { describe, expect, it } from "vitest";
import { commonParent, initialRunState, progress, retryRequest, rowsFromReport, runReducer, runningJob, type RunAction, type RunState } from "./jobRun";
import { entryToRow, formatLabel, type QueueEntry } from "./queue";

const row = (path: string): QueueEntry => ({ path, name: path.split("/").pop() ?? path, size: 1000, width: 10, height: 10 });
const PATHS = ["/p/a.jpg", "/p/sub/b.jpg", "/p/sub/deep/c.jpg"];
const PIPELINE = { format: "webp", output: "/out", runtime: { counterOffset: 5, preserveFolders: true, collision: "ask" } };
const PREFS = { collision: "ask", preserveFolders: false, launch: "studio" };
const conflict = (path: string) => ({ path, output: null, size: null, error: `Filename conflict: choose overwrite, skip or suffix` });

function play(actions: RunAction[], start: RunState = initialRunState()): RunState {
  return actions.reduce(runReducer, start);
}

function queued(paths = PATHS): RunState {
  return play([{ type: "import", rows: paths.map(row) }]);
}

const statuses = (s: RunState) => Object.fromEntries(s.queue.map((r) => [r.path, r.status ?? "ready"]));
const startJob = (paths = PATHS): RunAction => ({ type: "start", paths, pipeline: { format: "webp", output: "/out" }, now: 0 });
const jobStarted: RunAction = { type: "jobStarted", paths: PATHS, pipeline: PIPELINE };
const begin = (path: string): RunAction => ({ type: "imageResult", entry: { path, output: null, size: null, error: null }, preferences: PREFS });
const done = (path: string): RunAction => ({
  type: "imageResult",
  entry: { path, output: path.replace("/p", "/out"), size: 400, error: null },
  preferences: PREFS,
});
const failed = (path: string, error = "Unsupported image format"): RunAction => ({
  type: "imageResult",
  entry: { path, output: null, size: null, error },
  preferences: PREFS,
});
const conflicted = (path: string): RunAction => ({ type: "imageResult", entry: conflict(path), preferences: PREFS });
const [A, B, C] = PATHS;

describe("a job's rows follow its events", () => {
  const cases: Array<{ name: string; actions: RunAction[]; rows: Record<string, string>; extra?: (s: RunState) => void }> = [
    {
      name: "a normal run",
      actions: [startJob(), jobStarted, begin(A), done(A), begin(B), done(B), begin(C), done(C), { type: "finished", ok: true, removeCompleted: false }],
      rows: { [A]: "done", [B]: "done", [C]: "done" },
      extra: (s) => {
        expect(s.busy).toBe(false);
        expect(s.queue[0]).toMatchObject({ output: "/out/a.jpg", resultSize: 400 });
        expect(s.queue[0].error).toBeUndefined();
      },
    },
    {
      name: "one failure in three keeps every row and ignores removeCompleted",
      actions: [startJob(), begin(A), done(A), begin(B), failed(B), begin(C), done(C), { type: "finished", ok: false, removeCompleted: true }],
      rows: { [A]: "done", [B]: "error", [C]: "done" },
      extra: (s) => {
        expect(s.queue.find((r) => r.path === B)?.error).toBe("Unsupported image format");
        expect(s.selection.size).toBe(3);
      },
    },
    {
      name: "cancel: rows that never started are cancelled, done rows stay",
      actions: [startJob(), begin(A), done(A), begin(B), { type: "finished", ok: true, removeCompleted: false }],
      rows: { [A]: "done", [B]: "cancelled", [C]: "cancelled" },
    },
    {
      name: "remove completed after a successful job",
      actions: [
        { type: "import", rows: [row("/q/other.png")] },
        { type: "select", selection: new Set(PATHS) },
        startJob(),
        done(A),
        failed(B),
        done(C),
        { type: "finished", ok: true, removeCompleted: true },
      ],
      rows: { [B]: "error", "/q/other.png": "ready" },
      extra: (s) => expect(s.selection.size).toBe(0),
    },
    {
      name: "a watch job's events while idle move the rows with the same paths and replace the job pipeline",
      actions: [{ type: "jobStarted", paths: [B, "/w/elsewhere.png"], pipeline: { format: "png", runtime: { watchId: "w1" } } }, begin(B), done(B)],
      rows: { [A]: "ready", [B]: "done", [C]: "ready" },
      extra: (s) => {
        expect(s.busy).toBe(false);
        expect(s.jobPipeline).toMatchObject({ format: "png" });
        expect(s.jobPaths).toEqual([B, "/w/elsewhere.png"]);
      },
    },
  ];
  it.each(cases)("$name", ({ actions, rows, extra }) => {
    const s = play(actions, queued());
    expect(statuses(s)).toEqual(rows);
    extra?.(s);
  });

  it("a start clears the previous result of a row", () => {
    const s = play([startJob([A]), failed(A), { type: "finished", ok: false, removeCompleted: false }, startJob([A])], queued());
    expect(s.queue[0]).toEqual({ ...row(A), status: "queued" });
  });
});

describe("name conflicts", () => {
  const allConflict = [
    startJob(),
    jobStarted,
    conflicted(A),
    conflicted(B),
    conflicted(C),
    { type: "finished", ok: false, removeCompleted: false },
  ] as RunAction[];

  it("are asked in arrival order, once each, with the counter moved by the path's place", () => {
    const s = play([...allConflict.slice(0, 4), conflicted(A), conflicted(C), allConflict[5]], queued());
    expect(s.conflictPaths).toEqual([A, B, C]);
    expect(statuses(s)).toEqual({ [A]: "error", [B]: "error", [C]: "error" });
    const runtimeOf = (p: string) => s.conflictPipelines.get(p)?.runtime as Record<string, unknown>;
    expect(runtimeOf(A).counterOffset).toBe(5);
    expect(runtimeOf(C).counterOffset).toBe(7);
    // A single-file retry keeps the job's folder root, so it lands in the same sub-folder.
    expect(runtimeOf(C).inputRoot).toBe("/p");
    expect(s.conflictPipelines.get(C)).toMatchObject({ format: "webp", output: "/out" });
  });

  it("without runtime options in the job pipeline the preferences stand in", () => {
    const s = play([startJob(), conflicted(B)], queued());
    const runtime = s.conflictPipelines.get(B)?.runtime as Record<string, unknown>;
    expect(runtime).toMatchObject({ ...PREFS, counterOffset: 1 });
    expect(runtime.inputRoot).toBeUndefined();
  });

  it("skip cancels the row and forgets the path; suffix runs one path with the collision set", () => {
    let s = play(allConflict, queued());
    s = runReducer(s, { type: "skip", path: A });
    expect(s.conflictPaths).toEqual([B, C]);
    expect(statuses(s)[A]).toBe("cancelled");
    const request = retryRequest(s.conflictPipelines.get(B)!, "suffix");
    expect(request.overwrite).toBe(false);
    expect(request.runtime).toMatchObject({ collision: "suffix", counterOffset: 6, inputRoot: "/p", preserveFolders: true });
    expect(retryRequest(s.conflictPipelines.get(B)!, "overwrite")).toMatchObject({ overwrite: true, runtime: { collision: "overwrite" } });

    s = play([{ type: "retryStarted" }, begin(B), done(B), { type: "retryFinished", path: B, ok: true }], s);
    expect(s.conflictPaths).toEqual([C]);
    expect(s.busy).toBe(false);
    expect(statuses(s)[B]).toBe("done");
    s = play([{ type: "retryStarted" }, failed(C, "Permission denied (os error 13)"), { type: "retryFinished", path: C, ok: false }], s);
    expect(s.conflictPaths).toEqual([C]);
    expect(s.conflictPipelines.has(C)).toBe(true);
  });

  it("a conflict before any job pipeline is known has no retry pipeline", () => {
    const s = play([conflicted(A)], queued());
    expect(s.conflictPaths).toEqual([A]);
    expect(s.conflictPipelines.has(A)).toBe(false);
  });
});

describe("progress and time left", () => {
  it("counts the job's rows and estimates from the whole elapsed time, paused time included", () => {
    let s = play([startJob(), begin(A)], queued());
    expect(progress(s)).toEqual({ rows: 3, finished: 0, processing: 1, waiting: 2, errors: 0, secondsLeft: null });
    s = play([done(A), { type: "tick", now: 2500 }], s);
    expect(progress(s).secondsLeft).toBe(5);
    s = play(
      [
        { type: "paused", paused: true },
        { type: "tick", now: 10_000 },
      ],
      s,
    );
    expect(progress(s).secondsLeft).toBeNull();
    s = play([{ type: "paused", paused: false }, { type: "tick", now: 12_000 }, failed(B)], s);
    expect(progress(s)).toEqual({ rows: 3, finished: 2, processing: 0, waiting: 1, errors: 1, secondsLeft: 6 });
  });

  // 4 of 30 done in 12.3 s: 80 s left. The page loaded again during the job asks
  // `job_status` at 100 s on its own clock and takes the job up 300 ms later.
  it.each<[string, Record<string, unknown>, number | null]>([
    ["goes on from the job's start", { elapsedMs: 12_000 }, 80],
    ["still counts a job paused meanwhile", { elapsedMs: 12_000, paused: true }, null],
    ["starts at the answer when it does not say how long the job has run", {}, 2],
    ["takes no negative time", { elapsedMs: -5_000 }, 2],
    ["takes no text for a time", { elapsedMs: "12000" }, 2],
  ])("a page that takes a job up %s", (_, answer, secondsLeft) => {
    const paths = Array.from({ length: 30 }, (_, i) => `/p/${i}.jpg`);
    const job = runningJob({ job: 3, paths, pipeline: { format: "webp" }, paused: false, ...answer }, 100_000);
    expect(job).not.toBeNull();
    const rows = paths.map((path, i) => ({ ...row(path), status: i < 4 ? ("done" as const) : ("queued" as const) }));
    let s = play([{ type: "attached", job: job!, rows, now: 100_300 }]);
    s = play([{ type: "tick", now: 100_300 }], s);
    expect(progress(s)).toMatchObject({ rows: 30, finished: 4, secondsLeft });
  });

  it("the clock stands still while idle", () => {
    expect(runReducer(initialRunState(), { type: "tick", now: 99 }).clock).toBe(0);
  });
});

describe("re-running a history job", () => {
  it("replaces the queue with the report's files, all selected and queued", () => {
    const files = [A, B, A].map((path) => ({ original: { path, name: path.split("/").pop()!, size: 5, width: 2, height: 3 } }));
    let s = play([{ type: "rerunStarted", files, now: 10 }], queued(["/x/old.png"]));
    expect(s.queue.map((r) => [r.path, r.status])).toEqual([
      [A, "queued"],
      [B, "queued"],
    ]);
    expect([...s.selection]).toEqual([A, B]);
    expect(s.busy).toBe(true);
    s = play([done(A), { type: "finished", ok: true, removeCompleted: false }], s);
    expect(statuses(s)).toEqual({ [A]: "done", [B]: "cancelled" });
  });
});

describe("rows made from a history report", () => {
  it("read their format as the same files imported from a folder do", () => {
    const names = ["a.jpg", "b.JPEG", "c.tif", "d.png", "e.webp"];
    const scanned = names.map((name, i) =>
      entryToRow({ path: `/r/${name}`, name, format: ["Jpeg", "Jpeg", "Tiff", "Png", "WebP"][i], size: 5, width: 2, height: 3 })!,
    );
    const files = scanned.map(({ path, name, size, width, height }) => ({ original: { path, name, size, width, height }, status: "queued" }));
    const rerun = play([{ type: "rerunStarted", files, now: 10 }]).queue;
    expect(rerun.map(formatLabel)).toEqual(scanned.map(formatLabel));
    expect(rowsFromReport(files).map(formatLabel)).toEqual(scanned.map(formatLabel));
  });
});

describe("a row's format found by its inspection", () => {
  it("fills the format of rows made from a report and leaves the import's own", () => {
    const files = [A, B].map((path) => ({ original: { path, name: path.split("/").pop()!, size: 5, width: 2, height: 3 } }));
    let s = play([{ type: "rerunStarted", files, now: 10 }]);
    s = play([{ type: "format", path: A, format: "Jpeg" }], s);
    expect(s.queue.map((r) => r.format)).toEqual(["Jpeg", undefined]);
    const imported = play([{ type: "import", rows: [{ ...row(C), format: "Png" }] }]);
    expect(play([{ type: "format", path: C, format: "Jpeg" }], imported)).toBe(imported);
    expect(play([{ type: "format", path: "/elsewhere.jpg", format: "Jpeg" }], s)).toBe(s);
  });
});

describe("commonParent follows whole components", () => {
  it.each([
    [["/p/a.jpg", "/p/sub/b.jpg"], "/p"],
    [["/p/sub/a.jpg", "/p/subway/b.jpg"], "/p"],
    [["/a/x.jpg", "/b/y.jpg"], "/"],
    [["/x.jpg", "y.jpg"], null],
    [["/only/one.png"], "/only"],
    [["//p//q/a.jpg", "/p/q/b.jpg"], "/p/q"],
    [[], null],
  ])("%j → %s", (paths, expected) => {
    expect(commonParent(paths as string[])).toBe(expected);
  });
});
