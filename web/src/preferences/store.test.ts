import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { PREFERENCE_KEYS, defaultPreferences } from "./defaults";
import { currentPreferences, ensurePreferencesLoaded, normalizePreferences, resetPreferencesStore, savePreferences } from "./store";
import { fromDisplayUnits, toDisplayUnits } from "./units";
import { deferred, flush, installFakeBridge } from "../test/fakeBridge";
import { PREFERENCES_EVENT } from "../platform/storage";

describe("normalizePreferences", () => {
  it("completes any value to the 45 keys in table order", () => {
    for (const value of [undefined, null, 3, "x", [1, 2], {}]) {
      const record = normalizePreferences(value);
      expect(Object.keys(record)).toEqual(PREFERENCE_KEYS);
      expect(record).toEqual(defaultPreferences());
    }
    expect(PREFERENCE_KEYS).toHaveLength(45);
  });

  it.each<[string, Record<string, unknown>, Record<string, unknown>]>([
    ["an unknown key is dropped", { zoom: 2 }, {}],
    ["cpuLimit below its bound", { cpuLimit: 10 }, { cpuLimit: 75 }],
    ["cpuLimit at its bounds", { cpuLimit: 25, memoryMb: 32768 }, { cpuLimit: 25, memoryMb: 32768 }],
    ["a fraction", { parallel: 2.5 }, { parallel: 0 }],
    ["an unsafe integer", { memoryMb: 2 ** 53 }, { memoryMb: 0 }],
    ["an option outside its list", { appearance: "blue", logLevel: "Debug" }, { appearance: "light", logLevel: "info" }],
    ["a switch given as text", { checkUpdates: "yes", minimizeToTray: "true" }, { checkUpdates: true, minimizeToTray: false }],
    ["a text of 4097 units", { tempDirectory: "a".repeat(4097) }, { tempDirectory: "" }],
    ["a text of 4096 units", { tempDirectory: "a".repeat(4096) }, { tempDirectory: "a".repeat(4096) }],
    ["a number given as text", { retries: "2" }, { retries: 1 }],
    ["schemaVersion is always 1", { schemaVersion: 7 }, { schemaVersion: 1 }],
    ["valid values are kept, key by key", { units: "cm", cpuLimit: 10, outputSubfolder: "a/b" }, { units: "cm", cpuLimit: 75, outputSubfolder: "a/b" }],
  ])("%s", (_, input, changes) => {
    expect(normalizePreferences(input)).toEqual({ ...defaultPreferences(), ...changes });
  });
});

describe("unit conversion", () => {
  it.each([
    [1920, "in", 20],
    [1920, "cm", 50.8],
    [1080, "cm", 28.58],
    [1080, "px", 1080],
  ])("%d px shows as %s %d", (pixels, unit, shown) => {
    expect(toDisplayUnits(pixels, unit)).toBe(shown);
  });

  it.each([
    [20, "in", 1920],
    [50.8, "cm", 1920],
    [28.58, "cm", 1080],
    [10, "cm", 378],
    [2.5, "in", 240],
    [0.001, "in", 1],
    [0, "px", 1],
    [640.5, "px", 641],
  ])("%d %s gives %d px", (value, unit, pixels) => {
    expect(fromDisplayUnits(value, unit)).toBe(pixels);
  });
});

