import { describe, expect, it } from "vitest";
import { DICTIONARY } from "../../i18n/dictionary";
import { pipelineExtrasDefaults } from "../settings";
import {
  CATEGORIES,
  CATEGORY_LABELS,
  OPERATIONS,
  addStagePatch,
  dropOrder,
  inCategory,
  isStageOn,
  losslessPatch,
  moveStage,
  removalPatches,
  stageSwitchPatch,
} from "./stages";

const base = { resize: false, crop: false, convert: false, ...pipelineExtrasDefaults() };
// Every stage on, the rotation and colour stages by more than one field and away from their on values.
const everyStageOn = {
  ...base,
  resize: true,
  crop: true,
  convert: true,
  aiMarker: true,
  rotation: 270,
  flipHorizontal: true,
  flipVertical: true,
  brightness: 9,
  saturation: 4,
  gamma: 2,
  sharpen: 2,
  watermarkPath: "/w.png",
  operationOrder: ["crop", "resize"],
};

describe("the catalogue", () => {
  it("has every name, description and category in the dictionary, and the category counts 8, 3, 1, 2, 2", () => {
    const keys = new Set(DICTIONARY.map(([key]) => key));
    const texts = [...OPERATIONS.flatMap((op) => [op.name, op.description]), ...CATEGORIES.map((c) => CATEGORY_LABELS[c])];
    expect(texts.filter((t) => !keys.has(t))).toEqual([]);
    expect(CATEGORIES.map((c) => inCategory(c).length)).toEqual([8, 3, 1, 2, 2]);
    expect(OPERATIONS.map((op) => op.id)).toEqual(["resize", "crop", "rotate", "convert", "color", "sharpen", "ai", "watermark"]);
  });
});

describe("a stage is on", () => {
  it.each<[string, Record<string, unknown>, boolean]>([
    ["resize", {}, false],
    ["resize", { resize: true }, true],
    ["crop", { crop: true }, true],
    ["convert", { convert: true }, true],
    ["ai", { aiMarker: true }, true],
    ["ai", { aiMarkerPath: "/m.png" }, false],
    ["rotate", {}, false],
    ["rotate", { rotation: 180 }, true],
    ["rotate", { flipVertical: true }, true],
    ["color", {}, false],
    ["color", { contrast: -3 }, true],
    ["color", { exposure: 0.5 }, true],
    ["color", { gamma: 1.2 }, true],
    ["sharpen", { sharpen: 0.1 }, true],
    ["sharpen", { sharpen: 0 }, false],
    ["watermark", { watermarkPath: "/logo.png" }, true],
    ["watermark", { watermarkPath: "" }, false],
  ])("%s under %j: %s", (stage, patch, on) => {
    expect(isStageOn(stage, { ...base, ...patch })).toBe(on);
  });

  it("does not follow the order", () => {
    expect(isStageOn("resize", { ...base, resize: true, operationOrder: [] })).toBe(true);
  });
});

describe("switching a stage", () => {
  const neutral = { contrast: 0, gamma: 1, saturation: 0, exposure: 0 };
  it.each<[string, Record<string, unknown> | null, Record<string, unknown>]>([
    ["resize", { resize: true }, { resize: false }],
    ["crop", { crop: true }, { crop: false }],
    ["convert", { convert: true }, { convert: false }],
    ["ai", { aiMarker: true }, { aiMarker: false }],
    ["rotate", { rotation: 90, flipHorizontal: false, flipVertical: false }, { rotation: 0, flipHorizontal: false, flipVertical: false }],
    ["color", { brightness: 5, ...neutral }, { brightness: 0, ...neutral }],
    ["sharpen", { sharpen: 1 }, { sharpen: 0 }],
    ["watermark", null, { watermarkPath: "" }],
  ])("%s on sends %j, off %j", (stage, on, off) => {
    expect(stageSwitchPatch(stage, true)).toEqual(on);
    expect(stageSwitchPatch(stage, false)).toEqual(off);
  });

  it("every on patch turns the stage on and every off patch turns it off", () => {
    expect(OPERATIONS.filter((op) => !isStageOn(op.id, everyStageOn))).toEqual([]);
    for (const op of OPERATIONS) {
      const on = stageSwitchPatch(op.id, true);
      if (on) expect(isStageOn(op.id, { ...base, ...on })).toBe(true);
      expect(isStageOn(op.id, { ...everyStageOn, ...stageSwitchPatch(op.id, false) })).toBe(false);
    }
  });
});

describe("lossless optimisation", () => {
  it("on turns every stage off and keeps the order; off sends only the switch", () => {
    const after: Record<string, unknown> = { ...everyStageOn, ...losslessPatch(true) };
    expect(after.losslessOptimize).toBe(true);
    expect(OPERATIONS.filter((op) => isStageOn(op.id, after))).toEqual([]);
    expect(after.operationOrder).toEqual(["crop", "resize"]);
    expect(losslessPatch(false)).toEqual({ losslessOptimize: false });
  });
});

describe("removing a stage", () => {
  it.each<[string, Record<string, unknown>[]]>([
    ["rotate", [{ rotation: 0, flipHorizontal: false, flipVertical: false }, { operationOrder: ["resize", "crop", "convert"] }]],
    ["crop", [{ crop: false }, { operationOrder: ["resize", "rotate", "convert"] }]],
    ["watermark", [{ watermarkPath: "" }, { operationOrder: ["resize", "crop", "rotate", "convert"] }]],
  ])("%s sends its off patch, then the order without it", (stage, patches) => {
    expect(removalPatches(["resize", "crop", "rotate", "convert"], stage)).toEqual(patches);
  });
});

describe("moving a stage", () => {
  const order = ["resize", "crop", "convert"];
  it.each<[string, number, string[]]>([
    ["convert", 0, ["convert", "resize", "crop"]],
    ["resize", 1, ["crop", "resize", "convert"]],
    ["resize", 2, ["crop", "convert", "resize"]],
    ["resize", 9, ["crop", "convert", "resize"]],
    ["convert", -4, ["convert", "resize", "crop"]],
    ["crop", 1, ["resize", "crop", "convert"]],
    ["sharpen", 0, ["resize", "crop", "convert"]],
  ])("%s to %d gives %j", (stage, index, expected) => {
    expect(moveStage(order, stage, index)).toEqual(expected);
  });

  it.each<[string, string | null, string[] | null]>([
    ["convert", "resize", ["convert", "resize", "crop"]],
    ["resize", "convert", ["crop", "convert", "resize"]],
    ["crop", "crop", null],
    ["crop", null, null],
    ["crop", "sharpen", null],
  ])("a drop of %s on %s gives %j", (dragged, target, expected) => {
    expect(dropOrder(order, dragged, target)).toEqual(expected);
  });
});

describe("a stage from the picker", () => {
  it("appends a new stage to the order and keeps the order for one already in it", () => {
    expect(addStagePatch(["resize"], "sharpen", { sharpen: 2 })).toEqual({ sharpen: 2, operationOrder: ["resize", "sharpen"] });
    expect(addStagePatch(["resize", "crop"], "resize", { resize: true })).toEqual({ resize: true, operationOrder: ["resize", "crop"] });
  });
});
