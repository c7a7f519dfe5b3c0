import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import {
  PIPELINE_EXTRAS_KEYS,
  applyBuiltInPreset,
  applyPipeline,
  mergeStoredSettings,
  pipelineExtrasDefaults,
  runPipeline,
  studioConfig,
  studioSettingsDefaults,
  toPipeline,
  updateConfig,
} from "./settings";
import { SIDEBAR_PRESETS } from "./presets";
import { createSettingsSaver, loadStudioSettings } from "./persistence";
import { defaultPreferences } from "../preferences/defaults";

const start = () => studioSettingsDefaults("");

describe("stored settings", () => {
  it("takes each accepted key alone and keeps the start value for the rest", () => {
    const merged = mergeStoredSettings(start(), {
      quality: 0,
      width: 30001,
      workers: 8,
      height: 1080,
      format: "png",
      overwrite: true,
      preset: "Mine",
      collapsed: "yes",
      extra: { rotation: 90, unknown: 1 },
    });
    expect(merged).toMatchObject({ quality: 82, width: 1920, workers: 2, height: 1080, format: "png", overwrite: true, preset: "Mine", collapsed: false });
    expect(merged.extra).toMatchObject({ ...pipelineExtrasDefaults(), rotation: 90, unknown: 1 });
    expect(mergeStoredSettings(start(), [1, 2])).toEqual(start());
  });

  it("starts its output folder from the local export folder", () => {
    localStorage.setItem("quarvel.exportDirectory", "/out");
    expect(studioSettingsDefaults().output).toBe("/out");
    localStorage.clear();
    expect(studioSettingsDefaults().output).toBe("");
  });

  it("lays a stored extra object over the extras without touching prototypes", () => {
    const merged = mergeStoredSettings(start(), JSON.parse('{"extra":{"__proto__":{"polluted":true},"gamma":2}}'));
    expect(merged.extra.gamma).toBe(2);
    expect(({} as Record<string, unknown>).polluted).toBeUndefined();
    expect((merged.extra as Record<string, unknown>).polluted).toBeUndefined();
  });
});

describe("configuration and pipeline", () => {
  it("updateConfig sets base keys, lays extras keys over the extras, ignores the rest", () => {
    const next = updateConfig(start(), { quality: 60, rotation: 180, output: "/x", workers: 4, maxWidth: 5, runtime: {} });
    expect(next.quality).toBe(60);
    expect(next.extra.rotation).toBe(180);
    expect(next.output).toBe("");
    expect(next.workers).toBe(2);
    expect(next.extra).not.toHaveProperty("maxWidth");
  });

  it("toPipeline adds the resize box, no output folder and one worker, and sends every extras key", () => {
    const pipeline = toPipeline(studioConfig(updateConfig(start(), { width: 800, height: 600 })));
    expect(pipeline).toMatchObject({
      width: 800,
      height: 600,
      maxWidth: 800,
      maxHeight: 600,
      output: "",
      workers: 1,
      format: "webp",
      quality: 82,
      aiOpacity: 0.7,
    });
    expect(pipeline.operationOrder).toEqual(["resize", "crop", "convert"]);
    for (const key of PIPELINE_EXTRAS_KEYS) expect(pipeline).toHaveProperty(key);
    expect(pipeline).not.toHaveProperty("runtime");
  });

  it("rounds members the native side reads as integers", () => {
    const settings = updateConfig(start(), { width: 100.5, quality: 82.4, brightness: 2.5, contrast: 2.5 });
    const pipeline = toPipeline(studioConfig(settings));
    expect(pipeline).toMatchObject({ maxWidth: 101, quality: 82, brightness: 3, contrast: 2.5 });
  });

  it("the run pipeline replaces {date} with the UTC day and takes the output settings", () => {
    vi.useFakeTimers();
    // Already the 16th in the test's zone (UTC+14), still the 15th in UTC.
    vi.setSystemTime(new Date("2026-12-15T23:30:00Z"));
    let settings = updateConfig(start(), { filename: "{date}-{name}-{date}" });
    settings = { ...settings, preset: "Mine", workers: 3, overwrite: true, deleteOriginal: true };
    const pipeline = runPipeline(settings, "/out");
    vi.useRealTimers();
    expect(pipeline).toMatchObject({
      filename: "2026-12-15-{name}-2026-12-15",
      presetName: "Mine",
      output: "/out",
      workers: 3,
      overwrite: true,
      deleteOriginal: true,
    });
    expect(pipeline).not.toHaveProperty("runtime");
    expect(settings.extra.filename).toBe("{date}-{name}-{date}");
  });

  it("applyPipeline loads a stored pipeline, preferring the resize box", () => {
    const next = applyPipeline(
      start(),
      { maxWidth: 800, width: 1200, height: 900, rotation: 90, workers: 4, deleteOriginal: true, presetName: "Old", runtime: { x: 1 } },
      "Custom pipeline",
    );
    expect(next).toMatchObject({ width: 800, height: 900, workers: 4, deleteOriginal: true, preset: "Custom pipeline", output: "", overwrite: false });
    expect(next.extra.rotation).toBe(90);
    expect(next.extra).not.toHaveProperty("runtime");
  });
});

