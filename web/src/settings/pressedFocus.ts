// Settings' action buttons are disabled while their action runs, and a button
// disabled under the focus drops it to the page body: after Return a keyboard
// user would start again from the top of the page.
import { useCallback } from "react";
import { useFocusReturn } from "../components/focusReturn";
import { focusableIn } from "../components/focusTrap";

/** The first control after `control` in the page's order that can take the focus, as Tab would reach it. */
function nextFocusable(control: HTMLElement | null): HTMLElement | null {
  if (!control?.isConnected) return null;
  return focusableIn(document.body).find((el) => control.compareDocumentPosition(el) & Node.DOCUMENT_POSITION_FOLLOWING) ?? null;
}

/**
 * Runs the action of the control that has the focus (the pressed button);
 * once its end is drawn, the focus goes back to that control, or to the next
 * one when the control stays disabled (a downloaded update's download button).
 * The focus the user moved elsewhere meanwhile stays where it is.
 */
export function usePressedFocus(): (action: () => Promise<void>) => Promise<void> {
  const focus = useFocusReturn(nextFocusable);
  return useCallback(
    async (action) => {
      focus.remember();
      try {
        await action();
      } finally {
        focus.restore();
      }
    },
    [focus],
  );
}
