// Settings' action buttons in Chromium against a scripted shell that holds each
// command's answer: a button is disabled while its command runs, and the focus,
// which the browser then drops to the page body, comes back when it has answered.
import assert from "node:assert/strict";
import { describe, it } from "node:test";
import { browserSuite, eventually, ringedFocus, screenshotBothLooks } from "./browser.mjs";

const SMALLEST = { width: 1000, height: 700 };

const WORDS = {
  pl: {
    settings: "Ustawienia",
    categories: "Kategorie ustawień",
    diagnostics: "Diagnostyka",
    updates: "Aktualizacje",
    export: "Eksportuj raport diagnostyczny",
    logs: "Pokaż logi aplikacji",
    folder: "Otwórz folder logów",
    test: "Uruchom test silnika",
    clear: "Wyczyść pamięć podręczną",
    check: "Sprawdź aktualizacje",
    download: "Pobierz aktualizację",
    install: "Zainstaluj i uruchom ponownie",
    lists: { diagnostics: ["Poziom logowania"], updates: ["Kanał aktualizacji", "Instalacja"] },
  },
  de: {
    settings: "Einstellungen",
    categories: "Einstellungskategorien",
    diagnostics: "Diagnose",
    updates: "Updates",
    export: "Diagnosebericht exportieren",
    logs: "App-Protokolle anzeigen",
    folder: "Protokollordner öffnen",
    test: "Engine-Test ausführen",
    clear: "Cache leeren",
    check: "Nach Updates suchen",
    download: "Update herunterladen",
    install: "Installieren und neu starten",
    lists: { diagnostics: ["Protokollierungsstufe"], updates: ["Update-Kanal", "Installation"] },
  },
};

// Each button of the diagnostics in the page's order, with its command and the answer it is given.
const DIAGNOSTICS = [
  ["export", "export_diagnostics", "/home/anna/.local/share/pl.corvantis.quarvel/diagnostics.json"],
  ["logs", "read_application_logs", "2026-05-01T10:00:00Z INFO started\n2026-05-01T10:00:01Z INFO page loaded"],
  ["folder", "open_local_folder", null],
  ["test", "engine_self_test", { ok: true, codecs: ["png", "jpeg", "webp", "tiff"] }],
  ["clear", "clear_cache", null],
];
const FOUND = { available: true, version: "0.2.0", notes: "Szybsze kodowanie WebP.", date: "2026-05-01" };

const shellFor = (language) => ({
  values: { language, preferences: { schemaVersion: 1, appearance: "light", autoDownload: false } },
  held: [...DIAGNOSTICS.map(([, command]) => command), "check_app_updates", "download_app_update"],
  answers: {
    processing_resources: { engine: "Quarvel", cpuThreads: 8, memoryMb: 16_000, os: "linux", arch: "x86_64", formats: ["png", "jpeg", "webp", "tiff"] },
    cache_info: { bytes: 3_145_728, items: 12 },
    app_update_status: { available: false, version: "", notes: "", downloaded: false },
  },
});

const { withPage } = browserSuite();

const openSettings = (page, words) => page.getByRole("button", { name: words.settings, exact: true }).first().click();
async function openCategory(page, words, category) {
  await page.getByRole("navigation", { name: words.categories }).getByRole("button").filter({ hasText: words[category] }).click();
  // Right after their first drawing the diagnostics load their facts with the buttons disabled, until the cache's line is shown.
  if (category !== "diagnostics") return;
  await page.getByText("3.0 MB · 12").waitFor();
  const first = page.getByRole("button", { name: words.export, exact: true });
  await eventually(async () => assert.equal(await first.isEnabled(), true));
}

/** Presses `button` by `press`: it is disabled while its command runs, which is then answered. */
async function pressHeld(shell, button, command, answer, press) {
  await press();
  await eventually(async () => assert.equal(await button.isDisabled(), true, `${command} runs`));
  assert.equal((await shell.calls(command)).length, 1);
  await shell.resolve(command, answer);
}

const RING = { focused: true, visible: true, outline: "solid" };

