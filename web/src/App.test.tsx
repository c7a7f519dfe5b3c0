import { afterEach, describe, expect, it } from "vitest";
import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { App, launchPage } from "./App";
import { applyLanguage } from "./i18n/language";
import { deferred, flush, installFakeBridge, savedValueHandler, type CommandHandler } from "./test/fakeBridge";
import { resetPreferencesStore } from "./preferences/store";
import { emulateFocusFixup } from "./test/focusFixup";

afterEach(() => {
  cleanup();
  resetPreferencesStore();
  delete (globalThis as { __QUARVEL__?: unknown }).__QUARVEL__;
  localStorage.clear();
});

const entry = (path: string) => ({ path, name: path.slice(path.lastIndexOf("/") + 1), format: "Png", size: 2048, width: 40, height: 30 });

/** Saved values plus a scan that knows a folder /d with two images and a folder /empty with none. */
function shell(store = new Map<string, unknown>(), extra: CommandHandler = () => undefined): CommandHandler {
  const saved = savedValueHandler(store);
  return (command, args) => {
    const answer = extra(command, args);
    if (answer !== undefined) return answer;
    if (command === "import_images") {
      return (args.paths as string[]).flatMap((p) => (p === "/d" ? [entry("/d/a.png"), entry("/d/b.png")] : p === "/empty" ? [] : [entry(p)]));
    }
    return saved(command, args);
  };
}

async function renderApp() {
  render(<App />);
  await act(() => flush(20));
}

const rowNames = () => [...document.querySelectorAll(".queue-name")].map((b) => b.textContent);

describe("App shell", () => {
  it("loads the stored Studio settings in the saved language", async () => {
    installFakeBridge(
      savedValueHandler(
        new Map<string, unknown>([
          ["language", "en"],
          ["settings", { deleteOriginal: true }],
        ]),
      ),
    );
    await renderApp();
    expect(await screen.findByText("Originals will be removed after export")).toBeTruthy();
    expect(document.documentElement.lang).toBe("en");
  });

  it("shows a failed settings load in the banner, translated once, and closes it", async () => {
    act(() => applyLanguage("de"));
    installFakeBridge(() => {
      throw "Brak wpisu";
    });
    await renderApp();
    const alert = await screen.findByRole("alert");
    // The argument is shown as it came: only the template is translated.
    expect(alert.querySelector("span")!.textContent).toBe("Einstellungen konnten nicht gelesen werden: Brak wpisu");
    fireEvent.click(within(alert).getByRole("button"));
    expect(screen.queryByRole("alert")).toBeNull();
  });

  it("switches pages and remembers the last one once the preferences have loaded", async () => {
    act(() => applyLanguage("pl"));
    installFakeBridge(shell());
    await renderApp();
    expect(screen.getByRole("heading", { level: 1 }).textContent).toBe("Processing Studio");
    fireEvent.click(screen.getByRole("button", { name: "O aplikacji" }));
    expect(screen.getByRole("heading", { level: 1 }).textContent).toBe("O aplikacji");
    expect(localStorage.getItem("quarvel.lastPage")).toBe("about");
    fireEvent.click(screen.getByRole("button", { name: /Otwórz Studio/ }));
    expect(screen.getByRole("heading", { level: 1 }).textContent).toBe("Processing Studio");
    fireEvent.click(screen.getByRole("button", { name: "Historia" }));
    expect(screen.getByText("Zobacz sesje przetwarzania, wyniki i zapisane pliki.")).toBeTruthy();
  });

  it("writes no last page when the preferences fail to load", async () => {
    installFakeBridge(
      shell(new Map(), (command, args) => (command === "load_value" && args.key === "preferences" ? Promise.reject("Baza zablokowana") : undefined)),
    );
    await renderApp();
    fireEvent.click(screen.getAllByRole("button", { name: /Ustawienia|Settings/ })[0]);
    expect(localStorage.getItem("quarvel.lastPage")).toBeNull();
  });

  it.each([
    [{ launch: "last" }, "settings", "studio", "settings"],
    [{ launch: "last" }, "bogus", "studio", "studio"],
    [{ launch: "last" }, null, "studio", "studio"],
    [{ launch: "studio" }, "settings", "studio", "studio"],
    [{ launch: "last", showWelcome: true }, "settings", "studio", "about"],
    [{ launch: "studio", showWelcome: "yes" }, null, "studio", "studio"],
  ] as const)("launch page for %j with last page %j", (prefs, last, shown, expected) => {
    expect(launchPage(prefs, last, shown)).toBe(expected);
  });

  it("opens the About page at start when the welcome preference is on", async () => {
    installFakeBridge(shell(new Map<string, unknown>([["preferences", { showWelcome: true }]])));
    await renderApp();
    expect(document.querySelector(".about-workspace")).not.toBeNull();
  });
});

