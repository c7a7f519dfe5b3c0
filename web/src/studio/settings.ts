// The Studio's working configuration: the stored record `settings`, the
// pipeline extras, and the conversions to and from the pipeline the native
// side runs.
import { EXPORT_DIRECTORY_KEY, readLocal } from "../platform/storage";
import type { Preferences } from "../preferences/defaults";
import { isPlainObject } from "../util";
import { MAX_SIDE_PIXELS } from "./limits";

export type OutputFormat = "jpeg" | "png" | "webp" | "tiff";
export const OUTPUT_FORMATS: readonly OutputFormat[] = ["jpeg", "png", "webp", "tiff"];

export type OperationId = "resize" | "crop" | "convert" | "rotate" | "color" | "sharpen" | "watermark" | "ai";

export type PipelineExtras = {
  operationOrder: string[];
  rotation: number;
  brightness: number;
  contrast: number;
  sharpen: number;
  watermarkPath: string;
  watermarkOpacity: number;
  watermarkX: number;
  watermarkY: number;
  watermarkScale: number;
  aiMarker: boolean;
  aiMarkerPath: string;
  aiX: number;
  aiY: number;
  aiScale: number;
  aiOpacity: number;
  cropRatio: number;
  cropX: number;
  cropY: number;
  flipHorizontal: boolean;
  flipVertical: boolean;
  allowUpscale: boolean;
  resizeFit: string;
  interpolation: string;
  gamma: number;
  saturation: number;
  exposure: number;
  sharpenThreshold: number;
  filename: string;
  targetBytes: number;
  outputFormats: string[];
};

export function pipelineExtrasDefaults(): PipelineExtras {
  return {
    operationOrder: ["resize", "crop", "convert"],
    rotation: 0,
    brightness: 0,
    contrast: 0,
    sharpen: 0,
    watermarkPath: "",
    watermarkOpacity: 0.5,
    watermarkX: 1,
    watermarkY: 1,
    watermarkScale: 0.15,
    aiMarker: false,
    aiMarkerPath: "",
    aiX: 1,
    aiY: 1,
    aiScale: 0.1,
    aiOpacity: 0.7,
    cropRatio: 1,
    cropX: 0.5,
    cropY: 0.5,
    flipHorizontal: false,
    flipVertical: false,
    allowUpscale: false,
    resizeFit: "contain",
    interpolation: "lanczos3",
    gamma: 1,
    saturation: 0,
    exposure: 0,
    sharpenThreshold: 1,
    filename: "",
    targetBytes: 0,
    outputFormats: [],
  };
}

export const PIPELINE_EXTRAS_KEYS = Object.keys(pipelineExtrasDefaults()) as (keyof PipelineExtras)[];

export interface StudioSettings {
  output: string;
  format: string;
  quality: number;
  width: number;
  height: number;
  workers: number;
  resize: boolean;
  crop: boolean;
  convert: boolean;
  overwrite: boolean;
  deleteOriginal: boolean;
  preset: string;
  losslessOptimize: boolean;
  stripMetadata: boolean;
  extra: PipelineExtras & Record<string, unknown>;
  collapsed: boolean;
}

/** The base keys of the configuration that the panels edit. */
export const CONFIG_BASE_KEYS = ["format", "quality", "width", "height", "resize", "crop", "convert", "losslessOptimize", "stripMetadata"] as const;
type BaseKey = (typeof CONFIG_BASE_KEYS)[number];

export type StudioConfig = Pick<StudioSettings, BaseKey> & PipelineExtras & Record<string, unknown>;

export const DEFAULT_PRESET_NAME = "Web optimized";

export function studioSettingsDefaults(output = readLocal(EXPORT_DIRECTORY_KEY) ?? ""): StudioSettings {
  return {
    output,
    format: "webp",
    quality: 82,
    width: 1920,
    height: 1920,
    workers: 2,
    resize: true,
    crop: false,
    convert: true,
    overwrite: false,
    deleteOriginal: false,
    preset: DEFAULT_PRESET_NAME,
    losslessOptimize: false,
    stripMetadata: false,
    extra: pipelineExtrasDefaults(),
    collapsed: false,
  };
}

const isNumber = (v: unknown): v is number => typeof v === "number" && Number.isFinite(v);
const isBool = (v: unknown): v is boolean => typeof v === "boolean";
const isText = (v: unknown): v is string => typeof v === "string";

