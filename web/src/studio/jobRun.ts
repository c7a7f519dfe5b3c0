// The run logic of the Studio as one pure reducer: a job's start and end, the
// native events that move its rows, pause and the time left, name conflicts
// waiting for a decision and the pipelines their retries run with.
import { isPlainObject } from "../util";
import { addRows, entryToRow, type QueueEntry, type QueueStatus } from "./queue";

export type Pipeline = Record<string, unknown>;
export type ConflictChoice = "skip" | "overwrite" | "suffix";

export const CONFLICT_PREFIX = "Filename conflict:";
export const NO_RETRY_PARAMETERS = "Nie można odtworzyć parametrów zadania. Uruchom je ponownie ze Studio.";

export interface RunState {
  queue: QueueEntry[];
  selection: Set<string>;
  busy: boolean;
  paused: boolean;
  startTime: number;
  clock: number;
  /** The paths the progress counts: the selection at the start. */
  jobRows: string[];
  /** The running job as the native side last described it; not drawn. */
  jobPipeline: Pipeline | null;
  jobPaths: string[];
  conflictPaths: string[];
  conflictPipelines: ReadonlyMap<string, Pipeline>;
}

/** A `ResultEntry` as `image-result` carries it. */
export interface ResultEvent {
  path: string;
  output?: string | null;
  size?: number | null;
  error?: string | null;
}

/** A file of a history report as `load_report` returns it. */
export interface ReportFile {
  original: { path: string; name: string; size: number; width: number; height: number };
}

export type RunAction =
  | { type: "import"; rows: readonly QueueEntry[] }
  | { type: "select"; selection: Set<string> }
  | { type: "clear" }
  | { type: "start"; paths: readonly string[]; pipeline: Pipeline | null; now: number }
  | { type: "jobStarted"; paths: unknown; pipeline: unknown }
  | { type: "imageResult"; entry: ResultEvent; preferences: Pipeline }
  | { type: "tick"; now: number }
  | { type: "paused"; paused: boolean }
  | { type: "finished"; ok: boolean; removeCompleted: boolean }
  | { type: "skip"; path: string }
  | { type: "format"; path: string; format: string }
  | { type: "retryStarted" }
  | { type: "retryFinished"; path: string; ok: boolean }
  | { type: "rerunStarted"; files: readonly ReportFile[]; now: number }
  | { type: "attached"; job: RunningJob; rows: readonly QueueEntry[]; now: number };

/** The active job as `job_status` describes it to a page loaded while it runs. */
export interface RunningJob {
  paths: string[];
  pipeline: Pipeline | null;
  paused: boolean;
  /** Its history id, null until the job is recorded. */
  job: number | null;
  /** When it started on the page's clock: the answer's time less how long the job had run, pauses included. */
  startedAt: number;
}

/**
 * Reads the answer of `job_status`, given at `answeredAt` (milliseconds on the page's
 * clock): null when no job is active (or the answer is not one).
 */
export function runningJob(answer: unknown, answeredAt: number): RunningJob | null {
  if (!isPlainObject(answer)) return null;
  return {
    paths: stringList(answer.paths) ?? [],
    pipeline: isPlainObject(answer.pipeline) ? answer.pipeline : null,
    paused: answer.paused === true,
    job: typeof answer.job === "number" ? answer.job : null,
    startedAt: answeredAt - (typeof answer.elapsedMs === "number" && Number.isFinite(answer.elapsedMs) && answer.elapsedMs > 0 ? answer.elapsedMs : 0),
  };
}

/** Whether the job is a watched folder's, which the Studio follows without being busy. */
export function isWatchJob(job: RunningJob): boolean {
  const runtime = job.pipeline !== null && isPlainObject(job.pipeline.runtime) ? job.pipeline.runtime : null;
  return runtime !== null && typeof runtime.watchId === "string" && runtime.watchId !== "";
}

const FILE_STATES: readonly QueueStatus[] = ["queued", "processing", "done", "error"];

/** The rows of a running job's files as its report holds them so far: each with its state and result. */
export function rowsFromReport(files: unknown): QueueEntry[] {
  const rows: QueueEntry[] = [];
  if (!Array.isArray(files)) return rows;
  for (const file of files) {
    if (!isPlainObject(file)) continue;
    const row = entryToRow(file.original);
    if (row === null) continue;
    const status = FILE_STATES.find((s) => s === file.status) ?? "queued";
    const result = isPlainObject(file.result) ? (file.result as unknown as ResultEvent) : null;
    rows.push(result !== null && status !== "queued" ? withResult(row, { ...result, path: row.path }) : { ...row, status });
  }
  return rows;
}

export function initialRunState(): RunState {
  return {
    queue: [],
    selection: new Set(),
    busy: false,
    paused: false,
    startTime: 0,
    clock: 0,
    jobRows: [],
    jobPipeline: null,
    jobPaths: [],
    conflictPaths: [],
    conflictPipelines: new Map(),
  };
}