/** Opens each of the section's drop-downs by Return, pictures it with an item focused, and closes it by Escape. */
async function pictureLists(page, language, section) {
  for (const [i, name] of WORDS[language].lists[section].entries()) {
    const opener = page.getByRole("button", { name, exact: true });
    await opener.focus();
    await page.keyboard.press("Enter");
    const list = page.getByRole("listbox", { name });
    await list.waitFor();
    await page.keyboard.press("ArrowDown");
    assert.equal(await list.evaluate((el) => el.contains(document.activeElement) && el !== document.activeElement), true, `an item of "${name}" focused`);
    await screenshotBothLooks(page, `settings-${section}-list-${i + 1}-keys-${language}-1000x700`);
    await page.keyboard.press("Escape");
    await list.waitFor({ state: "detached" });
    assert.deepEqual(await ringedFocus(opener), RING, `the focus back on "${name}"`);
  }
}
const NO_RING = { focused: true, visible: false, outline: "none" };

for (const language of ["pl", "de"]) {
  const words = WORDS[language];
  describe(`the Settings buttons pressed by Return in Chromium (${language}, 1000 × 700)`, () => {
    it("keeps the focus with its ring on each diagnostics button, and Tab goes on to the next", async () => {
      await withPage({ shell: shellFor(language) }, async ({ page, shell }) => {
        await page.setViewportSize(SMALLEST);
        await openSettings(page, words);
        await openCategory(page, words, "diagnostics");
        for (const [i, [key, command, answer]] of DIAGNOSTICS.entries()) {
          const button = page.getByRole("button", { name: words[key], exact: true });
          if (i === 0) await button.focus();
          else await page.keyboard.press("Tab");
          assert.equal((await ringedFocus(button)).focused, true, `Tab reaches "${words[key]}"`);
          await pressHeld(shell, button, command, answer, () => page.keyboard.press("Enter"));
          await eventually(async () => assert.deepEqual(await ringedFocus(button), RING, `after "${words[key]}"`));
          if (key === "test") await screenshotBothLooks(page, `settings-diagnostics-keys-${language}-1000x700`);
        }
        await pictureLists(page, language, "diagnostics");
      });
    });

    it("keeps the focus on the check button, and gives it to the install button once the download stays disabled", async () => {
      await withPage({ shell: shellFor(language) }, async ({ page, shell }) => {
        await page.setViewportSize(SMALLEST);
        await openSettings(page, words);
        await openCategory(page, words, "updates");
        const check = page.getByRole("button", { name: words.check, exact: true });
        await eventually(async () => assert.equal(await check.isEnabled(), true));
        await check.focus();
        await pressHeld(shell, check, "check_app_updates", FOUND, () => page.keyboard.press("Enter"));
        await eventually(async () => assert.deepEqual(await ringedFocus(check), RING));

        await page.keyboard.press("Tab");
        const download = page.getByRole("button", { name: words.download, exact: true });
        assert.equal((await ringedFocus(download)).focused, true, "Tab goes on from the check button to the download button");
        await pressHeld(shell, download, "download_app_update", null, () => page.keyboard.press("Enter"));
        const install = page.getByRole("button", { name: words.install, exact: true });
        await eventually(async () => assert.deepEqual(await ringedFocus(install), RING));
        assert.equal(await download.isDisabled(), true);
        await screenshotBothLooks(page, `settings-updates-keys-${language}-1000x700`);
        await pictureLists(page, language, "updates");
      });
    });
  });
}

describe("the Settings buttons clicked in Chromium", () => {
  // A click focuses a button without its ring; the focus comes back to it, still without one.
  it("draws no ring after any of the buttons' actions", async () => {
    const words = WORDS.pl;
    await withPage({ shell: shellFor("pl") }, async ({ page, shell }) => {
      await page.setViewportSize(SMALLEST);
      await openSettings(page, words);
      await openCategory(page, words, "diagnostics");
      for (const [key, command, answer] of DIAGNOSTICS) {
        const button = page.getByRole("button", { name: words[key], exact: true });
        await pressHeld(shell, button, command, answer, () => button.click());
        await eventually(async () => assert.deepEqual(await ringedFocus(button), NO_RING, `after "${words[key]}"`));
      }
      await openCategory(page, words, "updates");
      const check = page.getByRole("button", { name: words.check, exact: true });
      await pressHeld(shell, check, "check_app_updates", FOUND, () => check.click());
      await eventually(async () => assert.deepEqual(await ringedFocus(check), NO_RING));
      const download = page.getByRole("button", { name: words.download, exact: true });
      await pressHeld(shell, download, "download_app_update", null, () => download.click());
      await eventually(async () => assert.deepEqual(await ringedFocus(page.getByRole("button", { name: words.install, exact: true })), NO_RING));
    });
  });
});
