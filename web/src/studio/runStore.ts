// The queue and the run state in one store that handlers can read at once:
// native events and answers arrive between renders, and each must see the
// state left by the one before.
import { useRef, useSyncExternalStore } from "react";
import { initialRunState, runReducer, type RunAction, type RunState } from "./jobRun";

export interface RunStore {
  get(): RunState;
  dispatch(action: RunAction): void;
  subscribe(listener: () => void): () => void;
}

export function createRunStore(start: RunState = initialRunState()): RunStore {
  let state = start;
  const listeners = new Set<() => void>();
  return {
    get: () => state,
    dispatch(action) {
      const next = runReducer(state, action);
      if (next === state) return;
      state = next;
      for (const listener of [...listeners]) listener();
    },
    subscribe(listener) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
  };
}

/** One store for the component's lifetime, and its current state. */
export function useRunStore(): [RunState, RunStore] {
  const ref = useRef<RunStore | null>(null);
  if (ref.current === null) ref.current = createRunStore();
  const store = ref.current;
  const state = useSyncExternalStore(store.subscribe, store.get, store.get);
  return [state, store];
}
