// The History page and the notice centre in Chromium, against the built page
// and a scripted shell: real layout at the window's default and smallest sizes,
// the CSV download's bytes, the dialogs' focus, both themes pictured.
import assert from "node:assert/strict";
import { describe, it } from "node:test";
import { browserSuite, eventually, ringedFocus, screenshot, screenshotBothLooks } from "./browser.mjs";

const VENDOR = "https://www.corvantis.invalid";
const SMALLEST = { width: 1000, height: 700 };

function entry(id, extra = {}) {
  return {
    id,
    createdAt: `2026-03-0${id}T10:00:00.000Z`,
    status: "completed",
    pipeline: { presetName: "Web optimized", format: "webp", output: `/home/anna/Zdjęcia/wyniki-${id}`, operationOrder: ["resize", "convert"] },
    title: "",
    notes: "",
    finishedAt: `2026-03-0${id}T10:01:05.000Z`,
    total: 4,
    done: 4,
    errors: 0,
    inputSize: 5_800_000,
    outputSize: 1_400_000,
    saved: 4_400_000,
    thumbnail: null,
    duration: 65.4,
    ...extra,
  };
}

const ITEMS = [
  entry(3, { title: '=HYPERLINK("x")', errors: 1, done: 3, saved: 3_100_000 }),
  entry(2, {
    title: "Sklep, wiosna",
    pipeline: { format: "png", output: "/out", operationOrder: ["crop", "watermark"] },
    saved: -120_000,
    outputSize: 900_000,
    inputSize: 780_000,
  }),
  entry(1, { status: "draft", finishedAt: "", done: 0, total: 2, outputSize: 0, saved: 0, duration: 0, title: "Nowe zadanie" }),
];

const REPORT = {
  jobId: 3,
  title: ITEMS[0].title,
  notes: "Zdjęcia produktów do sklepu.",
  status: "completed",
  error: null,
  workerPid: 4242,
  finishedAt: "2026-03-03T10:01:05.000Z",
  pipeline: ITEMS[0].pipeline,
  files: [
    {
      original: { name: "a.jpg", path: "/p/a.jpg", size: 2_400_000, width: 4000, height: 3000 },
      result: { path: "/p/a.jpg", output: "/out/a.webp", outputs: ["/out/a.webp"], size: 480_000, error: null },
      status: "done",
    },
    {
      original: { name: "b.jpg", path: "/p/b.jpg", size: 1_900_000, width: 4000, height: 3000 },
      result: { path: "/p/b.jpg", output: null, outputs: null, size: null, error: "Nieobsługiwany format" },
      status: "error",
    },
  ],
};

// A report of 30 files, far more than its dialog shows at once.
const LONG_REPORT = {
  ...REPORT,
  jobId: 2,
  title: ITEMS[1].title,
  files: Array.from({ length: 30 }, (_, i) => ({
    original: { name: `zdjęcie-${i + 1}.jpg`, path: `/p/zdjęcie-${i + 1}.jpg`, size: 1_200_000, width: 4000, height: 3000 },
    result: { path: `/p/zdjęcie-${i + 1}.jpg`, output: `/out/zdjęcie-${i + 1}.webp`, outputs: null, size: 300_000, error: null },
    status: "done",
  })),
};

const day = (offset) => new Date(Date.now() + offset * 86_400_000).toISOString();
const NOTICES = [
  {
    id: "n1",
    title: "Nowy eksport do WebP",
    body: "Szybsze kodowanie i mniejsze pliki w każdym presecie.",
    published_at: day(-1),
    expires_at: day(30),
    category: "update",
    blocks: [
      { type: "markdown", text: `## Co nowego\n\n- **Szybsze** kodowanie\n- Mniejsze pliki\n\nZobacz [przewodnik](${VENDOR}/apps/quarvel/help/webp).` },
      { type: "callout", text: "Zmiana działa od razu po aktualizacji.", tone: "info" },
      { type: "cta", label: "Dokumentacja", url: `${VENDOR}/apps/quarvel/docs/export` },
    ],
  },
  {
    id: "n2",
    title: "Skróty klawiszowe",
    body: "Ctrl+O dodaje zdjęcia, Ctrl+Enter uruchamia przetwarzanie.",
    published_at: day(-3),
    expires_at: day(30),
    category: "tip",
  },
  { id: "n3", title: "Poprawka bezpieczeństwa", body: "Zainstaluj wersję 0.1.2.", published_at: day(-40), expires_at: day(30), category: "security" },
];

