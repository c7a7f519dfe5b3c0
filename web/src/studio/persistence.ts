// Loading the Studio settings once, and saving them a short while after the last change.
import { loadValue as defaultLoadValue, saveValue as defaultSaveValue } from "../platform/storage";
import { normalizePreferences } from "../preferences/store";
import { builtInPresets } from "./presets";
import { mergeStoredSettings, seedFirstStart, studioSettingsDefaults, type NamedConfig, type StudioSettings } from "./settings";

export const SETTINGS_SAVE_DELAY_MS = 250;

type Load = (key: string) => Promise<unknown>;
type Save = (key: string, value: unknown) => Promise<void>;

function customPresets(value: unknown): NamedConfig[] {
  if (!Array.isArray(value)) return [];
  return value.filter(
    (p): p is NamedConfig =>
      typeof p === "object" && p !== null && typeof p.name === "string" && typeof p.config === "object" && p.config !== null && !Array.isArray(p.config),
  );
}

/** The Studio settings at page start: the stored record, or at first start a seed from the preferences. */
export async function loadStudioSettings(load: Load = defaultLoadValue, start: StudioSettings = studioSettingsDefaults()): Promise<StudioSettings> {
  const stored = await load("settings");
  if (stored !== undefined && stored !== null) return mergeStoredSettings(start, stored);
  const prefs = normalizePreferences(await load("preferences"));
  const presets = customPresets(await load("presets"));
  return seedFirstStart(start, prefs, builtInPresets(), presets);
}

/** Writes the whole record once changes have paused; a failed write is reported and the next change retries. */
export function createSettingsSaver(onError: (error: unknown) => void, save: Save = defaultSaveValue, delay = SETTINGS_SAVE_DELAY_MS) {
  let timer: ReturnType<typeof setTimeout> | undefined;
  let latest: StudioSettings | undefined;
  return {
    schedule(settings: StudioSettings): void {
      latest = settings;
      if (timer !== undefined) clearTimeout(timer);
      timer = setTimeout(() => {
        timer = undefined;
        const record = latest;
        save("settings", record).catch(onError);
      }, delay);
    },
    cancel(): void {
      if (timer !== undefined) clearTimeout(timer);
      timer = undefined;
    },
  };
}
