// The focus after a long action started from a control (an import through the
// file dialog, a job): the control is disabled or drawn away while the action
// runs, and the browser then leaves the focus on the page body, so a keyboard
// user would start again from the top of the page.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";

export interface FocusReturn {
  /** Remembers the control that has the focus now, as the action starts. */
  remember: () => void;
  /** After the action's end has been drawn, gives the focus back (see `returnFocus`). */
  restore: () => void;
}

/**
 * Gives the focus to `control`, or to `fallback` when the control is gone or
 * cannot take it (disabled, hidden, or the page body itself), but only when
 * nothing else holds the focus: a control the user moved to meanwhile keeps it.
 */
export function returnFocus(control: HTMLElement | null, fallback: HTMLElement | null = null): void {
  const active = document.activeElement;
  if (active !== null && active !== document.body && active !== control && active.isConnected) return;
  for (const candidate of [control, fallback]) {
    if (!candidate?.isConnected || candidate === document.body) continue;
    candidate.focus();
    if (document.activeElement === candidate) return;
  }
}

/** `fallback` is asked, with the remembered control, where the focus goes when that control cannot take it. */
export function useFocusReturn(fallback?: (control: HTMLElement | null) => HTMLElement | null): FocusReturn {
  const control = useRef<HTMLElement | null>(null);
  // The number of the drawing that `restore` asked for, and of the last one asked.
  const due = useRef<number | null>(null);
  const asked = useRef(0);
  const fallbackRef = useRef(fallback);
  fallbackRef.current = fallback;
  const [drawing, drawAgain] = useState(0);

  // After every drawing, but only from the one that `restore` asked for on:
  // that one has the control enabled again, or has drawn it away. An earlier
  // drawing's effect may still run after `restore`, with the control disabled.
  useEffect(() => {
    if (due.current === null || drawing < due.current) return;
    due.current = null;
    const target = control.current;
    control.current = null;
    returnFocus(target, fallbackRef.current?.(target) ?? null);
  });

  const remember = useCallback(() => {
    const active = document.activeElement;
    control.current = active instanceof HTMLElement && active !== document.body ? active : null;
  }, []);
  const restore = useCallback(() => {
    if (control.current === null) return;
    asked.current += 1;
    due.current = asked.current;
    drawAgain(asked.current);
  }, []);
  // One object for the component's lifetime, so handlers that use it stay the same functions.
  return useMemo(() => ({ remember, restore }), [remember, restore]);
}
