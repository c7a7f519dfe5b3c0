import { readdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { CLEAR_ALL_CONFIRM, DICTIONARY, LOSSLESS_SUMMARY, PLURAL_FORMS, UPDATE_SOURCE_NOTE } from "./dictionary";
import {
  applyLanguage,
  currentLanguage,
  currentLanguagePreference,
  initLanguageStore,
  loadSavedLanguage,
  localeTag,
  resolveLanguage,
  saveLanguage,
  translate,
  translateCountIn,
  translateIn,
  LANGUAGES,
  type Language,
} from "./language";
import { installFakeBridge, savedValueHandler } from "../test/fakeBridge";

const placeholders = (text: string) => (text.match(/\{\d+\}/g) ?? []).sort();

describe("dictionary", () => {
  it("has unique keys, each with four non-empty translations holding the key's placeholders", () => {
    const keys = DICTIONARY.map(([key]) => key);
    // A repeated key would silently lose one of its rows in the lookup table.
    expect(keys.filter((key, i) => keys.indexOf(key) !== i)).toEqual([]);
    for (const [key, values] of DICTIONARY) {
      expect(values, key).toHaveLength(4);
      for (const value of values) {
        expect(value.trim(), key).not.toBe("");
        expect(placeholders(value), `${key} → ${value}`).toEqual(placeholders(key));
      }
    }
  });

  it("holds every text the page's source passes to translate as a literal", () => {
    const root = join(process.cwd(), "src"); // vitest runs in web/
    const sources = readdirSync(root, { recursive: true, encoding: "utf8" }).filter((f) => /\.tsx?$/.test(f) && !/\.test\.tsx?$/.test(f));
    const keys = new Set(DICTIONARY.map(([key]) => key));
    const missing: string[] = [];
    let seen = 0;
    for (const file of sources) {
      const text = readFileSync(join(root, file), "utf8");
      for (const m of text.matchAll(/\btranslate(?:Count)?\("((?:[^"\\]|\\.)*)"/g)) {
        seen += 1;
        const literal = JSON.parse(`"${m[1]}"`) as string;
        if (!keys.has(literal)) missing.push(`${file}: ${literal}`);
      }
    }
    expect(seen).toBeGreaterThan(100); // the search itself works
    expect(missing).toEqual([]);
  });

  it("holds the fixed wording of the native error texts and the other given rows", () => {
    const given: Array<[string, string, string, string, string]> = [
      ["Zadanie już działa", "A job is already running", "Eine Aufgabe läuft bereits", "Une tâche est déjà en cours", "Un’attività è già in corso"],
      ["Brak aktywnego zadania", "No active job", "Keine aktive Aufgabe", "Aucune tâche active", "Nessuna attività attiva"],
      [
        "Brak wpisu lub zadanie nadal działa",
        "Entry missing or job still running",
        "Eintrag fehlt oder Aufgabe läuft noch",
        "Entrée absente ou tâche encore active",
        "Voce assente o attività ancora in corso",
      ],
      [
        "Nie można usunąć aktywnego zadania",
        "Cannot delete an active job",
        "Aktive Aufgabe kann nicht gelöscht werden",
        "Impossible de supprimer une tâche active",
        "Impossibile eliminare un’attività attiva",
      ],
      ["Brak wpisu", "Entry not found", "Eintrag nicht gefunden", "Entrée introuvable", "Voce non trovata"],
      [
        "Wpis nie ma plików źródłowych",
        "Entry has no source files",
        "Eintrag enthält keine Quelldateien",
        "L’entrée ne contient aucun fichier source",
        "La voce non ha file sorgenti",
      ],
      [
        "Proces przetwarzania zakończył się awarią",
        "Processing worker crashed",
        "Verarbeitungsprozess ist abgestürzt",
        "Le processus de traitement a échoué",
        "Il processo di elaborazione si è arrestato",
      ],
      [
        "Proces zakończył się bez raportu",
        "Worker exited without a report",
        "Prozess endete ohne Bericht",
        "Le processus s’est terminé sans rapport",
        "Il processo è terminato senza report",
      ],
      [
        "Nieprawidłowe parametry eksportu",
        "Invalid export parameters",
        "Ungültige Exportparameter",
        "Paramètres d’export invalides",
        "Parametri di esportazione non validi",
      ],
      [
        "Nieprawidłowe parametry operacji",
        "Invalid operation parameters",
        "Ungültige Schrittparameter",
        "Paramètres d’opération invalides",
        "Parametri operazione non validi",
      ],
      ["Nieprawidłowe parametry", "Invalid parameters", "Ungültige Parameter", "Paramètres invalides", "Parametri non validi"],
      ["Nieobsługiwany format", "Unsupported format", "Nicht unterstütztes Format", "Format non pris en charge", "Formato non supportato"],
      [
        "Operacje nie mogą się powtarzać",
        "Operations cannot be repeated",
        "Schritte dürfen nicht doppelt vorkommen",
        "Les opérations ne peuvent pas se répéter",
        "Le operazioni non possono ripetersi",
      ],
      ["Automatycznie (system)", "Automatic (system)", "Automatisch (System)", "Automatique (système)", "Automatico (sistema)"],
      [
        "Automatyczny wybór według systemu. Domyślnie English (EN).",
        "Automatically follows the system language. Default: English (EN).",
        "Folgt automatisch der Systemsprache. Standard: English (EN).",
        "Suit automatiquement la langue du système. Par défaut : English (EN).",
        "Segue automaticamente la lingua del sistema. Predefinito: English (EN).",
      ],
      [
        "Nie można zapisać języka.",
        "Could not save language.",
        "Sprache konnte nicht gespeichert werden.",
        "Impossible d’enregistrer la langue.",
        "Impossibile salvare la lingua.",
      ],
      [
        "Jasność {0} · Kontrast {1}",
        "Brightness {0} · Contrast {1}",
        "Helligkeit {0} · Kontrast {1}",
        "Luminosité {0} · Contraste {1}",
        "Luminosità {0} · Contrasto {1}",
      ],
      ["Sesja #{0}", "Session #{0}", "Sitzung #{0}", "Session n°{0}", "Sessione #{0}"],
      ["Pipeline", "Pipeline", "Verarbeitungsschritte", "Pipeline", "Pipeline"],
      ["Brak", "None", "Keine", "Aucun", "Nessuno"],
      ["Po", "After", "Nachher", "Après", "Dopo"],
    ];
    const table = new Map(DICTIONARY);
    for (const [key, ...values] of given) expect(table.get(key), key).toEqual(values);
  });

  it("names this build's hosts and optimisers in its own keys", () => {
    expect(UPDATE_SOURCE_NOTE).toBe("Aktualizacje są pobierane z gateway.corvantis.invalid i weryfikowane podpisem. Instalacja wymaga zatwierdzenia.");
    expect(translateIn("en", UPDATE_SOURCE_NOTE)).toBe(
      "Updates are downloaded from gateway.corvantis.invalid and verified by signature. Installation requires approval.",
    );
    expect(LOSSLESS_SUMMARY.startsWith("Optymalizacja bezstratna: PNG")).toBe(true);
    expect(CLEAR_ALL_CONFIRM).toBe("Usunąć lokalne ustawienia, presety, obserwowane foldery, historię i pamięć podręczną? Zdjęcia pozostaną zachowane.");
  });
});

