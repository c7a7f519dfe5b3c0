// The page's own values in local storage, all under one prefix.
import { STORAGE_PREFIX } from "../platform/storage";

/** Removes every value the page keeps in local storage; a refused store is left as it is. */
export function clearPageStorage(store: Storage | undefined = typeof localStorage === "undefined" ? undefined : localStorage): void {
  if (!store) return;
  try {
    const keys: string[] = [];
    for (let i = 0; i < store.length; i++) {
      const key = store.key(i);
      if (key !== null && key.startsWith(STORAGE_PREFIX)) keys.push(key);
    }
    for (const key of keys) store.removeItem(key);
  } catch {
    // Nothing more can be removed then; the native data is gone already.
  }
}
