// Imports outside the shell: files from the page's own picker or dropped on
// the drop zone are decoded in the page, one reading at a time, and become
// queue rows; the files of the rows added are kept for thumbnails, estimates,
// comparisons and runs.
import { useCallback, useMemo, useRef, useState, type ReactNode } from "react";
import type { QueueEntry } from "../studio/queue";
import type { RunStore } from "../studio/runStore";
import { decodeImage, UNREADABLE } from "./pipeline";
import { fileKey } from "./pipelineMath";
import { releaseResults } from "./results";
import { useFocusReturn } from "../components/focusReturn";

export const FOLDER_IMPORT_REFUSED = "Import folderów jest dostępny w aplikacji desktopowej.";

export interface BrowserImport {
  /** The files read in the page, by queue path. */
  files: ReadonlyMap<string, File>;
  importing: boolean;
  /** Opens the page's file picker. */
  open: () => void;
  /** Reads files chosen or dropped; ignored while a reading runs. */
  read: (files: readonly File[]) => Promise<void>;
  /** Releases the results and forgets the files, when the queue is cleared. */
  clear: () => void;
  /** The hidden file input, drawn once by the shell. */
  input: ReactNode;
}

/** The rows of `rows` that the queue would take: paths neither queued nor earlier in the batch. */
export function newRows(queue: readonly QueueEntry[], rows: readonly QueueEntry[]): QueueEntry[] {
  const known = new Set(queue.map((row) => row.path));
  return rows.filter((row) => {
    if (known.has(row.path)) return false;
    known.add(row.path);
    return true;
  });
}

export function useBrowserImport(store: RunStore, banner: (text: string | null, args?: unknown[]) => void): BrowserImport {
  const [files, setFiles] = useState<ReadonlyMap<string, File>>(() => new Map());
  const [importing, setImporting] = useState(false);
  const running = useRef(false);
  const inputRef = useRef<HTMLInputElement>(null);
  const filesRef = useRef(files);
  filesRef.current = files;
  // The control that opened the picker takes the focus back once the files are read.
  const focus = useFocusReturn();

  const read = useCallback(
    async (chosen: readonly File[]) => {
      if (running.current || chosen.length === 0) return;
      running.current = true;
      setImporting(true);
      banner(null);
      try {
        const rows: QueueEntry[] = [];
        const byPath = new Map<string, File>();
        for (const file of chosen) {
          const bitmap = await decodeImage(file);
          if (bitmap === null) {
            banner(UNREADABLE, [file.name]);
            continue;
          }
          const path = fileKey(file);
          rows.push({ path, name: file.name, size: file.size, width: bitmap.width, height: bitmap.height });
          bitmap.close();
          if (!byPath.has(path)) byPath.set(path, file);
        }
        const added = newRows(store.get().queue, rows);
        if (added.length > 0) {
          // The files first, so that no row is ever drawn without its file.
          const next = new Map(filesRef.current);
          for (const row of added) next.set(row.path, byPath.get(row.path) as File);
          filesRef.current = next;
          setFiles(next);
          store.dispatch({ type: "import", rows: added });
        }
      } finally {
        running.current = false;
        setImporting(false);
        focus.restore();
        // Emptied, so that choosing the same file again is seen as a change.
        if (inputRef.current) inputRef.current.value = "";
      }
    },
    [store, banner, focus],
  );

  const open = useCallback(() => {
    if (running.current) return;
    focus.remember();
    inputRef.current?.click();
  }, [focus]);

  const clear = useCallback(() => {
    releaseResults();
    filesRef.current = new Map();
    setFiles(filesRef.current);
  }, []);

  const input = useMemo(
    () => <input ref={inputRef} type="file" multiple accept="image/*" hidden onChange={(e) => void read(Array.from(e.currentTarget.files ?? []))} />,
    [read],
  );

  return { files, importing, open, read, clear, input };
}