const shellFor = (appearance) => ({
  values: { language: "pl", preferences: { schemaVersion: 1, appearance } },
  answers: {
    load_history_dashboard: {
      items: ITEMS,
      total: 3,
      presets: ["Web optimized", "png"],
      stats: { processed: 11, errors: 1, saved: 7_380_000, duration: 130.8, successRate: 91.7 },
    },
    gateway_notifications: { items: NOTICES, next_cursor: null },
  },
  keyed: { load_report: ["id", { 3: REPORT, 2: LONG_REPORT }] },
});

const { withPage } = browserSuite();

async function openHistory(page) {
  await page.getByRole("button", { name: "Dodaj folder" }).waitFor();
  await page.getByRole("button", { name: "Historia" }).click();
  await page.getByRole("button", { name: "Akcje sesji 3" }).waitFor();
}

describe("the History page in Chromium", () => {
  it("downloads the current page as CSV with its formula guard, byte for byte", async () => {
    await withPage({ shell: shellFor("light") }, async ({ page, shell }) => {
      await openHistory(page);
      await page.getByRole("button", { name: "Eksportuj raport" }).click();
      const [download] = await Promise.all([page.waitForEvent("download"), page.getByRole("button", { name: "CSV", exact: true }).click()]);
      assert.equal(download.suggestedFilename(), "quarvel-history.csv");
      const chunks = [];
      for await (const chunk of await download.createReadStream()) chunks.push(chunk);
      const bytes = Buffer.concat(chunks);
      assert.deepEqual([...bytes.subarray(0, 3)], [0xef, 0xbb, 0xbf]);
      const lines = bytes.subarray(3).toString("utf8").split("\r\n");
      assert.equal(lines.length, 4);
      assert.equal(lines[1], `"3","'=HYPERLINK(""x"")","2026-03-03T10:00:00.000Z","Web optimized","4","5800000","1400000","3100000","65.4","completed","1"`);
      assert.ok(lines[2].startsWith(`"2","Sklep, wiosna","2026-03-02T10:00:00.000Z","png","4",`), lines[2]);
      // The shell reports the save; the page is free again.
      await shell.emit("download-finished", { url: download.url(), status: "saved", error: null });
      await eventually(async () => assert.equal(await page.getByRole("button", { name: "Nowy wpis" }).isEnabled(), true));
    });
  });

  for (const appearance of ["light", "dark"]) {
    it(`looks finished in the ${appearance} theme, with its report, at the default and the smallest size`, async () => {
      await withPage({ shell: shellFor(appearance) }, async ({ page }) => {
        await openHistory(page);
        await screenshot(page, `history-${appearance}`);
        await page.setViewportSize(SMALLEST);
        await screenshot(page, `history-${appearance}-1000x700`);
        await page.getByRole("button", { name: "Akcje sesji 3" }).click();
        await page.getByRole("menu").waitFor();
        await screenshot(page, `history-${appearance}-menu`);
        await page.getByRole("menuitem", { name: "Zobacz pliki" }).click();
        const dialog = page.getByRole("dialog", { name: "Raport #3" });
        await dialog.waitFor();
        assert.equal(await dialog.getByRole("textbox", { name: "Nazwa" }).inputValue(), REPORT.title);
        await screenshot(page, `history-${appearance}-report`);
        await page.keyboard.press("Escape");
        await dialog.waitFor({ state: "detached" });
      });
    });
  }
});

