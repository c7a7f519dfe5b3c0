// Settings' action buttons pressed by Return: disabled while their command
// runs, which drops the focus to the page body in a browser, and given the
// focus back when it has answered, or, where the button stays disabled, the
// next control is, so that Tab goes on from there.
import { describe, expect, it, onTestFinished } from "vitest";
import { act, fireEvent, render, screen } from "@testing-library/react";
import type { ReactElement } from "react";
import { deferred, flush } from "../test/fakeBridge";
import { emulateFocusFixup } from "../test/focusFixup";
import { settingsShellPerTest, type Answer } from "../test/settingsShell";
import { DiagnosticsSettings } from "./DiagnosticsSettings";
import { UpdateSettings } from "./UpdateSettings";

const shell = settingsShellPerTest();

const DIAGNOSTICS: Section = [
  <DiagnosticsSettings />,
  {
    processing_resources: { arch: "x86_64", cpuThreads: 8, engine: "quarvel-core", formats: ["Png"], memoryMb: 8192, os: "linux" },
    cache_info: { bytes: 0, items: 0 },
  },
];
// An update found, downloaded or not yet.
const updates = (downloaded: boolean): Section => [
  <UpdateSettings />,
  { app_update_status: { available: true, version: "0.2.0", notes: "Szybciej", downloaded } },
];

type Section = [page: ReactElement, answers: Record<string, Answer>];
type Outcome = "answered" | "refused";
const CASES: [button: string, command: string, outcome: Outcome, focus: string, section: Section][] = [
  ["Eksportuj raport diagnostyczny", "export_diagnostics", "answered", "Eksportuj raport diagnostyczny", DIAGNOSTICS],
  ["Pokaż logi aplikacji", "read_application_logs", "answered", "Pokaż logi aplikacji", DIAGNOSTICS],
  ["Otwórz folder logów", "open_local_folder", "answered", "Otwórz folder logów", DIAGNOSTICS],
  ["Uruchom test silnika", "engine_self_test", "answered", "Uruchom test silnika", DIAGNOSTICS],
  ["Uruchom test silnika", "engine_self_test", "refused", "Uruchom test silnika", DIAGNOSTICS],
  ["Wyczyść pamięć podręczną", "clear_cache", "answered", "Wyczyść pamięć podręczną", DIAGNOSTICS],
  ["Sprawdź aktualizacje", "check_app_updates", "answered", "Sprawdź aktualizacje", updates(false)],
  ["Sprawdź aktualizacje", "check_app_updates", "refused", "Sprawdź aktualizacje", updates(false)],
  // Downloaded, the download button stays disabled: the install button, enabled now, comes next.
  ["Pobierz aktualizację", "download_app_update", "answered", "Zainstaluj i uruchom ponownie", updates(false)],
  ["Pobierz aktualizację", "download_app_update", "refused", "Pobierz aktualizację", updates(false)],
  ["Zainstaluj i uruchom ponownie", "install_app_update", "refused", "Zainstaluj i uruchom ponownie", updates(true)],
];

describe("a Settings button pressed by Return", () => {
  it.each(CASES)("%s, its command %s %s: the focus on %j afterwards", async (name, command, outcome, focus, [page, answers]) => {
    const answer = deferred<unknown>();
    shell.desktop({ ...answers, [command]: () => answer.promise });
    onTestFinished(emulateFocusFixup());
    render(page);
    await act(() => flush(30));
    const pressed = screen.getByRole<HTMLButtonElement>("button", { name });
    expect(pressed.disabled).toBe(false);
    pressed.focus();
    fireEvent.keyDown(pressed, { key: "Enter" });
    fireEvent.click(pressed, { detail: 0 });
    await act(() => flush(5));
    expect(shell.fake!.calls.map((c) => c.command)).toContain(command);
    expect(pressed.disabled).toBe(true);
    expect(document.activeElement).toBe(document.body);

    await act(async () => {
      if (outcome === "answered") answer.resolve(null);
      else answer.reject("Brak połączenia");
      await flush(30);
    });
    if (outcome === "refused") expect(screen.getByRole("status").textContent).toBe("Brak połączenia");
    expect(document.activeElement).toBe(screen.getByRole("button", { name: focus }));
  });
});
