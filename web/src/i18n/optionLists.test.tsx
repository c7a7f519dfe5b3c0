// Two choices of one list must read differently in every language: a list that
// offers "Fehler" twice makes the user guess. The page is walked as a user sees
// it, in each language: the Studio with a queue and each stage of the operation
// picker, History with rows, and every Settings category; every drop-down is
// opened, and every group of choice buttons and every tab row is read.
import { afterEach, describe, expect, it } from "vitest";
import { act, cleanup, fireEvent, render } from "@testing-library/react";
import { App } from "../App";
import { applyLanguage, LANGUAGES, type Language } from "./language";
import { resetPreferencesStore } from "../preferences/store";
import { flush, installFakeBridge, savedValueHandler } from "../test/fakeBridge";
import { historyItem } from "../test/historyItem";

afterEach(() => {
  cleanup();
  resetPreferencesStore();
  delete (globalThis as { __QUARVEL__?: unknown }).__QUARVEL__;
  localStorage.clear();
});

const PATHS = ["/d/a.png", "/d/b.jpg"];
const entry = (path: string) => ({ path, name: path.slice(3), format: "Png", size: 2048, width: 40, height: 30 });
function shell(language: Language) {
  const store = new Map<string, unknown>([
    ["language", language],
    ["preferences", { schemaVersion: 1 }],
    ["watchFolders", [{ id: "w1", folder: "/in", enabled: true, pipeline: { format: "webp", output: "/out" } }]],
  ]);
  const saved = savedValueHandler(store);
  return installFakeBridge((command, args) => {
    if (command === "import_images") return PATHS.map(entry);
    if (command === "load_history_dashboard")
      return {
        items: ["completed", "error", "interrupted", "draft"].map((status, i) => historyItem(i + 1, { status })),
        total: 4,
        presets: ["Blog"],
        stats: { processed: 8, errors: 1, saved: 3072, duration: 30, successRate: 87.5 },
      };
    if (command === "load_watch_history") return [];
    return saved(command, args);
  });
}

const textOf = (el: Element) => (el.getAttribute("aria-label") || el.textContent || "").replace(/\s+/g, " ").trim();

/** Each list of choices drawn now, by its name: open drop-downs, button groups, tab rows and segmented switches. */
async function listsNow(where: string): Promise<Map<string, string[]>> {
  const lists = new Map<string, string[]>();
  const add = (name: string, items: Element[]) => {
    if (items.length > 1) lists.set(`${where}: ${name}`, items.map(textOf));
  };
  for (const group of document.querySelectorAll('[role="group"], [role="radiogroup"], [role="tablist"], .segmented'))
    add(textOf(group).slice(0, 40), [...group.querySelectorAll('button, [role="radio"], [role="tab"]')]);
  const buttons = [...document.querySelectorAll<HTMLButtonElement>('[aria-haspopup="listbox"]:not(:disabled)')];
  for (const button of buttons) {
    await act(async () => {
      fireEvent.click(button);
      await flush();
    });
    const list = document.querySelector('[role="listbox"]');
    if (list) add(`${button.getAttribute("aria-label") ?? ""} list`, [...list.querySelectorAll('[role="option"]')]);
    await act(async () => {
      fireEvent.click(button);
      await flush();
    });
  }
  return lists;
}

const click = async (el: Element | null | undefined, what: string) => {
  if (!el) throw new Error(`no ${what}`);
  await act(async () => {
    fireEvent.click(el);
    await flush(20);
  });
};
const navButtons = () => [...document.querySelectorAll("nav.app-nav > button.nav-item")];

/** Every list of choices that a walk through the page meets, in `language`. */
async function everyList(language: Language): Promise<Map<string, string[]>> {
  act(() => applyLanguage(language));
  const fake = shell(language);
  render(<App />);
  await act(() => flush(20));
  act(() => fake.emit("drag-drop", { type: "drop", paths: ["/d"], position: { x: 0, y: 0 } }));
  await act(() => flush(20));
  const lists = new Map<string, string[]>();
  const take = async (where: string) => (await listsNow(where)).forEach((items, name) => lists.set(name, items));

  await take("studio");
  await click(document.querySelector(".editor-add"), "add-operation button");
  for (const stage of [...document.querySelectorAll(".picker-dialog [data-stage]")]) {
    await click(stage, "stage");
    const tabs = [...document.querySelectorAll('.picker-dialog [role="tab"]')];
    for (const [i, tab] of (tabs.length > 0 ? tabs : [null]).entries()) {
      if (tab) await click(tab, "tab");
      await take(`picker ${stage.getAttribute("data-stage")} ${i}`);
    }
  }
  await act(async () => {
    fireEvent.keyDown(document.activeElement ?? document.body, { key: "Escape" });
    await flush();
  });

  await click(navButtons()[1], "History");
  await take("history");
  await click(navButtons().at(-2), "Settings");
  const categories = [...document.querySelectorAll(".settings-categories button")];
  expect(categories.length).toBeGreaterThan(3);
  for (const [i, category] of categories.entries()) {
    await click(category, "category");
    await take(`settings ${i + 1}`);
  }
  return lists;
}

describe("every list of choices", () => {
  it.each(LANGUAGES)("reads each choice differently in %s", async (language) => {
    const lists = await everyList(language);
    // The walk itself reaches the lists: History's filters and the Settings' drop-downs among them.
    expect([...lists.keys()].filter((name) => name.startsWith("history")).length).toBeGreaterThanOrEqual(3);
    expect([...lists.keys()].filter((name) => name.startsWith("picker")).length).toBeGreaterThan(3);
    const twice: string[] = [];
    for (const [name, items] of lists) {
      const repeated = items.filter((text, i) => items.indexOf(text) !== i);
      if (repeated.length > 0) twice.push(`${name}: ${[...new Set(repeated)].join(", ")} in [${items.join(" | ")}]`);
    }
    expect(twice).toEqual([]);
  });
});
