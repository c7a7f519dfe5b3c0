// The results of runs in the page: each is an object URL that a queue row
// holds as its output, remembered with the format actually written, so that
// its download is named after that format. Released when no row needs it.
import { downloadName } from "./pipelineMath";

const written = new Map<string, string>();

/** Makes the object URL of a result written in `format`. */
export function keepResult(blob: Blob, format: string): string {
  const url = URL.createObjectURL(blob);
  written.set(url, format);
  return url;
}

/** The download name of a row's result, or undefined when the row holds none made in the page. */
export function resultDownloadName(row: { name: string; output?: string }): string | undefined {
  const format = row.output === undefined ? undefined : written.get(row.output);
  return format === undefined ? undefined : downloadName(row.name, format);
}

/** Releases every result whose URL is not in `keep` (all of them without it). */
export function releaseResults(keep: ReadonlySet<string> = new Set()): void {
  for (const url of [...written.keys()]) {
    if (keep.has(url)) continue;
    written.delete(url);
    URL.revokeObjectURL(url);
  }
}
