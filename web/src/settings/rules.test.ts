// @vitest-environment node
import { describe, expect, it } from "vitest";
import { translateIn, type Language } from "../i18n/language";
import { defaultPreferences } from "../preferences/defaults";
import { studioSettingsDefaults } from "../studio/settings";
import { SETTINGS_CATEGORIES, shownCategory, visibleCategories, type CategoryId } from "./categories";
import { namePreview } from "./namePreview";
import { restoreDefaults, resetStudioSettings } from "./restore";
import { cacheText, memoryText, resourceStatus, selfTestMessage, systemFacts, threadsText } from "./resources";
import { clearPageStorage } from "./pageStorage";
import { downloadOutcome } from "../platform/download";

const tr = (language: Language) => (text: string) => translateIn(language, text);
const LOCALES: Record<Language, string> = { pl: "pl-PL", en: "en-US", de: "de-DE", fr: "fr-FR", it: "it-IT" };

describe("category search", () => {
  it.each<[Language, string, CategoryId[]]>([
    ["pl", "", SETTINGS_CATEGORIES.map((c) => c.id)],
    ["pl", "Beta", ["updates"]],
    ["pl", "beta", ["updates"]],
    ["en", "BETA", ["updates"]],
    // A keyword in the interface language, not only the Polish source.
    ["en", "log level", ["diagnostics"]],
    ["de", "protokollierungsstufe", ["diagnostics"]],
    ["pl", "pamięć podręczna", ["diagnostics"]],
    ["en", "cache", ["processing", "diagnostics"]],
    ["pl", "ŁĄCZENIA SIECIOWE", ["privacy"]],
    ["pl", "Telemetria", ["privacy"]],
    ["pl", "cli", ["automation"]],
    ["pl", "nic takiego", []],
    // Not trimmed: a trailing blank must match too.
    ["pl", "Historia aktualizacji", ["updates"]],
    ["pl", "Historia aktualizacji ", []],
  ])("%s %j shows %j", (language, search, ids) => {
    expect(visibleCategories(search, tr(language), LOCALES[language]).map((c) => c.id)).toEqual(ids);
  });

  it("shows the selected category while it passes, else the first that does, and none when nothing passes", () => {
    const all = visibleCategories("", tr("pl"), "pl-PL");
    expect(shownCategory("processing", all)?.id).toBe("processing");
    expect(shownCategory("processing", visibleCategories("Telemetria", tr("pl"), "pl-PL"))?.id).toBe("privacy");
    expect(shownCategory("processing", [])).toBeUndefined();
  });

  it("every category's texts are shown translated in each language", () => {
    for (const language of ["en", "de", "fr", "it"] as const)
      for (const c of SETTINGS_CATEGORIES) for (const text of [c.title, c.subtitle]) expect(translateIn(language, text), `${language} ${text}`).not.toBe(text);
  });
});

describe("restore defaults", () => {
  it.each<[string, "none" | "savePreferences" | "saveLanguage" | "resetStudio", string[]]>([
    ["all steps", "none", ["savePreferences", "saveLanguage:auto", "resetStudio"]],
    ["a refused preferences record", "savePreferences", ["savePreferences"]],
    ["a refused language", "saveLanguage", ["savePreferences", "saveLanguage:auto"]],
    ["a failing Studio reset", "resetStudio", ["savePreferences", "saveLanguage:auto", "resetStudio"]],
  ])("%s: runs in order and stops at the first failure", async (_, failing, calls) => {
    const seen: string[] = [];
    let patch: unknown;
    const step = (name: string, fn?: () => void) => {
      seen.push(name);
      fn?.();
      if (name.startsWith(failing)) throw "Nie";
    };
    const outcome = await restoreDefaults({
      savePreferences: async (p) => step("savePreferences", () => (patch = p)),
      saveLanguage: async (l) => step(`saveLanguage:${l}`),
      resetStudio: () => step("resetStudio"),
    });
    expect(seen).toEqual(calls);
    expect(patch).toEqual(defaultPreferences());
    expect(outcome).toEqual(failing === "none" ? { ok: true } : { ok: false, error: "Nie" });
  });

  it("resets the Studio to its first-start values, keeping the output folder and the side bar", () => {
    const changed = {
      ...studioSettingsDefaults("/out"),
      format: "png",
      quality: 40,
      workers: 4,
      crop: true,
      overwrite: true,
      deleteOriginal: true,
      preset: "Blog",
      collapsed: true,
    };
    changed.extra = { ...changed.extra, rotation: 90, filename: "{name}" };
    expect(resetStudioSettings(changed)).toEqual({ ...studioSettingsDefaults("/out"), collapsed: true });
  });
});

