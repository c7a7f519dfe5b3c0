import { afterEach, describe, expect, it } from "vitest";
import { applyLanguage } from "../../i18n/language";
import { LOSSLESS_SUMMARY } from "../../i18n/dictionary";
import { studioConfig, studioSettingsDefaults } from "../settings";
import { pipelineDescription } from "./pipelineDescription";

const config = (patch: Record<string, unknown> = {}) => ({ ...studioConfig(studioSettingsDefaults("")), ...patch });
const allStages = {
  operationOrder: ["sharpen", "watermark", "rotate", "crop", "color", "resize", "ai", "convert"],
  sharpen: 40,
  watermarkPath: "/marks/logo.png",
  rotation: 90,
  crop: true,
  brightness: 10,
  contrast: -5,
  width: 800,
  height: 600,
  format: "png",
};

afterEach(() => applyLanguage("pl"));

describe("pipelineDescription", () => {
  it.each<[string, Record<string, unknown>, boolean, string]>([
    ["defaults inside the shell", {}, true, "Resize 1920 × 1920 px · wysoka jakość → WEBP · kodowanie bezstratne · bez kopiowania EXIF"],
    ["defaults in the browser", {}, false, "Resize 1920 × 1920 px · wysoka jakość → WEBP · kodowanie przeglądarki · bez kopiowania EXIF"],
    ["JPEG names its quality", { format: "jpeg", quality: 75 }, false, "Resize 1920 × 1920 px · wysoka jakość → JPEG · jakość 75% · bez kopiowania EXIF"],
    ["no stages, conversion off", { resize: false, convert: false, format: "png" }, true, "Format źródłowy · kodowanie bezstratne · bez kopiowania EXIF"],
    [
      "every stage, in the editor's order",
      allStages,
      true,
      "Wyostrzenie 40 → Znak wodny → Obrót 90° → Kadrowanie 1:1 → Jasność 10, kontrast -5 → Resize 800 × 600 px · wysoka jakość → PNG · kodowanie bezstratne · bez kopiowania EXIF",
    ],
    [
      "stages that change nothing give no label",
      { ...allStages, sharpen: 0, watermarkPath: "", rotation: 0, crop: false, brightness: 0, contrast: 0, resize: false },
      true,
      "PNG · kodowanie bezstratne · bez kopiowania EXIF",
    ],
    ["a stage outside the order gives no label", { operationOrder: ["convert"], crop: true }, true, "WEBP · kodowanie bezstratne · bez kopiowania EXIF"],
    ["lossless, metadata stripped", { losslessOptimize: true, stripMetadata: true }, true, LOSSLESS_SUMMARY.replace("{0}", "usuwanie metadanych")],
    ["lossless, metadata kept", { losslessOptimize: true, stripMetadata: false }, false, LOSSLESS_SUMMARY.replace("{0}", "zachowane metadane")],
  ])("%s", (_, patch, desktop, expected) => {
    applyLanguage("pl");
    expect(pipelineDescription(config(patch), desktop)).toBe(expected);
  });

  it("translates the parts, including the words it fills in", () => {
    applyLanguage("en");
    expect(pipelineDescription(config(allStages), true)).toBe(
      "Sharpening 40 → Watermark → Rotation 90° → Crop 1:1 → Brightness 10, contrast -5 → Resize 800 × 600 px · high quality → PNG · lossless encoding · without copying EXIF",
    );
    expect(pipelineDescription(config({ losslessOptimize: true, stripMetadata: true }), true)).toBe(
      "Lossless optimisation: PNG libdeflate / JPEG Huffman · format and dimensions kept · removing metadata · smaller result chosen",
    );
    applyLanguage("de");
    expect(pipelineDescription(config({}), true)).toMatch(/^Größe ändern 1920 × 1920 px · hohe Qualität → WEBP/);
  });
});
