// The four built-in presets: library configurations, and the side bar's entries.
import { pipelineExtrasDefaults, type BuiltInPresetEntry, type NamedConfig } from "./settings";

function baseConfig(): Record<string, unknown> {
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

export function builtInPresets(): NamedConfig[] {
  return [
    { name: "Web optimized", config: baseConfig() },
    { name: "Social media", config: { ...baseConfig(), width: 1080, height: 1080, crop: true, format: "jpeg", quality: 90 } },
    { name: "E-commerce", config: { ...baseConfig(), width: 1600, height: 1600, quality: 85 } },
    { name: "Print", config: { ...baseConfig(), width: 3508, height: 3508, resize: false, format: "tiff" } },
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
