// The language chosen from its drop-down by the keys: the choice is saved while
// the focus stays on the drop-down's button, as on every other drop-down, so
// that Return opens it again and Tab goes on from it.
import { describe, expect, it, onTestFinished } from "vitest";
import { act, fireEvent, render, screen } from "@testing-library/react";
import { currentLanguage } from "../i18n/language";
import { deferred, flush } from "../test/fakeBridge";
import { emulateFocusFixup } from "../test/focusFixup";
import { settingsShellPerTest } from "../test/settingsShell";
import { LanguageSettings } from "./LanguageSettings";

const shell = settingsShellPerTest();

const key = (name: string) => fireEvent.keyDown(document.activeElement!, { key: name });
const focusedOption = () => (document.activeElement?.matches('[role="option"]') ? document.activeElement.textContent : null);

/** Return on the focused button: the browser clicks it. */
function returnOnFocused() {
  const target = document.activeElement as HTMLElement;
  key("Enter");
  fireEvent.click(target, { detail: 0 });
}

/** The page with the language's saves held until the test settles them; a browser's focus fixup emulated. */
async function renderHeld() {
  const saves: ReturnType<typeof deferred<void>>[] = [];
  shell.desktop({
    save_value: () => {
      const save = deferred();
      saves.push(save);
      return save.promise;
    },
  });
  onTestFinished(emulateFocusFixup());
  render(<LanguageSettings />);
  await act(() => flush(20));
  return saves;
}

/** Opens the list by Return on the focused button, moves down `steps` options and chooses with Return. */
async function chooseByKeys(steps: number) {
  returnOnFocused();
  await act(() => flush(2));
  expect(screen.queryByRole("listbox")).not.toBeNull();
  for (let i = 0; i < steps; i++) key("ArrowDown");
  const chosen = focusedOption();
  key("Enter");
  await act(() => flush(2));
  expect(screen.queryByRole("listbox")).toBeNull();
  return chosen;
}

const savedLanguages = () => shell.fake!.calls.filter((c) => c.command === "save_value").map((c) => c.args.value);

describe("the language chosen by the keys", () => {
  it.each([
    ["saved", "Sprache", "Deutsch (DE)", "de", null],
    ["refused", "Język", "Polski (PL)", "pl", "Nie można zapisać języka."],
  ] as const)("the save %s: the focus stays on the button, named %j and showing %j", async (outcome, name, shown, language, alert) => {
    const saves = await renderHeld();
    const select = screen.getByRole("button", { name: "Język" });
    select.focus();
    // Polski, English, Deutsch.
    expect(await chooseByKeys(2)).toBe("Deutsch (DE)");
    expect(savedLanguages()).toEqual(["de"]);
    expect(document.activeElement).toBe(select);

    await act(async () => {
      if (outcome === "saved") saves[0].resolve();
      else saves[0].reject("disk full");
      await flush(20);
    });
    expect(currentLanguage()).toBe(language);
    expect(document.activeElement).toBe(screen.getByRole("button", { name }));
    expect(select.textContent).toBe(shown);
    expect(screen.queryByRole("alert")?.textContent ?? null).toBe(alert);

    // A second Return opens the list again, at the language shown.
    returnOnFocused();
    await act(() => flush(2));
    expect(screen.getByRole("listbox", { name })).toBeTruthy();
    expect(focusedOption()).toBe(shown);
  });

  it("ignores a choice made while the last one is still being saved, then takes the next", async () => {
    const saves = await renderHeld();
    const select = screen.getByRole("button", { name: "Język" });
    select.focus();
    await chooseByKeys(2);
    // While Deutsch is still being saved the list opens at Polski: one down, English.
    expect(await chooseByKeys(1)).toBe("English (EN)");
    expect(document.activeElement).toBe(select);
    expect(savedLanguages()).toEqual(["de"]);

    await act(async () => {
      saves[0].resolve();
      await flush(20);
    });
    expect(currentLanguage()).toBe("de");
    expect(select.textContent).toBe("Deutsch (DE)");

    expect(await chooseByKeys(1)).toBe("Français (FR)");
    expect(savedLanguages()).toEqual(["de", "fr"]);
    await act(async () => {
      saves[1].resolve();
      await flush(20);
    });
    expect(currentLanguage()).toBe("fr");
    expect(document.activeElement).toBe(screen.getByRole("button", { name: "Langue" }));
  });
});