describe("the History page from the keyboard in Chromium", () => {
  const focusedName = (page) => page.evaluate(() => document.activeElement?.getAttribute("aria-label") ?? document.activeElement?.textContent ?? "");

  it("gives the focus to the row's menu button after a dialog chosen from its menu, and reads a report of 30 files by keys", async () => {
    await withPage({ shell: shellFor("light") }, async ({ page }) => {
      await page.setViewportSize(SMALLEST);
      await openHistory(page);
      const menuButton = page.getByRole("button", { name: "Akcje sesji 2" });
      for (const [item, dialog] of [
        ["Usuń z historii", page.getByRole("alertdialog", { name: "Usunąć sesję z historii?" })],
        ["Zobacz pliki", page.getByRole("dialog", { name: "Raport #2" })],
      ]) {
        await menuButton.click();
        await page.getByRole("menuitem", { name: item }).click();
        await dialog.waitFor();
        if (item === "Zobacz pliki") {
          // Tab reaches the list of files, which the page and end keys then scroll.
          const files = dialog.getByRole("region", { name: "Pliki" });
          for (let i = 0; i < 20 && !(await files.evaluate((f) => f === document.activeElement)); i++) await page.keyboard.press("Tab");
          assert.equal(await files.evaluate((f) => f === document.activeElement), true, `Tab stopped on ${await focusedName(page)}`);
          const scroll = () => files.evaluate((f) => ({ top: f.scrollTop, end: f.scrollHeight - f.clientHeight }));
          assert.ok((await scroll()).end > 200, "the list shows only part of the 30 files");
          await page.keyboard.press("PageDown");
          await eventually(async () => assert.ok((await scroll()).top > 100));
          await page.keyboard.press("End");
          await eventually(async () => {
            const { top, end } = await scroll();
            assert.ok(top >= end - 1, `at ${top} of ${end}`);
          });
          const last = files.locator("li").last();
          assert.equal(await last.locator("strong").innerText(), "zdjęcie-30.jpg");
          const [list, lastBox] = [await files.boundingBox(), await last.boundingBox()];
          assert.ok(lastBox.y + lastBox.height <= list.y + list.height + 1, "the last file is in view at the list's end");
          await screenshot(page, "history-report-files-end-1000x700");
          await page.keyboard.press("Home");
          await eventually(async () => assert.equal((await scroll()).top, 0));
        }
        await page.keyboard.press("Escape");
        await dialog.waitFor({ state: "detached" });
        assert.equal(await menuButton.evaluate((b) => b === document.activeElement), true, `after "${item}" the focus is on ${await focusedName(page)}`);
      }
      // Tab goes on from the row, not from the top or the bottom of the page.
      await page.keyboard.press("Tab");
      assert.equal(await focusedName(page), "Zaznacz sesję 1");
    });
  });
});

// The texts the keyboard tests look for, in Polish and in German.
const WORDS = {
  pl: {
    notices: "Powiadomienia",
    noticeText: "Treść powiadomienia",
    nextNotice: "Następna",
    previousNotice: "Poprzednia",
    paragraph: (n) => `Akapit ${n}: kolejny krok przewodnika po eksporcie.`,
    history: "Historia",
    clear: "Wyczyść historię",
    clearQuestion: "Wyczyścić historię?",
    confirm: "Usuń",
    empty: "Brak sesji w historii",
    newEntry: "Nowy wpis",
    settings: "Ustawienia",
    categories: "Kategorie ustawień",
    privacy: "Prywatność",
    clearAll: "Wyczyść historię przetwarzania",
    clearData: "Usuń dane",
    cleared: "Dane wyczyszczone.",
  },
  de: {
    notices: "Benachrichtigungen",
    noticeText: "Benachrichtigungstext",
    nextNotice: "Weiter",
    previousNotice: "Zurück",
    paragraph: (n) => `Absatz ${n}: ein weiterer Schritt der Exportanleitung.`,
    history: "Verlauf",
    clear: "Verlauf löschen",
    clearQuestion: "Verlauf löschen?",
    confirm: "Löschen",
    empty: "Keine Sitzungen im Verlauf",
    newEntry: "Neuer Eintrag",
    settings: "Einstellungen",
    categories: "Einstellungskategorien",
    privacy: "Datenschutz",
    clearAll: "Verarbeitungsverlauf löschen",
    clearData: "Daten löschen",
    cleared: "Daten gelöscht.",
  },
};
const PARAGRAPHS = 30;

// One notice far longer than its pane, with nothing that takes the focus in its text.
const longNotice = (words, id = "long", age = 1) => ({
  id,
  title: "Eksport krok po kroku",
  body: words.paragraph(0),
  published_at: day(-age),
  expires_at: day(30),
  category: "tip",
  blocks: [{ type: "markdown", text: Array.from({ length: PARAGRAPHS }, (_, i) => words.paragraph(i + 1)).join("\n\n") }],
});

const keyboardShell = (language) => {
  const shell = shellFor("light");
  return {
    ...shell,
    values: { ...shell.values, language },
    answers: {
      ...shell.answers,
      gateway_notifications: { items: [longNotice(WORDS[language]), longNotice(WORDS[language], "older", 2)], next_cursor: null },
      clear_processing_history: null,
    },
  };
};

