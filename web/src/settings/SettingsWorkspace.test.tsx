import type { ReactNode } from "react";
import { describe, expect, it, vi } from "vitest";
import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { SettingsWorkspace } from "./SettingsWorkspace";
import { LanguageSettings } from "./LanguageSettings";
import { applyLanguage } from "../i18n/language";
import { currentPreferences, savePreferences } from "../preferences/store";
import { defaultPreferences } from "../preferences/defaults";
import { flush } from "../test/fakeBridge";
import { captureDownloads, settingsShellPerTest } from "../test/settingsShell";
import { GIB, countReaders, notReadable, watchedFile } from "../test/chosenFiles";
import type { CategoryId } from "./categories";

const sections = Object.fromEntries(
  (["general", "processing", "files", "automation", "presets", "updates", "diagnostics", "privacy"] as CategoryId[]).map((id) => [
    id,
    <p key={id}>section {id}</p>,
  ]),
) as Record<CategoryId, ReactNode>;
sections.general = <LanguageSettings />;

const shell = settingsShellPerTest();

const settle = () => act(() => flush(20));
const categoryButtons = () => within(screen.getByRole("navigation", { name: "Kategorie ustawień" })).getAllByRole("button");
const documentName = () => document.querySelector(".settings-document")!.getAttribute("aria-label");
const search = (text: string) => fireEvent.change(screen.getByRole("searchbox", { name: "Szukaj w ustawieniach" }), { target: { value: text } });
const status = () => document.querySelector(".settings-context [role=status]")?.textContent ?? null;

async function renderPage(answers: Record<string, unknown> = {}, onResetStudio = vi.fn()) {
  shell.desktop(answers);
  render(<SettingsWorkspace sections={sections} onResetStudio={onResetStudio} />);
  await settle();
  return { onResetStudio };
}