describe("savePreferences", () => {
  type Save = { record: Record<string, unknown>; settle: ReturnType<typeof deferred<void>> };
  let saves: Save[];
  let stored: unknown;
  let load: ReturnType<typeof deferred<unknown>>;
  let events: number;
  const onEvent = () => (events += 1);

  beforeEach(() => {
    resetPreferencesStore();
    localStorage.clear();
    saves = [];
    stored = undefined;
    events = 0;
    load = deferred<unknown>();
    window.addEventListener(PREFERENCES_EVENT, onEvent);
    installFakeBridge((command, args) => {
      if (command === "load_value") return load.promise;
      const settle = deferred<void>();
      saves.push({ record: args.value as Record<string, unknown>, settle });
      return settle.promise.then(() => {
        stored = args.value;
      });
    });
  });
  afterEach(() => {
    window.removeEventListener(PREFERENCES_EVENT, onEvent);
    delete (globalThis as { __QUARVEL__?: unknown }).__QUARVEL__;
  });

  async function loaded(value: unknown) {
    const done = ensurePreferencesLoaded();
    load.resolve(value);
    await done;
  }

  it("shows a change at once and stores the whole record, then signals", async () => {
    await loaded({ units: "cm", announcements: true, zoom: 1 });
    const done = savePreferences({ cpuLimit: 50 });
    expect(currentPreferences().cpuLimit).toBe(50);
    await flush();
    expect(saves).toHaveLength(1);
    expect(saves[0].record).toEqual({ ...defaultPreferences(), units: "cm", announcements: true, cpuLimit: 50 });
    expect(events).toBe(0);
    saves[0].settle.resolve();
    await done;
    expect(events).toBe(1);
    expect(localStorage.getItem("quarvel.notifications.marketing")).toBe("true");
  });

  it("stores one record after the other, in the order the saves began", async () => {
    await loaded({});
    const a = savePreferences({ cpuLimit: 50 });
    const b = savePreferences({ retries: 3 });
    await flush();
    expect(saves).toHaveLength(1);
    saves[0].settle.resolve();
    await a;
    await flush();
    expect(saves).toHaveLength(2);
    expect(saves[1].record).toMatchObject({ cpuLimit: 50, retries: 3 });
    saves[1].settle.resolve();
    await b;
    expect(stored).toMatchObject({ cpuLimit: 50, retries: 3 });
  });

  it("A refused, then B stored: the page and the store keep both", async () => {
    await loaded({});
    const a = savePreferences({ cpuLimit: 50 });
    const b = savePreferences({ retries: 3 });
    await flush();
    saves[0].settle.reject("disk busy");
    await expect(a).rejects.toBe("disk busy");
    expect(currentPreferences()).toMatchObject({ cpuLimit: 50, retries: 3 });
    await flush();
    saves[1].settle.resolve();
    await b;
    expect(stored).toMatchObject({ cpuLimit: 50, retries: 3 });
    expect(events).toBe(1);
  });

  it("a single refused change snaps back to the stored record", async () => {
    await loaded({ units: "in" });
    const a = savePreferences({ filenamePattern: "a/b" });
    expect(currentPreferences().filenamePattern).toBe("a/b");
    await flush();
    saves[0].settle.reject("Invalid output name");
    await expect(a).rejects.toBe("Invalid output name");
    expect(currentPreferences()).toEqual({ ...defaultPreferences(), units: "in" });
    expect(events).toBe(0);
    expect(localStorage.getItem("quarvel.notifications.marketing")).toBeNull();
  });

  it("two refused saves in a row go back to the last stored record, not to one never stored", async () => {
    await loaded({});
    const a = savePreferences({ filenamePattern: "a/" });
    const b = savePreferences({ retries: 2 });
    await flush();
    saves[0].settle.reject("Invalid output name");
    await expect(a).rejects.toBe("Invalid output name");
    await flush();
    saves[1].settle.reject("Invalid output name");
    await expect(b).rejects.toBe("Invalid output name");
    expect(currentPreferences()).toEqual(defaultPreferences());
  });

  it("a change made before the stored record arrives is laid over it, not over the defaults", async () => {
    ensurePreferencesLoaded();
    const a = savePreferences({ cpuLimit: 50 });
    expect(currentPreferences().cpuLimit).toBe(50);
    await flush();
    expect(saves).toHaveLength(0);
    load.resolve({ units: "cm", retries: 3, cpuLimit: 90 });
    await flush();
    expect(currentPreferences()).toMatchObject({ units: "cm", retries: 3, cpuLimit: 50 });
    expect(saves).toHaveLength(1);
    expect(saves[0].record).toMatchObject({ units: "cm", retries: 3, cpuLimit: 50 });
    saves[0].settle.resolve();
    await a;
  });

  it("a failed load keeps the defaults and reports nothing", async () => {
    const done = ensurePreferencesLoaded();
    load.reject("no store");
    await done;
    expect(currentPreferences()).toEqual(defaultPreferences());
  });
});
