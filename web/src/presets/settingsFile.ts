// The quick actions that export and import the settings file.
import { saveLanguage } from "../i18n/language";
import { loadValue } from "../platform/storage";
import { offerDownload, type DownloadOutcome } from "../platform/download";
import { currentPreferences, savePreferences } from "../preferences/store";
import { errorText } from "../util";
import { SETTINGS_FILE_NAME, SETTINGS_FILE_TOO_LARGE, exportSettingsText, readSettingsFile } from "../studio/presets";
import { readImportFile } from "./importFile";

/** The message is a Polish text (a template when `args` are given) to translate when drawn. */
export type ActionOutcome = { ok: boolean; message: string; args?: unknown[] };

/**
 * Offers the settings file; the outcome's message is the Polish text to show.
 * Success is reported only once the file is saved: a cancelled save dialog says so.
 */
export async function exportSettings(download: (name: string, text: string) => Promise<DownloadOutcome> = offerDownload): Promise<ActionOutcome> {
  let outcome: DownloadOutcome;
  try {
    outcome = await download(SETTINGS_FILE_NAME, await exportSettingsText(currentPreferences(), loadValue));
  } catch {
    return { ok: false, message: "Nie udało się wyeksportować ustawień." };
  }
  if (outcome.status === "saved") return { ok: true, message: "Ustawienia wyeksportowane." };
  if (outcome.status === "cancelled") return { ok: false, message: "Eksport anulowany." };
  return { ok: false, message: "Nie udało się wyeksportować ustawień." };
}

/** Checks a chosen settings file, then stores the preferences and the language. */
export async function importSettings(file: Blob): Promise<ActionOutcome> {
  const read = await readImportFile(file, SETTINGS_FILE_TOO_LARGE);
  if (!read.ok) return { ok: false, message: read.message, args: read.args };
  const checked = readSettingsFile(read.text);
  if (!checked.ok) return { ok: false, message: checked.message };
  try {
    await savePreferences(checked.value.preferences);
    await saveLanguage(checked.value.language);
  } catch (error) {
    return { ok: false, message: errorText(error) };
  }
  return { ok: true, message: "Ustawienia zaimportowane. Zmiany uruchamiania wymagają ponownego uruchomienia aplikacji." };
}
