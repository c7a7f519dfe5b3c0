// Restoring the defaults from the Settings page's side column.
import { defaultPreferences } from "../preferences/defaults";
import { studioSettingsDefaults, type StudioSettings } from "../studio/settings";
import type { PreferencesPatch } from "../preferences/store";
import type { LanguagePreference } from "../i18n/language";
import { errorText } from "../util";

export interface RestoreSteps {
  savePreferences: (patch: PreferencesPatch) => Promise<void>;
  saveLanguage: (language: LanguagePreference) => Promise<void>;
  resetStudio: () => void | Promise<void>;
}

/**
 * Every preference to its default, the language to auto, then the Studio's
 * settings. The first failing step stops the rest; the steps before it stay done.
 */
export async function restoreDefaults(steps: RestoreSteps): Promise<{ ok: true } | { ok: false; error: string }> {
  try {
    await steps.savePreferences(defaultPreferences());
    await steps.saveLanguage("auto");
    await steps.resetStudio();
  } catch (error) {
    return { ok: false, error: errorText(error) };
  }
  return { ok: true };
}

/** The Studio's settings after a restore: the first-start values, keeping the output folder and the side bar. */
export function resetStudioSettings(settings: StudioSettings): StudioSettings {
  return { ...studioSettingsDefaults(settings.output), collapsed: settings.collapsed };
}
