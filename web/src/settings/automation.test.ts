// @vitest-environment node
import { beforeAll, describe, expect, it } from "vitest";
import { applyLanguage } from "../i18n/language";
import { builtInPresets, presetBaseConfig } from "../studio/presets";
import { deferred, flush } from "../test/fakeBridge";
import {
  CURRENT_PIPELINE,
  INTERVAL_BOUNDS,
  assignCurrentPipeline,
  assignPreset,
  assignablePresets,
  changeFolder,
  cliPipelineText,
  createWatchListStore,
  folderView,
  historyLine,
  newWatchFolder,
  parseInterval,
  watchStatusText,
  type WatchFolder,
  type WatchListState,
} from "./watchFolders";
import { UPDATE_START, installAction, progressText, updateReducer, type UpdateEvent, type UpdateState } from "./updateState";
import { messageText } from "./message";

const studio = { ...presetBaseConfig(), format: "png", quality: 70, width: 800, height: 600 };
const folder = (extra: Record<string, unknown> = {}): WatchFolder => ({ ...newWatchFolder("f1", "/in", "/out", studio), ...extra });

describe("watch-folder rules", () => {
  it("a new folder watches by events with its own output, never replacing or deleting, with two workers", () => {
    const f = newWatchFolder("id-1", "/photos/in", "/photos/out", studio);
    expect(f).toMatchObject({
      id: "id-1",
      folder: "/photos/in",
      enabled: true,
      includeSubfolders: false,
      detection: "events",
      pollingInterval: 30,
      stabilityDelay: 3,
      processExisting: false,
      processModified: false,
      continueOnError: true,
      notifications: "errors",
    });
    expect(f).not.toHaveProperty("preset");
    expect(f.pipeline).toMatchObject({
      format: "png",
      quality: 70,
      maxWidth: 800,
      maxHeight: 600,
      output: "/photos/out",
      overwrite: false,
      deleteOriginal: false,
      workers: 2,
    });
  });

  it("shows a new folder's options for the fields a stored record lacks", () => {
    const { output, format, ...options } = folderView(newWatchFolder("x", "/in", "/out", studio));
    expect([output, format]).toEqual(["/out", "png"]);
    expect(folderView({ id: "x", folder: "/in", enabled: true })).toEqual({ ...options, output: "", format: "" });
    expect(folderView({ id: "x", folder: "/in", enabled: "yes", pollingInterval: "9", notifications: 1 })).toMatchObject({
      enabled: false,
      pollingInterval: options.pollingInterval,
      notifications: options.notifications,
    });
  });

  // The native store writes a missing name as the empty text; a name no option matches would show a blank choice.
  it.each<[string, Record<string, unknown>, string]>([
    ["missing", {}, "current"],
    ["stored empty", { preset: "" }, "current"],
    ["not a text", { preset: 3 }, "current"],
    ["a preset's name", { preset: "Print" }, "Print"],
    ["the current pipeline", { preset: "current" }, "current"],
  ])("shows the preset of a record whose name is %s", (_, fields, shown) => {
    expect(folderView({ id: "x", folder: "/in", enabled: true, ...fields }).preset).toBe(shown);
  });

  const print = builtInPresets().find((p) => p.name === "Print")!.config;
  const custom = assignablePresets([
    { name: "Blog", config: { format: "jpeg", quality: 60, width: 1000, height: 1000, deleteOriginal: true, output: "/elsewhere" } },
    { name: "Broken", config: null },
    "junk",
  ]);
  it.each<[string, string, Record<string, unknown>]>([
    ["a built-in takes its library configuration", "Print", { format: "tiff", quality: print.quality, maxWidth: 3508, resize: false }],
    ["a custom preset over the base, without its run members", "Blog", { format: "jpeg", quality: 60, maxWidth: 1000, resize: true }],
    ["a preset deleted meanwhile takes the Studio's pipeline", "Gone", { format: "png", quality: 70, maxWidth: 800 }],
    ["an entry without a configuration cannot be assigned", "Broken", { format: "png", quality: 70, maxWidth: 800 }],
    ["the current pipeline", CURRENT_PIPELINE, { format: "png", quality: 70, maxWidth: 800 }],
  ])("%s", (_, choice, pipeline) => {
    const next = assignPreset(folder(), choice, studio, custom);
    expect(next.preset).toBe(choice);
    expect(next.pipeline).toMatchObject({ ...pipeline, output: "/out", overwrite: false, deleteOriginal: false, workers: 1 });
  });

  it("reassigning the current pipeline keeps the output and the preset name", () => {
    const next = assignCurrentPipeline(folder({ preset: "Print" }), { ...studio, format: "webp" });
    expect(next.preset).toBe("Print");
    expect(next.pipeline).toMatchObject({ format: "webp", output: "/out", workers: 1, overwrite: false, deleteOriginal: false });
  });

  it.each<[string, keyof typeof INTERVAL_BOUNDS, number | null]>([
    ["4", "pollingInterval", null],
    ["5", "pollingInterval", 5],
    ["300", "pollingInterval", 300],
    ["301", "pollingInterval", null],
    ["30x", "pollingInterval", null],
    ["1e2", "pollingInterval", null],
    ["12.0", "pollingInterval", null],
    ["", "pollingInterval", null],
    ["0", "stabilityDelay", null],
    ["1", "stabilityDelay", 1],
    ["60", "stabilityDelay", 60],
    ["61", "stabilityDelay", null],
  ])("interval %j for %s gives %s", (typed, key, value) => {
    expect(parseInterval(typed, INTERVAL_BOUNDS[key])).toBe(value);
  });

  it.each<[Record<string, unknown>, string]>([
    [{ id: "f1", status: "processing", count: 3 }, "Przetwarzanie"],
    [{ id: "f1", status: "completed", error: null }, "Gotowe"],
    [{ id: "f1", status: "error", error: "Select a source folder" }, "Select a source folder"],
    [{ id: "f1", status: "error", error: null }, "Błąd"],
    [{ id: "f1", status: "unknown" }, "Błąd"],
  ])("status %j reads %s", (payload, text) => {
    expect(watchStatusText(payload)).toBe(text);
  });

  it.each<[unknown, string]>([
    [{ id: 12, createdAt: "2024-05-01 10:00:00", status: "completed", error: null }, "#12 · 2024-05-01 10:00:00 · completed"],
    [{ id: 13, createdAt: "2024-05-01 10:05:00", status: "failed", error: "Brak miejsca" }, "#13 · 2024-05-01 10:05:00 · failed · Brak miejsca"],
    [{ id: 14, createdAt: "x", status: "failed", error: "" }, "#14 · x · failed"],
  ])("history line %j", (row, line) => {
    expect(historyLine(row)).toBe(line);
  });

  it("writes the command line's pipeline into the Studio's output, with two-space indentation", () => {
    const text = cliPipelineText({ ...studio, deleteOriginal: true }, "/results");
    expect(text).toBe(JSON.stringify(JSON.parse(text), null, 2));
    expect(JSON.parse(text)).toMatchObject({ format: "png", output: "/results", overwrite: false, deleteOriginal: false, maxWidth: 800, workers: 1 });
  });
});