const isFocused = (locator) => locator.evaluate((el) => el === document.activeElement);

for (const language of ["pl", "de"]) {
  const words = WORDS[language];
  describe(`the notice centre, the emptied History and the privacy question from the keyboard in Chromium (${language})`, () => {
    it("reads a long notice by keys in its focused pane", async () => {
      await withPage({ shell: keyboardShell(language) }, async ({ page }) => {
        await page.setViewportSize(SMALLEST);
        const bell = page.getByRole("button", { name: words.notices, exact: true });
        await eventually(async () => assert.equal(await bell.locator(".notice-dot").count(), 1));
        await bell.click();
        const dialog = page.getByRole("dialog", { name: new RegExp(`^${words.notices}`) });
        await dialog.waitFor();
        const pane = dialog.getByRole("region", { name: words.noticeText });
        for (let i = 0; i < 20 && !(await isFocused(pane)); i++) await page.keyboard.press("Tab");
        assert.equal(await isFocused(pane), true, "Tab reaches the notice's pane");
        const ring = await pane.evaluate((p) => getComputedStyle(p).outlineStyle);
        assert.notEqual(ring, "none", "the focused pane shows its ring");
        const scroll = () => pane.evaluate((p) => ({ top: p.scrollTop, end: p.scrollHeight - p.clientHeight }));
        assert.ok((await scroll()).end > 300, `the pane shows only part of the notice (${JSON.stringify(await scroll())})`);
        await page.keyboard.press("PageDown");
        await eventually(async () => assert.ok((await scroll()).top > 100, `PageDown: ${JSON.stringify(await scroll())}`));
        await page.keyboard.press("End");
        await eventually(async () => {
          const { top, end } = await scroll();
          assert.ok(top >= end - 1, `End: at ${top} of ${end}`);
        });
        const last = pane.getByText(words.paragraph(PARAGRAPHS));
        const [area, lastBox] = [await pane.boundingBox(), await last.boundingBox()];
        assert.ok(lastBox.y >= area.y && lastBox.y + lastBox.height <= area.y + area.height + 1, "the last paragraph is in view at the end");
        await screenshot(page, `notices-long-${language}-1000x700-end`);
        await page.keyboard.press("Home");
        await eventually(async () => assert.equal((await scroll()).top, 0));
        // Another notice is read from its top, not where the last one was left.
        await page.keyboard.press("End");
        // The key scrolls with an animation: once it has ended, nothing else moves the pane.
        await eventually(async () => {
          const { top, end } = await scroll();
          assert.ok(top >= end - 1);
        });
        const next = pane.getByRole("button", { name: words.nextNotice, exact: true });
        const other = (await next.isEnabled()) ? next : pane.getByRole("button", { name: words.previousNotice, exact: true });
        await other.focus();
        await page.keyboard.press("Enter");
        await eventually(async () =>
          assert.equal(
            (await scroll()).top,
            0,
            `the other notice starts at its top: ${JSON.stringify(await scroll())}, focus on ${await page.evaluate(() => document.activeElement?.outerHTML.slice(0, 80))}`,
          ),
        );
        // The pressed button is disabled at the first or last notice: the focus is on the one left.
        const left = other === next ? pane.getByRole("button", { name: words.previousNotice, exact: true }) : next;
        await eventually(async () => assert.equal(await isFocused(left), true, "the focus is on the other step button"));
        await page.keyboard.press("Escape");
        await dialog.waitFor({ state: "detached" });
        assert.equal(await isFocused(bell), true);
      });
    });

    it("gives the focus to the page's heading once the history is cleared, and Tab goes on from the page's top", async () => {
      await withPage({ shell: keyboardShell(language) }, async ({ page, shell }) => {
        await page.setViewportSize(SMALLEST);
        await page.getByRole("button", { name: words.history, exact: true }).click();
        await page.getByRole("button", { name: `${language === "pl" ? "Akcje sesji" : "Aktionen der Sitzung"} 3` }).waitFor();
        const clear = page.getByRole("button", { name: words.clear }).first();
        await clear.focus();
        await page.keyboard.press("Enter");
        const question = page.getByRole("alertdialog", { name: words.clearQuestion });
        await question.waitFor();
        await shell.answer("load_history_dashboard", { items: [], total: 0, presets: [], stats: {} });
        await question.getByRole("button", { name: words.confirm, exact: true }).focus();
        await page.keyboard.press("Enter");
        await question.waitFor({ state: "detached" });
        await page.getByText(words.empty).waitFor();
        const heading = page.getByRole("heading", { level: 1 });
        assert.equal(await heading.innerText(), words.history);
        assert.equal(await isFocused(heading), true, "the page's heading has the focus");
        for (const button of await page.getByRole("button", { name: words.clear }).all()) assert.equal(await button.isDisabled(), true);
        // The reload ends with the empty page drawn, the heading still focused.
        const newEntry = page.getByRole("button", { name: words.newEntry });
        await eventually(async () => assert.equal(await newEntry.isEnabled(), true));
        await page.getByText(words.empty).waitFor();
        assert.equal(await isFocused(heading), true, "the page's heading keeps the focus after the reload");
        await screenshot(page, `history-cleared-${language}-1000x700-focus`);
        await page.keyboard.press("Tab");
        assert.equal(await isFocused(newEntry), true, "Tab goes on to the page's first control");
      });
    });

    it("gives the focus back to the privacy clearing's button once its question is answered", async () => {
      await withPage({ shell: keyboardShell(language) }, async ({ page }) => {
        await page.setViewportSize(SMALLEST);
        await page.getByRole("button", { name: words.settings, exact: true }).first().click();
        await page.getByRole("navigation", { name: words.categories }).getByRole("button").filter({ hasText: words.privacy }).click();
        const asker = page.getByRole("button", { name: words.clearAll, exact: true });
        await asker.focus();
        await page.keyboard.press("Enter");
        const answer = page.getByRole("button", { name: words.clearData, exact: true });
        await answer.focus();
        await page.keyboard.press("Enter");
        await page.getByRole("status").filter({ hasText: words.cleared }).waitFor();
        await answer.waitFor({ state: "detached" });
        await eventually(async () => assert.equal(await isFocused(asker), true, "the button that asked has the focus"));
        await asker.scrollIntoViewIfNeeded();
        await screenshot(page, `privacy-cleared-${language}-1000x700-focus`);
      });
    });
  });
}

