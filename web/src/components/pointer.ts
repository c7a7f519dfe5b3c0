/**
 * Captures the pointer for a drag. A pointer the browser does not track (an
 * event sent by a script) cannot be captured; the drag then follows the events
 * that reach the element instead of failing.
 */
export function capturePointer(element: Element, pointerId: number): void {
  try {
    element.setPointerCapture?.(pointerId);
  } catch {
    // Not capturable: see above.
  }
}