describe("built-in presets from the side bar", () => {
  const prefs = { ...defaultPreferences(), filenamePattern: "{name}-web", collision: "overwrite", preserveOriginals: false };
  const entry = (name: string) => SIDEBAR_PRESETS.find((p) => p.name === name)!;

  it.each([
    ["Print", { resize: false, crop: false, format: "tiff", width: 3508, height: 3508, quality: 100 }],
    ["Social media", { resize: true, crop: true, format: "jpeg", width: 1080, height: 1080, quality: 90 }],
    ["E-commerce", { resize: true, crop: false, format: "webp", width: 1600, height: 1600, quality: 85 }],
  ])("%s", (name, expected) => {
    const before = {
      ...start(),
      stripMetadata: true,
      losslessOptimize: true,
      convert: false,
      output: "/kept",
      extra: { ...pipelineExtrasDefaults(), rotation: 90 },
    };
    const next = applyBuiltInPreset(before, entry(name), prefs);
    expect(next).toMatchObject({
      ...expected,
      preset: name,
      losslessOptimize: false,
      convert: true,
      stripMetadata: true,
      overwrite: true,
      deleteOriginal: true,
      output: "",
    });
    expect(next.extra).toEqual({ ...pipelineExtrasDefaults(), filename: "{name}-web" });
  });

  it.each([
    ["custom", "/chosen"],
    ["original", ""],
    ["last", "/kept"],
  ])("output mode %s gives the folder %j", (outputMode, output) => {
    const next = applyBuiltInPreset({ ...start(), output: "/kept" }, entry("Web optimized"), { ...prefs, outputMode, outputDirectory: "/chosen" });
    expect(next.output).toBe(output);
  });
});

describe("loading at page start", () => {
  beforeEach(() => localStorage.clear());

  const loader = (values: Record<string, unknown>) => async (key: string) => values[key];

  it("takes a stored record", async () => {
    const settings = await loadStudioSettings(loader({ settings: { format: "jpeg" }, preferences: { defaultPreset: "Print" } }), start());
    expect(settings.format).toBe("jpeg");
    expect(settings.preset).toBe("Web optimized");
  });

  it.each([
    [
      "a custom preset",
      "Blog",
      [{ name: "Blog", config: { format: "png", width: 640, gamma: 2, deleteOriginal: true } }],
      { preset: "Blog", format: "png", width: 640 },
    ],
    ["a built-in preset", "Social media", [], { preset: "Social media", format: "jpeg", width: 1080, crop: true }],
    ["a name that exists nowhere", "Nope", [], { preset: "Web optimized", format: "webp", width: 1920 }],
  ])("first start seeds from %s", async (_, defaultPreset, presets, expected) => {
    const prefs = { defaultPreset, filenamePattern: "{name}", collision: "overwrite", preserveOriginals: false, outputMode: "custom", outputDirectory: "/o" };
    const settings = await loadStudioSettings(loader({ preferences: prefs, presets }), start());
    expect(settings).toMatchObject({ ...expected, overwrite: true, deleteOriginal: true, output: "/o" });
    expect(settings.extra.filename).toBe("{name}");
  });

  it("first start with the output mode last keeps the local export folder", async () => {
    const settings = await loadStudioSettings(loader({ preferences: { outputMode: "last", outputDirectory: "/o" } }), studioSettingsDefaults("/from-local"));
    expect(settings.output).toBe("/from-local");
  });

  it("a failed load fails", async () => {
    await expect(loadStudioSettings(() => Promise.reject("boom"), start())).rejects.toBe("boom");
  });
});

describe("saving the settings", () => {
  afterEach(() => vi.useRealTimers());

  it("writes once after changes pause, and retries on the next change after a failure", async () => {
    vi.useFakeTimers();
    const writes: unknown[] = [];
    const errors: unknown[] = [];
    let fail = true;
    const saver = createSettingsSaver(
      (e) => errors.push(e),
      async (_, value) => {
        if (fail) throw "disk full";
        writes.push(value);
      },
    );
    const a = start();
    saver.schedule({ ...a, quality: 10 });
    await vi.advanceTimersByTimeAsync(200);
    saver.schedule({ ...a, quality: 20 });
    await vi.advanceTimersByTimeAsync(249);
    expect(errors).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(errors).toEqual(["disk full"]);
    fail = false;
    saver.schedule({ ...a, quality: 30 });
    await vi.advanceTimersByTimeAsync(250);
    expect(writes).toEqual([{ ...a, quality: 30 }]);
  });
});
