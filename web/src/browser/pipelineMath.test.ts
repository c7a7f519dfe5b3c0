import { describe, expect, it } from "vitest";
import {
  applyColor,
  colorParams,
  convertReencodes,
  cropBox,
  DESKTOP_ONLY,
  downloadName,
  INVALID_DIMENSIONS,
  outputChoice,
  refusal,
  resizedSize,
  rotatedSize,
  searchTargetSize,
  TARGET_UNREACHABLE,
} from "./pipelineMath";
import { pipelineExtrasDefaults, studioConfig, studioSettingsDefaults } from "../studio/settings";

const defaults = () => studioConfig(studioSettingsDefaults(""));

describe("target size search", () => {
  // A fake encoder whose size grows with the quality; it records the qualities it was asked for.
  const encoder = (sizeAt: (q: number) => number) => {
    const asked: number[] = [];
    const encode = async (q: number) => {
      asked.push(q);
      return { size: sizeAt(q), quality: q };
    };
    return { asked, encode };
  };
  const linear = (q: number) => 1000 + q * 100;

  it.each([
    // [quality, target, the quality of the result]
    [82, 9200, 82], // the first result fits: nothing more is encoded
    [82, 5000, 40], // the highest quality that fits
    [82, 1250, 2], // only 2 fits above 1
    [82, 1150, 1], // only quality 1 fits
    [82, 9099, 80], // just below the first result
    [2, 1150, 1], // nothing to search between 2 and 1
    [100, 10999, 99],
  ])("quality %i for a target of %i bytes gives quality %i", async (quality, target, expected) => {
    const { encode } = encoder(linear);
    const first = { size: linear(quality), quality };
    const result = await searchTargetSize(first, quality, target, encode);
    expect(result.quality).toBe(expected);
    expect(result.size).toBeLessThanOrEqual(target);
  });

  it("halves the range, trying quality 1 first and never the first quality again", async () => {
    const { asked, encode } = encoder(linear);
    await searchTargetSize({ size: linear(82), quality: 82 }, 82, 5000, encode);
    expect(asked[0]).toBe(1);
    expect(asked).not.toContain(82);
    // 1, then at most ceil(log2(80)) + 1 steps over 2..81.
    expect(asked.length).toBeLessThanOrEqual(8);
    expect(asked.slice(1, 3)).toEqual([41, 21]);
  });

  it("refuses a target that quality 1 cannot reach, and encodes nothing after it", async () => {
    const { asked, encode } = encoder(linear);
    await expect(searchTargetSize({ size: linear(82), quality: 82 }, 82, 1099, encode)).rejects.toBe(TARGET_UNREACHABLE);
    expect(asked).toEqual([1]);
  });

  it("keeps the last fitting result when sizes do not grow steadily with the quality", async () => {
    // Sizes jump about: the search is a plain halving, the last fit it saw wins.
    const sizes: Record<number, number> = { 1: 100, 41: 900, 61: 1200, 51: 1100, 46: 950, 48: 990, 49: 2000 };
    const { encode } = encoder((q) => sizes[q] ?? 5000);
    const result = await searchTargetSize({ size: 5000, quality: 82 }, 82, 1000, encode);
    expect(result.quality).toBe(48);
  });
});