describe("the notice centre in Chromium", () => {
  for (const appearance of ["light", "dark"]) {
    it(`shows the feed in the ${appearance} theme, keeps the focus inside and gives it back to the bell`, async () => {
      await withPage({ shell: shellFor(appearance) }, async ({ page }) => {
        await page.getByRole("button", { name: "Dodaj folder" }).waitFor();
        const bell = page.getByRole("button", { name: "Powiadomienia" });
        await eventually(async () => assert.equal(await bell.locator(".notice-dot").count(), 1));
        await bell.click();
        const dialog = page.getByRole("dialog", { name: /^Powiadomienia/ });
        await dialog.waitFor();
        // Security first, then the newest.
        assert.deepEqual(await dialog.locator(".notice-item strong").allInnerTexts(), ["Poprawka bezpieczeństwa", "Nowy eksport do WebP", "Skróty klawiszowe"]);
        await dialog.getByRole("button", { name: /Nowy eksport do WebP/ }).click();
        await dialog.getByRole("link", { name: "przewodnik" }).waitFor();
        await screenshot(page, `notices-${appearance}`);
        await page.setViewportSize(SMALLEST);
        await screenshot(page, `notices-${appearance}-1000x700`);
        for (let i = 0; i < 30; i++) await page.keyboard.press("Tab");
        assert.equal(await dialog.evaluate((d) => d.contains(document.activeElement)), true);
        await page.keyboard.press("Escape");
        await dialog.waitFor({ state: "detached" });
        assert.equal(await bell.evaluate((b) => b === document.activeElement), true);
      });
    });
  }
});