function splitPath(path: string): string[] {
  const out: string[] = [];
  let rest = path;
  if (rest.startsWith("/")) {
    out.push("/");
    rest = rest.replace(/^\/+/, "");
  }
  let first = out.length === 0;
  for (const part of rest.split("/")) {
    if (part !== "" && (part !== "." || first)) out.push(part);
    if (part !== "") first = false;
  }
  return out;
}

function joinPath(parts: readonly string[]): string {
  let out = "";
  for (const part of parts) {
    if (part === "/") {
      out = "/";
      continue;
    }
    if (out !== "" && !out.endsWith("/")) out += "/";
    out += part;
  }
  return out;
}

function under(path: readonly string[], base: readonly string[]): boolean {
  return base.length <= path.length && base.every((part, i) => path[i] === part);
}

/**
 * The folder all paths lie in, by whole components, as the engine finds the
 * root of preserved folders: null when they share none.
 */
export function commonParent(paths: readonly string[]): string | null {
  if (paths.length === 0) return null;
  const firstParts = splitPath(paths[0]);
  if (firstParts.length === 0 || firstParts[firstParts.length - 1] === "/") return null;
  const candidate = firstParts.slice(0, -1);
  for (const path of paths) {
    const parts = splitPath(path);
    while (!under(parts, candidate)) {
      if (candidate.length === 0 || (candidate.length === 1 && candidate[0] === "/")) return null;
      candidate.pop();
    }
  }
  return joinPath(candidate);
}

/**
 * The pipeline a conflicting path is run again with: the job's, its counter
 * moved on by the path's place in the job, and the job's folder root pinned so
 * that a single file is published in the same sub-folder as in the whole job.
 */
export function retryPipeline(jobPipeline: Pipeline | null, jobPaths: readonly string[], path: string, preferences: Pipeline): Pipeline | null {
  if (jobPipeline === null) return null;
  const runtime = isPlainObject(jobPipeline.runtime) ? jobPipeline.runtime : null;
  const copy: Pipeline = { ...(runtime ?? preferences) };
  const base = runtime !== null && typeof runtime.counterOffset === "number" ? runtime.counterOffset : 0;
  const index = jobPaths.indexOf(path);
  copy.counterOffset = base + Math.max(index, 0);
  if (copy.preserveFolders === true && (typeof copy.inputRoot !== "string" || copy.inputRoot === "")) {
    const root = commonParent(jobPaths.length > 0 ? jobPaths : [path]);
    if (root !== null) copy.inputRoot = root;
  }
  return { ...jobPipeline, runtime: copy };
}

/** The pipeline and paths of the single-path job that a decision runs. */
export function retryRequest(pipeline: Pipeline, choice: Exclude<ConflictChoice, "skip">): Pipeline {
  const runtime = isPlainObject(pipeline.runtime) ? pipeline.runtime : {};
  return { ...pipeline, overwrite: choice === "overwrite", runtime: { ...runtime, collision: choice } };
}

function updateRows(queue: QueueEntry[], change: (row: QueueEntry) => QueueEntry): QueueEntry[] {
  let changed = false;
  const next = queue.map((row) => {
    const out = change(row);
    if (out !== row) changed = true;
    return out;
  });
  return changed ? next : queue;
}

function settle(queue: QueueEntry[]): QueueEntry[] {
  return updateRows(queue, (row) => (row.status === "queued" || row.status === "processing" ? { ...row, status: "cancelled" } : row));
}

function queuedRow(row: QueueEntry): QueueEntry {
  const next: QueueEntry = { ...row, status: "queued" };
  delete next.error;
  delete next.resultSize;
  delete next.output;
  return next;
}

function withResult(row: QueueEntry, entry: ResultEvent): QueueEntry {
  const next: QueueEntry = { ...row };
  const error = typeof entry.error === "string" ? entry.error : null;
  const output = typeof entry.output === "string" ? entry.output : null;
  next.status = error !== null ? "error" : output !== null ? "done" : "processing";
  if (output !== null) next.output = output;
  else delete next.output;
  if (typeof entry.size === "number") next.resultSize = entry.size;
  else delete next.resultSize;
  if (error !== null) next.error = error;
  else delete next.error;
  return next;
}

function stringList(value: unknown): string[] | null {
  return Array.isArray(value) && value.every((v) => typeof v === "string") ? (value as string[]) : null;
}

function forgetConflict(state: RunState, path: string): Pick<RunState, "conflictPaths" | "conflictPipelines"> {
  const pipelines = new Map(state.conflictPipelines);
  pipelines.delete(path);
  return { conflictPaths: state.conflictPaths.filter((p) => p !== path), conflictPipelines: pipelines };
}

/** What a job that starts now over these paths sets: running, not paused, its clock at the start. */
function jobStart(
  now: number,
  paths: readonly string[],
  pipeline: Pipeline | null,
): Pick<RunState, "busy" | "paused" | "startTime" | "clock" | "jobRows" | "jobPaths" | "jobPipeline"> {
  return { busy: true, paused: false, startTime: now, clock: now, jobRows: [...paths], jobPaths: [...paths], jobPipeline: pipeline };
}

