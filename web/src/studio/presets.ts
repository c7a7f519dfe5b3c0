// Presets: the built-in ones, the validator, the copy rule, and the
// presets and settings files.
import { pipelineExtrasDefaults, type BuiltInPresetEntry, type NamedConfig } from "./settings";
import { PREFERENCE_KEYS, type Preferences } from "../preferences/defaults";
import { normalizePreferences } from "../preferences/store";
import { isLanguagePreference, translate, type LanguagePreference } from "../i18n/language";
import { isPlainObject } from "../util";
import { MAX_SIDE_PIXELS, MAX_TARGET_BYTES } from "./limits";

export const PRESET_NAME_LIMIT = 80;
/** Settings and presets files are read back only up to this size; `readImportFile` checks it before reading. */
export const IMPORT_FILE_LIMIT = 1_048_576;
export const PRESETS_FILE_TOO_LARGE = "Plik presetów jest za duży.";
export const SETTINGS_FILE_TOO_LARGE = "Plik ustawień jest za duży.";
export const PRESETS_FILE_LIMIT = 100;
export const PRESETS_FILE_NAME = "quarvel-presets.json";
export const SETTINGS_FILE_NAME = "quarvel-settings.json";

const FORMATS = ["jpeg", "png", "webp", "tiff"];
const OPERATIONS = ["resize", "crop", "convert", "rotate", "color", "sharpen", "watermark", "ai"];

// Members of a run, not of a configuration. A preset that carried them could,
// once applied, switch on deleting the user's originals or redirect the output,
// so they are never taken from a preset.
const RUN_MEMBERS = new Set(["output", "workers", "overwrite", "deleteOriginal", "runtime", "presetName", "__proto__"]);

export function presetBaseConfig(): Record<string, unknown> {
  return {
    ...pipelineExtrasDefaults(),
    format: "webp",
    quality: 82,
    width: 1920,
    height: 1920,
    resize: true,
    crop: false,
    convert: true,
    losslessOptimize: false,
    stripMetadata: false,
  };
}

/** A preset's configuration laid over the base configuration, without run members. */
export function layOverBase(config: Record<string, unknown>): Record<string, unknown> {
  const out = presetBaseConfig();
  for (const key of Object.keys(config)) {
    if (!RUN_MEMBERS.has(key)) out[key] = structuredClone(config[key]);
  }
  return out;
}

export function builtInPresets(): NamedConfig[] {
  return [
    { name: "Web optimized", config: presetBaseConfig() },
    { name: "Social media", config: { ...presetBaseConfig(), width: 1080, height: 1080, crop: true, format: "jpeg", quality: 90 } },
    { name: "E-commerce", config: { ...presetBaseConfig(), width: 1600, height: 1600, quality: 85 } },
    { name: "Print", config: { ...presetBaseConfig(), width: 3508, height: 3508, resize: false, format: "tiff" } },
  ];
}

export const SIDEBAR_PRESETS: readonly BuiltInPresetEntry[] = [
  { name: "Web optimized", format: "webp", width: 1920, quality: 82 },
  { name: "Social media", format: "jpeg", width: 1080, quality: 90 },
  { name: "E-commerce", format: "webp", width: 1600, quality: 85 },
  { name: "Print", format: "tiff", width: 3508, quality: 100 },
];

export function isBuiltInPresetName(name: string): boolean {
  return SIDEBAR_PRESETS.some((p) => p.name === name);
}

/**
 * The name a preset is shown under: a built-in's name in the interface
 * language, a name the user gave exactly as typed (the translator would
 * replace dictionary texts found inside it).
 */
export function presetLabel(name: string): string {
  return isBuiltInPresetName(name) ? translate(name) : name;
}

const isFiniteIn = (v: unknown, min: number, max: number) => typeof v === "number" && Number.isFinite(v) && v >= min && v <= max;
const isIntegerIn = (v: unknown, min: number, max: number) => Number.isInteger(v) && (v as number) >= min && (v as number) <= max;
const isUniqueListOf = (v: unknown, allowed: readonly string[]) =>
  Array.isArray(v) && new Set(v).size === v.length && v.every((item) => typeof item === "string" && allowed.includes(item));
const hasName = (entry: Record<string, unknown>) => typeof entry.name === "string" && entry.name.trim() !== "" && entry.name.length <= PRESET_NAME_LIMIT;
const has = (config: Record<string, unknown>, key: string) => Object.prototype.hasOwnProperty.call(config, key);

/**
 * The one preset validator: of the library and its import, the side bar and the
 * save dialog alike, so a preset is shown everywhere or nowhere. The quality is
 * any number from 1 to 100, as the Studio holds it (the pipeline rounds it); the
 * extras, when present, must lie in the ranges the engine accepts.
 */
export function isValidPreset(entry: unknown): entry is NamedConfig {
  if (!isPlainObject(entry) || !hasName(entry) || !isPlainObject(entry.config)) return false;
  const c = entry.config;
  const optional: Array<[string, (v: unknown) => boolean]> = [
    ["operationOrder", (v) => isUniqueListOf(v, OPERATIONS)],
    ["targetBytes", (v) => isIntegerIn(v, 0, MAX_TARGET_BYTES)],
    ["outputFormats", (v) => isUniqueListOf(v, FORMATS)],
    ...["watermarkX", "watermarkY", "aiX", "aiY", "aiOpacity", "cropX", "cropY", "watermarkOpacity"].map(
      (k) => [k, (v: unknown) => isFiniteIn(v, 0, 1)] as [string, (v: unknown) => boolean],
    ),
    ["watermarkScale", (v) => isFiniteIn(v, 0.01, 1)],
    ["aiScale", (v) => isFiniteIn(v, 0.01, 1)],
    ["rotation", (v) => v === 0 || v === 90 || v === 180 || v === 270],
    ["brightness", (v) => isFiniteIn(v, -100, 100)],
    ["contrast", (v) => isFiniteIn(v, -100, 100)],
    ["sharpen", (v) => isFiniteIn(v, 0, 5)],
  ];
  return (
    typeof c.format === "string" &&
    FORMATS.includes(c.format) &&
    isIntegerIn(c.width, 1, MAX_SIDE_PIXELS) &&
    isIntegerIn(c.height, 1, MAX_SIDE_PIXELS) &&
    isFiniteIn(c.quality, 1, 100) &&
    typeof c.resize === "boolean" &&
    typeof c.crop === "boolean" &&
    typeof c.convert === "boolean" &&
    optional.every(([key, ok]) => !has(c, key) || ok(c[key]))
  );
}