describe("translate", () => {
  it.each<[Language, string, unknown[], string]>([
    ["en", "Zadanie już działa", [], "A job is already running"],
    ["pl", "Zadanie już działa", [], "Zadanie już działa"],
    // Not a key: only the key inside it is replaced.
    ["en", "Nieobsługiwany format źródłowy", [], "Unsupported format źródłowy"],
    ["en", "Brak stdin workera", [], "None stdin workera"],
    // Longest key first: "Brak wpisu" wins over "Brak" at the same place.
    ["de", "Brak wpisu: 12", [], "Eintrag nicht gefunden: 12"],
    // Keys match inside words, without regard to word boundaries.
    ["en", "/home/Pobrane", [], "/home/Afterbrane"],
    ["pl", "Podgląd: {0}", ["a.png"], "Podgląd: a.png"],
    ["pl", "Podgląd: {0}", [], "Podgląd: "],
    ["fr", "Sesja #{0}", [7], "Session n°7"],
    ["en", "Jasność {0} · Kontrast {1}", [10, -5], "Brightness 10 · Contrast -5"],
    ["it", "Jasność {0} · Kontrast {1}", [null], "Luminosità  · Contrasto "],
    // English native texts stay English; arguments are not translated or expanded again.
    ["de", "Invalid runtime settings", [], "Invalid runtime settings"],
    // ...but the job's count of failed files reads in every language, with its number and its plural form.
    ["pl", "3 image operations failed; details are in processing history", [], "Nie udało się przetworzyć 3 zdjęć; szczegóły są w historii przetwarzania"],
    ["pl", "1 image operations failed; details are in processing history", [], "Nie udało się przetworzyć 1 zdjęcia; szczegóły są w historii przetwarzania"],
    ["en", "1 image operations failed; details are in processing history", [], "1 image operation failed; details are in processing history"],
    ["en", "12 image operations failed; details are in processing history", [], "12 image operations failed; details are in processing history"],
    ["de", "2 image operations failed; details are in processing history", [], "2 Fotos konnten nicht verarbeitet werden; Details im Verarbeitungsverlauf"],
    ["fr", "1 image operations failed; details are in processing history", [], "Échec du traitement de 1 photo ; détails dans l’historique du traitement"],
    ["it", "25 image operations failed; details are in processing history", [], "Impossibile elaborare 25 foto; dettagli nella cronologia dell’elaborazione"],
    // Only the whole text: a message that merely ends with it is not the job's count.
    ["de", "x3 image operations failed; details are in processing history", [], "x3 image operations failed; details are in processing history"],
    ["de", "Błąd IPC: unexpected end", [], "IPC-Fehler: unexpected end"],
    ["en", "Podgląd: {0}", ["Brak {1}", "x"], "Preview: Brak {1}"],
    ["en", "{name}_{date}", [], "{name}_{date}"],
  ])("%s: %s", (language, text, args, expected) => {
    expect(translateIn(language, text, ...args)).toBe(expected);
  });
});

