import { describe, expect, it, vi } from "vitest";
import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { applyLanguage, translate } from "../i18n/language";
import { currentPreferences } from "../preferences/store";
import { defaultPreferences } from "../preferences/defaults";
import { presetBaseConfig } from "../studio/presets";
import { deferred, flush } from "../test/fakeBridge";
import { captureDownloads, settingsShellPerTest } from "../test/settingsShell";
import { WatchFolderSettings } from "./WatchFolderSettings";
import { UpdateSettings } from "./UpdateSettings";
import { DiagnosticsSettings } from "./DiagnosticsSettings";
import { PrivacySettings } from "./PrivacySettings";
import { ProcessingSettings } from "./ProcessingSettings";
import { FilenameBuilder } from "./FilenameBuilder";
import { newWatchFolder } from "./watchFolders";

const studio = { ...presetBaseConfig(), format: "png", quality: 70, width: 800, height: 600 };
const shell = settingsShellPerTest();
const { desktop } = shell;

const settle = () => act(() => flush(30));
const calls = (command: string) => shell.fake!.calls.filter((c) => c.command === command).map((c) => c.args);
const alertText = () => screen.queryByRole("alert")?.textContent ?? null;

describe("WatchFolderSettings", () => {
  const renderWatch = async (props: Partial<{ output: string; busy: boolean }> = {}) => {
    let n = 0;
    render(<WatchFolderSettings config={studio} output={props.output ?? "/studio-out"} busy={props.busy ?? false} newId={() => `id-${++n}`} />);
    await settle();
  };

  it("adds a folder from two folder choices; a cancelled second choice adds nothing", async () => {
    const answers = ["/photos/in", null, "/photos/in", "/photos/out"];
    desktop({ "plugin:dialog|open": () => answers.shift() ?? null, set_watch_folders: null });
    await renderWatch();
    fireEvent.click(screen.getByRole("button", { name: "Obserwuj folder" }));
    await settle();
    expect(calls("set_watch_folders")).toEqual([]);
    fireEvent.click(screen.getByRole("button", { name: "Obserwuj folder" }));
    await settle();
    const dialogs = calls("plugin:dialog|open").map((a) => a.options);
    expect(dialogs[3]).toMatchObject({ directory: true, multiple: false, title: "Folder docelowy" });
    const [{ folders }] = calls("set_watch_folders") as Array<{ folders: Array<Record<string, unknown>> }>;
    expect(folders).toHaveLength(1);
    expect(folders[0]).toMatchObject({ id: "id-1", folder: "/photos/in", enabled: true, detection: "events" });
    expect(folders[0].pipeline).toMatchObject({ output: "/photos/out", workers: 2, overwrite: false, deleteOriginal: false, format: "png" });
    expect(screen.getByText("/photos/in")).toBeTruthy();
  });

  it("keeps both of two changes made before the first is stored, in the order made", async () => {
    shell.store.set("watchFolders", [newWatchFolder("a", "/a", "/out-a", studio), newWatchFolder("b", "/b", "/out-b", studio)]);
    const answers: Array<ReturnType<typeof deferred<void>>> = [];
    desktop({
      set_watch_folders: () => {
        const d = deferred();
        answers.push(d);
        return d.promise;
      },
    });
    await renderWatch();
    fireEvent.click(screen.getByRole("switch", { name: "/a" }));
    const blocks = document.querySelectorAll(".watch-folder-config");
    fireEvent.click(within(blocks[1] as HTMLElement).getByRole("switch", { name: "Uwzględnij podfoldery" }));
    await settle();
    expect(answers).toHaveLength(1);
    answers[0].resolve();
    await settle();
    answers[1].resolve();
    await settle();
    const [, second] = calls("set_watch_folders") as Array<{ folders: Array<Record<string, unknown>> }>;
    expect(second.folders.map((f) => [f.id, f.enabled, f.includeSubfolders])).toEqual([
      ["a", false, false],
      ["b", true, true],
    ]);
    expect(screen.getByRole("switch", { name: "/a" }).getAttribute("aria-checked")).toBe("false");
  });

  it("a refused change snaps back and shows the native text", async () => {
    shell.store.set("watchFolders", [newWatchFolder("a", "/a", "/out-a", studio)]);
    desktop({ set_watch_folders: () => Promise.reject("Choose separate, non-nested input and output folders") });
    await renderWatch();
    fireEvent.click(screen.getByRole("switch", { name: "/a" }));
    await settle();
    expect(screen.getByRole("switch", { name: "/a" }).getAttribute("aria-checked")).toBe("true");
    expect(alertText()).toBe("Choose separate, non-nested input and output folders");
  });

  it("applies an interval when it is committed and only within its bounds", async () => {
    shell.store.set("watchFolders", [newWatchFolder("a", "/a", "/out-a", studio)]);
    desktop({ set_watch_folders: null });
    await renderWatch();
    const field = screen.getByRole("textbox", { name: "Odstęp sprawdzania (s)" }) as HTMLInputElement;
    for (const typed of ["4", "301", "30x"]) {
      fireEvent.change(field, { target: { value: typed } });
      fireEvent.blur(field);
      await settle();
      expect(field.value).toBe("30");
    }
    expect(calls("set_watch_folders")).toEqual([]);
    fireEvent.change(field, { target: { value: "300" } });
    fireEvent.keyDown(field, { key: "Enter" });
    await settle();
    expect((calls("set_watch_folders")[0].folders as Array<Record<string, unknown>>)[0].pollingInterval).toBe(300);
  });

  it("shows live status, shows user texts as typed and only built-in preset names translated", async () => {
    act(() => applyLanguage("en"));
    shell.store.set("watchFolders", [newWatchFolder("a", "/home/Pobrane", "/home/Portrety", studio)]);
    shell.store.set("presets", [
      { name: "Portrety", config: studio },
      { name: "Po", config: null },
    ]);
    const f = desktop({ set_watch_folders: null });
    await renderWatch();
    expect(screen.getByText("/home/Pobrane")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Assigned preset" }));
    const options = screen.getAllByRole("option").map((o) => o.textContent);
    expect(options).toEqual(["Current pipeline", "Web optimized", "Social media", "E-commerce", "Print", "Portrety"]);
    act(() => f.emit("watch-status", { id: "a", status: "completed", error: null }));
    act(() => f.emit("watch-status", { id: "zz", status: "error", error: "Lost" }));
    expect(document.querySelector(".watch-status")!.textContent).toBe("Done");
    expect(screen.queryByText("Lost")).toBeNull();
  });

  it("shows the current pipeline for a folder stored with an empty or no preset name, in every language", async () => {
    const stored = (preset?: string) => ({ ...newWatchFolder(`id-${preset}`, `/in-${preset}`, "/out", studio), ...(preset === undefined ? {} : { preset }) });
    shell.store.set("watchFolders", [stored(""), stored(undefined), stored("Print")]);
    desktop({ set_watch_folders: null });
    for (const language of ["pl", "en", "de", "fr", "it"] as const) {
      act(() => applyLanguage(language));
      const { unmount } = render(<WatchFolderSettings config={studio} output="/studio-out" busy={false} />);
      await settle();
      const chosen = screen.getAllByRole("button", { name: translate("Przypisany preset") }).map((b) => b.textContent);
      expect(chosen, language).toEqual([translate("Bieżący pipeline"), translate("Bieżący pipeline"), translate("Print")]);
      unmount();
    }
  });

  it("offers the command line's pipeline only with an output folder, and says when the save was cancelled", async () => {
    const f = desktop();
    const downloads = captureDownloads(f);
    try {
      const { rerender } = render(<WatchFolderSettings config={studio} output="" busy={false} />);
      await settle();
      expect((screen.getByRole("button", { name: "Eksportuj pipeline dla CLI" }) as HTMLButtonElement).disabled).toBe(true);
      rerender(<WatchFolderSettings config={studio} output="/results" busy={false} />);
      fireEvent.click(screen.getByRole("button", { name: "Eksportuj pipeline dla CLI" }));
      await settle();
      expect(downloads.offered[0].name).toBe("quarvel-pipeline.json");
      expect(JSON.parse(await downloads.offered[0].text())).toMatchObject({ output: "/results", format: "png", overwrite: false, deleteOriginal: false });
      downloads.finish("cancelled");
      await settle();
      expect(alertText()).toBe("Eksport anulowany.");
    } finally {
      downloads.restore();
    }
  });

  it("switches watching with the command first; a refused command changes no preference", async () => {
    let refuse = true;
    desktop({ set_automation_running: () => (refuse ? Promise.reject("Watch service stopped") : null) });
    await renderWatch();
    fireEvent.click(screen.getByRole("switch", { name: "Włącz obserwowanie folderów" }));
    await settle();
    expect(alertText()).toBe("Watch service stopped");
    expect(currentPreferences().automationEnabled).toBe(false);
    refuse = false;
    fireEvent.click(screen.getByRole("switch", { name: "Włącz obserwowanie folderów" }));
    await settle();
    expect(calls("set_automation_running")).toEqual([{ enabled: true }, { enabled: true }]);
    expect((shell.store.get("preferences") as Record<string, unknown>).automationEnabled).toBe(true);
  });
});

describe("UpdateSettings", () => {
  it("checks, downloads automatically with progress, and installs as the preference says", async () => {
    shell.store.set("preferences", { ...defaultPreferences(), autoDownload: true, installBehavior: "restart" });
    shell.store.set("updateHistory", [{ previousVersion: "0.1.1", version: "0.1.2" }]);
    const f = desktop({
      app_update_status: { available: false, version: "", notes: "", downloaded: false },
      check_app_updates: { available: true, version: "0.2.0", notes: "Szybciej", date: "2025-01-01" },
      download_app_update: () => {
        f.emit("update-progress", { downloaded: 512, total: 2048 });
        return null;
      },
      install_app_update: null,
    });
    render(<UpdateSettings />);
    await settle();
    expect(screen.getByText("0.1.1 → 0.1.2")).toBeTruthy();
    expect(document.querySelector(".update-available")).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "Sprawdź aktualizacje" }));
    await settle();
    expect(calls("download_app_update")).toHaveLength(1);
    expect(screen.getByRole("status").textContent).toBe("25%");
    expect(screen.getByRole("heading", { name: "0.2.0" })).toBeTruthy();
    const install = screen.getByRole("button", { name: "Zainstaluj przy ponownym uruchomieniu" }) as HTMLButtonElement;
    expect(install.disabled).toBe(false);
    expect((screen.getByRole("button", { name: "Pobierz aktualizację" }) as HTMLButtonElement).disabled).toBe(true);
    fireEvent.click(install);
    await settle();
    expect(calls("install_app_update")).toEqual([{ onRestart: true }]);
    expect(screen.getByRole("status").textContent).toBe("Aktualizacja zostanie zainstalowana przy następnym uruchomieniu.");
    expect(document.querySelector(".update-last-checked")!.textContent).not.toContain("—");
  });
});

