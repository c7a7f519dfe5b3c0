// @vitest-environment node
import { describe, expect, it } from "vitest";
import {
  builtInPresets,
  copyName,
  exportSettingsText,
  isNameAvailable,
  isValidPreset,
  layOverBase,
  presetBaseConfig,
  presetsFileText,
  readPresetList,
  readPresetsFile,
  readSettingsFile,
} from "./presets";
import { defaultPreferences } from "../preferences/defaults";

const base = presetBaseConfig();
const preset = (config: Record<string, unknown> = {}, name = "Blog") => ({ name, config: { ...base, ...config } });
const builtInNames = builtInPresets().map((p) => p.name);

describe("validator", () => {
  it.each<[string, unknown, boolean]>([
    ["the base configuration", preset(), true],
    // The library once refused this while the side bar showed it.
    ["a fractional quality", preset({ quality: 82.5 }), true],
    ["quality 0", preset({ quality: 0 }), false],
    ["width 30001", preset({ width: 30001 }), false],
    ["an unknown format", preset({ format: "gif" }), false],
    // The library and its import once took these, which every run then refused.
    ["rotation 45", preset({ rotation: 45 }), false],
    ["brightness 500", preset({ brightness: 500 }), false],
    ["a repeated output format", preset({ outputFormats: ["png", "png"] }), false],
    ["targetBytes of 1 GiB", preset({ targetBytes: 2 ** 30 }), true],
    ["targetBytes over 1 GiB", preset({ targetBytes: 2 ** 30 + 1 }), false],
    ["a repeated operation", preset({ operationOrder: ["resize", "resize"] }), false],
    ["an unknown operation", preset({ operationOrder: ["blur"] }), false],
    ["a name of 81 characters", preset({}, "x".repeat(81)), false],
    ["a blank name", preset({}, "   "), false],
    ["a null configuration", { name: "A", config: null }, false],
    ["no entry at all", null, false],
  ])("%s", (_, entry, valid) => {
    expect(isValidPreset(entry)).toBe(valid);
  });

  it("a presets file is read by the same rule as the side bar", () => {
    const file = (config: Record<string, unknown>) => JSON.stringify({ schema: "quarvel-presets", version: 1, presets: [preset(config)] });
    const fractional = file({ quality: 82.5 });
    expect(readPresetsFile(fractional, [])).toMatchObject({ ok: true });
    const bright = file({ brightness: 500 });
    expect(readPresetsFile(bright, [])).toEqual({ ok: false, message: "Error: Nieprawidłowy plik presetów." });
  });
});

describe("configurations", () => {
  it("completes a stored configuration from the base and never takes run members from a preset", () => {
    const config = layOverBase(
      JSON.parse('{"format":"png","deleteOriginal":true,"output":"/tmp","workers":4,"overwrite":true,"runtime":{},"presetName":"x","__proto__":{"bad":1}}'),
    );
    expect(config).toEqual({ ...base, format: "png" });
    expect(({} as Record<string, unknown>).bad).toBeUndefined();
  });

  it("keeps the entries that pass the given validator", () => {
    const stored = [preset({ rotation: 45 }, "A"), preset({}, "B"), "junk"];
    expect(readPresetList(stored, isValidPreset).map((p) => p.name)).toEqual(["B"]);
    expect(readPresetList({}, isValidPreset)).toEqual([]);
  });
});

describe("names", () => {
  it("copies take the first free number, case-insensitively, and stay within the limit", () => {
    expect(copyName("Web optimized", builtInNames)).toBe("Web optimized (1)");
    expect(copyName("Web optimized", [...builtInNames, "web OPTIMIZED (1)"])).toBe("Web optimized (2)");
    const long = "n".repeat(80);
    const copy = copyName(long, [long]);
    expect(copy).toHaveLength(80);
    expect(copy.endsWith(" (1)")).toBe(true);
  });

  it.each<[string, string[], string | undefined, boolean]>([
    ["New", ["Blog"], undefined, true],
    ["  ", [], undefined, false],
    ["x".repeat(81), [], undefined, false],
    ["print", builtInNames, undefined, false],
    ["BLOG", ["Blog"], "Blog", true],
    ["Blog", ["Blog", "Other"], "Other", false],
  ])("%j among %j (renaming %j) is allowed: %s", (name, taken, renaming, ok) => {
    expect(isNameAvailable(name, taken, renaming)).toBe(ok);
  });
});

