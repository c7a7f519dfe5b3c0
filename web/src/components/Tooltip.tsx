// The page's own tooltip, for controls that move or vanish when pressed (a
// dialog's close button, the side bar's pages). A `title` would hand the text to
// the web view's native tooltip, which follows only the pointer's moves: it stays
// on screen after its control has gone until the pointer moves again. This one is
// part of the control, so it leaves with it, and it goes on any press.
import { useCallback, useEffect, useLayoutEffect, useRef, useState, type ComponentPropsWithRef, type FocusEvent, type PointerEvent } from "react";
import { createPortal } from "react-dom";

/** How long the pointer rests on a control before its tooltip shows. */
export const TOOLTIP_DELAY_MS = 500;
const GAP = 6;
const MARGIN = 4;

export type TooltipButtonProps = { tooltip: string } & Omit<ComponentPropsWithRef<"button">, "title">;

/** A button with the page's tooltip in place of a `title`. */
export function TooltipButton({ tooltip, onPointerEnter, onPointerLeave, onPointerDown, onFocus, onBlur, onKeyDown, ...button }: TooltipButtonProps) {
  const [anchor, setAnchor] = useState<DOMRect | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const own = useRef<HTMLButtonElement | null>(null);

  const cancel = useCallback(() => {
    clearTimeout(timer.current);
    timer.current = undefined;
  }, []);
  const hide = useCallback(() => {
    cancel();
    setAnchor(null);
  }, [cancel]);
  const showAt = (target: HTMLElement) => setAnchor(target.getBoundingClientRect());
  useEffect(() => cancel, [cancel]);
  // A control disabled under the pointer gets no leave event.
  const disabled = button.disabled === true;
  useEffect(() => {
    if (disabled) hide();
  }, [disabled, hide]);

  const { ref, ...rest } = button;
  return (
    <>
      <button
        type="button"
        {...rest}
        data-tooltip={tooltip || undefined}
        ref={(node) => {
          own.current = node;
          if (typeof ref === "function") return ref(node);
          if (ref) ref.current = node;
        }}
        onPointerEnter={(e: PointerEvent<HTMLButtonElement>) => {
          onPointerEnter?.(e);
          if (e.pointerType !== "mouse" && e.pointerType !== "pen") return;
          cancel();
          const target = e.currentTarget;
          timer.current = setTimeout(() => showAt(target), TOOLTIP_DELAY_MS);
        }}
        onPointerLeave={(e) => {
          onPointerLeave?.(e);
          hide();
        }}
        onPointerDown={(e) => {
          onPointerDown?.(e);
          hide();
        }}
        onFocus={(e: FocusEvent<HTMLButtonElement>) => {
          onFocus?.(e);
          if (focusVisible(e.currentTarget)) showAt(e.currentTarget);
        }}
        onBlur={(e) => {
          onBlur?.(e);
          hide();
        }}
        onKeyDown={(e) => {
          onKeyDown?.(e);
          hide();
        }}
      />
      {anchor && tooltip && <TooltipBox text={tooltip} anchor={anchor} />}
    </>
  );
}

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
