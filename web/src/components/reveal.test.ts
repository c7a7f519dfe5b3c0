import { describe, expect, it } from "vitest";
import { revealTop, revealWhole } from "./reveal";

/** A scrolling box of `height` px at the top of the window, scrolled to `scrollTop`, holding one element at `at` px from its content's start. */
function scene(height: number, scrollTop: number, at: number, size: number, padding = 0) {
  const box = document.createElement("div");
  box.style.overflowY = "auto";
  box.style.paddingBottom = `${padding}px`;
  const element = document.createElement("section");
  box.append(element);
  document.body.append(box);
  Object.defineProperty(box, "clientHeight", { value: height });
  box.scrollTop = scrollTop;
  box.getBoundingClientRect = () => DOMRect.fromRect({ x: 0, y: 0, width: 800, height });
  element.getBoundingClientRect = () => DOMRect.fromRect({ x: 0, y: at - box.scrollTop, width: 800, height: size });
  return { box, element };
}

describe("bringing a part of the page into view", () => {
  it.each([
    // what, box height, scrolled, element at, element height, scrolled after[, the box's bottom padding]
    [revealTop, "a heading above the view that shows at the page's top goes back to the top", 600, 900, 140, 60, 0],
    [revealTop, "a heading above the view further down than the box is high comes to the box's top", 600, 1500, 900, 60, 900],
    [revealTop, "a heading in view stays", 600, 100, 300, 60, 100],
    [revealTop, "a heading below the view stays", 600, 0, 800, 60, 0],
    [revealWhole, "a panel below the view scrolls up by the least that shows it whole", 600, 0, 900, 300, 600],
    [revealWhole, "a panel taller than the box shows its top", 600, 0, 900, 1000, 900],
    [revealWhole, "a panel above the view shows its top", 600, 1200, 900, 300, 900],
    [revealWhole, "a panel in view stays", 600, 100, 200, 300, 100],
    [revealWhole, "a panel below the view clears the room left at the box's end", 600, 0, 900, 300, 700, 100],
  ])("%o: %s", (reveal, _, height, scrollTop, at, size, after, padding = 0) => {
    const { box, element } = scene(height, scrollTop, at, size, padding);
    reveal(element);
    expect(box.scrollTop).toBe(after);
  });
});
