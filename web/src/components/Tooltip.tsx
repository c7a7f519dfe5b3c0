// The page's own tooltip, the only tooltip of the page. A `title` would hand the
// text to the web view's native tooltip, a window of the toolkit's that follows
// only the pointer's moves: it stays on screen over a dialog that a press opened
// under the resting pointer, where it was when the page scrolled, and after its
// control has gone, until the pointer moves again. This one is part of the page:
// it leaves with its control, on a press, a key, a scroll, a dialog opening and a
// page change.
import {
  useEffect,
  useId,
  useLayoutEffect,
  useMemo,
  useRef,
  useState,
  type AllHTMLAttributes,
  type ComponentPropsWithRef,
  type FocusEvent,
  type PointerEvent,
  type ReactNode,
} from "react";
import { createPortal } from "react-dom";

/** How long the pointer rests on a control before its tooltip shows. */
export const TOOLTIP_DELAY_MS = 500;
const GAP = 6;
const MARGIN = 4;

// Every tooltip shown or about to show.
interface Watcher {
  /** Something scrolled, perhaps the control. */
  scrolled: () => void;
  dismiss: () => void;
}
const live = new Set<Watcher>();

function onScroll() {
  for (const watcher of [...live]) watcher.scrolled();
}
function onKey(event: KeyboardEvent) {
  if (event.key === "Escape") dismissTooltips();
}

function watch(watcher: Watcher) {
  if (live.size === 0) {
    // Scroll events do not bubble: caught on the way down, those of every scrolled box arrive.
    document.addEventListener("scroll", onScroll, { capture: true, passive: true });
    document.addEventListener("keydown", onKey, true);
  }
  live.add(watcher);
}

function unwatch(watcher: Watcher) {
  if (!live.delete(watcher) || live.size > 0) return;
  document.removeEventListener("scroll", onScroll, { capture: true });
  document.removeEventListener("keydown", onKey, true);
}

/** Takes every tooltip away, shown or about to show: a dialog that opens and a page change call it. */
export function dismissTooltips() {
  for (const watcher of [...live]) watcher.dismiss();
}

/** What an element with a tooltip takes: its handlers and the tooltip's text for the layout check. */
export interface TooltipHandlers {
  "data-tooltip"?: string;
  "aria-describedby"?: string;
  onPointerEnter: (e: PointerEvent<HTMLElement>) => void;
  onPointerLeave: () => void;
  onPointerDown: () => void;
  onFocus: (e: FocusEvent<HTMLElement>) => void;
  onBlur: () => void;
  onKeyDown: () => void;
}

export interface Tooltip {
  handlers: TooltipHandlers;
  /** The tooltip while it shows, and the hidden description when one was asked for: drawn with the element. */
  box: ReactNode;
}

/**
 * The page's tooltip `text` for one element (none while it is empty). With
 * `describe` the text is also the element's accessible description, for a text
 * that a `title` gave only as its tooltip.
 */
export function useTooltip(text: string, { describe = false, disabled = false }: { describe?: boolean; disabled?: boolean } = {}): Tooltip {
  const [anchor, setAnchor] = useState<DOMRect | null>(null);
  const state = useRef<{ timer?: ReturnType<typeof setTimeout>; target: HTMLElement | null; byFocus: boolean }>({ target: null, byFocus: false });
  const descriptionId = useId();
  const watcher = useMemo<Watcher>(() => {
    const self: Watcher = {
      dismiss: () => {
        const s = state.current;
        clearTimeout(s.timer);
        s.timer = undefined;
        s.byFocus = false;
        unwatch(self);
        setAnchor(null);
      },
      // Shown for the keyboard's focus, it follows its control while that stays in view; shown for the pointer, it goes.
      scrolled: () => {
        const { target, byFocus } = state.current;
        const rect = target?.getBoundingClientRect();
        if (byFocus && target?.isConnected && rect && rect.bottom > 0 && rect.top < window.innerHeight) setAnchor(rect);
        else self.dismiss();
      },
    };
    return self;
  }, []);
  const hide = watcher.dismiss;
  const showAt = (target: HTMLElement, byFocus: boolean) => {
    clearTimeout(state.current.timer);
    state.current = { target, byFocus };
    watch(watcher);
    setAnchor(target.getBoundingClientRect());
  };
  useEffect(() => hide, [hide]);
  // A control disabled under the pointer gets no leave event.
  useEffect(() => {
    if (disabled) hide();
  }, [disabled, hide]);

  const handlers: TooltipHandlers = {
    "data-tooltip": text || undefined,
    "aria-describedby": describe && text ? descriptionId : undefined,
    onPointerEnter: (e) => {
      if (e.pointerType !== "mouse" && e.pointerType !== "pen") return;
      hide();
      const target = e.currentTarget;
      watch(watcher);
      state.current.timer = setTimeout(() => {
        state.current.timer = undefined;
        if (target.isConnected) showAt(target, false);
      }, TOOLTIP_DELAY_MS);
    },
    onPointerLeave: hide,
    onPointerDown: hide,
    onFocus: (e) => {
      if (focusVisible(e.currentTarget)) showAt(e.currentTarget, true);
    },
    onBlur: hide,
    onKeyDown: hide,
  };
  const box = (
    <>
      {anchor && text && <TooltipBox text={text} anchor={anchor} />}
      {/* Beside the page, so that the element's own text stays what it shows. */}
      {describe &&
        text &&
        createPortal(
          <span id={descriptionId} hidden>
            {text}
          </span>,
          document.body,
        )}
    </>
  );
  return { handlers, box };
}

