// The rules of the watch-folder list: new folders, the values shown for
// missing fields, the edits and preset assignments, status and history lines,
// the command-line pipeline file, and the serial store of the list.
import { toPipeline } from "../studio/settings";
import { builtInPresets, layOverBase } from "../studio/presets";
import { isPlainObject } from "../util";

export type WatchFolder = Record<string, unknown> & { id: string; folder: string };

export const CURRENT_PIPELINE = "current";
export const CLI_PIPELINE_FILE_NAME = "quarvel-pipeline.json";

/** What a folder block shows for each option, with the defaults of a record that lacks it. */
export interface FolderView {
  enabled: boolean;
  includeSubfolders: boolean;
  detection: string;
  pollingInterval: number;
  stabilityDelay: number;
  processExisting: boolean;
  processModified: boolean;
  continueOnError: boolean;
  notifications: string;
  preset: string;
  output: string;
  format: string;
}

/** A new folder's options, which are also what a stored record without one shows. */
const FOLDER_DEFAULTS = {
  includeSubfolders: false,
  detection: "events",
  pollingInterval: 30,
  stabilityDelay: 3,
  processExisting: false,
  processModified: false,
  continueOnError: true,
  notifications: "errors",
} as const;

const flag = (v: unknown, fallback: boolean) => (typeof v === "boolean" ? v : fallback);
const text = (v: unknown, fallback: string) => (typeof v === "string" ? v : fallback);
const count = (v: unknown, fallback: number) => (typeof v === "number" && Number.isFinite(v) ? v : fallback);

export function folderView(record: WatchFolder): FolderView {
  const pipeline = isPlainObject(record.pipeline) ? record.pipeline : {};
  const d = FOLDER_DEFAULTS;
  return {
    enabled: record.enabled === true,
    includeSubfolders: flag(record.includeSubfolders, d.includeSubfolders),
    detection: text(record.detection, d.detection),
    pollingInterval: count(record.pollingInterval, d.pollingInterval),
    stabilityDelay: count(record.stabilityDelay, d.stabilityDelay),
    processExisting: flag(record.processExisting, d.processExisting),
    processModified: flag(record.processModified, d.processModified),
    continueOnError: flag(record.continueOnError, d.continueOnError),
    notifications: text(record.notifications, d.notifications),
    // The native store writes a folder without a preset with an empty name: that is the current pipeline too.
    preset: text(record.preset, "") || CURRENT_PIPELINE,
    output: text(pipeline.output, ""),
    format: text(pipeline.format, ""),
  };
}

/** A pipeline for watching: never replacing results or deleting originals. */
function watchPipeline(config: Record<string, unknown>, output: string): Record<string, unknown> {
  return { ...toPipeline(config), output, overwrite: false, deleteOriginal: false };
}

export function newWatchFolder(id: string, folder: string, output: string, config: Record<string, unknown>): WatchFolder {
  return {
    id,
    folder,
    enabled: true,
    ...FOLDER_DEFAULTS,
    pipeline: { ...watchPipeline(config, output), workers: 2 },
  };
}

/** The custom presets as stored that carry a configuration (others cannot be assigned). */
export function assignablePresets(stored: unknown): Array<{ name: string; config: Record<string, unknown> }> {
  if (!Array.isArray(stored)) return [];
  return stored.flatMap((entry) =>
    isPlainObject(entry) && typeof entry.name === "string" && isPlainObject(entry.config) ? [{ name: entry.name, config: entry.config }] : [],
  );
}

/**
 * A preset choice: the chosen name is kept; the pipeline is rebuilt from that
 * preset (built-ins first, then the stored ones over the base configuration),
 * or from the Studio's configuration for "current" or a name no longer found,
 * keeping the folder's output.
 */
export function assignPreset(
  record: WatchFolder,
  choice: string,
  studio: Record<string, unknown>,
  custom: ReadonlyArray<{ name: string; config: Record<string, unknown> }>,
): WatchFolder {
  const found = choice === CURRENT_PIPELINE ? undefined : (builtInPresets().find((p) => p.name === choice) ?? custom.find((p) => p.name === choice));
  const config = found ? layOverBase(found.config) : studio;
  return { ...record, preset: choice, pipeline: watchPipeline(config, folderView(record).output) };
}

/** "Przypisz bieżący pipeline": the Studio's configuration, the folder's output, the preset name unchanged. */
export function assignCurrentPipeline(record: WatchFolder, studio: Record<string, unknown>): WatchFolder {
  return { ...record, pipeline: watchPipeline(studio, folderView(record).output) };
}

export const INTERVAL_BOUNDS = {
  pollingInterval: [5, 300],
  stabilityDelay: [1, 60],
} as const;

/** A typed interval: the whole text an integer within the bounds, else null (the edit is dropped). */
export function parseInterval(typed: string, [min, max]: readonly [number, number]): number | null {
  if (!/^\d+$/.test(typed)) return null;
  const n = Number(typed);
  return n >= min && n <= max ? n : null;
}

export interface WatchStatusPayload {
  id?: unknown;
  status?: unknown;
  error?: unknown;
}

/** The status line of a `watch-status` event: its error text, or the Polish word for its status. */
export function watchStatusText(payload: WatchStatusPayload): string {
  if (typeof payload.error === "string") return payload.error;
  if (payload.status === "processing") return "Przetwarzanie";
  if (payload.status === "completed") return "Gotowe";
  return "Błąd";
}

/** One line of a folder's history. */
export function historyLine(row: unknown): string {
  const r = isPlainObject(row) ? row : {};
  const error = r.error === null || r.error === undefined ? "" : String(r.error);
  return `#${String(r.id ?? "")} · ${String(r.createdAt ?? "")} · ${String(r.status ?? "")}${error !== "" ? ` · ${error}` : ""}`;
}

/** The command line's pipeline file: the Studio's pipeline into its output folder, nothing replaced or deleted. */
export function cliPipelineText(studio: Record<string, unknown>, output: string): string {
  return JSON.stringify(watchPipeline(studio, output), null, 2);
}

export interface WatchListState {
  list: WatchFolder[];
  saving: boolean;
  error: string | null;
}

/**
 * The folder list as stored, changed one change after another in the order
 * made: each change is laid over the list the previous one left, so a second
 * change made before the first is stored keeps the first. A refused change
 * leaves the list as it was; later changes still apply.
 */
export function createWatchListStore(store: (list: WatchFolder[]) => Promise<void>, onState: (state: WatchListState) => void) {
  let list: WatchFolder[] = [];
  let pending = 0;
  let error: string | null = null;
  let chain: Promise<void> = Promise.resolve();
  const publish = () => onState({ list, saving: pending > 0, error });

  return {
    reset(next: WatchFolder[]) {
      list = next;
      publish();
    },
    current: () => list,
    apply(change: (list: WatchFolder[]) => WatchFolder[]): Promise<void> {
      pending += 1;
      error = null;
      publish();
      const step = chain.then(async () => {
        try {
          const next = change(list);
          await store(next);
          list = next;
          error = null;
        } catch (e) {
          error = typeof e === "string" ? e : String(e);
        } finally {
          pending -= 1;
          publish();
        }
      });
      chain = step;
      return step;
    },
  };
}

export type WatchListStore = ReturnType<typeof createWatchListStore>;

/** A change to one folder, found by its id; a folder removed meanwhile is left out. */
export function changeFolder(id: string, edit: (record: WatchFolder) => WatchFolder) {
  return (list: WatchFolder[]) => list.map((record) => (record.id === id ? edit(record) : record));
}