describe("colour formula", () => {
  const pixel = (rgba: number[], params: Record<string, number>) => {
    const data = new Uint8ClampedArray(rgba);
    applyColor(data, colorParams({ ...pipelineExtrasDefaults(), ...params }));
    return Array.from(data);
  };

  it.each([
    ["neutral values change nothing", [12, 200, 99, 255], {}, [12, 200, 99, 255]],
    ["brightness adds", [100, 100, 100, 255], { brightness: 10 }, [110, 110, 110, 255]],
    // x.5 rounds to the even neighbour, as image data stores it: 100.5 -> 100, 101.5 -> 102.
    ["brightness 0.5 on 100 rounds down to even", [100, 100, 100, 255], { brightness: 0.5 }, [100, 100, 100, 255]],
    ["brightness 0.5 on 101 rounds up to even", [101, 101, 101, 255], { brightness: 0.5 }, [102, 102, 102, 255]],
    ["brightness 2.5 on 100 gives 102", [100, 100, 100, 255], { brightness: 2.5 }, [102, 102, 102, 255]],
    ["contrast 100 doubles the distance from 128, clamped", [200, 100, 128, 255], { contrast: 100 }, [255, 72, 128, 255]],
    ["contrast -50 halves it", [100, 100, 100, 255], { contrast: -50 }, [114, 114, 114, 255]],
    ["saturation -100 gives the luminance", [255, 0, 0, 255], { saturation: -100 }, [54, 54, 54, 255]],
    ["exposure 1 doubles", [100, 100, 100, 255], { exposure: 1 }, [200, 200, 200, 255]],
    ["gamma 2 takes the square root", [64, 64, 64, 255], { gamma: 2 }, [128, 128, 128, 255]],
    ["a negative value is cut at 0 before the power", [10, 10, 10, 255], { brightness: -100 }, [0, 0, 0, 255]],
    ["alpha stays", [100, 100, 100, 7], { brightness: 50, exposure: 1 }, [255, 255, 255, 7]],
  ])("%s", (_name, rgba, params, expected) => {
    expect(pixel(rgba, params)).toEqual(expected);
  });

  it("works pixel by pixel over a whole buffer", () => {
    expect(pixel([100, 100, 100, 255, 101, 101, 101, 128], { brightness: 0.5 })).toEqual([100, 100, 100, 255, 102, 102, 102, 128]);
  });
});

describe("sizes of the stages", () => {
  it.each([
    // [source, ratio, cropX, cropY, box]
    [{ width: 1200, height: 800 }, 1, 0.5, 0.5, { width: 800, height: 800, left: 200, top: 0 }],
    [{ width: 1200, height: 800 }, 1, 0, 1, { width: 800, height: 800, left: 0, top: 0 }],
    [{ width: 800, height: 1200 }, 1, 0.5, 1, { width: 800, height: 800, left: 0, top: 400 }],
    [{ width: 1000, height: 1000 }, 16 / 9, 0.5, 0.5, { width: 1000, height: 563, left: 0, top: 219 }],
    [{ width: 1000, height: 1000 }, 1, 0.5, 0.5, { width: 1000, height: 1000, left: 0, top: 0 }],
    // An odd spare pixel count: the edge is a whole pixel, not a half-pixel blur.
    [{ width: 101, height: 100 }, 1, 0.5, 0.5, { width: 100, height: 100, left: 1, top: 0 }],
    [{ width: 3, height: 3000 }, 16 / 9, 0.5, 0.5, { width: 3, height: 2, left: 0, top: 1499 }],
    [{ width: 5000, height: 1 }, 0.001, 2, -1, { width: 1, height: 1, left: 4999, top: 0 }],
  ])("crop of %o at ratio %d placed at %d, %d", (source, ratio, x, y, box) => {
    expect(cropBox(source, ratio, x, y)).toEqual(box);
  });

  it.each([
    // [source, box, upscale, result]
    [{ width: 4000, height: 3000 }, { width: 1920, height: 1920 }, false, { width: 1920, height: 1440 }],
    [{ width: 3000, height: 4000 }, { width: 1920, height: 1080 }, false, { width: 810, height: 1080 }],
    [{ width: 800, height: 600 }, { width: 1920, height: 1920 }, false, { width: 800, height: 600 }],
    [{ width: 800, height: 600 }, { width: 1920, height: 1920 }, true, { width: 1920, height: 1440 }],
    [{ width: 1001, height: 3 }, { width: 100, height: 100 }, false, { width: 100, height: 1 }],
    [{ width: 10000, height: 1 }, { width: 10, height: 10 }, false, { width: 10, height: 1 }],
  ])("resize of %o into %o (upscale %s)", (source, box, upscale, result) => {
    expect(resizedSize(source, box, upscale)).toEqual(result);
  });

  it.each([
    [90, { width: 600, height: 900 }],
    [270, { width: 600, height: 900 }],
    [-90, { width: 600, height: 900 }],
    [180, { width: 900, height: 600 }],
    [45, { width: 900, height: 600 }],
  ])("rotation by %i turns 900 × 600 into %o", (rotation, size) => {
    expect(rotatedSize({ width: 900, height: 600 }, rotation)).toEqual(size);
  });
});

