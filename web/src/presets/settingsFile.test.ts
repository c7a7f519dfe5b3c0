import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { exportSettings, importSettings } from "./settingsFile";
import { currentLanguagePreference, initLanguageStore } from "../i18n/language";
import { currentPreferences, resetPreferencesStore } from "../preferences/store";
import { defaultPreferences } from "../preferences/defaults";
import { installFakeBridge, savedValueHandler } from "../test/fakeBridge";
import type { DownloadOutcome } from "../platform/download";

let store: Map<string, unknown>;
beforeEach(() => {
  resetPreferencesStore();
  initLanguageStore(["en-US"]);
  store = new Map<string, unknown>([["language", "it"]]);
  installFakeBridge(
    savedValueHandler(store, (key, value) =>
      key === "preferences" && (value as { tempDirectory?: string }).tempDirectory === "bad" ? "Preference text too long" : undefined,
    ),
  );
});
afterEach(() => {
  delete (globalThis as { __QUARVEL__?: unknown }).__QUARVEL__;
});

const file = (body: unknown) => new Blob([JSON.stringify(body)]);

describe("settings file actions", () => {
  it("exports, and an import of the export restores preferences and language", async () => {
    let text = "";
    const exported = await exportSettings(async (name, body) => {
      expect(name).toBe("quarvel-settings.json");
      text = body;
      return { status: "saved" };
    });
    expect(exported).toEqual({ ok: true, message: "Ustawienia wyeksportowane." });
    const parsed = JSON.parse(text);
    parsed.preferences.units = "cm";
    const outcome = await importSettings(file(parsed));
    expect(outcome.ok).toBe(true);
    expect(store.get("preferences")).toEqual({ ...defaultPreferences(), units: "cm" });
    expect(currentLanguagePreference()).toBe("it");
  });

  it.each<[string, DownloadOutcome, string]>([
    ["a cancelled save dialog", { status: "cancelled" }, "Eksport anulowany."],
    ["a failed write", { status: "failed", error: "No space left on device" }, "Nie udało się wyeksportować ustawień."],
  ])("reports %s as no export", async (_, outcome, message) => {
    expect(await exportSettings(async () => outcome)).toEqual({ ok: false, message });
  });

  it("reports a refused file and a refused store without changing anything", async () => {
    const refused = await importSettings(file({ schema: "quarvel-settings", version: 1, preferences: { cpuLimit: 10 }, language: "de" }));
    expect(refused).toEqual({ ok: false, message: "Error: Nieprawidłowa wartość ustawienia: cpuLimit" });
    const stored = await importSettings(file({ schema: "quarvel-settings", version: 1, preferences: { tempDirectory: "bad" }, language: "de" }));
    expect(stored).toEqual({ ok: false, message: "Preference text too long" });
    expect(currentPreferences()).toEqual(defaultPreferences());
    expect(store.has("preferences")).toBe(false);
    expect(store.get("language")).toBe("it");
  });
});
