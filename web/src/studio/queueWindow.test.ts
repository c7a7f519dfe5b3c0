import { describe, expect, it } from "vitest";
import { rowWindow, type WindowInput } from "./queueWindow";

const base: WindowInput = { count: 500, columns: 4, lineHeight: 90, gap: 10, offset: 0, viewHeight: 800, overscan: 2 };

describe("the queue's drawn window", () => {
  // pitch 100 px a line; 125 lines of four rows; the list is 12,490 px tall.
  it.each<[string, Partial<WindowInput>, { start: number; end: number; before: number; after: number }]>([
    ["at the top: the view's eight lines and two more", {}, { start: 0, end: 40, before: 0, after: 115 * 100 - 10 }],
    ["the list starts below the view's top", { offset: -300 }, { start: 0, end: 28, before: 0, after: 118 * 100 - 10 }],
    ["mid-list: starts on a line boundary", { offset: 5050 }, { start: 192, end: 244, before: 48 * 100 - 10, after: 64 * 100 - 10 }],
    ["at the end: no spacer after", { offset: 11690 }, { start: 456, end: 500, before: 114 * 100 - 10, after: 0 }],
    ["scrolled past the end clamps", { offset: 50000 }, { start: 500, end: 500, before: 125 * 100 - 10, after: 0 }],
    ["a partial last line", { count: 7, offset: 0 }, { start: 0, end: 7, before: 0, after: 0 }],
    ["one column (table view)", { columns: 1, offset: 1000 }, { start: 8, end: 20, before: 8 * 100 - 10, after: 480 * 100 - 10 }],
  ])("%s", (_, change, expected) => {
    expect(rowWindow({ ...base, ...change })).toEqual(expected);
  });

  it.each<[string, Partial<WindowInput>]>([
    ["no line height measured (no layout)", { lineHeight: 0 }],
    ["no visible area", { viewHeight: 0 }],
  ])("draws every row with %s", (_, change) => {
    expect(rowWindow({ ...base, ...change })).toEqual({ start: 0, end: 500, before: 0, after: 0 });
  });

  it("keeps the list's height whatever the offset", () => {
    const height = (offset: number) => {
      const w = rowWindow({ ...base, offset });
      const drawnLines = Math.ceil((w.end - w.start) / base.columns);
      const parts = [w.before, ...Array(drawnLines).fill(base.lineHeight), w.after].filter((h) => h > 0);
      return parts.reduce((a, b) => a + b, 0) + (parts.length - 1) * base.gap;
    };
    expect(new Set([0, 777, 5050, 9999, 11690].map(height))).toEqual(new Set([125 * 100 - 10]));
  });
});
