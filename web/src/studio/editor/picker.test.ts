import { describe, expect, it } from "vitest";
import { translateIn } from "../../i18n/language";
import { pipelineExtrasDefaults, type OperationId } from "../settings";
import { presetBaseConfig } from "../presets";
import { OPERATIONS, type Category } from "./stages";
import { afterChoosingTile, isDraftValid, pickerStartDraft, pickerStartStage, resetDraft, stageDraftPatch, visibleOperations } from "./picker";

const all = OPERATIONS.map((op) => op.id);
const config = presetBaseConfig();

describe("opening the picker", () => {
  it.each<[string[], OperationId | null, OperationId]>([
    [["resize", "crop", "convert"], null, "rotate"],
    [["resize", "crop", "rotate", "convert"], null, "color"],
    [[], null, "resize"],
    [all, null, "resize"],
    [["resize", "crop", "convert"], "convert", "convert"],
    [all, "watermark", "watermark"],
  ])("with the order %j and the stage %j chooses %s", (order, edit, stage) => {
    expect(pickerStartStage(order, edit)).toBe(stage);
  });

  it.each<[Record<string, unknown>, OperationId | null, Record<string, unknown>]>([
    [{ rotation: 90, sharpen: 0 }, null, { rotation: 0, sharpen: 1 }],
    [{ rotation: 90, sharpen: 2 }, "rotate", { rotation: 90, sharpen: 2 }],
    [{ rotation: 180, sharpen: 0.5 }, "resize", { rotation: 0, sharpen: 0.5 }],
  ])("the draft of %j editing %j has %j", (over, edit, expected) => {
    expect(pickerStartDraft({ ...config, ...over }, edit)).toMatchObject(expected);
  });
});

describe("the draft", () => {
  it("Reset lays the extras' defaults and the picker's start values over the configuration", () => {
    const reset = resetDraft({ ...config, brightness: -20, watermarkPath: "/w.png", operationOrder: ["crop"], crop: true });
    expect(reset).toMatchObject({
      ...pipelineExtrasDefaults(),
      width: 1920,
      height: 1080,
      format: "webp",
      quality: 85,
      rotation: 0,
      brightness: 5,
      sharpen: 1,
      crop: true,
    });
  });

  it("choosing colour correction that is new and neutral starts it at brightness 5", () => {
    expect(afterChoosingTile("color", ["resize"], { ...config }).brightness).toBe(5);
    expect(afterChoosingTile("color", ["resize", "color"], { ...config }).brightness).toBe(0);
    expect(afterChoosingTile("color", ["resize"], { ...config, contrast: 10 })).toMatchObject({ brightness: 0 });
    expect(afterChoosingTile("sharpen", ["resize"], { ...config }).brightness).toBe(0);
  });
});

describe("tiles", () => {
  const pl = (text: string) => translateIn("pl", text);
  it.each<[Category, string, string[]]>([
    ["correct", "jas", ["color"]],
    ["all", "", all],
    ["all", "JPEG", ["convert"]],
    ["transform", "obr", ["resize", "rotate"]],
    ["mark", "zzz", []],
  ])("%s with %j shows %j", (category, search, ids) => {
    expect(visibleOperations(category, search, pl).map((op) => op.id)).toEqual(ids);
  });

  it("search the translated texts", () => {
    const en = (text: string) => translateIn("en", text);
    expect(visibleOperations("all", "sharp", en).map((op) => op.id)).toEqual(["sharpen"]);
  });
});

describe("the patch and validity of each stage", () => {
  it.each<[OperationId, Record<string, unknown>, Record<string, unknown>]>([
    [
      "resize",
      { width: 800, height: 600, resizeFit: "cover" },
      { resize: true, width: 800, height: 600, allowUpscale: false, resizeFit: "cover", interpolation: "lanczos3" },
    ],
    ["crop", { cropRatio: 16 / 9, cropX: 0 }, { crop: true, cropRatio: 16 / 9, cropX: 0, cropY: 0.5 }],
    ["rotate", { rotation: 270, flipHorizontal: true }, { rotation: 270, flipHorizontal: true, flipVertical: false }],
    ["convert", { format: "png", targetBytes: 50000 }, { convert: true, format: "png", quality: 82, targetBytes: 0 }],
    ["convert", { format: "jpeg", targetBytes: 50000 }, { convert: true, format: "jpeg", quality: 82, targetBytes: 50000 }],
    ["color", { brightness: 5 }, { brightness: 5, contrast: 0, gamma: 1, saturation: 0, exposure: 0 }],
    ["sharpen", { sharpen: 1.5 }, { sharpen: 1.5, sharpenThreshold: 1 }],
    ["watermark", { watermarkPath: "/w.png" }, { watermarkPath: "/w.png", watermarkOpacity: 0.5, watermarkX: 1, watermarkY: 1, watermarkScale: 0.15 }],
    ["ai", {}, { aiMarker: true, aiMarkerPath: "", aiX: 1, aiY: 1, aiScale: 0.1, aiOpacity: 0.7 }],
  ])("%s from %j hands over %j", (stage, over, patch) => {
    expect(stageDraftPatch(stage, { ...config, ...over })).toEqual(patch);
  });

  it.each<[OperationId, Record<string, unknown>, boolean]>([
    ["resize", {}, true],
    ["resize", { width: 0 }, false],
    ["resize", { height: 30001 }, false],
    ["resize", { width: 12.5 }, false],
    ["color", {}, false],
    ["color", { gamma: 0.9 }, true],
    ["sharpen", { sharpen: 0 }, false],
    ["sharpen", { sharpen: 0.2 }, true],
    ["watermark", {}, false],
    ["watermark", { watermarkPath: "/w.png" }, true],
    ["crop", {}, true],
    ["rotate", {}, true],
    ["convert", {}, true],
    ["ai", {}, true],
  ])("%s with %j is valid: %s", (stage, over, valid) => {
    expect(isDraftValid(stage, { ...config, ...over })).toBe(valid);
  });
});