describe("translateCount", () => {
  // Each line: the counts 0, 1, 2, 5, 12, 22 and 25 in one language.
  const COUNTS = [0, 1, 2, 5, 12, 22, 25];
  it.each<[Language, string, string[]]>([
    ["pl", "{0} zdjęć", ["0 zdjęć", "1 zdjęcie", "2 zdjęcia", "5 zdjęć", "12 zdjęć", "22 zdjęcia", "25 zdjęć"]],
    ["en", "{0} zdjęć", ["0 photos", "1 photo", "2 photos", "5 photos", "12 photos", "22 photos", "25 photos"]],
    ["de", "{0} zdjęć", ["0 Fotos", "1 Foto", "2 Fotos", "5 Fotos", "12 Fotos", "22 Fotos", "25 Fotos"]],
    ["fr", "{0} zdjęć", ["0 photo", "1 photo", "2 photos", "5 photos", "12 photos", "22 photos", "25 photos"]],
    ["it", "{0} zdjęć", ["0 foto", "1 foto", "2 foto", "5 foto", "12 foto", "22 foto", "25 foto"]],
    [
      "pl",
      "Przetwórz {0} zdjęć",
      [
        "Przetwórz 0 zdjęć",
        "Przetwórz 1 zdjęcie",
        "Przetwórz 2 zdjęcia",
        "Przetwórz 5 zdjęć",
        "Przetwórz 12 zdjęć",
        "Przetwórz 22 zdjęcia",
        "Przetwórz 25 zdjęć",
      ],
    ],
    [
      "en",
      "Przetwórz {0} zdjęć",
      ["Process 0 photos", "Process 1 photo", "Process 2 photos", "Process 5 photos", "Process 12 photos", "Process 22 photos", "Process 25 photos"],
    ],
    [
      "de",
      "Przetwórz {0} zdjęć",
      [
        "0 Fotos verarbeiten",
        "1 Foto verarbeiten",
        "2 Fotos verarbeiten",
        "5 Fotos verarbeiten",
        "12 Fotos verarbeiten",
        "22 Fotos verarbeiten",
        "25 Fotos verarbeiten",
      ],
    ],
    [
      "fr",
      "Przetwórz {0} zdjęć",
      ["Traiter 0 photo", "Traiter 1 photo", "Traiter 2 photos", "Traiter 5 photos", "Traiter 12 photos", "Traiter 22 photos", "Traiter 25 photos"],
    ],
    [
      "it",
      "Przetwórz {0} zdjęć",
      ["Elabora 0 foto", "Elabora 1 foto", "Elabora 2 foto", "Elabora 5 foto", "Elabora 12 foto", "Elabora 22 foto", "Elabora 25 foto"],
    ],
    [
      "pl",
      "{0} zdjęć wybranych",
      ["0 zdjęć wybranych", "1 zdjęcie wybrane", "2 zdjęcia wybrane", "5 zdjęć wybranych", "12 zdjęć wybranych", "22 zdjęcia wybrane", "25 zdjęć wybranych"],
    ],
    [
      "en",
      "{0} zdjęć wybranych",
      ["0 photos selected", "1 photo selected", "2 photos selected", "5 photos selected", "12 photos selected", "22 photos selected", "25 photos selected"],
    ],
    [
      "de",
      "{0} zdjęć wybranych",
      [
        "0 Fotos ausgewählt",
        "1 Foto ausgewählt",
        "2 Fotos ausgewählt",
        "5 Fotos ausgewählt",
        "12 Fotos ausgewählt",
        "22 Fotos ausgewählt",
        "25 Fotos ausgewählt",
      ],
    ],
    [
      "fr",
      "{0} zdjęć wybranych",
      [
        "0 photo sélectionnée",
        "1 photo sélectionnée",
        "2 photos sélectionnées",
        "5 photos sélectionnées",
        "12 photos sélectionnées",
        "22 photos sélectionnées",
        "25 photos sélectionnées",
      ],
    ],
    [
      "it",
      "{0} zdjęć wybranych",
      [
        "0 foto selezionate",
        "1 foto selezionata",
        "2 foto selezionate",
        "5 foto selezionate",
        "12 foto selezionate",
        "22 foto selezionate",
        "25 foto selezionate",
      ],
    ],
    // Words the page writes after the number.
    ["pl", "sesji", ["sesji", "sesja", "sesje", "sesji", "sesji", "sesje", "sesji"]],
    ["en", "sesji", ["sessions", "session", "sessions", "sessions", "sessions", "sessions", "sessions"]],
    ["de", "sesji", ["Sitzungen", "Sitzung", "Sitzungen", "Sitzungen", "Sitzungen", "Sitzungen", "Sitzungen"]],
    ["fr", "sesji", ["session", "session", "sessions", "sessions", "sessions", "sessions", "sessions"]],
    ["it", "sesji", ["sessioni", "sessione", "sessioni", "sessioni", "sessioni", "sessioni", "sessioni"]],
    ["pl", "zaznaczonych", ["zaznaczonych", "zaznaczony", "zaznaczone", "zaznaczonych", "zaznaczonych", "zaznaczone", "zaznaczonych"]],
    ["en", "zaznaczonych", ["selected", "selected", "selected", "selected", "selected", "selected", "selected"]],
    ["fr", "zaznaczonych", ["sélectionné", "sélectionné", "sélectionnés", "sélectionnés", "sélectionnés", "sélectionnés", "sélectionnés"]],
    ["it", "zaznaczonych", ["selezionati", "selezionato", "selezionati", "selezionati", "selezionati", "selezionati", "selezionati"]],
  ])("%s: %s", (language, text, expected) => {
    expect(COUNTS.map((n) => translateCountIn(language, text, n))).toEqual(expected);
  });

  it("leaves a text without forms to the translator, the count filling {0}", () => {
    expect(translateCountIn("en", "Błędy: {0}", 1)).toBe("Errors: 1");
    expect(translateCountIn("fr", "{0} zdjęć", 1000000)).toBe("1000000 de photos");
  });

  it("gives only categories a language has, for dictionary keys, with the key's placeholders", () => {
    const keys = new Set(DICTIONARY.map(([key]) => key));
    for (const [key, byLanguage] of PLURAL_FORMS) {
      expect(keys.has(key), key).toBe(true);
      for (const language of LANGUAGES) {
        const categories = new Intl.PluralRules(language).resolvedOptions().pluralCategories;
        for (const [category, form] of Object.entries(byLanguage[language] ?? {})) {
          expect(categories, `${key} ${language} ${category}`).toContain(category);
          expect(placeholders(form), `${key} ${language} ${category}`).toEqual(placeholders(key));
        }
      }
    }
  });
});