const ACCEPT: { [K in keyof StudioSettings]: (v: unknown) => boolean } = {
  output: isText,
  format: (v) => isText(v) && (OUTPUT_FORMATS as readonly string[]).includes(v),
  quality: (v) => isNumber(v) && v >= 1 && v <= 100,
  width: (v) => isNumber(v) && v > 0 && v <= MAX_SIDE_PIXELS,
  height: (v) => isNumber(v) && v > 0 && v <= MAX_SIDE_PIXELS,
  workers: (v) => isNumber(v) && v >= 1 && v <= 4,
  resize: isBool,
  crop: isBool,
  convert: isBool,
  overwrite: isBool,
  deleteOriginal: isBool,
  preset: isText,
  losslessOptimize: isBool,
  stripMetadata: isBool,
  extra: isPlainObject,
  collapsed: isBool,
};

// Copies own members only, so a stored "__proto__" member cannot reach an object's prototype.
function overlay<T extends object>(base: T, patch: Record<string, unknown>): T {
  const out = { ...base } as Record<string, unknown>;
  for (const key of Object.keys(patch)) {
    if (key === "__proto__") continue;
    out[key] = patch[key];
  }
  return out as T;
}

/** Takes each accepted key of a stored record over the start values; each key is judged alone. */
export function mergeStoredSettings(start: StudioSettings, stored: unknown): StudioSettings {
  if (!isPlainObject(stored)) return start;
  const out: StudioSettings = { ...start, extra: { ...start.extra } };
  for (const key of Object.keys(ACCEPT) as (keyof StudioSettings)[]) {
    if (!Object.prototype.hasOwnProperty.call(stored, key)) continue;
    const value = stored[key];
    if (!ACCEPT[key](value)) continue;
    if (key === "extra") out.extra = overlay(out.extra, value as Record<string, unknown>);
    else (out as unknown as Record<string, unknown>)[key] = value;
  }
  return out;
}

/** The configuration the panels receive: the base keys, then the extras (which win on a shared name). */
export function studioConfig(settings: StudioSettings): StudioConfig {
  const base: Record<string, unknown> = {};
  for (const key of CONFIG_BASE_KEYS) base[key] = settings[key];
  return overlay(base, settings.extra) as StudioConfig;
}

/** The change handler of the panels: base keys are set, extras keys laid over the extras, the rest ignored. */
export function updateConfig(settings: StudioSettings, patch: Record<string, unknown>): StudioSettings {
  const out: StudioSettings = { ...settings, extra: { ...settings.extra } };
  const extraPatch: Record<string, unknown> = {};
  for (const key of Object.keys(patch)) {
    if ((CONFIG_BASE_KEYS as readonly string[]).includes(key)) {
      (out as unknown as Record<string, unknown>)[key] = patch[key];
    } else if ((PIPELINE_EXTRAS_KEYS as string[]).includes(key)) {
      extraPatch[key] = patch[key];
    }
  }
  out.extra = overlay(out.extra, extraPatch);
  return out;
}

// Members the native pipeline reads as integers; a fraction there would fail every
// run, estimate and comparison, so they are rounded on the way out.
const INTEGER_MEMBERS = ["quality", "maxWidth", "maxHeight", "workers", "rotation", "brightness", "sharpenThreshold", "targetBytes"];

function roundIntegerMembers(pipeline: Record<string, unknown>): void {
  for (const key of INTEGER_MEMBERS) {
    const value = pipeline[key];
    if (isNumber(value) && !Number.isInteger(value)) pipeline[key] = Math.round(value);
  }
}

/** The pipeline of a configuration: all its members plus the resize box, no output folder and one worker. */
export function toPipeline(config: Record<string, unknown>): Record<string, unknown> {
  const pipeline: Record<string, unknown> = overlay({}, config);
  pipeline.maxWidth = config.width;
  pipeline.maxHeight = config.height;
  pipeline.output = "";
  pipeline.workers = 1;
  roundIntegerMembers(pipeline);
  return pipeline;
}

/** The day in UTC as YYYY-MM-DD. */
export function utcDate(now: Date): string {
  return now.toISOString().slice(0, 10);
}

