// Every text of the Settings page in each of the five languages: no text on
// screen (content, names, placeholders, tooltips, the open lists included) may
// be a dictionary text of another language that this language says otherwise.
import { afterEach, describe, expect, it } from "vitest";
import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { applyLanguage, initLanguageStore, LANGUAGES, translateIn, type Language } from "../i18n/language";
import { DICTIONARY } from "../i18n/dictionary";
import { resetPreferencesStore } from "../preferences/store";
import { presetBaseConfig } from "../studio/presets";
import { flush, installFakeBridge } from "../test/fakeBridge";
import { settingsShell } from "../test/settingsShell";
import { SettingsWorkspace } from "./SettingsWorkspace";
import { LanguageSettings } from "./LanguageSettings";
import { ProcessingSettings } from "./ProcessingSettings";
import { FilenameBuilder } from "./FilenameBuilder";
import { WatchFolderSettings } from "./WatchFolderSettings";
import { UpdateSettings } from "./UpdateSettings";
import { DiagnosticsSettings } from "./DiagnosticsSettings";
import { PrivacySettings } from "./PrivacySettings";
import { PresetLibrary } from "../presets/PresetLibrary";
import { newWatchFolder } from "./watchFolders";
import { SETTINGS_CATEGORIES } from "./categories";

const config = presetBaseConfig();
// The log levels go by the logger's own names in every language; "Error" is
// also the English wording of "Błąd".
const SAME_IN_EVERY_LANGUAGE = new Set(["Error"]);

afterEach(() => {
  cleanup();
  delete (globalThis as { __QUARVEL__?: unknown }).__QUARVEL__;
});

/** Texts that are wrong in `language`: another language's wording of a key that this language words differently. */
function foreignTexts(language: Language): Map<string, string> {
  const own = new Set(DICTIONARY.map(([key]) => translateIn(language, key)));
  const foreign = new Map<string, string>();
  for (const [key] of DICTIONARY) {
    const mine = translateIn(language, key);
    for (const other of LANGUAGES) {
      const theirs = translateIn(other, key);
      if (other !== language && theirs !== mine && !own.has(theirs)) foreign.set(theirs, `${key} (${other})`);
    }
  }
  return foreign;
}

function shownTexts(root: HTMLElement): string[] {
  const texts: string[] = [];
  const walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
  for (let node = walker.nextNode(); node; node = walker.nextNode()) texts.push(node.textContent ?? "");
  for (const el of root.querySelectorAll("[aria-label], [placeholder], [data-tooltip]"))
    for (const attr of ["aria-label", "placeholder", "data-tooltip"]) {
      const value = el.getAttribute(attr);
      if (value !== null) texts.push(value);
    }
  // A message may join a text and a detail: each part counts too.
  return texts
    .flatMap((t) => [t, ...t.split(/: | · /)])
    .map((t) => t.trim())
    .filter((t) => t !== "");
}

async function renderAll() {
  const store = new Map<string, unknown>([
    ["presets", [{ name: "Portrety", config }]],
    ["watchFolders", [newWatchFolder("w1", "/zdjęcia/wejście", "/zdjęcia/wyjście", config)]],
    ["lastUpdateCheck", 1_700_000_000_000],
    ["updateHistory", [{ previousVersion: "0.1.1", version: "0.1.2" }]],
  ]);
  installFakeBridge(
    settingsShell(store, {
      processing_resources: { arch: "x86_64", cpuThreads: 8, engine: "quarvel-core", formats: ["Jpeg", "Png"], gpu: false, memoryMb: 16384, os: "linux" },
      cache_info: { bytes: 0, items: 0 },
      app_update_status: { available: true, version: "0.2.0", notes: "0.2.0", downloaded: false },
      request_notification_permission: "Granted",
    }),
  );
  render(
    <SettingsWorkspace
      onResetStudio={() => {}}
      sections={{
        general: <LanguageSettings />,
        processing: <ProcessingSettings />,
        files: <FilenameBuilder />,
        automation: <WatchFolderSettings config={config} output="/wyniki" busy={false} />,
        presets: <PresetLibrary config={config} onSelect={() => {}} />,
        updates: <UpdateSettings />,
        diagnostics: <DiagnosticsSettings />,
        privacy: <PrivacySettings reload={() => {}} />,
      }}
    />,
  );
  await act(() => flush(30));
}

describe("the Settings page in each language", () => {
  it.each(LANGUAGES)("%s: every text on screen is in that language", async (language) => {
    resetPreferencesStore();
    initLanguageStore([`${language}-XX`]);
    applyLanguage(language);
    const foreign = foreignTexts(language);
    await renderAll();
    const wrong = new Set<string>();
    const check = (where: string) => {
      for (const text of shownTexts(document.body)) {
        const source = foreign.get(text);
        if (source && !SAME_IN_EVERY_LANGUAGE.has(text)) wrong.add(`${where}: "${text}" from ${source}`);
      }
    };
    const nav = screen.getByRole("navigation");
    for (const category of SETTINGS_CATEGORIES) {
      fireEvent.click(within(nav).getByRole("button", { name: new RegExp(`^${translateIn(language, category.title)}`) }));
      await act(() => flush(30));
      // The confirmations and the lists only show when asked for.
      fireEvent.click(screen.getByRole("button", { name: translateIn(language, "Przywróć domyślne") }));
      check(category.id);
      for (const select of [...document.querySelectorAll<HTMLButtonElement>(".settings-document [aria-haspopup=listbox]")]) {
        fireEvent.click(select);
        check(`${category.id}, list ${select.getAttribute("aria-label")}`);
        fireEvent.click(select);
      }
    }
    expect([...wrong]).toEqual([]);
  });
});
