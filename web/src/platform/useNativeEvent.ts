import { useEffect, useRef } from "react";
import { subscribe, type EventHandler } from "./bridge";

/** Listens to a native event while the component is shown; the latest handler is always the one called. */
export function useNativeEvent<T = unknown>(event: string, handler: EventHandler<T>): void {
  const latest = useRef(handler);
  latest.current = handler;
  useEffect(() => subscribe<T>(event, (e) => latest.current(e)), [event]);
}
