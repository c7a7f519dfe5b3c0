import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { PreferenceFields, folderCaption } from "./PreferenceFields";
import { SettingSelect } from "./SettingSelect";
import { currentPreferences, resetPreferencesStore } from "./store";
import { flush, installFakeBridge, savedValueHandler } from "../test/fakeBridge";
import { applyLanguage, translate } from "../i18n/language";

// The source texts, so that the controls are found by their Polish names.
beforeEach(() => applyLanguage("pl"));

afterEach(() => {
  cleanup();
  delete (globalThis as { __QUARVEL__?: unknown }).__QUARVEL__;
});

describe("SettingSelect", () => {
  const options = [
    ["light", "Jasny"],
    ["dark", "Ciemny"],
  ] as const;

  it("chooses, closes on Escape and on a press outside, and shows an unknown value as it is", () => {
    const onChange = vi.fn();
    const { rerender } = render(<SettingSelect label="Wygląd" value="dark" options={options} onChange={onChange} />);
    const main = screen.getByRole("button", { name: "Wygląd" });
    expect(main.textContent).toBe("Ciemny");
    fireEvent.click(main);
    expect(screen.getByRole("option", { name: "Ciemny" }).getAttribute("aria-selected")).toBe("true");
    fireEvent.click(screen.getByRole("option", { name: "Jasny" }));
    expect(onChange).toHaveBeenCalledWith("light");
    expect(screen.queryByRole("listbox")).toBeNull();
    expect(document.activeElement).toBe(main);

    fireEvent.click(main);
    fireEvent.keyDown(screen.getByRole("listbox"), { key: "Escape" });
    expect(screen.queryByRole("listbox")).toBeNull();
    expect(document.activeElement).toBe(main);

    fireEvent.click(main);
    fireEvent.pointerDown(document.body);
    expect(screen.queryByRole("listbox")).toBeNull();

    rerender(<SettingSelect label="Wygląd" value="sepia" options={options} onChange={onChange} />);
    expect(main.textContent).toBe("sepia");
  });

  it("gives an option that the list has to cut its whole text as its tooltip, and no other", () => {
    const long = "Sklep internetowy – miniatury kwadratowe z białym tłem i znakiem wodnym";
    // The list is narrower than this option's text only (jsdom lays nothing out: every client width is 0).
    const width = vi.spyOn(HTMLElement.prototype, "scrollWidth", "get").mockImplementation(function (this: HTMLElement) {
      return this.textContent === long ? 900 : 0;
    });
    try {
      const choices = [
        ["short", "Krótki"],
        ["long", long],
      ] as const;
      render(<SettingSelect label="Preset" value="short" options={choices} labelOf={([, text]) => text} onChange={() => {}} />);
      fireEvent.click(screen.getByRole("button", { name: "Preset" }));
      expect(screen.getByRole("option", { name: long }).getAttribute("data-tooltip")).toBe(long);
      expect(screen.getByRole("option", { name: "Krótki" }).getAttribute("data-tooltip")).toBeNull();
    } finally {
      width.mockRestore();
    }
  });
});

