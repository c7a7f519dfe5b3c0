import { describe, expect, it } from "vitest";
import { placePopup, type Alignment } from "./placement";

const VIEW = { width: 1000, height: 700 };

describe("placePopup", () => {
  // In a 1000 × 700 window: the button (left, top, width, height), the pop-up's natural size (width, height), its
  // alignment, and where it opens (left, top, width, the height above which it scrolls).
  type Case = [string, [number, number, number, number], [number, number], Alignment, [number, number, number, number]];
  const cases: Case[] = [
    ["below, from its button's start, where it fits", [100, 100, 200, 32], [260, 150], "start", [100, 136, 260, 556]],
    ["at least as wide as its button", [100, 100, 300, 32], [120, 150], "start", [100, 136, 300, 556]],
    ["at its button's end when it would pass the right edge", [700, 100, 200, 32], [420, 150], "start", [480, 136, 420, 556]],
    ["inside the window when neither edge of its button keeps it there", [500, 100, 200, 32], [700, 150], "start", [292, 136, 700, 556]],
    ["no wider than the window, so that its texts end in an ellipsis", [600, 100, 200, 32], [1400, 150], "start", [8, 136, 984, 556]],
    ["above its button when there is no room below", [100, 600, 200, 32], [260, 200], "start", [100, 396, 260, 588]],
    ["below, scrolling, when neither side holds it and below has more room", [100, 300, 200, 32], [260, 500], "start", [100, 336, 260, 356]],
    ["above, scrolling, when neither side holds it and above has more room", [100, 400, 200, 32], [260, 500], "start", [100, 8, 260, 388]],
    ["a row menu at its button's end", [860, 200, 28, 28], [205, 220], "end", [683, 232, 205, 460]],
    ["a row menu at its button's start when its end would pass the left edge", [20, 200, 28, 28], [205, 220], "end", [20, 232, 205, 460]],
    ["a row menu above a button low in the window", [860, 650, 28, 28], [205, 220], "end", [683, 426, 205, 638]],
    ["inside the window when its button has scrolled out above it", [100, -80, 200, 32], [260, 150], "start", [100, 8, 260, 684]],
    ["inside the window when its button has scrolled out below it", [100, 760, 200, 32], [260, 150], "start", [100, 542, 260, 684]],
  ];
  const placed = ([, [left, top, width, height], [w, h], align]: Case) =>
    placePopup({ left, top, right: left + width, bottom: top + height }, { width: w, height: h }, VIEW, align);

  it.each(cases)("opens %s", (...c) => {
    const [left, top, width, maxHeight] = c[4];
    expect(placed(c)).toEqual({ left, top, width, maxHeight });
  });

  it("keeps every pop-up whole inside the window, or scrolling within it", () => {
    for (const c of cases) {
      const at = placed(c);
      const height = Math.min(c[2][1], at.maxHeight);
      expect(at.left).toBeGreaterThanOrEqual(8);
      expect(at.left + at.width).toBeLessThanOrEqual(VIEW.width - 8);
      expect(at.top).toBeGreaterThanOrEqual(8);
      expect(at.top + height).toBeLessThanOrEqual(VIEW.height - 8);
    }
  });
});
