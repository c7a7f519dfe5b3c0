// The interface language: the translator over the dictionary, and the one
// language store of the page.
import { useEffect, useSyncExternalStore } from "react";
import { DICTIONARY, NATIVE_COUNT_TEXTS, PLURAL_FORMS, type CountForms } from "./dictionary";
import { loadValue, saveValue, LANGUAGE_KEY, readLocal, writeLocal } from "../platform/storage";

export type Language = "pl" | "en" | "de" | "fr" | "it";
export type LanguagePreference = "auto" | Language;

export const LANGUAGES: readonly Language[] = ["pl", "en", "de", "fr", "it"];
const LOCALE_TAGS: Record<Language, string> = { pl: "pl-PL", en: "en-US", de: "de-DE", fr: "fr-FR", it: "it-IT" };
const COLUMN: Record<Exclude<Language, "pl">, number> = { en: 0, de: 1, fr: 2, it: 3 };

export function isLanguagePreference(value: unknown): value is LanguagePreference {
  return value === "auto" || (typeof value === "string" && (LANGUAGES as readonly string[]).includes(value));
}

const lookup = new Map<string, readonly string[]>(DICTIONARY.map(([key, values]) => [key, values]));

// For the search inside longer texts: longest first; a stable sort keeps table order among equals.
const byLength = DICTIONARY.map(([key]) => key).sort((a, b) => b.length - a.length);
const byFirstChar = new Map<string, string[]>();
for (const key of byLength) {
  const first = key[0];
  const list = byFirstChar.get(first);
  if (list) list.push(key);
  else byFirstChar.set(first, [key]);
}

function replaceKnownParts(text: string, column: number): string {
  let out = "";
  let i = 0;
  while (i < text.length) {
    const candidates = byFirstChar.get(text[i]);
    let matched: string | undefined;
    if (candidates) {
      for (const key of candidates) {
        if (text.startsWith(key, i)) {
          matched = key;
          break;
        }
      }
    }
    if (matched !== undefined) {
      out += lookup.get(matched)![column];
      i += matched.length;
    } else {
      out += text[i];
      i += 1;
    }
  }
  return out;
}

function fillPlaceholders(text: string, args: readonly unknown[]): string {
  return text.replace(/\{(\d+)\}/g, (_, index: string) => {
    const value = args[Number(index)];
    return value === undefined || value === null ? "" : String(value);
  });
}

/** Pure form of `translate`, for a given language. */
export function translateIn(language: Language, text: string, ...args: unknown[]): string {
  for (const [pattern, key] of NATIVE_COUNT_TEXTS) {
    const count = pattern.exec(text);
    if (count) return translateCountIn(language, key, Number(count[1]));
  }
  let result = text;
  if (language !== "pl") {
    const column = COLUMN[language];
    const direct = lookup.get(text);
    result = direct !== undefined ? direct[column] : replaceKnownParts(text, column);
  }
  return fillPlaceholders(result, args);
}

const pluralForms = new Map<string, CountForms>(PLURAL_FORMS);
const pluralRules = new Map<Language, Intl.PluralRules>();

function pluralCategory(language: Language, count: number): Intl.LDMLPluralRule {
  let rules = pluralRules.get(language);
  if (!rules) {
    rules = new Intl.PluralRules(LOCALE_TAGS[language]);
    pluralRules.set(language, rules);
  }
  return rules.select(count);
}

/** Pure form of `translateCount`, for a given language. */
export function translateCountIn(language: Language, text: string, count: number, ...args: unknown[]): string {
  const form = pluralForms.get(text)?.[language]?.[pluralCategory(language, count)];
  return form !== undefined ? fillPlaceholders(form, [count, ...args]) : translateIn(language, text, count, ...args);
}

export function resolveLanguage(preference: LanguagePreference, systemTags: readonly string[]): Language {
  if (preference !== "auto") return preference;
  for (const tag of systemTags) {
    const base = tag.toLowerCase().split(/[-_]/, 1)[0];
    if ((LANGUAGES as readonly string[]).includes(base)) return base as Language;
  }
  return "en";
}

function readSystemTags(): string[] {
  if (typeof navigator === "undefined") return [];
  const list = Array.isArray(navigator.languages) ? [...navigator.languages] : [];
  if (list.length > 0) return list;
  return navigator.language ? [navigator.language] : [];
}

function readLocalPreference(): LanguagePreference | undefined {
  const text = readLocal(LANGUAGE_KEY);
  if (text === null) return undefined;
  try {
    const value: unknown = JSON.parse(text);
    return isLanguagePreference(value) ? value : undefined;
  } catch {
    return undefined;
  }
}

interface LanguageState {
  preference: LanguagePreference;
  language: Language;
}

let systemTags: string[] = [];
let state: LanguageState = { preference: "auto", language: "en" };
let savedValueRequested = false;
const subscribers = new Set<() => void>();

function setDocumentLanguage(language: Language): void {
  if (typeof document !== "undefined") document.documentElement.lang = language;
}

/** Page start: the local copy decides the first screen's language. Also used by tests to start afresh. */
export function initLanguageStore(tags: readonly string[] = readSystemTags()): void {
  systemTags = [...tags];
  const preference = readLocalPreference() ?? "auto";
  state = { preference, language: resolveLanguage(preference, systemTags) };
  savedValueRequested = false;
}

initLanguageStore();

export function applyLanguage(preference: LanguagePreference): void {
  state = { preference, language: resolveLanguage(preference, systemTags) };
  setDocumentLanguage(state.language);
  for (const fn of [...subscribers]) fn();
}

/** Stores a new preference natively, then locally, then shows it. A failure changes nothing. */
export async function saveLanguage(preference: LanguagePreference): Promise<void> {
  await saveValue("language", preference);
  writeLocal(LANGUAGE_KEY, JSON.stringify(preference));
  applyLanguage(preference);
}

/** Loads the saved value once per page; anything but a known preference, or a failure, is ignored. */
export function loadSavedLanguage(): Promise<void> {
  if (savedValueRequested) return Promise.resolve();
  savedValueRequested = true;
  return loadValue<unknown>("language").then(
    (value) => {
      if (isLanguagePreference(value)) applyLanguage(value);
    },
    () => undefined,
  );
}

export function currentLanguage(): Language {
  return state.language;
}

export function currentLanguagePreference(): LanguagePreference {
  return state.preference;
}

export function localeTag(): string {
  return LOCALE_TAGS[state.language];
}

/** Returns the text in the current interface language, with {N} placeholders filled from the arguments. */
export function translate(text: string, ...args: unknown[]): string {
  return translateIn(state.language, text, ...args);
}

/**
 * A count text in the form the current language's plural rules give `count`
 * ("1 zdjęcie", "2 zdjęcia", "5 zdjęć"); `count` fills {0}, the further
 * arguments {1} onwards.
 */
export function translateCount(text: string, count: number, ...args: unknown[]): string {
  return translateCountIn(state.language, text, count, ...args);
}

function subscribeLanguage(fn: () => void): () => void {
  subscribers.add(fn);
  return () => subscribers.delete(fn);
}

const getState = () => state;

/** Subscribes a screen to the language; the first call of the page also loads the saved value. */
export function useLanguage(): LanguageState {
  const current = useSyncExternalStore(subscribeLanguage, getState, getState);
  useEffect(() => {
    if (savedValueRequested) return;
    setDocumentLanguage(state.language);
    void loadSavedLanguage();
  }, []);
  return current;
}
