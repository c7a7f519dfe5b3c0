// Keyboard focus inside a modal: Tab and Shift+Tab cycle through what can take
// the focus, and the focus never falls out of the box while it is open.

const FOCUSABLE = 'button, [href], input, select, textarea, [tabindex]:not([tabindex="-1"])';

const canHoldFocus = (el: HTMLElement) => el.isConnected && !el.matches(":disabled") && !el.closest("[hidden], [inert]");

export function focusableIn(root: HTMLElement): HTMLElement[] {
  return [...root.querySelectorAll<HTMLElement>(FOCUSABLE)].filter((el) => canHoldFocus(el) && el.getAttribute("aria-hidden") !== "true");
}

/** Moves the focus round the modal on Tab; returns true when it handled the key. */
export function cycleFocus(root: HTMLElement, event: { key: string; shiftKey: boolean; preventDefault(): void }): boolean {
  if (event.key !== "Tab") return false;
  const items = focusableIn(root);
  event.preventDefault();
  if (items.length === 0) return true;
  const at = items.indexOf(document.activeElement as HTMLElement);
  const next = event.shiftKey ? (at <= 0 ? items.length - 1 : at - 1) : at < 0 || at === items.length - 1 ? 0 : at + 1;
  items[next].focus();
  return true;
}

// The open modal boxes, the one on top last, each with the way it takes the focus back when it is on top again.
const held: { box: HTMLElement; resume: () => void }[] = [];

/** The box of the modal on top, if one is open. */
export function topModal(): HTMLElement | null {
  return held.at(-1)?.box ?? null;
}

/**
 * Gives the focus back to the modal on top, once the one that covered it has
 * closed, unless the focus is inside it already: to its control that had the
 * focus last, or to the box, which hands it on once that control is enabled.
 */
export function resumeTopModal(): void {
  held.at(-1)?.resume();
}

const focusLost = () => document.activeElement === null || document.activeElement === document.body;

/**
 * Keeps the focus in `box` (which takes it itself, tabIndex -1) while it is
 * open: a control inside that turns disabled, or leaves the page, would drop
 * the focus to the page body, where neither Escape nor Tab reach the dialog;
 * the box takes it instead, and gives it back to the control once that is
 * enabled again, unless the user went elsewhere meanwhile. Returns the
 * function that lets go.
 */
export function holdFocus(box: HTMLElement): () => void {
  // The control inside that had the focus last, and the one that handed it to the box.
  let last: HTMLElement | null = null;
  let handedOff: HTMLElement | null = null;
  const check = () => {
    if (topModal() !== box) return;
    const active = document.activeElement;
    if (handedOff && active === box && canHoldFocus(handedOff)) {
      const control = handedOff;
      handedOff = null;
      control.focus();
    } else if (active instanceof HTMLElement && active !== box && box.contains(active) && !canHoldFocus(active)) {
      handedOff = active;
      box.focus();
    } else if (focusLost()) {
      // The engine dropped the focus of a control that turned disabled or went away.
      if (last && !canHoldFocus(last)) handedOff = last;
      box.focus();
    }
  };
  const resume = () => {
    if (box.contains(document.activeElement)) return;
    const control = handedOff ?? last;
    handedOff = null;
    if (control && box.contains(control) && canHoldFocus(control)) {
      control.focus();
      return;
    }
    if (control && box.contains(control)) handedOff = control;
    box.focus();
  };
  held.push({ box, resume });
  const observer = new MutationObserver(check);
  observer.observe(box, { subtree: true, childList: true, attributes: true, attributeFilter: ["disabled", "hidden", "inert"] });
  // The user's own move, by the pointer or to another control, ends the wait for the control.
  const onFocusIn = (event: FocusEvent) => {
    if (event.target === box || !(event.target instanceof HTMLElement)) return;
    last = event.target;
    handedOff = null;
  };
  const onMouseDown = () => {
    handedOff = null;
  };
  box.addEventListener("focusin", onFocusIn);
  box.addEventListener("mousedown", onMouseDown);
  return () => {
    observer.disconnect();
    box.removeEventListener("focusin", onFocusIn);
    box.removeEventListener("mousedown", onMouseDown);
    const at = held.findIndex((entry) => entry.box === box);
    if (at >= 0) held.splice(at, 1);
  };
}

/** Whether a key that reached the document belongs to `box`: it is on top and nothing holds the focus. */
export function keyIsFor(box: HTMLElement): boolean {
  return topModal() === box && focusLost();
}
