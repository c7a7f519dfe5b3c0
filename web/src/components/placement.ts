// Where a pop-up list or menu opens beside the button it belongs to, so that it
// stays whole inside the window: the lists of the drop-downs, History's row menu
// and its export panel all go through this one rule.

/** A box in window coordinates, as `getBoundingClientRect` gives it. */
export interface Box {
  left: number;
  top: number;
  right: number;
  bottom: number;
}

export interface Size {
  width: number;
  height: number;
}

/** The pop-up's place in window coordinates, its width, and the height above which it scrolls. */
export interface Placement {
  left: number;
  top: number;
  width: number;
  maxHeight: number;
}

/** Which edge of its button the pop-up lines up with when it fits there. */
export type Alignment = "start" | "end";

/** Room kept free along the window's edges. */
export const EDGE = 8;
/** Space between the button and its pop-up. */
export const GAP = 4;

const clamp = (value: number, low: number, high: number) => Math.max(low, Math.min(high, value));

/**
 * Places a pop-up of natural size `popup` beside `anchor` in a window of size `view`.
 * It is at least as wide as its button and at most as wide as the window allows
 * (its texts then end in an ellipsis). It lines up with the button's `align` edge,
 * with the other edge when that would leave the window, and is kept inside the window
 * when neither does. It opens below the button, above it when only there it fits
 * whole, else on the side with more room, scrolling within it.
 */
export function placePopup(anchor: Box, popup: Size, view: Size, align: Alignment = "start"): Placement {
  const roomX = Math.max(0, view.width - 2 * EDGE);
  const width = Math.min(Math.max(popup.width, anchor.right - anchor.left), roomX);
  const fits = (left: number) => left >= EDGE && left + width <= view.width - EDGE;
  const [first, second] = align === "start" ? [anchor.left, anchor.right - width] : [anchor.right - width, anchor.left];
  const left = fits(first) ? first : fits(second) ? second : clamp(first, EDGE, view.width - EDGE - width);

  const roomY = Math.max(0, view.height - 2 * EDGE);
  const below = clamp(view.height - EDGE - (anchor.bottom + GAP), 0, roomY);
  const above = clamp(anchor.top - GAP - EDGE, 0, roomY);
  let top: number;
  let maxHeight: number;
  if (popup.height <= below || (popup.height > above && below >= above)) {
    maxHeight = below;
    top = anchor.bottom + GAP;
  } else {
    maxHeight = above;
    top = anchor.top - GAP - Math.min(popup.height, above);
  }
  // A button scrolled partly out of the window keeps its pop-up inside it.
  top = clamp(top, EDGE, view.height - EDGE - Math.min(popup.height, maxHeight));
  return { left, top, width, maxHeight };
}