// The texts of the lists that the keys work, in Polish and in German.
const LISTS = {
  pl: {
    history: "Historia",
    actions: "Akcje sesji 3",
    items: ["Zobacz pliki", "Otwórz folder", "Uruchom ponownie", "Eksportuj raport", "Usuń z historii"],
    period: "Okres",
    periods: ["Ostatnie 30 dni", "Ostatnie 7 dni", "Ostatnie 24 godziny", "Cała historia"],
    settings: "Ustawienia",
    launch: "Widok po uruchomieniu",
    launches: ["Studio", "Ostatnio otwarta strona"],
    presets: "Presety",
    defaultPreset: "Domyślny preset",
    language: "Język",
    languageName: "Polski (PL)",
  },
  de: {
    history: "Verlauf",
    actions: "Aktionen der Sitzung 3",
    items: ["Dateien anzeigen", "Ordner öffnen", "Erneut ausführen", "Bericht exportieren", "Aus dem Verlauf entfernen"],
    period: "Zeitraum",
    periods: ["Letzte 30 Tage", "Letzte 7 Tage", "Letzte 24 Stunden", "Gesamter Verlauf"],
    settings: "Einstellungen",
    launch: "Ansicht nach dem Start",
    launches: ["Studio", "Zuletzt geöffnete Seite"],
    presets: "Voreinstellungen",
    defaultPreset: "Standard-Voreinstellung",
    language: "Sprache",
    languageName: "Deutsch (DE)",
  },
};