describe("Studio imports", () => {
  it("imports chosen files and folders, drops duplicates and keeps an unselected row unselected", async () => {
    act(() => applyLanguage("pl"));
    let dialogAnswer: unknown = "/d";
    const fake = installFakeBridge(
      shell(new Map<string, unknown>([["lastInputDirectory", "/home/u/Obrazy"]]), (command) => (command === "plugin:dialog|open" ? dialogAnswer : undefined)),
    );
    await renderApp();
    fireEvent.click(screen.getByRole("button", { name: "Dodaj folder" }));
    await act(() => flush(20));
    const dialog = fake.calls.find((c) => c.command === "plugin:dialog|open")!;
    expect(dialog.args.options).toEqual({ directory: true, multiple: true, defaultPath: "/home/u/Obrazy" });
    expect(fake.calls.find((c) => c.command === "import_images")!.args).toEqual({ paths: ["/d"] });
    expect(rowNames()).toEqual(["a.png", "b.png"]);
    expect(screen.getByText("2 zdjęcia wybrane")).toBeTruthy();

    fireEvent.click(screen.getByRole("checkbox", { name: "Zaznacz a.png" }));
    dialogAnswer = ["/d/a.png", "/x/c.png", "/x/c.png"];
    fireEvent.click(screen.getByRole("button", { name: "Dodaj zdjęcia" }));
    await act(() => flush(20));
    expect(rowNames()).toEqual(["a.png", "b.png", "c.png"]);
    expect((screen.getByRole("checkbox", { name: "Zaznacz a.png" }) as HTMLInputElement).checked).toBe(false);
    expect((screen.getByRole("checkbox", { name: "Zaznacz c.png" }) as HTMLInputElement).checked).toBe(true);
    expect(screen.getByRole("heading", { name: "3 zdjęcia" })).toBeTruthy();

    // Cancelling the dialog imports nothing.
    const imports = fake.calls.filter((c) => c.command === "import_images").length;
    dialogAnswer = null;
    fireEvent.click(screen.getByRole("button", { name: "Przeglądaj pliki" }));
    await act(() => flush(20));
    expect(fake.calls.filter((c) => c.command === "import_images")).toHaveLength(imports);
  });

  it.each([
    ["an import that finds nothing", "/empty", undefined, "No supported photos found."],
    ["a failed import", "/d", () => Promise.reject("Permission denied (os error 13)"), "Permission denied (os error 13)"],
  ])("shows %s in the banner", async (_name, path, importAnswer, text) => {
    act(() => applyLanguage("en"));
    installFakeBridge(
      shell(new Map(), (command) => (command === "plugin:dialog|open" ? path : command === "import_images" && importAnswer ? importAnswer() : undefined)),
    );
    await renderApp();
    fireEvent.click(screen.getByRole("button", { name: "Add folder" }));
    await act(() => flush(20));
    expect(screen.getByRole("alert").querySelector("span")!.textContent).toBe(text);
  });

  // The header's button is disabled while the import runs, so the browser
  // drops the focus to the page body; the drop zone keeps it.
  it.each<[string, (control: HTMLElement) => void, () => HTMLElement]>([
    ["the add button", (button) => fireEvent.click(button), () => screen.getByRole("button", { name: "Dodaj zdjęcia" })],
    ["Enter on the drop zone", (zone) => fireEvent.keyDown(zone, { key: "Enter" }), () => screen.getByRole("button", { name: "Przeglądaj pliki" })],
    ["Space on the drop zone", (zone) => fireEvent.keyDown(zone, { key: " " }), () => screen.getByRole("button", { name: "Przeglądaj pliki" })],
  ])("gives the focus back to %s once the chosen files are imported", async (_, press, control) => {
    act(() => applyLanguage("pl"));
    const answer = deferred<unknown>();
    installFakeBridge(
      shell(new Map(), (command) => (command === "plugin:dialog|open" ? ["/k/a.png"] : command === "import_images" ? answer.promise : undefined)),
    );
    await renderApp();
    const stop = emulateFocusFixup();
    try {
      control().focus();
      press(control());
      await act(() => flush(20));
      expect(screen.getByText("Analizuję zdjęcia…")).toBeTruthy();
      await act(async () => {
        answer.resolve([entry("/k/a.png")]);
        await flush(20);
      });
      expect(rowNames()).toEqual(["a.png"]);
      expect(document.activeElement).toBe(control());
    } finally {
      stop();
    }
  });

  it("shows a dialog failure in the banner", async () => {
    installFakeBridge(shell(new Map(), (command) => (command === "plugin:dialog|open" ? Promise.reject("Okno dialogowe niedostępne") : undefined)));
    await renderApp();
    fireEvent.click(document.querySelector(".page-actions button")!);
    await act(() => flush(20));
    expect(screen.getByRole("alert").textContent).toContain("Okno dialogowe niedostępne");
  });

  it("takes a drop on the Settings page into the queue, selected, and highlights the drop zone only on over", async () => {
    act(() => applyLanguage("pl"));
    const fake = installFakeBridge(shell());
    await renderApp();
    act(() => fake.emit("drag-drop", { type: "over", paths: ["/p/1.png"], position: { x: 1, y: 1 } }));
    expect(document.querySelector(".drop-zone.dragging")).not.toBeNull();
    act(() => fake.emit("drag-drop", { type: "enter", paths: ["/p/1.png"], position: { x: 1, y: 1 } }));
    expect(document.querySelector(".drop-zone.dragging")).toBeNull();

    fireEvent.click(screen.getAllByRole("button", { name: "Ustawienia" })[0]);
    act(() => fake.emit("drag-drop", { type: "drop", paths: ["/p/1.png", "/p/2.png"], position: { x: 1, y: 1 } }));
    await act(() => flush(20));
    fireEvent.click(screen.getByRole("button", { name: "Studio" }));
    expect(rowNames()).toEqual(["1.png", "2.png"]);
    expect(screen.getByText("2 zdjęcia wybrane")).toBeTruthy();
  });
});

