// Output-size estimates for the queue rows: one pass over the queue after the
// inputs settle, one row at a time, frozen while a job runs.
import { useEffect, useMemo, useRef, useState } from "react";
import { invoke, isDesktop } from "../../platform/bridge";
import { runBrowserPipeline } from "../../browser/pipeline";
import type { QueueEntry } from "../queue";
import { toPipeline } from "../settings";
import { estimateChain, failureText } from "./chains";

export interface SizeEstimate {
  status: "queued" | "processing" | "done" | "error";
  /** Bytes, with `done`. */
  size?: number;
  /** The failure text, with `error`. */
  error?: string;
}

export const INVALID_DIMENSIONS = "Nieprawidłowe wymiary";
export const ESTIMATE_TIMED_OUT = "Analiza przekroczyła 30 s. Zmień ustawienia lub ponów analizę.";
export const INVALID_ESTIMATE = "Nieprawidłowy wynik analizy";

const SETTLE_MS = 600;
const PAUSE_BETWEEN_ROWS_MS = 40;
const REQUEST_LIMIT_MS = 30_000;

const sleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

// The native work is not stopped by the time-out; the next request simply waits at the native gate.
function withTimeLimit<T>(request: Promise<T>): Promise<T> {
  return new Promise<T>((resolve, reject) => {
    const timer = setTimeout(() => reject(ESTIMATE_TIMED_OUT), REQUEST_LIMIT_MS);
    request.then(
      (value) => {
        clearTimeout(timer);
        resolve(value);
      },
      (error: unknown) => {
        clearTimeout(timer);
        reject(error);
      },
    );
  });
}

const validSide = (value: unknown) => typeof value === "number" && Number.isFinite(value) && value >= 1;

/** The pipeline of an estimate: the configuration with no output folder and one worker. */
export function estimatePipeline(config: Record<string, unknown>): Record<string, unknown> {
  // toPipeline for its integer rounding, but the resize box stays the configuration's own maxWidth/maxHeight.
  const pipeline = toPipeline(config);
  pipeline.maxWidth = Math.round(config.maxWidth as number);
  pipeline.maxHeight = Math.round(config.maxHeight as number);
  return pipeline;
}

async function estimateRow(row: QueueEntry, file: File | undefined, config: Record<string, unknown>): Promise<number> {
  let request: Promise<unknown>;
  if (isDesktop()) request = invoke<unknown>("estimate_image", { path: row.path, pipeline: estimatePipeline(config) });
  else if (!file) request = Promise.reject("Brak pliku");
  else request = runBrowserPipeline(file, config).then((result) => result.size);
  const size = await withTimeLimit(request);
  if (typeof size !== "number" || !Number.isFinite(size) || size < 0) throw INVALID_ESTIMATE;
  return size;
}

/**
 * Estimates per queue path. The configuration is the Studio's with `maxWidth`
 * and `maxHeight` set to its width and height.
 */
export function useSizeEstimates(
  rows: readonly QueueEntry[],
  files: ReadonlyMap<string, File>,
  config: Record<string, unknown>,
  busy: boolean,
): ReadonlyMap<string, SizeEstimate> {
  const [estimates, setEstimates] = useState<ReadonlyMap<string, SizeEstimate>>(() => new Map());
  // The pass restarts only when the paths or the configuration change; the
  // rows' array changes with every row state, so its paths are keyed once per array.
  const pathsJson = useMemo(() => JSON.stringify(rows.map((row) => row.path)), [rows]);
  const configJson = useMemo(() => JSON.stringify(config), [config]);
  const latest = useRef({ rows, config });
  latest.current = { rows, config };

  useEffect(() => {
    // While a job runs the earlier estimates stay as they are.
    if (busy) return;
    const passRows = [...latest.current.rows];
    const passConfig = latest.current.config;
    let map = new Map<string, SizeEstimate>(passRows.map((row) => [row.path, { status: "queued" }]));
    setEstimates(map);
    if (passRows.length === 0) return;
    if (!validSide(passConfig.maxWidth) || !validSide(passConfig.maxHeight)) {
      setEstimates(new Map(passRows.map((row) => [row.path, { status: "error", error: INVALID_DIMENSIONS }])));
      return;
    }

    let current = true;
    const update = (path: string, estimate: SizeEstimate) => {
      map = new Map(map);
      map.set(path, estimate);
      setEstimates(map);
    };
    const timer = setTimeout(() => {
      void estimateChain.run(async () => {
        for (let i = 0; i < passRows.length; i++) {
          if (!current) return;
          const row = passRows[i];
          update(row.path, { status: "processing" });
          let estimate: SizeEstimate;
          try {
            estimate = { status: "done", size: await estimateRow(row, files.get(row.path), passConfig) };
          } catch (error) {
            estimate = { status: "error", error: failureText(error) };
          }
          if (!current) return;
          update(row.path, estimate);
          if (i + 1 < passRows.length) await sleep(PAUSE_BETWEEN_ROWS_MS);
        }
      });
    }, SETTLE_MS);
    return () => {
      current = false;
      clearTimeout(timer);
    };
  }, [pathsJson, configJson, files, busy]);

  return estimates;
}
