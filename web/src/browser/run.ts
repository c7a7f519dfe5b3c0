// A run outside the shell: the selected rows are processed in the page one
// after another, in queue order, each moving through the same row states as
// a native job's files; a failed row does not stop the others.
import { failureText } from "../studio/inspection/chains";
import type { RunStore } from "../studio/runStore";
import { runBrowserPipeline } from "./pipeline";
import { keepResult, releaseResults } from "./results";

export const FILE_MISSING = "Brak pliku";

const NO_PREFERENCES = {};

export async function runInPage(store: RunStore, paths: readonly string[], files: ReadonlyMap<string, File>, config: Record<string, unknown>): Promise<void> {
  for (const path of paths) {
    store.dispatch({ type: "imageResult", entry: { path }, preferences: NO_PREFERENCES });
    const file = files.get(path);
    try {
      if (!file) throw FILE_MISSING;
      const result = await runBrowserPipeline(file, config);
      const output = keepResult(result.blob, result.format);
      store.dispatch({ type: "imageResult", entry: { path, output, size: result.size }, preferences: NO_PREFERENCES });
    } catch (error) {
      store.dispatch({ type: "imageResult", entry: { path, error: failureText(error) }, preferences: NO_PREFERENCES });
    }
  }
}

/** Releases the results that no queue row holds any more (a row run again, a row removed). */
export function releaseUnheldResults(store: RunStore): void {
  const held = new Set<string>();
  for (const row of store.get().queue) if (row.output !== undefined) held.add(row.output);
  releaseResults(held);
}