describe("name builder preview", () => {
  // Late on the 31st in Kiritimati is still the 30th in UTC.
  const now = new Date("2024-12-30T23:30:00Z");
  it.each<[string, string]>([
    ["{name}", "photo.webp"],
    ["{operation}", "processed.webp"],
    ["{width}", "1200.webp"],
    ["{height}", "800.webp"],
    ["{format}", "webp.webp"],
    ["{date}", "2024-12-30.webp"],
    ["{counter}", "1.webp"],
    ["{name}_{operation}", "photo_processed.webp"],
    ["{date}-{counter}", "2024-12-30-1.webp"],
    ["{counter}{counter}", "11.webp"],
    ["{foo}_{Name}_{name", "{foo}_{Name}_{name.webp"],
    ["", ".webp"],
  ])("%j previews as %s", (template, preview) => {
    expect(namePreview(template, now)).toBe(preview);
  });
});

describe("resources texts", () => {
  it.each<[string, Record<string, unknown> | null, string, string | null, string | null, string, string]>([
    // case, record, headline, system, fallback, threads, memory
    ["no record yet", null, "Silnik CPU gotowy", null, "Podgląd przeglądarkowy", "—", "—"],
    ["a CPU machine", { gpu: false, os: "linux", arch: "x86_64", cpuThreads: 8, memoryMb: 16384 }, "Silnik CPU gotowy", "linux · x86_64", null, "8", "16 GB"],
    [
      "a GPU, halves up",
      { gpu: true, os: "linux", arch: "aarch64", cpuThreads: 4, memoryMb: 1536 },
      "Akceleracja GPU dostępna",
      "linux · aarch64",
      null,
      "4",
      "2 GB",
    ],
    ["memory unknown", { gpu: false, os: "linux", arch: "x86_64", cpuThreads: 2, memoryMb: null }, "Silnik CPU gotowy", "linux · x86_64", null, "2", "—"],
    ["memory 0", { gpu: false, os: "linux", arch: "x86_64", memoryMb: 0 }, "Silnik CPU gotowy", "linux · x86_64", null, "—", "—"],
  ])("%s", (_, record, headline, system, fallback, threads, memory) => {
    expect(resourceStatus(record)).toEqual({ headline, system, fallback });
    expect(threadsText(record)).toBe(threads);
    expect(memoryText(record)).toBe(memory);
  });

  it("lists the system facts in the record's own order, lists joined, missing values as a dash", () => {
    const record = {
      arch: "x86_64",
      cpuThreads: 8,
      engine: "quarvel-core",
      formats: ["Jpeg", "Png"],
      gpu: false,
      memoryMb: null,
      os: "linux",
      tempDirectory: "/tmp",
    };
    expect(systemFacts(record)).toEqual([
      ["arch", "x86_64"],
      ["cpuThreads", "8"],
      ["engine", "quarvel-core"],
      ["formats", "Jpeg · Png"],
      ["memoryMb", "—"],
      ["os", "linux"],
    ]);
    expect(systemFacts(null)).toEqual([]);
  });

  it.each<[unknown, string]>([
    [{ bytes: 0, items: 0 }, "0.0 MB · 0"],
    [{ bytes: 1_572_864, items: 3 }, "1.5 MB · 3"],
    [null, "—"],
    [{ bytes: "1" }, "—"],
  ])("cache %j reads %s", (info, text) => {
    expect(cacheText(info)).toBe(text);
  });

  it.each<[unknown, { text: string; detail?: string }]>([
    [
      { codecs: ["Jpeg", "Png", "WebP", "Tiff"], ok: true },
      { text: "Test silnika zakończony poprawnie", detail: "Jpeg, Png, WebP, Tiff" },
    ],
    [{ codecs: [], ok: false }, { text: "Błąd testu" }],
    [null, { text: "Błąd testu" }],
  ])("engine test %j", (answer, message) => {
    expect(selfTestMessage(answer)).toEqual(message);
  });
});

describe("page storage", () => {
  it("clears every value under the page's prefix and nothing else", () => {
    const entries = new Map<string, string>([
      ["quarvel.language", '"de"'],
      ["quarvel.lastPage", "settings"],
      ["quarvel.notifications.read.v1", "[]"],
      ["other.key", "kept"],
    ]);
    const store = {
      get length() {
        return entries.size;
      },
      key: (i: number) => [...entries.keys()][i] ?? null,
      removeItem: (k: string) => void entries.delete(k),
    } as unknown as Storage;
    clearPageStorage(store);
    expect([...entries.keys()]).toEqual(["other.key"]);
  });
});

describe("download outcome", () => {
  it.each<[unknown, ReturnType<typeof downloadOutcome>]>([
    [{ url: "u", status: "saved", error: null }, { status: "saved" }],
    [{ url: "u", status: "cancelled", error: null }, { status: "cancelled" }],
    [
      { url: "u", status: "failed", error: "No space left on device" },
      { status: "failed", error: "No space left on device" },
    ],
    // Anything unclear is no success.
    [
      { url: "u", status: "done" },
      { status: "failed", error: "" },
    ],
    [null, { status: "failed", error: "" }],
  ])("%j", (payload, outcome) => {
    expect(downloadOutcome(payload)).toEqual(outcome);
  });
});