describe("what the page refuses and what it writes", () => {
  it.each([
    ["the defaults run", {}, null],
    ["a width below 1", { width: 0.5 }, INVALID_DIMENSIONS],
    ["a height that is not finite", { height: Number.NaN }, INVALID_DIMENSIONS],
    // Dimensions are judged first, whatever else is asked.
    ["bad dimensions before a desktop-only option", { width: 0, losslessOptimize: true }, INVALID_DIMENSIONS],
    ["lossless optimisation", { losslessOptimize: true }, DESKTOP_ONLY],
    ["sharpening", { sharpen: 0.5 }, DESKTOP_ONLY],
    ["a watermark", { watermarkPath: "/w.png" }, DESKTOP_ONLY],
    ["the AI marker", { aiMarker: true }, DESKTOP_ONLY],
    ["further output formats", { outputFormats: ["png"] }, DESKTOP_ONLY],
    ["resizing to cover", { resizeFit: "cover" }, DESKTOP_ONLY],
    ["a cover fit without resizing", { resizeFit: "cover", resize: false }, null],
    ["a crop ratio of 0", { crop: true, cropRatio: 0 }, INVALID_DIMENSIONS],
    ["a crop ratio of 0 with cropping off", { crop: false, cropRatio: 0 }, null],
  ])("%s", (_name, patch, expected) => {
    expect(refusal({ ...defaults(), ...patch })).toBe(expected);
  });

  it.each([
    [{ convert: true, format: "webp", quality: 82 }, "image/png", { format: "webp", quality: 82 }],
    [{ convert: false, format: "webp", quality: 82 }, "image/png", { format: "png", quality: 90 }],
    [{ convert: false, format: "tiff", quality: 40 }, "image/jpeg", { format: "jpeg", quality: 90 }],
    [{ convert: false, format: "jpeg", quality: 40 }, "", { format: "", quality: 90 }],
  ])("output of %o for a file of type %s", (patch, type, expected) => {
    expect(outputChoice({ ...defaults(), ...patch }, type)).toEqual(expected);
  });

  it.each([
    // [order, later-stage settings, does its convert stage re-encode]
    [["convert", "resize"], { resize: true }, true],
    [["convert", "resize"], { resize: false }, false],
    [["resize", "crop", "convert"], { resize: true, crop: true }, false],
    [["convert", "crop"], { crop: true }, true],
    [["convert", "rotate"], { rotation: 90 }, true],
    // A flip alone, saturation, exposure or gamma do not count.
    [["convert", "rotate"], { rotation: 0, flipHorizontal: true }, false],
    [["convert", "color"], { saturation: 50, exposure: 1, gamma: 2 }, false],
    [["convert", "color"], { contrast: -10 }, true],
    [["convert", "sharpen", "watermark"], {}, false],
  ])("order %j with %o", (order, patch, expected) => {
    const config = { ...defaults(), resize: false, crop: false, ...patch, operationOrder: order };
    const at = order.indexOf("convert");
    expect(convertReencodes(order, at, config)).toBe(expected);
    expect(convertReencodes(order, at, { ...config, convert: false })).toBe(false);
  });

  it.each([
    ["photo.png", "png", "photo-quarvel.png"],
    ["photo.png", "webp", "photo-quarvel.webp"],
    ["archive.tar.png", "jpeg", "archive.tar-quarvel.jpeg"],
    ["README", "png", "README-quarvel.png"],
    [".png", "png", ".png-quarvel.png"],
  ])("%s written as %s downloads as %s", (name, format, expected) => {
    expect(downloadName(name, format)).toBe(expected);
  });
});
