import { describe, expect, it } from "vitest";
import { fillShare, parameterAfterKey, parameterFromPointer, qualityAfterKey, qualityFromPointer, snapToStep } from "./sliderMath";

// A track 200 px wide starting at x = 100.
describe("quality slider", () => {
  it.each([
    [100, 1],
    [99, 1],
    [0, 1],
    [200, 51],
    [201, 51],
    [300, 100],
    [400, 100],
  ])("pointer at x=%d gives %d", (x, value) => {
    expect(qualityFromPointer(x, 100, 200)).toBe(value);
  });

  it("a track without width gives nothing", () => {
    expect(qualityFromPointer(150, 100, 0)).toBeNull();
  });

  it.each<[number, string, number | null]>([
    [50, "ArrowLeft", 49],
    [50, "ArrowDown", 49],
    [50, "ArrowRight", 51],
    [50, "ArrowUp", 51],
    [50, "PageDown", 40],
    [50, "PageUp", 60],
    [50, "Home", 1],
    [50, "End", 100],
    [1, "ArrowLeft", 1],
    [5, "PageDown", 1],
    [100, "ArrowUp", 100],
    [95, "PageUp", 100],
    [50, "Enter", null],
  ])("%d and %s give %j", (value, key, next) => {
    expect(qualityAfterKey(value, key)).toBe(next);
  });
});

describe("parameter slider", () => {
  it.each<[number, number, number, number, number]>([
    // x, min, max, step, value
    [100, 0, 1, 0.01, 0],
    [160, 0, 1, 0.01, 0.3],
    [161, 0, 1, 0.01, 0.31],
    [300, 0, 1, 0.01, 1],
    [50, 0.01, 1, 0.01, 0.01],
    [500, 0.01, 1, 0.01, 1],
    [200, -100, 100, 1, 0],
    [151, -5, 5, 0.5, -2.5],
  ])("pointer at x=%d over %d..%d step %d gives %d", (x, min, max, step, value) => {
    expect(parameterFromPointer(x, 100, 200, min, max, step)).toBe(value);
  });

  it.each<[number, string, number | null]>([
    [0.5, "ArrowLeft", 0.49],
    [0.5, "ArrowDown", 0.49],
    [0.2, "ArrowRight", 0.21],
    [0.29, "ArrowUp", 0.3],
    [0.01, "ArrowLeft", 0.01],
    [1, "ArrowRight", 1],
    [0.5, "Home", 0.01],
    [0.5, "End", 1],
    [0.5, "PageUp", null],
  ])("%d and %s over 0.01..1 give %j", (value, key, next) => {
    expect(parameterAfterKey(value, key, 0.01, 1, 0.01)).toBe(next);
  });

  it("snaps to the step without float noise and fills its share", () => {
    expect(snapToStep(0.1 + 0.2, 0, 1, 0.01)).toBe(0.3);
    expect(snapToStep(7, 0, 5, 0.01)).toBe(5);
    expect(fillShare(0.55, 0.1, 1)).toBeCloseTo(0.5);
    expect(fillShare(1, 1, 1)).toBe(0);
  });
});