export function runReducer(state: RunState, action: RunAction): RunState {
  switch (action.type) {
    case "import": {
      const { queue, selection, added } = addRows(state.queue, state.selection, action.rows);
      return added === 0 ? state : { ...state, queue, selection };
    }
    case "select":
      return { ...state, selection: action.selection };
    case "clear":
      return { ...state, queue: [], selection: new Set() };
    case "start": {
      const chosen = new Set(action.paths);
      return {
        ...state,
        ...jobStart(action.now, action.paths, action.pipeline),
        queue: updateRows(state.queue, (row) => (chosen.has(row.path) ? queuedRow(row) : row)),
      };
    }
    case "jobStarted": {
      const paths = stringList(action.paths);
      return {
        ...state,
        jobPaths: paths ?? state.jobPaths,
        jobPipeline: isPlainObject(action.pipeline) ? action.pipeline : state.jobPipeline,
      };
    }
    case "imageResult": {
      const { entry } = action;
      let next = state;
      if (typeof entry.error === "string" && entry.error.startsWith(CONFLICT_PREFIX)) {
        const pipeline = retryPipeline(state.jobPipeline, state.jobPaths, entry.path, action.preferences);
        const pipelines = new Map(state.conflictPipelines);
        if (pipeline !== null) pipelines.set(entry.path, pipeline);
        next = {
          ...state,
          conflictPaths: state.conflictPaths.includes(entry.path) ? state.conflictPaths : [...state.conflictPaths, entry.path],
          conflictPipelines: pipelines,
        };
      }
      const queue = updateRows(next.queue, (row) => (row.path === entry.path ? withResult(row, entry) : row));
      return queue === next.queue ? next : { ...next, queue };
    }
    case "tick":
      return state.busy ? { ...state, clock: action.now } : state;
    case "paused":
      return { ...state, paused: action.paused };
    case "finished": {
      let queue = settle(state.queue);
      let selection = state.selection;
      if (action.ok && action.removeCompleted) {
        queue = queue.filter((row) => row.status !== "done");
        selection = new Set();
      }
      return { ...state, busy: false, queue, selection };
    }
    case "format": {
      // Rows made from a history report carry no format: the inspection's, once known, shows in its place.
      const queue = updateRows(state.queue, (row) => (row.path === action.path && !row.format ? { ...row, format: action.format } : row));
      return queue === state.queue ? state : { ...state, queue };
    }
    case "skip":
      return {
        ...state,
        ...forgetConflict(state, action.path),
        queue: updateRows(state.queue, (row) => (row.path === action.path ? { ...row, status: "cancelled" } : row)),
      };
    case "retryStarted":
      return { ...state, busy: true };
    case "retryFinished":
      return action.ok ? { ...state, ...forgetConflict(state, action.path), busy: false } : { ...state, busy: false };
    case "rerunStarted": {
      const rows: QueueEntry[] = [];
      const seen = new Set<string>();
      for (const file of action.files) {
        const o = file.original;
        if (seen.has(o.path)) continue;
        seen.add(o.path);
        rows.push({ path: o.path, name: o.name, size: o.size, width: o.width, height: o.height, status: "queued" });
      }
      const paths = rows.map((row) => row.path);
      return { ...state, ...jobStart(action.now, paths, null), queue: rows, selection: new Set(paths) };
    }
    case "attached": {
      if (state.busy) return state;
      const { job } = action;
      // In the job's order, as the queue held them when the job started.
      const place = new Map(job.paths.map((path, i) => [path, i]));
      const rows = [...action.rows].sort((a, b) => (place.get(a.path) ?? place.size) - (place.get(b.path) ?? place.size));
      const fresh = new Map(rows.map((row) => [row.path, row]));
      const queue = state.queue.map((row) => fresh.get(row.path) ?? row);
      const known = new Set(queue.map((row) => row.path));
      for (const row of rows) if (!known.has(row.path)) queue.push(row);
      // The estimate goes on from the job's own start, not from this page's load:
      // the finished rows it counts took all that time.
      const started = jobStart(action.now, job.paths, job.pipeline);
      return { ...state, ...started, startTime: Math.min(job.startedAt, action.now), paused: job.paused, queue, selection: new Set(job.paths) };
    }
  }
}

export interface Progress {
  rows: number;
  finished: number;
  processing: number;
  waiting: number;
  errors: number;
  /** Whole seconds left, or null when there is no estimate. */
  secondsLeft: number | null;
}

/** The counts over the job's rows and the time left, as the action bar shows them while busy. */
export function progress(state: RunState): Progress {
  const jobRows = new Set(state.jobRows);
  let finished = 0;
  let processing = 0;
  let waiting = 0;
  let errors = 0;
  for (const row of state.queue) {
    if (!jobRows.has(row.path)) continue;
    if (row.status === "done" || row.status === "error") finished += 1;
    if (row.status === "error") errors += 1;
    if (row.status === "processing") processing += 1;
    if (row.status === "queued") waiting += 1;
  }
  const rows = state.jobRows.length;
  const secondsLeft = finished > 0 && !state.paused ? Math.ceil(((state.clock - state.startTime) / 1000 / finished) * (rows - finished)) : null;
  return { rows, finished, processing, waiting, errors, secondsLeft };
}