describe("DiagnosticsSettings", () => {
  it("shows the facts and the cache, and each action's outcome", async () => {
    let items = 4;
    desktop({
      processing_resources: { arch: "x86_64", cpuThreads: 8, engine: "quarvel-core", formats: ["Jpeg", "Png"], gpu: false, memoryMb: 8192, os: "linux" },
      cache_info: () => ({ bytes: items * 1_048_576, items }),
      clear_cache: () => void (items = 0),
      engine_self_test: { codecs: ["Jpeg", "Png", "WebP", "Tiff"], ok: true },
      export_diagnostics: "/home/u/.local/share/pl.corvantis.quarvel/diagnostics.json",
      read_application_logs: "line one\nline two",
    });
    render(<DiagnosticsSettings />);
    await settle();
    expect([...document.querySelectorAll(".settings-system-info dt")].map((d) => d.textContent)).toEqual([
      "arch",
      "cpuThreads",
      "engine",
      "formats",
      "memoryMb",
      "os",
    ]);
    expect(screen.getByText("Jpeg · Png")).toBeTruthy();
    expect(screen.getByText(/Pamięć podręczna/).textContent).toBe("Pamięć podręczna: 4.0 MB · 4");
    const press = async (name: string) => {
      fireEvent.click(screen.getByRole("button", { name }));
      await settle();
      return screen.queryByRole("status")?.textContent;
    };
    expect(await press("Uruchom test silnika")).toBe("Test silnika zakończony poprawnie: Jpeg, Png, WebP, Tiff");
    expect(await press("Eksportuj raport diagnostyczny")).toBe("Raport zapisany: /home/u/.local/share/pl.corvantis.quarvel/diagnostics.json");
    expect(await press("Wyczyść pamięć podręczną")).toBe("Pamięć podręczna wyczyszczona.");
    expect(screen.getByText(/Pamięć podręczna:/).textContent).toBe("Pamięć podręczna: 0.0 MB · 0");
    await press("Pokaż logi aplikacji");
    expect(document.querySelector(".settings-logs")!.textContent).toBe("line one\nline two");
    await press("Otwórz folder logów");
    expect(calls("open_local_folder")).toEqual([{ path: null, kind: "logs" }]);
  });
});