describe("PreferenceFields", () => {
  let refuse: string | undefined;
  let store: Map<string, unknown>;
  beforeEach(() => {
    resetPreferencesStore();
    refuse = undefined;
    store = new Map();
    installFakeBridge(savedValueHandler(store, () => refuse));
  });

  it("keeps a typed number as a draft and saves it on Enter or leaving the field", async () => {
    render(<PreferenceFields fields={[{ key: "cpuLimit", label: "Budżet CPU (%)", type: "number", min: 25, max: 100 }]} />);
    const input = screen.getByRole("textbox", { name: "Budżet CPU (%)" }) as HTMLInputElement;
    // Typed key by key over the selected "75": "5" is below the bounds but is only a draft.
    fireEvent.change(input, { target: { value: "5" } });
    await act(flush);
    expect(input.value).toBe("5");
    expect(store.has("preferences")).toBe(false);
    fireEvent.change(input, { target: { value: "50" } });
    fireEvent.blur(input);
    await act(flush);
    expect(input.value).toBe("50");
    expect(store.get("preferences")).toMatchObject({ cpuLimit: 50 });
    expect(screen.queryByRole("alert")).toBeNull();
  });

  // What a committed text does: saved as typed when it is a whole number within
  // the bounds, otherwise dropped with the stored value shown again and the
  // alert naming the field; never rounded or clamped into something else.
  it.each<[key: "cpuLimit" | "cpuThreads", typed: string, saved: number | null]>([
    ["cpuLimit", "5", null],
    ["cpuLimit", "250", null],
    ["cpuLimit", "60.6", null],
    ["cpuLimit", "", null],
    ["cpuLimit", "abc", null],
    ["cpuLimit", "-30", null],
    ["cpuLimit", "25", 25],
    ["cpuLimit", " 100 ", 100],
    ["cpuThreads", "", 0],
    ["cpuThreads", "257", null],
    ["cpuThreads", "256", 256],
    ["cpuThreads", "1e400", null],
  ])("%s: committing %j saves %j", async (key, typed, saved) => {
    const fields = [
      { key: "cpuLimit", label: "Budżet CPU (%)", type: "number", min: 25, max: 100 },
      { key: "cpuThreads", label: "Limit wątków CPU", type: "number", min: 0, max: 256 },
    ] as const;
    store.set("preferences", { cpuLimit: 75, cpuThreads: 8 });
    render(<PreferenceFields fields={fields} />);
    await act(flush);
    const field = fields.find((f) => f.key === key)!;
    const input = screen.getByRole("textbox", { name: field.label }) as HTMLInputElement;
    const before = currentPreferences()[key];
    expect(before).not.toBe(saved);
    fireEvent.change(input, { target: { value: typed } });
    fireEvent.keyDown(input, { key: "Enter" });
    await act(flush);
    const stored = (store.get("preferences") as Record<string, unknown>)[key];
    if (saved === null) {
      expect(input.value).toBe(String(before));
      expect(currentPreferences()[key]).toBe(before);
      expect(stored).toBe(before);
      expect(screen.getByRole("alert").textContent).toBe(`Nieprawidłowa wartość ustawienia: ${field.label}`);
    } else {
      expect(input.value).toBe(String(saved));
      expect(stored).toBe(saved);
      expect(screen.queryByRole("alert")).toBeNull();
    }
  });

  it("says a dropped number's alert in the interface language, and a later save clears it", async () => {
    act(() => applyLanguage("de"));
    render(<PreferenceFields fields={[{ key: "cacheGb", label: "Limit pamięci podręcznej (GB)", type: "number", min: 1, max: 50 }]} />);
    const input = screen.getByRole("textbox") as HTMLInputElement;
    fireEvent.change(input, { target: { value: "0" } });
    fireEvent.blur(input);
    await act(flush);
    expect(screen.getByRole("alert").textContent).toBe(`${translate("Nieprawidłowa wartość ustawienia")}: ${translate("Limit pamięci podręcznej (GB)")}`);
    expect(screen.getByRole("alert").textContent).not.toContain("Nieprawidłowa");
    fireEvent.change(input, { target: { value: "7" } });
    fireEvent.blur(input);
    await act(flush);
    expect(currentPreferences().cacheGb).toBe(7);
    expect(screen.queryByRole("alert")).toBeNull();
  });

  it("a refused save snaps the control back and shows the error", async () => {
    render(
      <PreferenceFields
        fields={[
          { key: "filenamePattern", label: "Domyślny szablon nazwy" },
          { key: "openOutput", label: "Otwórz folder po zakończeniu" },
        ]}
      />,
    );
    refuse = "Invalid output name";
    const input = screen.getByRole("textbox") as HTMLInputElement;
    fireEvent.change(input, { target: { value: "a/b" } });
    expect(input.value).toBe("a/b");
    await act(flush);
    expect(input.value).toBe("{name}_{operation}");
    expect(screen.getByRole("alert").textContent).toBe("Invalid output name");

    refuse = undefined;
    fireEvent.click(screen.getByRole("switch", { name: "Otwórz folder po zakończeniu" }));
    await act(flush);
    expect(currentPreferences().openOutput).toBe(true);
    expect(screen.queryByRole("alert")).toBeNull();
  });

  it("saves a chosen option as a number for a number preference", async () => {
    render(
      <PreferenceFields
        fields={[
          {
            key: "parallel",
            label: "Równoczesne obrazy",
            options: [
              ["0", "Automatycznie"],
              ["4", "4"],
            ],
          },
        ]}
      />,
    );
    fireEvent.click(screen.getByRole("button", { name: "Równoczesne obrazy" }));
    fireEvent.click(screen.getByRole("option", { name: "4" }));
    await act(flush);
    expect(store.get("preferences")).toMatchObject({ parallel: 4 });
  });

  it("a folder field opens the chooser and keeps the value when it is cancelled", async () => {
    let answer: unknown = "/home/u/Out";
    installFakeBridge((command, args) => (command === "plugin:dialog|open" ? answer : savedValueHandler(store)(command, args)));
    render(<PreferenceFields fields={[{ key: "tempDirectory", label: "Folder plików tymczasowych", type: "folder" }]} />);
    const button = screen.getByRole("button");
    expect(button.textContent).toBe("Systemowy");
    fireEvent.click(button);
    await act(flush);
    expect(button.textContent).toBe("Out");
    expect(button.getAttribute("data-tooltip")).toBe("/home/u/Out");
    answer = null;
    fireEvent.click(button);
    await act(flush);
    expect(currentPreferences().tempDirectory).toBe("/home/u/Out");
  });
});

describe("field helpers", () => {
  it.each([
    ["/a/b", "b"],
    ["C:\\x\\y", "y"],
    ["/a/b/", "Systemowy"],
    ["", "Systemowy"],
  ])("folder caption of %j is %j", (path, caption) => {
    expect(folderCaption(path)).toBe(caption);
  });
});