describe("resolveLanguage", () => {
  it.each<[string[], Language]>([
    [["de-AT", "en-US"], "de"],
    [["pt-BR"], "en"],
    [["zh_TW", "it"], "it"],
    [["FR-ca"], "fr"],
    [[], "en"],
  ])("auto with %j gives %s", (tags, expected) => {
    expect(resolveLanguage("auto", tags)).toBe(expected);
  });

  it("an explicit preference ignores the system", () => {
    expect(resolveLanguage("pl", ["de-DE"])).toBe("pl");
  });
});

describe("language store", () => {
  beforeEach(() => localStorage.clear());
  afterEach(() => {
    delete (globalThis as { __QUARVEL__?: unknown }).__QUARVEL__;
  });

  it.each([
    ['"de"', "de", "de"],
    ['"auto"', "auto", "fr"],
    ['"es"', "auto", "fr"],
    ["de", "auto", "fr"],
    [null, "auto", "fr"],
  ])("starts from the local copy %s", (local, preference, language) => {
    if (local !== null) localStorage.setItem("quarvel.language", local);
    initLanguageStore(["fr-FR"]);
    expect(currentLanguagePreference()).toBe(preference);
    expect(currentLanguage()).toBe(language);
  });

  it("ignores a saved value that is not a language; the local copy decides", async () => {
    localStorage.setItem("quarvel.language", '"it"');
    installFakeBridge(savedValueHandler(new Map([["language", "es"]])));
    initLanguageStore(["en-US"]);
    await loadSavedLanguage();
    expect(currentLanguage()).toBe("it");
  });

  it("applies a valid saved value and marks the document", async () => {
    installFakeBridge(savedValueHandler(new Map([["language", "de"]])));
    initLanguageStore(["en-US"]);
    await loadSavedLanguage();
    expect(currentLanguage()).toBe("de");
    expect(document.documentElement.lang).toBe("de");
    expect(localeTag()).toBe("de-DE");
    expect(translate("Brak")).toBe("Keine");
  });

  it("saves natively, then locally, then applies; a refused save changes nothing", async () => {
    const store = new Map<string, unknown>();
    let refuse = false;
    installFakeBridge(savedValueHandler(store, () => (refuse ? "disk full" : undefined)));
    initLanguageStore(["en-US"]);
    applyLanguage("en");
    await saveLanguage("pl");
    expect(store.get("language")).toBe("pl");
    expect(localStorage.getItem("quarvel.language")).toBe('"pl"');
    expect(currentLanguage()).toBe("pl");

    refuse = true;
    await expect(saveLanguage("fr")).rejects.toBe("disk full");
    expect(currentLanguage()).toBe("pl");
    expect(localStorage.getItem("quarvel.language")).toBe('"pl"');
  });
});
