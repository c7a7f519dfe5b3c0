// The job run's side effects: the native calls of a start, a decision on a
// name conflict, pause and cancel, and a history job run again.
import { useCallback, useEffect } from "react";
import { invoke, isDesktop } from "../platform/bridge";
import { useNativeEvent } from "../platform/useNativeEvent";
import { useFocusReturn } from "../components/focusReturn";
import { currentPreferences } from "../preferences/store";
import { errorText } from "../util";
import {
  NO_RETRY_PARAMETERS,
  isWatchJob,
  retryRequest,
  rowsFromReport,
  runningJob,
  type ConflictChoice,
  type Pipeline,
  type ReportFile,
  type ResultEvent,
  type RunningJob,
} from "./jobRun";
import type { RunStore } from "./runStore";
import { runPipeline, studioConfig, type StudioSettings } from "./settings";
import { releaseUnheldResults, runInPage } from "../browser/run";

export const SETTINGS_NOT_READ = "Poczekaj na odczyt ustawień.";
export const DESKTOP_ONLY = "Ta operacja wymaga aplikacji desktopowej.";
const CLOCK_MS = 500;
/** How often a page that found a job running asks whether it has ended. */
export const FOLLOW_MS = 1000;
/** How long a page waits for a job that has started to be recorded. */
const RECORDED_TRIES = 20;

export type ControlAction = "pause" | "resume" | "cancel";

export interface HistoryReport {
  jobId: number;
  files: readonly ReportFile[];
}

export interface JobRunDeps {
  store: RunStore;
  busy: boolean;
  settings: () => StudioSettings;
  settingsLoaded: () => boolean;
  /** A banner text (a Polish template, translated when drawn), or null to clear it. */
  banner: (text: string | null) => void;
  showHistory: () => void;
  /** The files read in the page, by queue path (browser preview). */
  browserFiles?: () => ReadonlyMap<string, File>;
  /** Takes the focus after a run when the control that started it is gone (the page changed). */
  focusFallback?: () => HTMLElement | null;
  now?: () => number;
  /** Waits between two questions to the native side about a job this page did not start. */
  wait?: (ms: number) => Promise<void>;
}

const sleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

async function askRunningJob(now: () => number): Promise<RunningJob | null | undefined> {
  try {
    const answer = await invoke("job_status");
    return runningJob(answer, now());
  } catch {
    return undefined;
  }
}

const NO_FILES: ReadonlyMap<string, File> = new Map();

