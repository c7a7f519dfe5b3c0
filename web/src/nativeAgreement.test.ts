// @vitest-environment node
// The page's copies of the program's facts against the program's own, printed by
// web/native/page_facts.cpp. ctest runs this with QUARVEL_NATIVE_FACTS naming the
// printed file (test web_native_agreement); a plain `npm test` skips it.
import { readFileSync } from "node:fs";
import { describe, expect, it } from "vitest";
import { APP_VERSION } from "./about/AboutWorkspace";
import { DICTIONARY, NATIVE_COUNT_TEXTS } from "./i18n/dictionary";
import { PREFERENCE_BOUNDS, PREFERENCE_DEFAULTS, PREFERENCE_KEYS, PREFERENCE_OPTIONS, PREFERENCE_TEXT_LIMIT } from "./preferences/defaults";
import { MAX_SIDE_PIXELS, MAX_TARGET_BYTES } from "./studio/limits";

interface NativeRow {
  key: string;
  kind: "version" | "switch" | "option" | "limit" | "text";
  default: unknown;
  options?: string[];
  bounds?: [number, number];
}
interface NativeFacts {
  version: string;
  preferences: NativeRow[];
  textLimit: number;
  maxSourceSide: number;
  maxTargetBytes: number;
  nativeTexts: string[];
  nativeCountTexts: string[];
}

const factsFile = process.env.QUARVEL_NATIVE_FACTS;

// The page's table in the native form: the kind follows from the default's type
// and from whether the key has an option list or bounds.
function pageRows(): NativeRow[] {
  return PREFERENCE_KEYS.map((key) => {
    const value: unknown = PREFERENCE_DEFAULTS[key];
    const options = PREFERENCE_OPTIONS[key];
    const bounds = PREFERENCE_BOUNDS[key];
    const row: NativeRow = { key, kind: "text", default: value };
    if (typeof value === "boolean") row.kind = "switch";
    else if (typeof value === "number") row.kind = bounds ? "limit" : "version";
    else if (options) row.kind = "option";
    if (options) row.options = [...options];
    if (bounds) row.bounds = [bounds[0], bounds[1]];
    return row;
  });
}

describe.skipIf(!factsFile)("the page and the program", () => {
  const facts = (factsFile ? JSON.parse(readFileSync(factsFile, "utf8")) : {}) as NativeFacts;

  it("show the same version", () => {
    expect(APP_VERSION).toBe(facts.version);
  });

  it("hold the same preferences table: keys in order, kinds, defaults, option lists and bounds", () => {
    expect(pageRows()).toEqual(facts.preferences);
    expect(PREFERENCE_TEXT_LIMIT).toBe(facts.textLimit);
  });

  it("bound sizes and the target size alike", () => {
    expect(MAX_SIDE_PIXELS).toBe(facts.maxSourceSide);
    expect(MAX_TARGET_BYTES).toBe(facts.maxTargetBytes);
  });

  it("know the native texts the page translates", () => {
    const keys = new Set(DICTIONARY.map(([key]) => key));
    expect(facts.nativeTexts.filter((text) => !keys.has(text))).toEqual([]);
  });

  it("word the counts the page reads back with their number", () => {
    const unread = facts.nativeCountTexts.filter((text) => !NATIVE_COUNT_TEXTS.some(([pattern]) => pattern.test(text)));
    expect(facts.nativeCountTexts.length).toBeGreaterThan(0);
    expect(unread).toEqual([]);
  });
});
