// Adding photos to the Studio queue: the file and folder dialogs (starting in
// the last input folder), drops on the window, and the browser preview's own
// picker outside the shell. One import runs at a time.
import { useCallback, useRef, useState } from "react";
import { currentPreferences } from "../preferences/store";
import { DRAG_DROP_EVENT, invoke, isDesktop, openDialog, type DragDropPayload } from "../platform/bridge";
import { loadValue } from "../platform/storage";
import { useNativeEvent } from "../platform/useNativeEvent";
import { useFocusReturn } from "../components/focusReturn";
import { errorText } from "../util";
import { FOLDER_IMPORT_REFUSED } from "../browser/useBrowserImport";
import { entryToRow, type QueueEntry } from "./queue";
import type { RunStore } from "./runStore";

const NO_IMAGES = "Nie znaleziono obsługiwanych zdjęć.";

/** A dialog's answer as a list of paths. */
export function asPaths(chosen: string | string[] | null): string[] {
  if (chosen === null || chosen === undefined) return [];
  return Array.isArray(chosen) ? chosen : [chosen];
}

export interface QueueImport {
  /** An import from the native side is under way. */
  importing: boolean;
  /** Files are dragged over the window. */
  dragging: boolean;
  /** Opens the file (or folder) dialog and imports what is chosen. */
  browse: (directory: boolean) => Promise<void>;
}

/**
 * `banner` shows a Polish text (null clears it); `openPreviewPicker` opens the
 * browser preview's own file picker.
 */
export function useQueueImport(store: RunStore, banner: (text: string | null, args?: unknown[]) => void, openPreviewPicker: () => void): QueueImport {
  const [importing, setImporting] = useState(false);
  const [dragging, setDragging] = useState(false);
  const running = useRef(false);
  const focus = useFocusReturn();

  const importPaths = useCallback(
    async (paths: string[]) => {
      if (paths.length === 0 || running.current) return;
      running.current = true;
      banner(null);
      setImporting(true);
      try {
        const answer = await invoke<unknown>("import_images", { paths });
        const rows = (Array.isArray(answer) ? answer : []).map(entryToRow).filter((row): row is QueueEntry => row !== null);
        if (rows.length === 0) banner(NO_IMAGES);
        else store.dispatch({ type: "import", rows });
      } catch (error) {
        banner(errorText(error));
      } finally {
        running.current = false;
        setImporting(false);
      }
    },
    [store, banner],
  );

  const browse = useCallback(
    async (directory: boolean) => {
      if (running.current) return;
      if (!isDesktop()) {
        if (directory) banner(FOLDER_IMPORT_REFUSED);
        else openPreviewPicker();
        return;
      }
      // The button or the drop zone that opened the dialog takes the focus
      // back once the import has ended; both are disabled while it runs.
      focus.remember();
      try {
        let start = currentPreferences().inputDirectory;
        if (typeof start !== "string" || start === "") {
          const last = await loadValue<unknown>("lastInputDirectory");
          start = typeof last === "string" ? last : "";
        }
        const chosen = await openDialog({ directory, multiple: true, ...(start ? { defaultPath: start } : {}) });
        await importPaths(asPaths(chosen));
      } catch (error) {
        banner(errorText(error));
      } finally {
        focus.restore();
      }
    },
    [importPaths, openPreviewPicker, banner, focus],
  );

  useNativeEvent<DragDropPayload>(DRAG_DROP_EVENT, ({ payload }) => {
    if (payload.type === "over") setDragging(true);
    else if (payload.type === "enter" || payload.type === "leave") setDragging(false);
    else if (payload.type === "drop") {
      setDragging(false);
      void importPaths(payload.paths ?? []);
    }
  });

  return { importing, dragging, browse };
}