export function useJobRun({
  store,
  busy,
  settings,
  settingsLoaded,
  banner,
  showHistory,
  browserFiles,
  focusFallback,
  now = Date.now,
  wait = sleep,
}: JobRunDeps) {
  // The process button is disabled while the job runs and the pause and
  // cancel buttons go when it ends: the focus goes back to what started it.
  const focus = useFocusReturn(focusFallback);
  useNativeEvent<{ paths?: unknown; pipeline?: unknown }>("job-started", ({ payload }) => {
    if (!isDesktop() || typeof payload !== "object" || payload === null) return;
    store.dispatch({ type: "jobStarted", paths: payload.paths, pipeline: payload.pipeline });
  });
  useNativeEvent<ResultEvent>("image-result", ({ payload }) => {
    if (!isDesktop() || typeof payload !== "object" || payload === null || typeof payload.path !== "string") return;
    // A result moves the clock too, so the time left never reads 0 s before the first tick.
    store.dispatch({ type: "tick", now: now() });
    store.dispatch({ type: "imageResult", entry: payload, preferences: { ...currentPreferences() } as Pipeline });
  });

  // A page loaded while a job runs (after its web process ended, say) takes the
  // job up: its rows as its report holds them, no second start offered, and
  // History once it has ended, as after a re-run. A watched folder's job is
  // left to its events, as on a page that saw it start.
  useEffect(() => {
    if (!isDesktop()) return;
    let live = true;
    void (async () => {
      let job = await askRunningJob(now);
      for (let tries = 0; live && job && job.job === null && tries < RECORDED_TRIES; tries += 1) {
        await wait(FOLLOW_MS / 4);
        job = await askRunningJob(now);
      }
      if (!live || !job || isWatchJob(job) || store.get().busy) return;
      const report = job.job === null ? null : await invoke<{ files?: unknown }>("load_report", { id: job.job }).catch(() => null);
      if (!live) return;
      store.dispatch({ type: "attached", job, rows: rowsFromReport(report?.files), now: now() });
      // Until the job's slot is empty: a failed question is asked again.
      while (live && (await askRunningJob(now)) !== null) await wait(FOLLOW_MS);
      if (!live) return;
      store.dispatch({ type: "finished", ok: false, removeCompleted: false });
      showHistory();
    })();
    return () => {
      live = false;
    };
  }, [store, now, wait, showHistory]);

  useEffect(() => {
    if (!busy) return;
    const timer = setInterval(() => store.dispatch({ type: "tick", now: now() }), CLOCK_MS);
    return () => clearInterval(timer);
  }, [busy, store, now]);

  const start = useCallback(async () => {
    banner(null);
    const state = store.get();
    const paths = state.queue.filter((row) => state.selection.has(row.path)).map((row) => row.path);
    if (paths.length === 0 || state.busy) return;
    if (!settingsLoaded()) {
      banner(SETTINGS_NOT_READ);
      return;
    }
    const current = settings();
    if (!isDesktop()) {
      if (current.losslessOptimize || current.deleteOriginal) {
        banner(DESKTOP_ONLY);
        return;
      }
      focus.remember();
      store.dispatch({ type: "start", paths, pipeline: null, now: now() });
      try {
        await runInPage(store, paths, browserFiles?.() ?? NO_FILES, studioConfig(current));
      } finally {
        // A failed row is only that row's error: the run itself ends as a success.
        store.dispatch({ type: "finished", ok: true, removeCompleted: currentPreferences().removeCompleted === true });
        releaseUnheldResults(store);
        focus.restore();
      }
      showHistory();
      return;
    }
    const pipeline = runPipeline(current, current.output, new Date(now()));
    focus.remember();
    store.dispatch({ type: "start", paths, pipeline, now: now() });
    let ok = false;
    try {
      await invoke("process_images", { paths, pipeline });
      ok = true;
    } catch (error) {
      banner(errorText(error));
    }
    // The processing command has opened the output folder already when the
    // preferences ask for it; asked again at once, the desktop's opener starts
    // nothing and repeats that outcome, so a failure reaches the banner.
    if (ok && currentPreferences().openOutput === true) {
      const ran = store.get().jobPipeline?.output;
      const folder = typeof ran === "string" && ran.trim() !== "" ? ran : current.output;
      if (folder) invoke("open_local_folder", { path: folder, kind: null }).catch((error: unknown) => banner(errorText(error)));
    }
    store.dispatch({ type: "finished", ok, removeCompleted: ok && currentPreferences().removeCompleted === true });
    if (ok) showHistory();
    focus.restore();
  }, [store, banner, settings, settingsLoaded, showHistory, browserFiles, now, focus]);

  const control = useCallback(
    async (action: ControlAction) => {
      try {
        await invoke("control_job", { action });
        store.dispatch({ type: "paused", paused: action === "pause" });
      } catch (error) {
        banner(errorText(error));
      }
    },
    [store, banner],
  );

  const resolve = useCallback(
    async (choice: ConflictChoice) => {
      const state = store.get();
      const path = state.conflictPaths[0];
      if (path === undefined || state.busy) return;
      if (choice === "skip") {
        store.dispatch({ type: "skip", path });
        return;
      }
      const remembered = state.conflictPipelines.get(path);
      if (remembered === undefined) {
        banner(NO_RETRY_PARAMETERS);
        return;
      }
      store.dispatch({ type: "retryStarted" });
      let ok = false;
      try {
        await invoke("process_images", { paths: [path], pipeline: retryRequest(remembered, choice) });
        ok = true;
        banner(null);
      } catch (error) {
        banner(errorText(error));
      }
      store.dispatch({ type: "retryFinished", path, ok });
    },
    [store, banner],
  );

  const rerun = useCallback(
    async (report: HistoryReport) => {
      banner(null);
      focus.remember();
      store.dispatch({ type: "rerunStarted", files: report.files, now: now() });
      try {
        await invoke("rerun_history", { id: report.jobId });
      } finally {
        store.dispatch({ type: "finished", ok: false, removeCompleted: false });
        showHistory();
        focus.restore();
      }
    },
    [store, banner, showHistory, now, focus],
  );

  return { start, control, resolve, rerun };
}
