import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { loadValue, saveValue, STORAGE_CHANGED_EVENT, type StorageChangedDetail } from "./storage";
import { installFakeBridge, savedValueHandler } from "../test/fakeBridge";

let changes: string[] = [];
const onChange = (e: Event) => changes.push((e as CustomEvent<StorageChangedDetail>).detail.key);

beforeEach(() => {
  localStorage.clear();
  changes = [];
  window.addEventListener(STORAGE_CHANGED_EVENT, onChange);
});
afterEach(() => {
  window.removeEventListener(STORAGE_CHANGED_EVENT, onChange);
  delete (globalThis as { __QUARVEL__?: unknown }).__QUARVEL__;
});

describe("loadValue inside the shell", () => {
  it.each([
    // native value, local entry, expected result, expected native value afterwards
    ["native value wins over a different local one", { a: 1 }, '{"a":2}', { a: 1 }, { a: 1 }],
    ["local-only value migrates to the native store", undefined, '{"a":2}', { a: 2 }, { a: 2 }],
    ["absent everywhere yields nothing, not null", undefined, null, undefined, undefined],
    ["an empty local entry counts as absent", undefined, "", undefined, undefined],
    ["a native false is a value", false, '"x"', false, false],
  ])("%s", async (_, native, localText, expected, nativeAfter) => {
    const store = new Map<string, unknown>();
    if (native !== undefined) store.set("k", native);
    if (localText !== null) localStorage.setItem("quarvel.k", localText);
    installFakeBridge(savedValueHandler(store));
    const value = await loadValue("k");
    expect(value).toStrictEqual(expected);
    expect(store.get("k")).toStrictEqual(nativeAfter);
    if (localText !== null) expect(localStorage.getItem("quarvel.k")).toBe(localText);
    expect(changes).toEqual(native === undefined && expected !== undefined ? ["k"] : []);
  });

  it("after migrating, the next load takes the native value", async () => {
    const store = new Map<string, unknown>();
    const fake = installFakeBridge(savedValueHandler(store));
    localStorage.setItem("quarvel.presets", "[1]");
    await loadValue("presets");
    localStorage.setItem("quarvel.presets", "[2]");
    await expect(loadValue("presets")).resolves.toEqual([1]);
    expect(fake.calls.map((c) => c.command)).toEqual(["load_value", "save_value", "load_value"]);
  });

  it("passes on a refused load, bad local JSON and a refused migration", async () => {
    installFakeBridge(() => {
      throw "boom";
    });
    await expect(loadValue("k")).rejects.toBe("boom");

    installFakeBridge(savedValueHandler(new Map()));
    localStorage.setItem("quarvel.k", "{x");
    await expect(loadValue("k")).rejects.toBeInstanceOf(SyntaxError);

    installFakeBridge(savedValueHandler(new Map(), () => "Invalid preferences"));
    localStorage.setItem("quarvel.preferences", "[]");
    await expect(loadValue("preferences")).rejects.toBe("Invalid preferences");
    expect(changes).toEqual([]);
  });
});

describe("outside the shell", () => {
  it("keeps values as JSON text in local storage", async () => {
    await saveValue("settings", { format: "png" });
    expect(localStorage.getItem("quarvel.settings")).toBe('{"format":"png"}');
    await expect(loadValue("settings")).resolves.toEqual({ format: "png" });
    await expect(loadValue("missing")).resolves.toBeUndefined();
    localStorage.setItem("quarvel.empty", "");
    await expect(loadValue("empty")).resolves.toBeUndefined();
    localStorage.setItem("quarvel.bad", "{x");
    await expect(loadValue("bad")).rejects.toBeInstanceOf(SyntaxError);
    expect(changes).toEqual(["settings"]);
  });
});

describe("saveValue", () => {
  it("fires the change event once per successful write and never after a refused one", async () => {
    const store = new Map<string, unknown>();
    installFakeBridge(savedValueHandler(store, (key) => (key === "preferences" ? "Invalid preferences" : undefined)));
    await saveValue("language", "de");
    await expect(saveValue("preferences", [])).rejects.toBe("Invalid preferences");
    await saveValue("presets", []);
    expect(changes).toEqual(["language", "presets"]);
    expect(store.get("language")).toBe("de");
    expect(store.has("preferences")).toBe(false);
  });
});
