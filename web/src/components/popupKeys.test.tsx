import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { applyLanguage } from "../i18n/language";
import { HistoryDashboard } from "../history/HistoryDashboard";
import { SettingSelect } from "../preferences/SettingSelect";
import { flush, installFakeBridge, type FakeBridge } from "../test/fakeBridge";
import { historyItem } from "../test/historyItem";

beforeEach(() => applyLanguage("pl"));
afterEach(() => {
  cleanup();
  delete (globalThis as { __QUARVEL__?: unknown }).__QUARVEL__;
});

const THEMES = [
  ["light", "Jasny"],
  ["dark", "Ciemny"],
  ["system", "Systemowy"],
  ["sepia", "Sepia"],
] as const;

// Each list opened from its button: what the button is named, the items that
// can be chosen in their order, and the one that takes the focus as it opens.
interface Popup {
  button: HTMLElement;
  items: string[];
  current: string;
  list: () => HTMLElement | null;
  /** Around the popup: keys that went past it. */
  keysOutside: string[];
  fake?: FakeBridge;
}

async function dropDown(): Promise<Popup> {
  const keysOutside: string[] = [];
  render(
    <div onKeyDown={(e) => keysOutside.push(e.key)}>
      <SettingSelect label="Wygląd" value="system" options={THEMES} onChange={() => {}} />
    </div>,
  );
  return {
    button: screen.getByRole("button", { name: "Wygląd" }),
    items: THEMES.map(([, label]) => label),
    current: "Systemowy",
    list: () => screen.queryByRole("listbox"),
    keysOutside,
  };
}

// A row whose job runs: its menu's re-run and deletion are disabled, and the arrows pass them by.
async function rowMenu(status = "completed"): Promise<Popup> {
  const fake = installFakeBridge((command) =>
    command === "load_history_dashboard"
      ? { items: [historyItem(1, { status })], total: 1, presets: [], stats: { processed: 0, errors: 0, saved: 0, duration: 0, successRate: 0 } }
      : null,
  );
  const keysOutside: string[] = [];
  render(
    <div onKeyDown={(e) => keysOutside.push(e.key)}>
      <HistoryDashboard queuePaths={() => []} currentPipeline={() => ({})} busy={false} onLoadPipeline={() => {}} onRerun={async () => {}} />
    </div>,
  );
  const button = await screen.findByRole("button", { name: "Akcje sesji 1" }, { timeout: 2000 });
  await act(() => flush(10));
  const items =
    status === "running"
      ? ["Zobacz pliki", "Otwórz folder", "Eksportuj raport"]
      : ["Zobacz pliki", "Otwórz folder", "Uruchom ponownie", "Eksportuj raport", "Usuń z historii"];
  return { button, items, current: items[0], list: () => screen.queryByRole("menu"), keysOutside, fake };
}

const POPUPS: [string, () => Promise<Popup>][] = [
  ["a drop-down", dropDown],
  ["a History row's menu", () => rowMenu()],
  ["the menu of a History row whose job runs", () => rowMenu("running")],
];

/** The text of the focused item; nothing when the focus is elsewhere (on the button, which shows the current option too). */
const focusedName = () => {
  const active = document.activeElement;
  return active?.matches('[role="option"], [role="menuitem"]') ? active.textContent : null;
};
/** Presses a key on the focused element; false when the page's own handling of it (a scroll) was prevented. */
const key = (name: string) => fireEvent.keyDown(document.activeElement!, { key: name });

/** Return on the button: the browser clicks the focused button. */
function openByReturn(button: HTMLElement) {
  button.focus();
  fireEvent.click(button, { detail: 0 });
}

describe("a list opened from its button, from the keyboard", () => {
  it.each(POPUPS)("%s: opening focuses the current or first item, the arrows, Home and End move it, Escape closes", async (_, mount) => {
    const { button, items, current, list, keysOutside } = await mount();
    openByReturn(button);
    await act(() => flush(2));
    expect(list()).not.toBeNull();
    expect(focusedName()).toBe(current);

    const at = items.indexOf(current);
    // None of these keys scrolls the page under the list.
    expect(key("ArrowDown")).toBe(false);
    expect(focusedName()).toBe(items[at + 1]);
    expect(key("End")).toBe(false);
    expect(focusedName()).toBe(items.at(-1));
    key("ArrowDown");
    expect(focusedName()).toBe(items.at(-1));
    expect(key("Home")).toBe(false);
    expect(focusedName()).toBe(items[0]);
    expect(key("ArrowUp")).toBe(false);
    expect(focusedName()).toBe(items[0]);
    for (const item of items.slice(1)) {
      key("ArrowDown");
      expect(focusedName()).toBe(item);
    }
    // The items are no stops of the page's Tab order.
    expect(list()!.querySelectorAll('[tabindex="0"], [role="option"]:not([tabindex]), [role="menuitem"]:not([tabindex])')).toHaveLength(0);

    key("Escape");
    expect(list()).toBeNull();
    expect(document.activeElement).toBe(button);
    // Escape was the list's: a dialog around it stays open.
    expect(keysOutside).not.toContain("Escape");
  });

  it.each(POPUPS)("%s: Down on the closed button opens it at its current or first item, Up at its current or last; Tab closes it", async (_, mount) => {
    const { button, items, current, list } = await mount();
    button.focus();
    key("ArrowUp");
    await act(() => flush(2));
    expect(focusedName()).toBe(current === items[0] ? items.at(-1) : current);
    key("Tab");
    await act(() => flush(2));
    expect(list()).toBeNull();
    expect(document.activeElement).toBe(button);
    key("ArrowDown");
    await act(() => flush(2));
    expect(focusedName()).toBe(current);
  });

  it.each(["Enter", " "])("chooses the focused option of a drop-down with %j, closed with the focus on its button", async (chooseKey) => {
    const onChange = vi.fn();
    render(<SettingSelect label="Wygląd" value="light" options={THEMES} onChange={onChange} />);
    const button = screen.getByRole("button", { name: "Wygląd" });
    openByReturn(button);
    await act(() => flush(2));
    key("ArrowDown");
    key("ArrowDown");
    key(chooseKey);
    expect(onChange).toHaveBeenCalledExactlyOnceWith("system");
    expect(screen.queryByRole("listbox")).toBeNull();
    expect(document.activeElement).toBe(button);
  });

  it.each(["Enter", " "])("chooses the focused item of a History row's menu with %j, the focus then on the row's menu button", async (chooseKey) => {
    const { button, list, fake } = await rowMenu();
    openByReturn(button);
    await act(() => flush(2));
    key("ArrowDown");
    expect(focusedName()).toBe("Otwórz folder");
    key(chooseKey);
    await act(() => flush(10));
    expect(fake!.calls.filter((c) => c.command === "open_local_folder").map((c) => c.args)).toEqual([{ path: "/out", kind: null }]);
    expect(list()).toBeNull();
    expect(document.activeElement).toBe(button);
  });
});