describe("appearance", () => {
  it("puts the appearance and accent preferences on the root element", async () => {
    installFakeBridge(shell(new Map<string, unknown>([["preferences", { appearance: "dark", accent: "mono" }]])));
    await renderApp();
    expect(document.documentElement.getAttribute("data-appearance")).toBe("dark");
    expect(document.documentElement.getAttribute("data-accent")).toBe("mono");
  });
});

describe("side-bar presets", () => {
  const good = { name: "Mój", config: { format: "png", quality: 70, width: 800, height: 800, resize: true, crop: false, convert: true } };
  const loose = { name: "Obrócony", config: { format: "png", quality: 70, width: 800, height: 800, resize: true, crop: false, convert: true, rotation: 45 } };

  it("deletes a custom preset, keeps every other stored entry and resets the default preset that named it", async () => {
    act(() => applyLanguage("pl"));
    const store = new Map<string, unknown>([
      ["presets", [good, loose]],
      ["preferences", { defaultPreset: "Mój" }],
    ]);
    installFakeBridge(shell(store));
    await renderApp();
    fireEvent.click(await screen.findByRole("button", { name: "Usuń preset Mój" }));
    await act(() => flush(30));
    expect(store.get("presets")).toEqual([loose]);
    expect((store.get("preferences") as { defaultPreset: string }).defaultPreset).toBe("Web optimized");
    expect(screen.queryByRole("button", { name: "Usuń preset Mój" })).toBeNull();
  });

  it("a built-in preset shows the Studio; a failed presets load goes to the banner", async () => {
    act(() => applyLanguage("pl"));
    installFakeBridge(
      shell(new Map(), (command, args) => (command === "load_value" && args.key === "presets" ? Promise.reject("Odczyt nieudany") : undefined)),
    );
    await renderApp();
    expect(screen.getByRole("alert").textContent).toContain("Odczyt nieudany");
    fireEvent.click(screen.getByRole("button", { name: "O aplikacji" }));
    fireEvent.click(screen.getByRole("button", { name: "Social media" }));
    expect(screen.getByRole("heading", { level: 1 }).textContent).toBe("Processing Studio");
  });
});

describe("save-preset dialog", () => {
  it("opens from the side bar on the Studio and closes from its button or the backdrop", async () => {
    act(() => applyLanguage("pl"));
    installFakeBridge(shell());
    await renderApp();
    fireEvent.click(screen.getByRole("button", { name: "O aplikacji" }));
    fireEvent.click(screen.getByRole("button", { name: "Własne presety" }));
    expect(screen.getByRole("heading", { level: 1 }).textContent).toBe("Processing Studio");
    expect(screen.getByRole("dialog", { name: "Zapisz jako preset" })).toBeTruthy();
    fireEvent.click(screen.getAllByRole("button", { name: "Zamknij" })[0]);
    expect(screen.queryByRole("dialog")).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "Własne presety" }));
    fireEvent.mouseDown(document.querySelector(".dialog-backdrop")!);
    expect(screen.queryByRole("dialog")).toBeNull();
  });

  it("toggles the side bar's collapsed state", async () => {
    act(() => applyLanguage("pl"));
    installFakeBridge(shell());
    await renderApp();
    fireEvent.click(screen.getByRole("button", { name: "Zwiń menu" }));
    expect(document.querySelector(".app-nav.is-collapsed")).not.toBeNull();
    expect(screen.getByRole("button", { name: "Rozwiń menu" })).toBeTruthy();
  });
});

describe("one import at a time", () => {
  it("ignores a drop while an import runs, and takes the next one after it ends", async () => {
    const scan = deferred<unknown>();
    let imports = 0;
    const fake = installFakeBridge(shell(new Map(), (command) => (command === "import_images" && ++imports === 1 ? scan.promise : undefined)));
    await renderApp();
    act(() => fake.emit("drag-drop", { type: "drop", paths: ["/p/1.png"], position: { x: 0, y: 0 } }));
    await act(() => flush(20));
    act(() => fake.emit("drag-drop", { type: "drop", paths: ["/p/2.png"], position: { x: 0, y: 0 } }));
    await act(() => flush(20));
    expect(imports).toBe(1);
    scan.resolve([entry("/p/1.png")]);
    await act(() => flush(20));
    act(() => fake.emit("drag-drop", { type: "drop", paths: ["/p/3.png"], position: { x: 0, y: 0 } }));
    await act(() => flush(20));
    expect(rowNames()).toEqual(["1.png", "3.png"]);
  });
});