/** The pipeline of a job run. It carries no runtime options: the native side fills them from the preferences. */
export function runPipeline(settings: StudioSettings, output: string, now: Date = new Date()): Record<string, unknown> {
  const config = studioConfig(settings);
  const pipeline = toPipeline(config);
  pipeline.presetName = settings.preset;
  pipeline.filename = String(config.filename ?? "")
    .split("{date}")
    .join(utcDate(now));
  pipeline.output = output;
  pipeline.workers = settings.workers;
  pipeline.overwrite = settings.overwrite;
  pipeline.deleteOriginal = settings.deleteOriginal;
  delete pipeline.runtime;
  roundIntegerMembers(pipeline);
  return pipeline;
}

/**
 * Loads a stored pipeline (a history job's, or a custom preset's configuration)
 * into the Studio settings. The preset name becomes the given custom-pipeline label.
 */
export function applyPipeline(settings: StudioSettings, pipeline: Record<string, unknown>, customName: string): StudioSettings {
  const patch: Record<string, unknown> = { ...pipeline };
  patch.width = pipeline.maxWidth !== undefined ? pipeline.maxWidth : pipeline.width;
  patch.height = pipeline.maxHeight !== undefined ? pipeline.maxHeight : pipeline.height;
  const out = updateConfig(settings, patch);
  if (pipeline.output !== undefined) out.output = pipeline.output as string;
  if (pipeline.workers !== undefined) out.workers = pipeline.workers as number;
  if (pipeline.overwrite !== undefined) out.overwrite = pipeline.overwrite as boolean;
  if (pipeline.deleteOriginal !== undefined) out.deleteOriginal = pipeline.deleteOriginal as boolean;
  out.preset = customName;
  return out;
}

/** An entry of the side bar's list of built-in presets. */
export interface BuiltInPresetEntry {
  name: string;
  format: string;
  width: number;
  quality: number;
}

/** The settings that decide the output of a run, seeded from the preferences. */
function outputFromPreferences(
  settings: StudioSettings,
  prefs: Pick<Preferences, "collision" | "preserveOriginals" | "outputMode" | "outputDirectory">,
): Pick<StudioSettings, "overwrite" | "deleteOriginal" | "output"> {
  let output = settings.output;
  if (prefs.outputMode === "custom") output = prefs.outputDirectory;
  else if (prefs.outputMode === "original") output = "";
  return { overwrite: prefs.collision === "overwrite", deleteOriginal: !prefs.preserveOriginals, output };
}

/** Applies a side-bar preset: its format, quality and width (also as height), with the extras reset. */
export function applyBuiltInPreset(settings: StudioSettings, entry: BuiltInPresetEntry, prefs: Preferences): StudioSettings {
  return {
    ...settings,
    ...outputFromPreferences(settings, prefs),
    preset: entry.name,
    losslessOptimize: false,
    convert: true,
    format: entry.format,
    quality: entry.quality,
    width: entry.width,
    height: entry.width,
    resize: entry.name !== "Print",
    crop: entry.name === "Social media",
    extra: { ...pipelineExtrasDefaults(), filename: prefs.filenamePattern },
  };
}

export interface NamedConfig {
  name: string;
  config: Record<string, unknown>;
}

/**
 * First start, with no stored record: the preference `defaultPreset`, looked
 * up among the built-in presets and then the saved ones, seeds the settings;
 * "Web optimized" when the name exists nowhere.
 */
export function seedFirstStart(start: StudioSettings, prefs: Preferences, builtIns: readonly NamedConfig[], custom: readonly NamedConfig[]): StudioSettings {
  const chosen =
    builtIns.find((p) => p.name === prefs.defaultPreset) ??
    custom.find((p) => p.name === prefs.defaultPreset) ??
    builtIns.find((p) => p.name === DEFAULT_PRESET_NAME) ??
    builtIns[0];
  let out = start;
  if (chosen) {
    const config = overlay(pipelineExtrasDefaults() as unknown as Record<string, unknown>, chosen.config);
    config.filename = prefs.filenamePattern;
    out = updateConfig(start, config);
    out.preset = chosen.name;
  }
  out.overwrite = prefs.collision === "overwrite";
  out.deleteOriginal = !prefs.preserveOriginals;
  if (prefs.outputMode === "custom") out.output = prefs.outputDirectory;
  return out;
}
