// jsdom moves no focus on a press of the pointer; a browser gives it to the
// nearest element around the pressed point that can take it, or else to the
// page body. This does what the browser does.
import { fireEvent } from "@testing-library/react";

const TAKES_FOCUS = "button:not(:disabled), [href], input:not(:disabled), select:not(:disabled), textarea:not(:disabled), [tabindex]";

export function pressOn(target: Element): void {
  if (!fireEvent.mouseDown(target)) return;
  const holder = target.closest<HTMLElement>(TAKES_FOCUS);
  if (holder) holder.focus();
  else (document.activeElement as HTMLElement | null)?.blur();
  fireEvent.mouseUp(target);
  fireEvent.click(target);
}
