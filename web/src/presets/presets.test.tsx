import { describe, expect, it, vi } from "vitest";
import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { PresetLibrary } from "./PresetLibrary";
import { SavedPresets } from "./SavedPresets";
import { applyLanguage } from "../i18n/language";
import { currentPreferences } from "../preferences/store";
import { presetBaseConfig } from "../studio/presets";
import { flush, savedValueHandler } from "../test/fakeBridge";
import { captureDownloads } from "../test/settingsShell";
import { shellPerTest } from "../test/shellPerTest";
import { GIB, countReaders, notReadable, watchedFile } from "../test/chosenFiles";

const base = presetBaseConfig();
let refuse: string | undefined;
const shell = shellPerTest({
  before: () => {
    applyLanguage("pl");
    refuse = undefined;
  },
  handler: (store) => savedValueHandler(store, (key) => (key === "presets" ? refuse : undefined)),
});

const storedNames = () => (shell.store.get("presets") as Array<{ name: string }>).map((p) => p.name);
const settle = () => act(() => flush(20));

describe("PresetLibrary", () => {
  it("duplicates by the copy rule and keeps entries it does not understand", async () => {
    const odd = { name: "Tilted", config: { ...base, rotation: 45 } };
    shell.store.set("presets", [odd]);
    render(<PresetLibrary config={base} onSelect={() => {}} />);
    await settle();
    fireEvent.click(screen.getByRole("button", { name: "Duplikuj Web optimized" }));
    await settle();
    fireEvent.click(screen.getByRole("button", { name: "Duplikuj Web optimized" }));
    await settle();
    expect(storedNames()).toEqual(["Web optimized (1)", "Web optimized (2)", "Tilted"]);
    expect((shell.store.get("presets") as unknown[])[2]).toEqual(odd);
  });

  it("renames in other letter case, follows the default preset, refuses a taken name", async () => {
    shell.store.set("presets", [{ name: "Blog", config: base }]);
    shell.store.set("preferences", { defaultPreset: "Blog" });
    render(<PresetLibrary config={base} onSelect={() => {}} />);
    await settle();
    fireEvent.click(screen.getByRole("button", { name: "Zmień nazwę Blog" }));
    fireEvent.change(screen.getByRole("textbox", { name: "Nazwa presetu" }), { target: { value: " BLOG " } });
    fireEvent.click(screen.getByRole("button", { name: "Zapisz" }));
    await settle();
    expect(storedNames()).toEqual(["BLOG"]);
    expect(currentPreferences().defaultPreset).toBe("BLOG");

    fireEvent.click(screen.getByRole("button", { name: "Nowy" }));
    fireEvent.change(screen.getByRole("textbox", { name: "Nazwa presetu" }), { target: { value: "print" } });
    fireEvent.click(screen.getByRole("button", { name: "Zapisz" }));
    await settle();
    expect(screen.getByRole("alert").textContent).toBe("Wpisz unikalną nazwę.");
    expect(storedNames()).toEqual(["BLOG"]);
  });

  it("deletes a custom preset and resets the default preset that named it", async () => {
    shell.store.set("presets", [{ name: "Blog", config: base }]);
    shell.store.set("preferences", { defaultPreset: "Blog" });
    render(<PresetLibrary config={base} onSelect={() => {}} />);
    await settle();
    fireEvent.click(screen.getByRole("button", { name: "Usuń preset Blog" }));
    await settle();
    expect(storedNames()).toEqual([]);
    expect(currentPreferences().defaultPreset).toBe("Web optimized");
  });

  // Each sequence runs without waiting for the store between its steps, so a
  // change built on the list as it was shown would undo the one before it.
  const click = (name: string) => fireEvent.click(screen.getByRole("button", { name }));
  it.each<[string, string[], () => void, string[]]>([
    [
      "two quick duplicates give two copies",
      [],
      () => (click("Duplikuj Web optimized"), click("Duplikuj Web optimized")),
      ["Web optimized (1)", "Web optimized (2)"],
    ],
    [
      "a delete followed at once by a rename keeps the preset deleted",
      ["A", "B"],
      () => {
        click("Usuń preset A");
        click("Zmień nazwę B");
        fireEvent.change(screen.getByRole("textbox", { name: "Nazwa presetu" }), { target: { value: "C" } });
        click("Zapisz");
      },
      ["C"],
    ],
    [
      "a change after another component's write keeps that write",
      ["A", "B"],
      () => {
        // The side bar deletes "A" behind the library's back.
        shell.store.set("presets", [{ name: "B", config: base }]);
        click("Duplikuj B");
      },
      ["B", "B (1)"],
    ],
    [
      "a rename refused against the latest list stores nothing",
      ["A"],
      () => (
        click("Duplikuj A"),
        click("Zmień nazwę A"),
        fireEvent.change(screen.getByRole("textbox", { name: "Nazwa presetu" }), { target: { value: "a (1)" } }),
        click("Zapisz")
      ),
      ["A", "A (1)"],
    ],
  ])("%s", async (_, names, steps, stored) => {
    if (names.length > 0)
      shell.store.set(
        "presets",
        names.map((name) => ({ name, config: base })),
      );
    render(<PresetLibrary config={base} onSelect={() => {}} />);
    await settle();
    steps();
    await settle();
    expect(storedNames()).toEqual(stored);
    const shown = [...document.querySelectorAll(".preset-library strong")].map((n) => n.textContent);
    for (const name of stored) expect(shown).toContain(name);
  });

  it("imports all or nothing, and applies a preset through the callback", async () => {
    const onSelect = vi.fn();
    render(<PresetLibrary config={base} onSelect={onSelect} />);
    await settle();
    const input = screen.getByTestId("preset-import");
    const file = (presets: unknown[]) => new File([JSON.stringify({ schema: "quarvel-presets", version: 1, presets })], "p.json");
    fireEvent.change(input, {
      target: {
        files: [
          file([
            { name: "A", config: base },
            { name: "Print", config: base },
          ]),
        ],
      },
    });
    expect((await screen.findByRole("alert")).textContent).toBe("Error: Preset o tej nazwie już istnieje.");
    expect(shell.store.has("presets")).toBe(false);

    fireEvent.change(input, {
      target: {
        files: [
          file([{ name: "A", config: { format: "png", width: 10, height: 10, quality: 50, resize: true, crop: false, convert: true, deleteOriginal: true } }]),
        ],
      },
    });
    await waitFor(() => expect(shell.store.has("presets")).toBe(true));
    await settle();
    expect(screen.queryByRole("alert")).toBeNull();
    const [imported] = shell.store.get("presets") as Array<{ config: Record<string, unknown> }>;
    expect(imported.config).not.toHaveProperty("deleteOriginal");
    fireEvent.click(screen.getByRole("button", { name: /^A/ }));
    expect(onSelect).toHaveBeenCalledWith("A", expect.objectContaining({ format: "png", width: 10 }));
  });

  it("refuses a presets file over the limit before reading it, and shows a failed read in its alert", async () => {
    render(<PresetLibrary config={base} onSelect={() => {}} />);
    await settle();
    const readers = countReaders();
    try {
      const huge = watchedFile(3 * GIB);
      fireEvent.change(screen.getByTestId("preset-import"), { target: { files: [huge.file] } });
      await settle();
      expect(screen.getByRole("alert").textContent).toBe("Error: Plik presetów jest za duży.");
      expect(huge.reads).toEqual([]);
      expect(readers.made()).toBe(0);

      // The library is drawn again by the Settings page on a change of language: here the next refusal is drawn in French.
      applyLanguage("fr");
      const unreadable = watchedFile(10, () => Promise.reject(notReadable()));
      fireEvent.change(screen.getByTestId("preset-import"), { target: { files: [unreadable.file] } });
      await settle();
      expect(screen.getByRole("alert").textContent).toBe(`Impossible de lire le fichier : ${String(notReadable())}`);
      expect(shell.store.has("presets")).toBe(false);
    } finally {
      readers.restore();
    }
  });

  it("says when the presets file was not saved", async () => {
    render(<PresetLibrary config={base} onSelect={() => {}} />);
    await settle();
    const downloads = captureDownloads(shell.fake);
    try {
      fireEvent.click(screen.getByRole("button", { name: "Eksportuj presety" }));
      await settle();
      expect(downloads.offered.map((f) => f.name)).toEqual(["quarvel-presets.json"]);
      downloads.finish("failed", "Permission denied");
      await settle();
      expect(screen.getByRole("alert").textContent).toBe("Nie udało się zapisać pliku: Permission denied");
      fireEvent.click(screen.getByRole("button", { name: "Eksportuj presety" }));
      await settle();
      downloads.finish("saved");
      await settle();
      expect(screen.queryByRole("alert")).toBeNull();
    } finally {
      downloads.restore();
    }
  });

  it("shows a user's preset name as typed and only the built-in names translated", async () => {
    applyLanguage("de");
    shell.store.set("presets", [{ name: "Portrety", config: base }]);
    render(<PresetLibrary config={base} onSelect={() => {}} />);
    await settle();
    const names = [...document.querySelectorAll(".preset-library strong")].map((n) => n.textContent);
    expect(names).toContain("Portrety");
    expect(names).toContain("Social Media");
    fireEvent.click(screen.getByRole("button", { name: "Standard-Voreinstellung" }));
    expect(screen.getAllByRole("option").map((o) => o.textContent)).toContain("Portrety");
  });
});