type Handler<E> = ((e: E) => void) | undefined;
/** The caller's handler first, then the tooltip's. */
function both<E>(mine: Handler<E>, tooltip: (e: E) => void) {
  return (e: E) => {
    mine?.(e);
    tooltip(e);
  };
}

export type TooltipButtonProps = { tooltip: string; describe?: boolean } & Omit<ComponentPropsWithRef<"button">, "title">;

/** A button with the page's tooltip in place of a `title`. */
export function TooltipButton({ tooltip, describe, onPointerEnter, onPointerLeave, onPointerDown, onFocus, onBlur, onKeyDown, ...button }: TooltipButtonProps) {
  const { handlers, box } = useTooltip(tooltip, { describe, disabled: button.disabled === true });
  return (
    <>
      <button
        type="button"
        {...button}
        data-tooltip={handlers["data-tooltip"]}
        aria-describedby={joinIds(button["aria-describedby"], handlers["aria-describedby"])}
        onPointerEnter={both(onPointerEnter, handlers.onPointerEnter)}
        onPointerLeave={both(onPointerLeave, handlers.onPointerLeave)}
        onPointerDown={both(onPointerDown, handlers.onPointerDown)}
        onFocus={both(onFocus, handlers.onFocus)}
        onBlur={both(onBlur, handlers.onBlur)}
        onKeyDown={both(onKeyDown, handlers.onKeyDown)}
      />
      {box}
    </>
  );
}

type TextTag = "span" | "strong" | "small" | "p" | "td" | "a";
export type TooltipTextProps = { as?: TextTag; tooltip: string; describe?: boolean } & Omit<AllHTMLAttributes<HTMLElement>, "title">;

/**
 * A text (a name cut with an ellipsis, a cell, a link) with the page's tooltip
 * in place of a `title`, for the pointer: as a `title` did, it does not show on
 * the keyboard's focus, which such a text shows in its own way where it takes it.
 */
export function TooltipText({ as: Tag = "span", tooltip, describe, children, onPointerEnter, onPointerLeave, onPointerDown, ...rest }: TooltipTextProps) {
  const { handlers, box } = useTooltip(tooltip, { describe });
  return (
    <Tag
      {...rest}
      data-tooltip={handlers["data-tooltip"]}
      aria-describedby={joinIds(rest["aria-describedby"], handlers["aria-describedby"])}
      onPointerEnter={both(onPointerEnter, handlers.onPointerEnter)}
      onPointerLeave={both(onPointerLeave, handlers.onPointerLeave)}
      onPointerDown={both(onPointerDown, handlers.onPointerDown)}
    >
      {children}
      {box}
    </Tag>
  );
}

const joinIds = (...ids: (string | undefined)[]) => ids.filter(Boolean).join(" ") || undefined;

function focusVisible(el: HTMLElement): boolean {
  try {
    return el.matches(":focus-visible");
  } catch {
    return false; // an engine without the selector: no tooltip on focus
  }
}

function TooltipBox({ text, anchor }: { text: string; anchor: DOMRect }) {
  const box = useRef<HTMLDivElement>(null);
  const [place, setPlace] = useState({ left: anchor.left, top: anchor.bottom + GAP, shown: false });
  // Under the control, centred on it, kept inside the window; above it when there is no room below.
  useLayoutEffect(() => {
    const el = box.current;
    if (!el) return;
    const width = el.offsetWidth;
    const height = el.offsetHeight;
    const left = Math.max(MARGIN, Math.min(window.innerWidth - width - MARGIN, anchor.left + anchor.width / 2 - width / 2));
    const below = anchor.bottom + GAP;
    const top = below + height + MARGIN > window.innerHeight ? Math.max(MARGIN, anchor.top - GAP - height) : below;
    setPlace({ left, top, shown: true });
  }, [anchor, text]);
  return createPortal(
    <div ref={box} className="page-tooltip" aria-hidden="true" style={{ left: place.left, top: place.top, visibility: place.shown ? "visible" : "hidden" }}>
      {text}
    </div>,
    document.body,
  );
}