describe("presets file", () => {
  const file = (presets: unknown[], extra: Record<string, unknown> = {}) => JSON.stringify({ schema: "quarvel-presets", version: 1, presets, ...extra });
  const many = (n: number) => Array.from({ length: n }, (_, i) => preset({}, `P${i}`));

  it("round-trips an export", () => {
    const custom = [preset({ format: "png", gamma: 2 }, "Mine")];
    const text = presetsFileText(custom);
    expect(text).toContain('\n  "schema": "quarvel-presets"');
    const result = readPresetsFile(text, builtInNames);
    expect(result).toEqual({ ok: true, value: custom });
  });

  it.each<[string, string, string]>([
    ["101 presets", file(many(101)), "Error: Nieprawidłowy plik presetów."],
    ["a wrong schema", file([], { schema: "x" }), "Error: Nieprawidłowy plik presetów."],
    ["a wrong version", file([], { version: 2 }), "Error: Nieprawidłowy plik presetów."],
    ["an invalid entry", file([preset({ brightness: 500 })]), "Error: Nieprawidłowy plik presetów."],
    ["a built-in name in other letters", file([preset({}, "print")]), "Error: Preset o tej nazwie już istnieje."],
    ["a name repeated in the file", file([preset({}, "A"), preset({}, "a")]), "Error: Preset o tej nazwie już istnieje."],
  ])("refuses %s", (_, text, message) => {
    expect(readPresetsFile(text, builtInNames)).toEqual({ ok: false, message });
  });

  it("accepts 100 presets and shows a parse error with its kind", () => {
    const result = readPresetsFile(file(many(100)), builtInNames);
    expect(result.ok && result.value.length).toBe(100);
    const bad = readPresetsFile("{x", []);
    expect(!bad.ok && bad.message.startsWith("SyntaxError: ")).toBe(true);
  });
});

describe("settings file", () => {
  const file = (preferences: unknown, language: unknown = "de") => JSON.stringify({ schema: "quarvel-settings", version: 1, preferences, language });

  it("round-trips an export with the saved language", async () => {
    const prefs = { ...defaultPreferences(), units: "cm" };
    const text = await exportSettingsText(prefs, async () => "fr");
    expect(Object.keys(JSON.parse(text))).toEqual(["schema", "version", "preferences", "language"]);
    expect(readSettingsFile(text)).toEqual({ ok: true, value: { preferences: prefs, language: "fr" } });
    expect(JSON.parse(await exportSettingsText(prefs, async () => undefined)).language).toBe("auto");
  });

  it.each<[string, string, string]>([
    ["cpuLimit 10", file({ cpuLimit: 10 }), "Error: Nieprawidłowa wartość ustawienia: cpuLimit"],
    ["schemaVersion 2", file({ units: "px", schemaVersion: 2 }), "Error: Nieprawidłowa wartość ustawienia: schemaVersion"],
    ["an unknown key", file({ zoom: 1 }), "Error: Nieprawidłowa wartość ustawienia: zoom"],
    ["no language", JSON.stringify({ schema: "quarvel-settings", version: 1, preferences: {} }), "Error: Nieprawidłowy język"],
    ["language es", file({}, "es"), "Error: Nieprawidłowy język"],
    ["no preferences object", file([1]), "Error: Nieprawidłowy plik ustawień."],
  ])("refuses %s", (_, text, message) => {
    expect(readSettingsFile(text)).toEqual({ ok: false, message });
  });

  it("a file with only units resets every other preference", () => {
    const stored = readSettingsFile(file({ units: "cm" }, "auto"));
    expect(stored).toEqual({ ok: true, value: { preferences: { ...defaultPreferences(), units: "cm" }, language: "auto" } });
  });
});
