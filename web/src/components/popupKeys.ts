// The keyboard of a list opened from a button: a row's menu (role menu) and
// every drop-down's options (role listbox). As the list opens the focus goes
// to its current item, else its first; Up and Down move it, Home and End reach
// the ends, Return or Space chooses, and Escape closes the list with the focus
// back on its button, drawn with its ring. Tab closes it too and goes on from
// the button, so the list's items are no stops of the page's Tab order.
import { useCallback, useEffect, useRef, type KeyboardEvent, type RefObject } from "react";

const ITEMS = '[role="menuitem"], [role="option"]';
const CURRENT = '[aria-selected="true"], [aria-checked="true"]';

type OpenAt = "first" | "last";

/** Focuses `el`, drawing its focus ring when the keyboard moved it (`focusVisible` is not in TypeScript's DOM types yet). */
function focusWithRing(el: HTMLElement, ring: boolean): void {
  el.focus({ focusVisible: ring } as FocusOptions);
}

/** The items that can be chosen, in their order. */
function choosableItems(list: HTMLElement): HTMLElement[] {
  return [...list.querySelectorAll<HTMLElement>(ITEMS)].filter((el) => !el.matches(":disabled") && el.getAttribute("aria-disabled") !== "true");
}

/** The item that takes the focus as the list opens: the current one, else the first (or, opened by Up, the last). */
function openingItem(items: readonly HTMLElement[], at: OpenAt): HTMLElement | undefined {
  return items.find((el) => el.matches(CURRENT)) ?? (at === "last" ? items.at(-1) : items[0]);
}

// A key's place in the list, from the place of the focused item (-1: none).
const MOVES: Record<string, (at: number, count: number) => number> = {
  ArrowDown: (at, count) => (at < 0 ? 0 : Math.min(at + 1, count - 1)),
  ArrowUp: (at, count) => (at < 0 ? count - 1 : Math.max(at - 1, 0)),
  Home: () => 0,
  End: (_, count) => count - 1,
};

export interface PopupKeys {
  /** The button's keys: Up or Down opens the list (through `openIt`); Escape closes it. */
  onButtonKeyDown: (event: KeyboardEvent<HTMLElement>, openIt: () => void) => void;
  /** The list's keys. */
  onListKeyDown: (event: KeyboardEvent<HTMLElement>) => void;
}

/**
 * The keyboard of the list `list` opened from `button`. `opened` is what is
 * open (false or null while closed): a change opens the list anew, so a menu
 * moved from one row to another takes the focus again. `setClosed` closes it.
 */
export function usePopupKeys(opened: unknown, button: RefObject<HTMLElement | null>, list: RefObject<HTMLElement | null>, setClosed: () => void): PopupKeys {
  const openAt = useRef<OpenAt>("first");
  // Whether the keyboard opened the list: its item then shows its focus ring, which
  // an engine does not always draw for a focus the page moves.
  const openedByKeys = useRef(false);
  const closedRef = useRef(setClosed);
  closedRef.current = setClosed;
  const open = opened !== false && opened !== null && opened !== undefined;

  const backToButton = useCallback(
    (ring: boolean) => {
      const target = button.current;
      if (target?.isConnected) focusWithRing(target, ring);
    },
    [button],
  );

  // Opening: after the list's placement (a layout effect), so the item is
  // focused where it is drawn. Closing on a choice: the focus, lost with the
  // list's items, goes back to the button, unless what the choice opened (a
  // dialog, drawn with the list's closing and focused by its own effect, which
  // runs first) has taken it; a dialog drawn later takes it from the button.
  const wasOpen = useRef(false);
  const ringOnClose = useRef(false);
  useEffect(() => {
    if (!open) {
      const lost = document.activeElement === null || document.activeElement === document.body;
      if (wasOpen.current && lost) backToButton(ringOnClose.current);
      wasOpen.current = false;
      ringOnClose.current = false;
      return;
    }
    wasOpen.current = true;
    const root = list.current;
    const at = openAt.current;
    const ring = openedByKeys.current;
    openAt.current = "first";
    openedByKeys.current = false;
    if (!root || root.contains(document.activeElement)) return;
    // With every item disabled the list itself holds the focus, where Escape still closes it.
    focusWithRing(openingItem(choosableItems(root), at) ?? root, ring);
  }, [open, opened, list, backToButton]);

  // A close by the keyboard: the button's focus ring is drawn.
  const close = useCallback(() => {
    closedRef.current();
    backToButton(true);
  }, [backToButton]);

  const onButtonKeyDown = useCallback(
    (event: KeyboardEvent<HTMLElement>, openIt: () => void) => {
      if (event.key === "Escape" && open) {
        event.preventDefault();
        event.stopPropagation();
        close();
      } else if (event.key === "Enter" || event.key === " ") {
        // The button's own click opens the list.
        openedByKeys.current = !open;
      } else if (event.key === "ArrowDown" || event.key === "ArrowUp") {
        event.preventDefault();
        const at: OpenAt = event.key === "ArrowUp" ? "last" : "first";
        const root = list.current;
        if (open && root) {
          focusWithRing(openingItem(choosableItems(root), at) ?? root, true);
        } else if (!open) {
          openAt.current = at;
          openedByKeys.current = true;
          openIt();
        }
      }
    },
    [open, close, list],
  );

  const onListKeyDown = useCallback(
    (event: KeyboardEvent<HTMLElement>) => {
      const root = list.current;
      if (!root || event.altKey || event.ctrlKey || event.metaKey) return;
      const items = choosableItems(root);
      const at = items.indexOf(document.activeElement as HTMLElement);
      const move = MOVES[event.key];
      if (move) {
        event.preventDefault();
        if (items.length > 0) focusWithRing(items[move(at, items.length)], true);
      } else if (event.key === "Enter" || event.key === " ") {
        // The item's click, not the button's own activation, which Space would repeat on its release.
        event.preventDefault();
        if (at < 0) return;
        ringOnClose.current = true;
        items[at].click();
      } else if (event.key === "Escape") {
        event.preventDefault();
        event.stopPropagation();
        close();
      } else if (event.key === "Tab") {
        // Not prevented: the browser's Tab (or a dialog's, which goes round it) goes on from the button.
        close();
      }
    },
    [list, close],
  );

  return { onButtonKeyDown, onListKeyDown };
}