/** The stored list as a component keeps it: the entries its validator passes, laid over the base. */
export function readPresetList(value: unknown, accept: (entry: unknown) => entry is NamedConfig): NamedConfig[] {
  if (!Array.isArray(value)) return [];
  return value.filter(accept).map((p) => ({ name: p.name, config: layOverBase(p.config) }));
}

/**
 * The name of a copy: N (1), N (2) … the first that no preset has, compared
 * case-insensitively. N is shortened when the copy would pass the name limit,
 * so that a copy is never dropped by the validators at the next read.
 */
export function copyName(name: string, taken: readonly string[]): string {
  const used = new Set(taken.map((n) => n.toLowerCase()));
  for (let k = 1; ; k++) {
    const suffix = ` (${k})`;
    const candidate = name.slice(0, PRESET_NAME_LIMIT - suffix.length) + suffix;
    if (!used.has(candidate.toLowerCase())) return candidate;
  }
}

/** Whether a name may be given: not blank, within the limit, unused apart from the preset being renamed. */
export function isNameAvailable(name: string, taken: readonly string[], renaming?: string): boolean {
  const trimmed = name.trim();
  if (trimmed === "" || trimmed.length > PRESET_NAME_LIMIT) return false;
  const lower = trimmed.toLowerCase();
  let skipped = false;
  return !taken.some((other) => {
    if (!skipped && renaming !== undefined && other === renaming) {
      skipped = true;
      return false;
    }
    return other.toLowerCase() === lower;
  });
}

export function presetsFileText(custom: readonly NamedConfig[]): string {
  return JSON.stringify({ schema: "quarvel-presets", version: 1, presets: custom.map((p) => ({ name: p.name, config: layOverBase(p.config) })) }, null, 2);
}

export function settingsFileText(preferences: Preferences, language: LanguagePreference): string {
  return JSON.stringify({ schema: "quarvel-settings", version: 1, preferences, language }, null, 2);
}

export type ImportResult<T> = { ok: true; value: T } | { ok: false; message: string };

// The page's own refusals read "Error: …"; a parser error keeps its own kind in front.
const refuse = (text: string): { ok: false; message: string } => ({ ok: false, message: String(new Error(text)) });

function parse(text: string): ImportResult<unknown> {
  try {
    return { ok: true, value: JSON.parse(text) };
  } catch (error) {
    return { ok: false, message: String(error) };
  }
}

/** Checks a presets file; all or nothing. The result is the presets to append. */
export function readPresetsFile(text: string, taken: readonly string[]): ImportResult<NamedConfig[]> {
  const parsed = parse(text);
  if (!parsed.ok) return parsed;
  const file = parsed.value;
  if (
    !isPlainObject(file) ||
    file.schema !== "quarvel-presets" ||
    file.version !== 1 ||
    !Array.isArray(file.presets) ||
    file.presets.length > PRESETS_FILE_LIMIT ||
    !file.presets.every(isValidPreset)
  ) {
    return refuse("Nieprawidłowy plik presetów.");
  }
  const used = new Set(taken.map((n) => n.toLowerCase()));
  for (const preset of file.presets as NamedConfig[]) {
    const lower = preset.name.toLowerCase();
    if (used.has(lower)) return refuse("Preset o tej nazwie już istnieje.");
    used.add(lower);
  }
  return { ok: true, value: (file.presets as NamedConfig[]).map((p) => ({ name: p.name, config: layOverBase(p.config) })) };
}

/** Checks a settings file. The result is the whole normalised record and the language. */
export function readSettingsFile(text: string): ImportResult<{ preferences: Preferences; language: LanguagePreference }> {
  const parsed = parse(text);
  if (!parsed.ok) return parsed;
  const file = parsed.value;
  if (!isPlainObject(file) || file.schema !== "quarvel-settings" || file.version !== 1 || !isPlainObject(file.preferences)) {
    return refuse("Nieprawidłowy plik ustawień.");
  }
  const preferences = normalizePreferences(file.preferences);
  const known = PREFERENCE_KEYS as readonly string[];
  for (const key of Object.keys(file.preferences)) {
    const given = file.preferences[key];
    const kept = (preferences as unknown as Record<string, unknown>)[key];
    if (!known.includes(key) || !Object.is(given, kept)) return refuse(`Nieprawidłowa wartość ustawienia: ${key}`);
  }
  if (!isLanguagePreference(file.language)) return refuse("Nieprawidłowy język");
  return { ok: true, value: { preferences, language: file.language } };
}

/** The settings file's text: the current preferences and the saved language ("auto" when none). */
export async function exportSettingsText(preferences: Preferences, load: (key: string) => Promise<unknown>): Promise<string> {
  const saved = await load("language");
  return settingsFileText(preferences, isLanguagePreference(saved) ? saved : "auto");
}
