// Bringing a part of the page into view inside the box that scrolls it, without
// moving the window or any other scrolling box.

/** The nearest ancestor that scrolls vertically, or null for the page itself. */
export function scrollParent(element: Element): Element | null {
  for (let node = element.parentElement; node; node = node.parentElement) {
    const overflow = getComputedStyle(node).overflowY;
    if (overflow === "auto" || overflow === "scroll") return node;
  }
  return null;
}

/**
 * When `element` starts above the visible part of its scrolling box, scrolls back
 * to the box's own top if the element shows there (the page as it opened), else
 * to the element's top. An element whose top is in view stays where it is.
 */
export function revealTop(element: Element): void {
  const box = scrollParent(element);
  if (!box) return;
  const rect = element.getBoundingClientRect();
  const above = box.getBoundingClientRect().top - rect.top;
  if (above <= 0) return;
  const fromStart = box.scrollTop - above;
  box.scrollTop = fromStart + rect.height <= box.clientHeight ? 0 : Math.max(0, fromStart);
}

/**
 * Scrolls `element`'s box by the least that shows the whole element, or its top
 * part when it is taller than the box. The box's bottom padding counts as out of
 * view: it is the room left for what floats over the box's end (the action bar).
 */
export function revealWhole(element: Element): void {
  const box = scrollParent(element);
  if (!box) return;
  const rect = element.getBoundingClientRect();
  const top = box.getBoundingClientRect().top;
  const overTop = top - rect.top;
  const pastBottom = rect.bottom - (top + box.clientHeight - (parseFloat(getComputedStyle(box).paddingBottom) || 0));
  if (overTop > 0) box.scrollTop -= overTop;
  else if (pastBottom > 0) box.scrollTop += Math.min(pastBottom, -overTop);
}

/** The room kept between a control brought into view and a bar floating over its box. */
export const COVER_CLEARANCE = 8;

/**
 * Scrolls the box under `cover` (a bar fixed over the lower part of the page) by
 * the least that lifts `element` clear above it, or that shows its top when it
 * is taller than the room above the bar. An element clear of the bar, beside it,
 * or in a layer of its own that does not scroll (a dialog, the bar) stays.
 */
export function revealAbove(element: Element, cover: Element): void {
  if (cover.contains(element) || inFixedLayer(element)) return;
  const bar = cover.getBoundingClientRect();
  const rect = element.getBoundingClientRect();
  if (rect.right <= bar.left || rect.left >= bar.right) return;
  const limit = bar.top - COVER_CLEARANCE;
  if (rect.bottom <= limit) return;
  // The first box out from the element that reaches under the bar scrolls it out from there.
  let box = scrollParent(element);
  while (box && box.getBoundingClientRect().bottom <= limit) box = scrollParent(box);
  if (!box) return;
  const top = box.getBoundingClientRect().top;
  box.scrollTop += Math.min(rect.bottom - limit, Math.max(0, rect.top - top));
}

function inFixedLayer(element: Element): boolean {
  for (let node: Element | null = element; node; node = node.parentElement) if (getComputedStyle(node).position === "fixed") return true;
  return false;
}