for (const language of ["pl", "de"]) {
  const words = LISTS[language];
  describe(`the row menu and the drop-downs by their keys in Chromium (${language}, 1000 × 700)`, () => {
    const focused = (page) => page.evaluate(() => document.activeElement?.textContent?.trim() ?? "");
    // How far everything that scrolls is scrolled, the page and its panes.
    const scrolled = (page) => page.evaluate(() => [...document.querySelectorAll("*")].reduce((sum, el) => sum + el.scrollTop, 0));

    it("works the History row menu and a filter with the arrows, Home, End, Return and Escape", async () => {
      await withPage({ shell: keyboardShell(language) }, async ({ page, shell }) => {
        await page.setViewportSize(SMALLEST);
        await page.getByRole("button", { name: words.history, exact: true }).click();
        const menuButton = page.getByRole("button", { name: words.actions, exact: true });
        await menuButton.waitFor();

        await menuButton.focus();
        const before = await scrolled(page);
        await page.keyboard.press("Enter");
        const menu = page.getByRole("menu");
        await menu.waitFor();
        await eventually(async () => assert.equal(await focused(page), words.items[0], "the menu's first item has the focus"));
        const steps = [
          ["ArrowDown", words.items[1]],
          ["ArrowDown", words.items[2]],
          ["End", words.items.at(-1)],
          ["ArrowDown", words.items.at(-1)],
          ["Home", words.items[0]],
          ["ArrowUp", words.items[0]],
          ["ArrowDown", words.items[1]],
        ];
        for (const [key, item] of steps) {
          await page.keyboard.press(key);
          assert.equal(await focused(page), item, `after ${key}`);
        }
        assert.equal(await scrolled(page), before, "the arrows move the focus, not the page");
        await screenshotBothLooks(page, `history-menu-keys-${language}-1000x700`);
        await page.keyboard.press("Escape");
        await menu.waitFor({ state: "detached" });
        assert.deepEqual(await ringedFocus(menuButton), { focused: true, visible: true, outline: "solid" });
        await screenshot(page, `history-menu-closed-${language}-1000x700`);

        // Down on the closed button opens it too; Tab closes it and goes on from the button.
        await page.keyboard.press("ArrowDown");
        await menu.waitFor();
        assert.equal(await focused(page), words.items[0]);
        await page.keyboard.press("Tab");
        await menu.waitFor({ state: "detached" });
        assert.equal(
          await page.evaluate(() => document.activeElement?.getAttribute("aria-label")),
          language === "pl" ? "Zaznacz sesję 2" : "Sitzung 2 auswählen",
        );

        const period = page.getByRole("button", { name: words.period, exact: true });
        await period.focus();
        await page.keyboard.press("Enter");
        const list = page.getByRole("listbox", { name: words.period });
        await list.waitFor();
        await eventually(async () => assert.equal(await focused(page), words.periods[0], "the current period has the focus"));
        await page.keyboard.press("End");
        assert.equal(await focused(page), words.periods.at(-1));
        await page.keyboard.press("ArrowUp");
        await page.keyboard.press("ArrowUp");
        assert.equal(await focused(page), words.periods[1]);
        await screenshotBothLooks(page, `history-filter-keys-${language}-1000x700`);
        await page.keyboard.press("Enter");
        await list.waitFor({ state: "detached" });
        assert.equal(await period.innerText(), words.periods[1]);
        assert.deepEqual(await ringedFocus(period), { focused: true, visible: true, outline: "solid" });
        await eventually(async () => {
          const loads = await shell.calls("load_history_dashboard");
          assert.equal(loads.at(-1)?.args.days, 7);
        });
      });
    });

    it("works a Settings drop-down with Space, the arrows and Escape, the value kept, and the preset library's with Return", async () => {
      await withPage({ shell: keyboardShell(language) }, async ({ page }) => {
        await page.setViewportSize(SMALLEST);
        await page.getByRole("button", { name: words.settings, exact: true }).first().click();
        const launch = page.getByRole("button", { name: words.launch, exact: true });
        await launch.waitFor();
        await launch.focus();
        await page.keyboard.press(" ");
        const list = page.getByRole("listbox", { name: words.launch });
        await list.waitFor();
        await eventually(async () => assert.equal(await focused(page), words.launches[0]));
        await page.keyboard.press("ArrowDown");
        assert.equal(await focused(page), words.launches[1]);
        await screenshotBothLooks(page, `settings-select-keys-${language}-1000x700`);
        await page.keyboard.press("Escape");
        await list.waitFor({ state: "detached" });
        assert.equal(await launch.innerText(), words.launches[0]);
        assert.deepEqual(await ringedFocus(launch), { focused: true, visible: true, outline: "solid" });

        // The preset library's drop-down, opened by Return on its focused button, with its current preset focused.
        await page
          .locator(".settings-categories button")
          .filter({ has: page.locator("strong").getByText(words.presets, { exact: true }) })
          .click();
        const preset = page.getByRole("button", { name: words.defaultPreset, exact: true });
        await preset.focus();
        const current = await preset.innerText();
        await page.keyboard.press("Enter");
        const presets = page.getByRole("listbox", { name: words.defaultPreset });
        await presets.waitFor();
        await eventually(async () => assert.equal(await focused(page), current));
        await screenshotBothLooks(page, `preset-select-keys-${language}-1000x700`);
        await page.keyboard.press("Escape");
        await presets.waitFor({ state: "detached" });
        assert.deepEqual(await ringedFocus(preset), { focused: true, visible: true, outline: "solid" });
      });
    });

    // Polish to German and back: the other language is two places away in the list.
    const other = language === "pl" ? "de" : "pl";
    it(`chooses ${other} by keys, the focus with its ring kept on the language button, which Return opens again`, async () => {
      await withPage({ shell: keyboardShell(language) }, async ({ page, shell }) => {
        await page.setViewportSize(SMALLEST);
        await page.getByRole("button", { name: words.settings, exact: true }).first().click();
        const select = page.getByRole("button", { name: words.language, exact: true });
        await select.focus();
        await page.keyboard.press("Enter");
        const list = page.getByRole("listbox", { name: words.language });
        await list.waitFor();
        await eventually(async () => assert.equal(await focused(page), words.languageName));
        for (const key of language === "pl" ? ["ArrowDown", "ArrowDown"] : ["ArrowUp", "ArrowUp"]) await page.keyboard.press(key);
        assert.equal(await focused(page), LISTS[other].languageName);
        await screenshotBothLooks(page, `settings-language-keys-${language}-open-1000x700`);
        await page.keyboard.press("Enter");
        await list.waitFor({ state: "detached" });

        await eventually(async () => assert.equal(await page.evaluate(() => document.documentElement.lang), other));
        const chosen = page.getByRole("button", { name: LISTS[other].language, exact: true });
        assert.equal(await chosen.innerText(), LISTS[other].languageName);
        assert.deepEqual(await ringedFocus(chosen), { focused: true, visible: true, outline: "solid" });
        assert.deepEqual(
          (await shell.calls("save_value")).filter((c) => c.args.key === "language").map((c) => c.args.value),
          [other],
        );
        await screenshotBothLooks(page, `settings-language-chosen-${language}-to-${other}-1000x700`);

        await page.keyboard.press("Enter");
        const again = page.getByRole("listbox", { name: LISTS[other].language });
        await again.waitFor();
        await eventually(async () => assert.equal(await focused(page), LISTS[other].languageName));
        await page.keyboard.press("Escape");
        await again.waitFor({ state: "detached" });
        assert.deepEqual(await ringedFocus(chosen), { focused: true, visible: true, outline: "solid" });
      });
    });
  });
}