describe("the watch-folder list store", () => {
  const setup = () => {
    const writes: Array<{ list: WatchFolder[]; done: ReturnType<typeof deferred<void>> }> = [];
    const states: WatchListState[] = [];
    const store = createWatchListStore(
      (list) => {
        const done = deferred();
        writes.push({ list, done });
        return done.promise;
      },
      (s) => states.push(s),
    );
    store.reset([folder({ id: "a" }), folder({ id: "b" })]);
    return { store, writes, states, last: () => states[states.length - 1] };
  };

  it("saves changes one after another, each over the list the one before left", async () => {
    const { store, writes, last } = setup();
    const first = store.apply(changeFolder("a", (r) => ({ ...r, enabled: false })));
    const second = store.apply(changeFolder("b", (r) => ({ ...r, detection: "polling" })));
    await flush();
    expect(writes).toHaveLength(1);
    expect(last().saving).toBe(true);
    writes[0].done.resolve();
    await first;
    await flush();
    expect(writes).toHaveLength(2);
    expect(writes[1].list.map((r) => [r.id, r.enabled, r.detection])).toEqual([
      ["a", false, "events"],
      ["b", true, "polling"],
    ]);
    writes[1].done.resolve();
    await second;
    expect(last()).toEqual({ list: writes[1].list, saving: false, error: null });
  });

  it("a refused change leaves the list as stored and shows the refusal; the next change still applies", async () => {
    const { store, writes, last } = setup();
    const stored = store.current();
    const refused = store.apply((list) => [...list, folder({ id: "c" })]);
    const next = store.apply(changeFolder("a", (r) => ({ ...r, notifications: "off" })));
    await flush();
    writes[0].done.reject("Maximum 12 watch folders");
    await refused;
    expect(last()).toEqual({ list: stored, saving: true, error: "Maximum 12 watch folders" });
    await flush();
    expect(writes[1].list.map((r) => r.id)).toEqual(["a", "b"]);
    writes[1].done.resolve();
    await next;
    expect(last().error).toBeNull();
    expect(last().list[0].notifications).toBe("off");
  });
});

