// Keeps an open pop-up (a fixed box) beside its button: placed before it is first
// drawn, and again whenever the window changes size or anything scrolls under it.
import { useEffect, useLayoutEffect, useRef, type RefObject } from "react";
import { placePopup, type Alignment, type Box, type Placement, type Size } from "./placement";

export interface PlacementOptions {
  align?: Alignment;
  /** Called when the button has left the page (its row was reloaded): the pop-up should close. */
  onLost?: () => void;
  /** Called after each placement, with the pop-up as placed. */
  onPlaced?: (popup: HTMLElement) => void;
  /** A pop-up's own rule in place of `placePopup` (the button's box, the pop-up's natural size, the window's). */
  rule?: (anchor: Box, popup: Size, view: Size) => Placement;
}

/** Places `popup` beside `anchor` while `open`, by the one rule of `placePopup` unless it has its own. */
export function usePlacement(
  open: boolean,
  anchor: RefObject<HTMLElement | null>,
  popup: RefObject<HTMLElement | null>,
  { align = "start", onLost, onPlaced, rule }: PlacementOptions = {},
) {
  const place = useRef(() => {});
  place.current = () => {
    const button = anchor.current;
    const box = popup.current;
    if (!button?.isConnected) {
      onLost?.();
      return;
    }
    if (!box) return;
    const scrolled = box.scrollTop;
    // Measured at its natural size: as wide as its longest entry, as high as all of them.
    Object.assign(box.style, { left: "0px", top: "0px", width: "", maxWidth: "none", maxHeight: "none" });
    // Whole pixels up: a width rounded down would cut the longest entry's last fraction into an ellipsis.
    const size = box.getBoundingClientRect();
    const natural = { width: Math.ceil(size.width), height: Math.ceil(size.height) };
    const view = { width: window.innerWidth, height: window.innerHeight };
    const apply = (width: number) => {
      const wanted = { width, height: natural.height };
      const at = rule ? rule(button.getBoundingClientRect(), wanted, view) : placePopup(button.getBoundingClientRect(), wanted, view, align);
      Object.assign(box.style, { left: `${at.left}px`, top: `${at.top}px`, width: `${at.width}px`, maxHeight: `${at.maxHeight}px` });
    };
    apply(natural.width);
    // A scroll bar, when the pop-up has to scroll, takes its width from the entries: it gets that width added.
    const s = getComputedStyle(box);
    const bar = box.offsetWidth - box.clientWidth - parseFloat(s.borderLeftWidth || "0") - parseFloat(s.borderRightWidth || "0");
    if (bar > 0.5) apply(natural.width + bar);
    box.scrollTop = scrolled;
    onPlaced?.(box);
  };

  // Every render while open: the entries or their texts may have changed.
  useLayoutEffect(() => {
    if (open) place.current();
  });

  useEffect(() => {
    if (!open) return;
    const follow = (event: Event) => {
      // The pop-up's own scrolling moves nothing.
      if (event.target instanceof Node && popup.current?.contains(event.target)) return;
      place.current();
    };
    window.addEventListener("resize", follow);
    document.addEventListener("scroll", follow, true);
    return () => {
      window.removeEventListener("resize", follow);
      document.removeEventListener("scroll", follow, true);
    };
  }, [open, popup]);
}
