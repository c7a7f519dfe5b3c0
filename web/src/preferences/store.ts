// The page's one copy of the preferences record. Changes show at once and are
// stored whole, one save after the other; the native side validates each
// record and may refuse it.
import { useEffect, useSyncExternalStore } from "react";
import {
  PREFERENCE_BOUNDS,
  PREFERENCE_DEFAULTS,
  PREFERENCE_KEYS,
  PREFERENCE_OPTIONS,
  PREFERENCE_TEXT_LIMIT,
  defaultPreferences,
  type Preferences,
  type PreferenceKey,
} from "./defaults";
import { isPlainObject } from "../util";
import { loadValue, saveValue, NOTIFICATIONS_MARKETING_KEY, PREFERENCES_EVENT, writeLocal } from "../platform/storage";

export type PreferencesPatch = Partial<Record<PreferenceKey, unknown>>;

function accepts(key: PreferenceKey, value: unknown): boolean {
  const fallback = PREFERENCE_DEFAULTS[key];
  switch (typeof fallback) {
    case "boolean":
      return typeof value === "boolean";
    case "string": {
      if (typeof value !== "string" || value.length > PREFERENCE_TEXT_LIMIT) return false;
      const options = PREFERENCE_OPTIONS[key];
      return options === undefined || options.includes(value);
    }
    case "number": {
      if (typeof value !== "number" || !Number.isSafeInteger(value)) return false;
      const bounds = PREFERENCE_BOUNDS[key];
      return bounds === undefined || (value >= bounds[0] && value <= bounds[1]);
    }
    default:
      return false;
  }
}

/** A complete record from any value: each key whose value does not fit takes its default alone. */
export function normalizePreferences(value: unknown): Preferences {
  const record = defaultPreferences() as Record<PreferenceKey, unknown>;
  if (isPlainObject(value)) {
    for (const key of PREFERENCE_KEYS) {
      if (Object.prototype.hasOwnProperty.call(value, key) && accepts(key, value[key])) record[key] = value[key];
    }
  }
  record.schemaVersion = 1;
  return record as Preferences;
}

// ---- store state ----

let current: Preferences = defaultPreferences();
// The last record known to be in the native store (or the defaults before anything is known).
let confirmed: Preferences = current;
let loadStarted = false;
let loadSettled = true;
let loadFailed = false;
let loadDone: Promise<void> = Promise.resolve();
let saveCounter = 0;
let saveChain: Promise<void> = Promise.resolve();
// While the load is still out: the patches of saves begun meanwhile, and their records,
// so that they can be laid over the loaded record once it arrives.
let patchesBeforeLoad: Array<{ number: number; patch: PreferencesPatch }> = [];
const recordOfSave = new Map<number, Preferences>();
const subscribers = new Set<() => void>();

function notify(): void {
  for (const fn of [...subscribers]) fn();
}

function setCurrent(next: Preferences): void {
  current = next;
  notify();
}

/** Starts the one load of the page, if it has not started yet. */
export function ensurePreferencesLoaded(): Promise<void> {
  if (loadStarted) return loadDone;
  loadStarted = true;
  loadSettled = false;
  loadDone = loadValue<unknown>("preferences").then(
    (value) => {
      loadSettled = true;
      const loaded = normalizePreferences(value);
      confirmed = loaded;
      if (saveCounter === 0) {
        setCurrent(loaded);
      } else {
        // Saves begun before the record arrived were built on the defaults: rebuild
        // them on the stored record, so a quick first change does not reset the rest.
        let record = loaded;
        for (const { number, patch } of patchesBeforeLoad) {
          record = normalizePreferences({ ...record, ...patch });
          recordOfSave.set(number, record);
        }
        setCurrent(record);
      }
      patchesBeforeLoad = [];
    },
    () => {
      // A failed load keeps the defaults and reports nothing.
      loadSettled = true;
      loadFailed = true;
      patchesBeforeLoad = [];
    },
  );
  return loadDone;
}

/**
 * Applies a patch at once and stores the whole record after the saves begun
 * before it. Fails with the store's error text when the record was not stored.
 */
export function savePreferences(patch: PreferencesPatch): Promise<void> {
  void ensurePreferencesLoaded();
  const next = normalizePreferences({ ...current, ...patch });
  saveCounter += 1;
  const number = saveCounter;
  recordOfSave.set(number, next);
  if (!loadSettled) patchesBeforeLoad.push({ number, patch });
  setCurrent(next);

  const waitLoad = loadDone;
  const step = saveChain
    .then(
      () => waitLoad,
      () => waitLoad,
    )
    .then(async () => {
      const record = recordOfSave.get(number) ?? next;
      recordOfSave.delete(number);
      try {
        await saveValue("preferences", record);
      } catch (error) {
        // Only the latest save may undo: a later one holds this patch too and decides.
        if (number === saveCounter) setCurrent(confirmed);
        throw error;
      }
      confirmed = record;
      writeLocal(NOTIFICATIONS_MARKETING_KEY, record.announcements ? "true" : "false");
      window.dispatchEvent(new Event(PREFERENCES_EVENT));
    });
  saveChain = step.catch(() => undefined);
  return step;
}

/** The current record, without subscribing. */
export function currentPreferences(): Preferences {
  return current;
}

function subscribePreferences(fn: () => void): () => void {
  subscribers.add(fn);
  return () => subscribers.delete(fn);
}

const getCurrent = () => current;

/** The current record for a component, which renders again after every change. */
export function usePreferences(): Preferences {
  const record = useSyncExternalStore(subscribePreferences, getCurrent, getCurrent);
  useEffect(() => {
    void ensurePreferencesLoaded();
  }, []);
  return record;
}

/** Returns the store to its page-start state (tests only). */
/** Whether the page's one load of the stored record failed (the defaults are in use then). */
export function preferencesLoadFailed(): boolean {
  return loadFailed;
}

export function resetPreferencesStore(): void {
  current = defaultPreferences();
  confirmed = current;
  loadStarted = false;
  loadSettled = true;
  loadFailed = false;
  loadDone = Promise.resolve();
  saveCounter = 0;
  saveChain = Promise.resolve();
  patchesBeforeLoad = [];
  recordOfSave.clear();
  subscribers.clear();
}