describe("SavedPresets", () => {
  const renderForm = (config: Record<string, unknown> = base) => {
    const onClose = vi.fn();
    const view = render(<SavedPresets config={config} busy={false} saveRequest={0} onClose={onClose} />);
    view.rerender(<SavedPresets config={config} busy={false} saveRequest={1} onClose={onClose} />);
    return { onClose };
  };
  const saveAs = (name: string) => {
    fireEvent.change(screen.getByRole("textbox", { name: "Nazwa presetu" }), { target: { value: name } });
    fireEvent.click(screen.getByRole("button", { name: "Zapisz preset" }));
  };

  it("appends the current configuration under the trimmed name and closes", async () => {
    shell.store.set("presets", [{ name: "Wide", config: { ...base, brightness: 500 } }]);
    const { onClose } = renderForm();
    await settle();
    saveAs("  Blog ");
    await settle();
    expect(storedNames()).toEqual(["Blog", "Wide"]);
    expect(onClose).toHaveBeenCalled();
  });

  it.each<[string, string, Record<string, unknown>, string | undefined, string]>([
    ["an empty name", "  ", base, undefined, "Podaj nazwę presetu."],
    ["a taken custom name", "blog", base, undefined, "Preset o tej nazwie już istnieje."],
    ["invalid parameters", "New", { ...base, rotation: 45 }, undefined, "Ustaw prawidłowe parametry pipeline’u."],
    ["a refused write", "New", base, "disk full", "Nie udało się zapisać presetów."],
  ])("refuses %s", async (_, name, config, refusal, message) => {
    shell.store.set("presets", [{ name: "Blog", config: base }]);
    renderForm(config);
    await settle();
    refuse = refusal;
    saveAs(name);
    await settle();
    expect(screen.getByRole("alert").textContent).toBe(message);
    expect(storedNames()).toEqual(["Blog"]);
  });
});
