// Saved values and the page's own local-storage keys and window events.
// Inside the shell saved values live in the native store; in a plain browser
// they live in local storage under `quarvel.<key>`.
import { invoke, isDesktop } from "./bridge";

export const STORAGE_PREFIX = "quarvel.";
export const LAST_PAGE_KEY = "quarvel.lastPage";
export const EXPORT_DIRECTORY_KEY = "quarvel.exportDirectory";
export const LANGUAGE_KEY = "quarvel.language";
export const NOTIFICATIONS_READ_KEY = "quarvel.notifications.read.v1";
export const NOTIFICATIONS_MARKETING_KEY = "quarvel.notifications.marketing";

export const STORAGE_CHANGED_EVENT = "quarvel-storage-changed";
export const PREFERENCES_EVENT = "quarvel-preferences";

export type PageId = "studio" | "results" | "settings" | "about";
export const PAGES: readonly PageId[] = ["studio", "results", "settings", "about"];

export interface StorageChangedDetail {
  key: string;
}

export function storageKey(key: string): string {
  return STORAGE_PREFIX + key;
}

function local(): Storage | undefined {
  try {
    return typeof localStorage === "undefined" ? undefined : localStorage;
  } catch {
    return undefined;
  }
}

/** Reads a local-storage entry; a missing store or a refused read counts as absent. */
export function readLocal(key: string): string | null {
  try {
    return local()?.getItem(key) ?? null;
  } catch {
    return null;
  }
}

/** Writes a local-storage entry; returns false when the store refused it. */
export function writeLocal(key: string, value: string): boolean {
  try {
    const store = local();
    if (!store) return false;
    store.setItem(key, value);
    return true;
  } catch {
    return false;
  }
}

// An entry that is missing or empty is absent; one that is not JSON throws the parse error.
function readLocalValue(key: string): unknown {
  const text = readLocal(storageKey(key));
  if (text === null || text === "") return undefined;
  return JSON.parse(text);
}

/** The saved value of a key, or undefined when there is none. */
export async function loadValue<T = unknown>(key: string): Promise<T | undefined> {
  if (!isDesktop()) return readLocalValue(key) as T | undefined;
  const stored = await invoke<unknown>("load_value", { key });
  if (stored !== null && stored !== undefined) return stored as T;
  // Written before the native store had it: move it there, and keep the local copy.
  // When the native store refuses it, the caller sees that refusal.
  const migrated = readLocalValue(key);
  if (migrated === undefined) return undefined;
  await saveValue(key, migrated);
  return migrated as T;
}

/** Stores a saved value, then tells the page which key changed. */
export async function saveValue(key: string, value: unknown): Promise<void> {
  if (isDesktop()) {
    await invoke<unknown>("save_value", { key, value: value === undefined ? null : value });
  } else {
    const text = JSON.stringify(value === undefined ? null : value);
    const store = local();
    if (!store) throw new Error("Local storage unavailable");
    store.setItem(storageKey(key), text);
  }
  window.dispatchEvent(new CustomEvent<StorageChangedDetail>(STORAGE_CHANGED_EVENT, { detail: { key } }));
}