describe("PrivacySettings", () => {
  it("asks before clearing; all data also clears what the page keeps and starts the page again", async () => {
    let refuse = true;
    desktop({
      clear_processing_history: null,
      clear_application_data: () => (refuse ? Promise.reject("Zadanie już działa") : null),
    });
    localStorage.setItem("quarvel.language", '"de"');
    localStorage.setItem("quarvel.lastPage", "settings");
    const reload = vi.fn();
    render(<PrivacySettings reload={reload} />);
    fireEvent.click(screen.getByRole("button", { name: "Wyczyść historię przetwarzania" }));
    expect(screen.getByRole("alert").textContent).toContain("Usunąć wybrane dane lokalne? Zdjęcia pozostaną zachowane.");
    // Another choice replaces the question.
    fireEvent.click(screen.getByRole("button", { name: "Wyczyść lokalne dane aplikacji" }));
    expect(screen.getByRole("alert").textContent).toContain("Usunąć lokalne ustawienia, presety, obserwowane foldery, historię i pamięć podręczną?");
    fireEvent.click(screen.getByRole("button", { name: "Usuń dane" }));
    await settle();
    expect(screen.getByRole("status").textContent).toBe("Zadanie już działa");
    expect(screen.queryByRole("alert")).not.toBeNull();
    expect(localStorage.getItem("quarvel.language")).toBe('"de"');
    expect(reload).not.toHaveBeenCalled();

    refuse = false;
    fireEvent.click(screen.getByRole("button", { name: "Usuń dane" }));
    await settle();
    expect(calls("clear_processing_history")).toEqual([]);
    expect(localStorage.length).toBe(0);
    expect(reload).toHaveBeenCalledTimes(1);
  });
});