describe("SettingsWorkspace", () => {
  it("searches the categories; the selection comes back when the search is cleared", async () => {
    await renderPage();
    expect(categoryButtons()).toHaveLength(8);
    fireEvent.click(screen.getByRole("button", { name: /^Przetwarzanie/ }));
    expect(documentName()).toBe("Przetwarzanie");

    search("Beta");
    expect(categoryButtons().map((b) => b.querySelector("strong")!.textContent)).toEqual(["Aktualizacje"]);
    expect(documentName()).toBe("Aktualizacje");

    search("Telemetria");
    expect(documentName()).toBe("Prywatność");
    expect(categoryButtons()[0].getAttribute("aria-current")).toBe("page");

    search("nic takiego");
    expect(screen.getByText("Brak pasujących ustawień")).toBeTruthy();
    expect(documentName()).toBe("Ustawienia");

    search("");
    expect(documentName()).toBe("Przetwarzanie");
    expect(screen.getByText("section processing")).toBeTruthy();
  });

  it("release notes clear the search and show the updates", async () => {
    await renderPage();
    search("Język");
    fireEvent.click(screen.getByRole("button", { name: "Informacje o wydaniu" }));
    expect((screen.getByRole("searchbox") as HTMLInputElement).value).toBe("");
    expect(documentName()).toBe("Aktualizacje");
    expect(categoryButtons()).toHaveLength(8);
  });

  it("shows the language select and the general rows together under general", async () => {
    await renderPage();
    const general = document.querySelector(".general-settings-cards")!;
    expect(within(general as HTMLElement).getByRole("button", { name: "Język" }).textContent).toBe("Polski (PL)");
    expect(within(general as HTMLElement).getByRole("group", { name: "Wygląd" })).toBeTruthy();
  });

  it("restores: preferences, then the language, then the Studio; a failing step stops the rest and keeps the question", async () => {
    shell.store.set("preferences", { ...defaultPreferences(), units: "cm", cpuLimit: 50 });
    shell.store.set("language", "de");
    let refuseLanguage = true;
    const { onResetStudio } = await renderPage({
      save_value: (args: Record<string, unknown>) => {
        if (args.key === "language" && refuseLanguage) throw "disk full";
        shell.store.set(args.key as string, args.value);
        return null;
      },
    });
    act(() => applyLanguage("pl"));
    fireEvent.click(screen.getByRole("button", { name: "Przywróć domyślne" }));
    fireEvent.click(screen.getByRole("button", { name: "Przywróć" }));
    await settle();
    expect(shell.store.get("preferences")).toEqual(defaultPreferences());
    expect(shell.store.get("language")).toBe("de");
    expect(onResetStudio).not.toHaveBeenCalled();
    expect(status()).toBe("disk full");
    expect(document.querySelector(".settings-reset-confirm")).not.toBeNull();

    refuseLanguage = false;
    fireEvent.click(screen.getByRole("button", { name: "Przywróć" }));
    await settle();
    expect(shell.store.get("language")).toBe("auto");
    expect(onResetStudio).toHaveBeenCalledTimes(1);
    expect(document.querySelector(".settings-reset-confirm")).toBeNull();
    expect(status()).toBe("Ustawienia przywrócone.");
  });

  it("exports only when the file is saved, and an import of the export reads back the same settings", async () => {
    shell.store.set("language", "pl");
    await renderPage();
    const downloads = captureDownloads(shell.fake);
    try {
      fireEvent.click(screen.getByRole("button", { name: "Eksportuj ustawienia" }));
      await settle();
      expect(downloads.offered.map((f) => f.name)).toEqual(["quarvel-settings.json"]);
      // Nothing is reported before the shell says how the save dialog ended.
      expect(status()).toBeNull();
      downloads.finish("cancelled");
      await settle();
      expect(status()).toBe("Eksport anulowany.");

      await act(() => savePreferences({ units: "in", retries: 3 }));
      fireEvent.click(screen.getByRole("button", { name: "Eksportuj ustawienia" }));
      await settle();
      downloads.finish("saved");
      await settle();
      expect(status()).toBe("Ustawienia wyeksportowane.");
      expect(downloads.revoked).toEqual(downloads.offered.map((f) => f.url));
      const text = await downloads.offered[1].text();

      await act(() => savePreferences(defaultPreferences()));
      const input = screen.getByTestId("settings-import") as HTMLInputElement;
      fireEvent.change(input, { target: { files: [new File([text], "quarvel-settings.json")] } });
      await waitFor(() => expect(status()).toBe("Ustawienia zaimportowane. Zmiany uruchamiania wymagają ponownego uruchomienia aplikacji."));
      expect(shell.store.get("preferences")).toEqual({ ...defaultPreferences(), units: "in", retries: 3 });
      expect(currentPreferences().units).toBe("in");

      fireEvent.click(screen.getByRole("button", { name: "Eksportuj ustawienia" }));
      await settle();
      downloads.finish("failed", "No space left on device");
      await settle();
      expect(status()).toBe("Nie udało się wyeksportować ustawień.");
    } finally {
      downloads.restore();
    }
  });

  it("shows a refused import file and a failing product page in the side column", async () => {
    await renderPage({ open_app_link: () => Promise.reject("Cannot open the link") });
    fireEvent.change(screen.getByTestId("settings-import"), {
      target: { files: [new File([JSON.stringify({ schema: "quarvel-settings", version: 1, preferences: { cpuLimit: 10 }, language: "pl" })], "s.json")] },
    });
    await waitFor(() => expect(status()).toBe("Error: Nieprawidłowa wartość ustawienia: cpuLimit"));
    fireEvent.click(screen.getByRole("button", { name: "Strona produktu" }));
    await settle();
    expect(status()).toBe("Cannot open the link");
  });

  it("refuses a settings file over the limit before reading it, and shows a failed read in the side column", async () => {
    await renderPage();
    const readers = countReaders();
    try {
      const huge = watchedFile(3 * GIB);
      fireEvent.change(screen.getByTestId("settings-import"), { target: { files: [huge.file] } });
      await settle();
      expect(status()).toBe("Error: Plik ustawień jest za duży.");
      expect(huge.reads).toEqual([]);
      expect(readers.made()).toBe(0);

      const unreadable = watchedFile(10, () => Promise.reject(notReadable()));
      fireEvent.change(screen.getByTestId("settings-import"), { target: { files: [unreadable.file] } });
      await settle();
      expect(status()).toBe(`Nie udało się odczytać pliku: ${String(notReadable())}`);
      act(() => applyLanguage("de"));
      expect(status()).toBe(`Die Datei konnte nicht gelesen werden: ${String(notReadable())}`);
      expect(shell.store.has("preferences")).toBe(false);
    } finally {
      readers.restore();
      act(() => applyLanguage("pl"));
    }
  });

  it("outside the desktop shell the product page and the notification permission are disabled", async () => {
    render(<SettingsWorkspace sections={sections} onResetStudio={() => {}} />);
    await settle();
    expect((screen.getByRole("button", { name: "Strona produktu" }) as HTMLButtonElement).disabled).toBe(true);
    expect((screen.getByRole("button", { name: "Uprawnienia powiadomień systemowych" }) as HTMLButtonElement).disabled).toBe(true);
    expect((screen.getByRole("button", { name: "Eksportuj ustawienia" }) as HTMLButtonElement).disabled).toBe(false);
  });
});