describe("the updates state", () => {
  beforeAll(() => applyLanguage("pl"));
  const run = (events: UpdateEvent[]) => events.reduce<UpdateState>(updateReducer, UPDATE_START);
  const message = (s: UpdateState) => (s.message ? messageText(s.message) : null);
  const available = { available: true, version: "0.2.0", notes: "Poprawki", date: "2025-01-01" };

  it.each<[string, UpdateEvent[], Partial<UpdateState>, string | null]>([
    ["the status of a package fetched earlier", [{ type: "status", record: { ...available, downloaded: true } }], { downloaded: true, busy: false }, null],
    ["a failed status load", [{ type: "failed", error: "Update gateway unavailable" }], { status: null }, "Update gateway unavailable"],
    [
      "a check finding nothing",
      [{ type: "begin" }, { type: "checked", result: { available: false }, now: 5 }, { type: "end" }],
      { busy: false, lastCheck: 5, status: { available: false, version: "", notes: "" } },
      "Aplikacja jest aktualna.",
    ],
    [
      "a check after a download waits for a new download",
      [{ type: "status", record: { ...available, downloaded: true } }, { type: "begin" }, { type: "checked", result: available, now: 7 }, { type: "end" }],
      { downloaded: false, lastCheck: 7 },
      "Dostępna wersja: 0.2.0",
    ],
    [
      "a check with automatic download: the version, then the progress, then ready to install",
      [
        { type: "begin" },
        { type: "checked", result: available, now: 9 },
        { type: "progress", downloaded: 512, total: 1024 },
        { type: "downloaded", announce: false },
        { type: "end" },
      ],
      { downloaded: true, busy: false },
      "50%",
    ],
    [
      "a download",
      [
        { type: "status", record: available },
        { type: "begin" },
        { type: "progress", downloaded: 1_536_000, total: null },
        { type: "downloaded", announce: true },
        { type: "end" },
      ],
      { downloaded: true },
      "Aktualizacja pobrana i zweryfikowana.",
    ],
    [
      "an install before the download",
      [{ type: "status", record: available }, { type: "begin" }, { type: "failed", error: "Download the signed update first" }, { type: "end" }],
      { downloaded: false, busy: false },
      "Download the signed update first",
    ],
    [
      "an install at the next start",
      [{ type: "begin" }, { type: "install-scheduled" }, { type: "end" }],
      {},
      "Aktualizacja zostanie zainstalowana przy następnym uruchomieniu.",
    ],
    [
      "the saved last check and history",
      [{ type: "saved", lastCheck: 1700000000000, history: [{ previousVersion: "0.1.1", version: "0.1.2" }, "junk"] }],
      { lastCheck: 1700000000000, history: [{ previousVersion: "0.1.1", version: "0.1.2" }] },
      null,
    ],
  ])("%s", (_, events, fields, text) => {
    const state = run(events);
    expect(state).toMatchObject(fields);
    expect(message(state)).toBe(text);
  });

  it("a new action clears the message and marks busy", () => {
    const state = run([{ type: "failed", error: "x" }, { type: "begin" }]);
    expect(state.busy).toBe(true);
    expect(state.message).toBeNull();
  });

  it.each<[unknown, unknown, string]>([
    [512, 1024, "50%"],
    [1, 3, "33%"],
    [1, 200, "1%"],
    [1_536_000, null, "1500 KB"],
    [1_536_000, 0, "1500 KB"],
    [512, undefined, "1 KB"],
  ])("progress %s of %s reads %s", (downloaded, total, text) => {
    expect(progressText(downloaded, total)).toBe(text);
  });

  it.each<[string, string, boolean]>([
    ["restart", "Zainstaluj przy ponownym uruchomieniu", true],
    ["ask", "Zainstaluj i uruchom ponownie", false],
  ])("install behaviour %s", (behaviour, label, onRestart) => {
    expect(installAction(behaviour)).toEqual({ label, onRestart });
  });
});