describe("PrivacySettings from the keyboard", () => {
  // The question's buttons go with it: the focus goes back to the button that asked.
  it.each([
    ["answered", "Usuń dane", "Dane wyczyszczone."],
    ["cancelled", "Anuluj", undefined],
  ])("its question %s leaves the focus on the button that asked", async (_, answer, status) => {
    desktop({ clear_processing_history: null });
    render(<PrivacySettings reload={vi.fn()} />);
    const asker = screen.getByRole("button", { name: "Wyczyść historię przetwarzania" });
    asker.focus();
    fireEvent.click(asker);
    const button = within(screen.getByRole("alert")).getByRole("button", { name: answer });
    button.focus();
    fireEvent.click(button);
    await settle();
    expect(screen.queryByRole("alert")).toBeNull();
    expect(screen.queryByRole("status")?.textContent).toBe(status);
    expect(document.activeElement).toBe(asker);
  });
});

describe("ProcessingSettings and FilenameBuilder", () => {
  it("shows the machine's resources inside the shell, dashes without them", async () => {
    desktop({ processing_resources: { arch: "x86_64", cpuThreads: 12, gpu: false, memoryMb: 1536, os: "linux" } });
    const { unmount } = render(<ProcessingSettings />);
    await settle();
    expect(document.querySelector(".resource-status")!.textContent).toBe("Silnik CPU gotowylinux · x86_64");
    expect(document.querySelector(".resource-metrics")!.textContent).toBe("12Wątki CPU2 GBPamięć urządzenia");
    unmount();
    shell.fake!.uninstall();
    render(<ProcessingSettings />);
    await settle();
    expect(document.querySelector(".resource-status")!.textContent).toBe("Silnik CPU gotowyPodgląd przeglądarkowy");
    expect(document.querySelector(".resource-metrics")!.textContent).toBe("—Wątki CPU—Pamięć urządzenia");
  });

  it("builds the template from tokens with its preview, and shows the output folder only for a custom one", async () => {
    desktop();
    render(<FilenameBuilder now={() => new Date("2025-03-01T00:30:00Z")} />);
    await settle();
    const preview = () => document.querySelector(".filename-preview")!.textContent;
    expect(preview()).toBe("photo_processed.webp");
    fireEvent.click(screen.getByRole("button", { name: "{counter}" }));
    fireEvent.click(screen.getByRole("button", { name: "{counter}" }));
    fireEvent.click(screen.getByRole("button", { name: "{date}" }));
    await settle();
    expect(currentPreferences().filenamePattern).toBe("{name}_{operation}{counter}{counter}{date}");
    expect(preview()).toBe("photo_processed112025-03-01.webp");

    expect(screen.queryByRole("button", { name: "Folder wyjściowy" })).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "Domyślny folder wyjściowy" }));
    fireEvent.click(screen.getByRole("option", { name: "Własny folder" }));
    await settle();
    expect(screen.getByText("Folder wyjściowy")).toBeTruthy();
  });
});
