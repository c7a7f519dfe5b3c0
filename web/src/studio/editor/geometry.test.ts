import { describe, expect, it } from "vitest";
import { SAMPLE_SIZE, displayEffect, frameWidth, markAfterKey, markFromPointer, markWidthShare, outputSize, relativeBox, sharpenKernel } from "./geometry";

const photo = { width: 900, height: 600 };

describe("output size and box", () => {
  it.each<[string, { width: number; height: number }, Record<string, unknown>, [number, number], [number, number]]>([
    ["contain 300²", photo, { width: 300, height: 300, resizeFit: "contain" }, [300, 200], [1 / 3, 1 / 3]],
    ["contain 1920² without upscale", photo, { width: 1920, height: 1920, resizeFit: "contain" }, [900, 600], [1, 1]],
    ["contain 1920² with upscale", photo, { width: 1920, height: 1920, resizeFit: "contain", allowUpscale: true }, [1920, 1280], [1, 1]],
    ["cover 300×500", photo, { width: 300, height: 500, resizeFit: "cover" }, [300, 500], [1 / 3, 5 / 6]],
    ["stretch 2000×100 without upscale", photo, { width: 2000, height: 100, resizeFit: "stretch" }, [900, 100], [1, 1 / 6]],
    ["stretch 1800×300 with upscale", photo, { width: 1800, height: 300, resizeFit: "stretch", allowUpscale: true }, [1800, 300], [1, 0.25]],
    ["a width of 0 counts as 1", photo, { width: 0, height: 600, resizeFit: "stretch" }, [1, 600], [1 / 900, 1]],
  ])("resize, %s", (_, source, config, size, box) => {
    const out = outputSize("resize", config, source);
    expect([out.width, out.height]).toEqual(size);
    const rel = relativeBox(out, source);
    expect(rel.width).toBeCloseTo(box[0]);
    expect(rel.height).toBeCloseTo(box[1]);
  });

  it.each<[number, { width: number; height: number }, [number, number]]>([
    [1, SAMPLE_SIZE, [1024, 1024]],
    [16 / 9, SAMPLE_SIZE, [1536, 864]],
    [9 / 16, photo, [337.5, 600]],
    [0, photo, [6, 600]],
  ])("crop to %d", (ratio, source, size) => {
    const out = outputSize("crop", { cropRatio: ratio }, source);
    expect([out.width, out.height]).toEqual(size);
  });

  it("other stages keep the source's size", () => {
    expect(outputSize("rotate", { rotation: 90 }, photo)).toEqual(photo);
  });

  it.each([
    [1000, 1000, 870],
    [600, 1000, 600],
    [1000, 500, 195],
    [1000, 300, 0],
  ])("the frame in %d px of width and a %d px viewport is %d px wide", (available, viewport, width) => {
    expect(frameWidth(available, viewport, photo)).toBeCloseTo(width);
  });
});

describe("display effects", () => {
  it("turns, mirrors and scales for rotation only", () => {
    expect(displayEffect("rotate", { rotation: 90, flipHorizontal: true }, photo).style.transform).toBe(`rotate(90deg) scale(${600 / 900}) scaleX(-1)`);
    expect(displayEffect("rotate", { rotation: 180 }, photo).style.transform).toBe("rotate(180deg)");
    expect(displayEffect("resize", { flipHorizontal: true }, photo).style.transform).toBeUndefined();
  });

  it.each<[string, Record<string, unknown>, string, string]>([
    ["resize", { resizeFit: "stretch" }, "fill", "auto"],
    ["resize", { resizeFit: "cover", interpolation: "nearest" }, "cover", "pixelated"],
    ["resize", { resizeFit: "contain" }, "contain", "auto"],
    ["crop", {}, "cover", "auto"],
    ["color", {}, "contain", "auto"],
  ])("%s with %j fills by %s, pixels %s", (stage, config, fit, rendering) => {
    const { style } = displayEffect(stage, config, photo);
    expect(style.objectFit).toBe(fit);
    expect(style.imageRendering).toBe(rendering);
  });

  it("anchors a crop, filters colour, blurs JPEG and sharpens by a kernel", () => {
    expect(displayEffect("crop", { cropX: 0, cropY: 1 }, photo).style.objectPosition).toBe("0% 100%");
    expect(displayEffect("color", { brightness: -50, contrast: -200, saturation: 20, exposure: 1, gamma: 2 }, photo).style.filter).toBe(
      `brightness(${0.5 * Math.SQRT2}) contrast(0) saturate(1.2)`,
    );
    expect(displayEffect("convert", { format: "jpeg", quality: 30 }, photo).style.filter).toBe("blur(0.5px)");
    expect(displayEffect("convert", { format: "png", quality: 30 }, photo).style.filter).toBeUndefined();
    expect(displayEffect("sharpen", { sharpen: 2 }, photo).sharpen).toBe(2);
    expect(sharpenKernel(2)).toBe("0 -2 0 -2 9 -2 0 -2 0");
  });
});

describe("the mark", () => {
  it("is never taller than the image", () => {
    expect(markWidthShare(0.15, 1, photo)).toBe(0.15);
    expect(markWidthShare(0.9, 1, photo)).toBeCloseTo(2 / 3);
    expect(markWidthShare(1, 2, null)).toBeCloseTo(1);
    expect(markWidthShare(0.5, 0.5, null)).toBeCloseTo(1 / 3);
  });

  // A box of 600 × 400 at (100, 50) and a mark of 60 × 30 grabbed at (10, 5).
  const box = { left: 100, top: 50, width: 600, height: 400 };
  const mark = { width: 60, height: 30 };
  const grab = { x: 10, y: 5 };
  it.each<[[number, number], [number, number]]>([
    [
      [110, 55],
      [0, 0],
    ],
    [
      [0, 0],
      [0, 0],
    ],
    [
      [650, 425],
      [1, 1],
    ],
    [
      [2000, 2000],
      [1, 1],
    ],
    [
      [380, 240],
      [0.5, 0.5],
    ],
  ])("dragged with the pointer at %j sits at %j", ([px, py], [x, y]) => {
    const at = markFromPointer({ x: px, y: py }, grab, box, mark);
    expect(at.x).toBeCloseTo(x);
    expect(at.y).toBeCloseTo(y);
  });

  it("a mark as large as its box does not divide by zero", () => {
    expect(markFromPointer({ x: 500, y: 500 }, { x: 0, y: 0 }, box, { width: 600, height: 400 })).toEqual({ x: 1, y: 1 });
  });

  it.each<[[number, number], string, [number, number] | null]>([
    [[0.5, 0.5], "ArrowLeft", [0.49, 0.5]],
    [[0.5, 0.5], "ArrowRight", [0.51, 0.5]],
    [[0.5, 0.5], "ArrowUp", [0.5, 0.49]],
    [[0.5, 0.5], "ArrowDown", [0.5, 0.51]],
    [[0, 0], "ArrowLeft", [0, 0]],
    [[0, 0], "ArrowUp", [0, 0]],
    [[1, 1], "ArrowRight", [1, 1]],
    [[1, 1], "ArrowDown", [1, 1]],
    [[0.5, 0.5], "Home", null],
  ])("at %j the key %s moves it to %j", ([x, y], key, expected) => {
    const next = markAfterKey({ x, y }, key);
    expect(next === null ? null : [next.x, next.y]).toEqual(expected);
  });
});
