// The page's fit in Chromium: every page the side bar reaches, each Settings
// category and every dialog, in the five languages at the smallest window
// (1000 × 700) and a large one (1440 × 900), with long names, an EXIF-heavy
// photograph and full history rows. Measured, not judged by eye: nothing that
// clips is wider than its box unless it ends in an ellipsis and its tooltip
// holds the whole text, no control or text runs out of its card, panel, dialog
// or the window, and no two controls overlap. Screenshots of the German and of
// the 1000 × 700 states go to the artifacts folder.
import assert from "node:assert/strict";
import { closeSync, ftruncateSync, mkdtempSync, openSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import { after, describe, it } from "node:test";
import { browserSuite, eventually, screenshot, screenshotBothLooks, settled } from "./browser.mjs";
import { photo } from "./imageFixtures.mjs";

const LANGUAGES = ["pl", "en", "de", "fr", "it"];
const SIZES = [
  { width: 1000, height: 700 },
  { width: 1440, height: 900 },
];
const pictured = (language, size) => language === "de" || size.width === 1000;

const FOLDER = "/home/anna/Zdjęcia/sesja-produktowa-wiosna-2026";
// name, width, height, bytes
const PHOTOS = [
  ["GreenMeadowAtDawnWithMistOverTheRiver-panorama-final-export.png", 2560, 1600, 8_400_000],
  ["zielona-łąka-o-poranku.jpg", 6000, 4000, 12_600_000],
  ["DSC_0042.tiff", 2560, 1600, 24_500_000],
  ["Überarbeitete Produktaufnahme – Vorderseite (Kopie 2).webp", 1920, 1280, 980_000],
  ["a.png", 640, 480, 120_000],
  ["konflikt-nazwy-pliku-w-folderze-docelowym.jpg", 3000, 2000, 2_300_000],
];
const FORMATS = { png: "Png", jpg: "Jpeg", tiff: "Tiff", webp: "WebP" };
const ENTRIES = PHOTOS.map(([name, width, height, size]) => ({
  path: `${FOLDER}/${name}`,
  name,
  format: FORMATS[name.slice(name.lastIndexOf(".") + 1)],
  size,
  width,
  height,
}));
const PATHS = ENTRIES.map((e) => e.path);
const CONFLICT = "Filename conflict: choose overwrite, skip or suffix before retrying";
const DECODE_ERROR = "Nie można zdekodować obrazu: nieoczekiwany koniec danych w segmencie skanowania JPEG (plik może być uszkodzony)";

const dataUrl = (bytes) => `data:image/png;base64,${bytes.toString("base64")}`;
const PREVIEW = dataUrl(photo(320, 200));

// A camera's long fields, named as inspection names them (the tag, then its image
// file directory): the MakerNote and the user comment run to many lines, the
// longest standard names and an unknown tag with a long hexadecimal value.
const EXIF = [
  ["Make (In(0))", "Corvantis Optics"],
  ["Model (In(0))", "CX-9000 Mark II"],
  ["DateTimeOriginal (In(0))", "2026:03:14 06:42:17"],
  ["ExposureTime (In(0))", "1/250"],
  ["FNumber (In(0))", "f/8.0"],
  ["ISOSpeedRatings (In(0))", "200"],
  ["FocalLength (In(0))", "35.0 mm"],
  ["FocalLengthIn35mmFilm (In(0))", "52"],
  ["ComponentsConfiguration (In(0))", "YCbCr_"],
  ["LensModel (In(0))", "CX 24-70mm F2.8 ASPH. WR"],
  ["MakerNote (In(0))", Array.from({ length: 160 }, (_, i) => (i * 37 + 11).toString(16).padStart(4, "0")).join(" ")],
  ["UserComment (In(0))", "Poranna mgła nad rzeką, zdjęcie do katalogu wiosennego. ".repeat(14).trim()],
  ["Software (In(0))", "Quarvel 0.1.3 (linux x86_64)"],
  ["GPSLatitude (In(0))", "50° 3' 41.23\" N"],
  ["GPSLongitude (In(0))", "19° 56' 18.02\" E"],
  ["Copyright (In(0))", "© 2026 Anna Kowalska-Wiśniewska, wszelkie prawa zastrzeżone"],
  ["SourceExposureTimesOfCompositeImage (In(0))", "1/250 1/125 1/60"],
  ["StandardOutputSensitivity (In(0))", "200"],
  ["Tag(Tiff, 50341) (In(0))", Array.from({ length: 48 }, (_, i) => (i * 53 + 7).toString(16).padStart(2, "0")).join("")],
  ["JPEGInterchangeFormat (In(1))", "1204"],
  ["JPEGInterchangeFormatLength (In(1))", "2040"],
];

const day = (offset) => new Date(Date.now() + offset * 86_400_000).toISOString();

function historyItem(id, extra) {
  return {
    id,
    createdAt: `2026-03-${String(id).padStart(2, "0")}T10:00:00.000Z`,
    finishedAt: `2026-03-${String(id).padStart(2, "0")}T10:04:12.000Z`,
    status: "completed",
    title: "",
    notes: "",
    total: 148,
    done: 148,
    errors: 0,
    inputSize: 1_284_000_000,
    outputSize: 312_000_000,
    saved: 972_000_000,
    thumbnail: null,
    duration: 252.4,
    pipeline: {
      presetName: "E-commerce",
      format: "webp",
      output: `/home/anna/Zdjęcia/wyniki/sklep-internetowy/kolekcja-wiosna-lato-2026/partia-${id}`,
      operationOrder: ["crop", "resize", "rotate", "color", "sharpen", "watermark", "convert"],
    },
    ...extra,
  };
}

const HISTORY = [
  historyItem(12, { title: "Katalog wiosenny – zdjęcia produktów do sklepu internetowego (wersja ostateczna)", errors: 3, done: 145 }),
  historyItem(11, { status: "running", done: 61, finishedAt: "" }),
  historyItem(10, { status: "error", done: 0, outputSize: 0, saved: 0, title: "Przerwane" }),
  historyItem(9, { status: "interrupted", done: 40 }),
  historyItem(8, { saved: -4_200_000, outputSize: 1_288_200_000, pipeline: { format: "tiff", output: "/out", operationOrder: ["resize"] } }),
  historyItem(7, { status: "draft", done: 0, total: 6, finishedAt: "", outputSize: 0, saved: 0, duration: 0, title: "Nowe zadanie" }),
];

const REPORT = {
  jobId: 12,
  title: HISTORY[0].title,
  notes: "Zdjęcia produktów do sklepu; trzy pliki do powtórzenia po poprawieniu źródeł.",
  status: "completed",
  error: null,
  workerPid: 4242,
  finishedAt: HISTORY[0].finishedAt,
  pipeline: HISTORY[0].pipeline,
  files: ENTRIES.map((e, i) => ({
    original: { name: e.name, path: e.path, size: e.size, width: e.width, height: e.height },
    result:
      i === 1
        ? { path: e.path, output: null, outputs: null, size: null, error: DECODE_ERROR }
        : { path: e.path, output: `${HISTORY[0].pipeline.output}/${e.name}.webp`, outputs: null, size: e.size >> 2, error: null },
    status: i === 1 ? "error" : "done",
  })),
};

const NOTICES = [
  {
    id: "n1",
    title: "Nowy eksport do WebP z automatycznym doborem jakości dla dużych zdjęć produktowych",
    body: "Szybsze kodowanie i mniejsze pliki w każdym presecie.",
    published_at: day(-1),
    expires_at: day(30),
    category: "update",
    blocks: [
      {
        type: "markdown",
        text: "## Co nowego\n\n- **Szybsze** kodowanie\n- Mniejsze pliki\n\nZobacz [przewodnik](https://www.corvantis.invalid/apps/quarvel/help/webp).",
      },
      { type: "callout", text: "Zmiana działa od razu po aktualizacji.", tone: "info" },
      { type: "cta", label: "Dokumentacja eksportu", url: "https://www.corvantis.invalid/apps/quarvel/docs/export" },
    ],
  },
  { id: "n2", title: "Skróty klawiszowe", body: "Ctrl+O dodaje zdjęcia, Ctrl+Enter uruchamia.", published_at: day(-3), expires_at: day(30), category: "tip" },
  { id: "n3", title: "Poprawka bezpieczeństwa", body: "Zainstaluj wersję 0.1.4.", published_at: day(-40), expires_at: day(30), category: "security" },
];

const WATCH_FOLDERS = [
  {
    id: "w1",
    folder: "/home/anna/Obrazy/do-przetworzenia/nowe-zdjęcia-z-aparatu-i-telefonu",
    enabled: true,
    includeSubfolders: true,
    detection: "polling",
    pollingInterval: 30,
    stabilityDelay: 5,
    pipeline: { format: "webp", quality: 82, output: "/home/anna/Obrazy/przetworzone/automatycznie/z-obserwowanego-folderu" },
  },
];

const PRESETS = [
  {
    name: "Sklep internetowy – miniatury kwadratowe z białym tłem",
    config: { format: "jpeg", quality: 88, width: 1200, height: 1200, resize: true, crop: true, convert: true },
  },
];

const shellFor = (language, appearance = "light") => ({
  values: { language, preferences: { schemaVersion: 1, appearance }, watchFolders: WATCH_FOLDERS, presets: PRESETS },
  imports: { [FOLDER]: ENTRIES },
  details: { preview: PREVIEW, format: "Png", width: 2560, height: 1600, color: "Rgb8", metadata: EXIF },
  answers: {
    compare_image: { before: PREVIEW, after: PREVIEW, outputSize: 1_900_000, format: "webp", width: 1920, height: 1200 },
    load_history_dashboard: {
      items: HISTORY,
      total: 64,
      presets: ["E-commerce", "Web optimized"],
      stats: { processed: 9_480, errors: 12, saved: 48_700_000_000, duration: 18_400.5, successRate: 99.9 },
    },
    gateway_notifications: { items: NOTICES, next_cursor: null },
    processing_resources: {
      engine: "Quarvel",
      cpuThreads: 16,
      memoryMb: 31_842,
      os: "linux",
      arch: "x86_64",
      formats: ["png", "jpeg", "webp", "tiff"],
      gpu: false,
    },
    cache_info: { bytes: 48_300_000, items: 132 },
    app_update_status: { available: false, downloaded: false },
    load_watch_history: [],
  },
  keyed: {
    estimate_image: ["path", Object.fromEntries(PATHS.slice(0, 5).map((p, i) => [p, [2_100_000, 13_900_000, 3_600_000, 400_000, 90_000][i]]))],
    load_report: ["id", { 12: REPORT }],
  },
});

// The measurement, a plain script shared with the real window's test.
const LAYOUT_FAULTS = readFileSync(fileURLToPath(new URL("./layoutFaults.js", import.meta.url)), "utf8");

const { open } = browserSuite();

const nav = (page) => page.locator("nav.app-nav > button.nav-item");
const dialog = (page) => page.locator('[role="dialog"], [role="alertdialog"]');

async function closeDialog(page) {
  await page.keyboard.press("Escape");
  await dialog(page).waitFor({ state: "detached" });
}

/** Runs a job over the selection: done, a decoding error, done, and a name conflict; the other rows stay cancelled. */
async function runWithResults(page, shell) {
  // The fifth row stays out of the run, so one row is still ready.
  await page.locator(".queue-row").nth(4).locator('input[type="checkbox"]').uncheck();
  await page.locator(".action-bar > button.primary").click();
  await eventually(async () => assert.equal((await shell.calls("process_images")).length, 1));
  await shell.emit("image-result", { path: PATHS[0], output: `${FOLDER}/optimized/a.webp`, size: 2_000_000, error: null, outputs: null });
  await shell.emit("image-result", { path: PATHS[1], output: null, size: null, error: DECODE_ERROR, outputs: null });
  await shell.emit("image-result", { path: PATHS[2], output: `${FOLDER}/optimized/c.webp`, size: 3_500_000, error: null, outputs: null });
  await shell.emit("image-result", { path: PATHS[5], output: null, size: null, error: CONFLICT, outputs: null });
  await shell.resolve("process_images");
  await page.locator('[role="alertdialog"]').waitFor();
  await eventually(async () => assert.equal(await page.locator('[role="alertdialog"] button.primary').isEnabled(), true));
}

async function showStudio(page) {
  await nav(page).first().click();
  await page.locator(".queue-panel").waitFor();
}

async function openHistory(page) {
  await nav(page).nth(1).click();
  await page.locator(".history-row-actions button").first().waitFor();
}

async function openSettings(page) {
  await page.locator("nav.app-nav").locator(".nav-item").last().waitFor();
  const count = await nav(page).count();
  await nav(page)
    .nth(count - 2)
    .click();
  await page.locator(".settings-categories").waitFor();
}

// A chosen file of 3 GiB, sparse (nothing on disk): an import refuses it by its size, without reading it.
const HUGE_FOLDER = mkdtempSync(join(tmpdir(), "quarvel-layout-"));
const HUGE_FILE = join(HUGE_FOLDER, "quarvel-settings.json");
{
  const fd = openSync(HUGE_FILE, "w");
  ftruncateSync(fd, 3 * 2 ** 30);
  closeSync(fd);
}
after(() => rmSync(HUGE_FOLDER, { recursive: true, force: true }));

/** Chooses a file for the import input `testId` whose read fails as Chromium's does for a file it cannot read. */
async function chooseUnreadable(page, testId) {
  await page.evaluate(() => {
    File.prototype.text = function () {
      delete File.prototype.text;
      const why = "The requested file could not be read, typically due to permission problems that have occurred after a reference to a file was acquired.";
      return Promise.reject(new DOMException(why, "NotReadableError"));
    };
  });
  await page.getByTestId(testId).setInputFiles({ name: "quarvel-settings.json", mimeType: "application/json", buffer: Buffer.from("{}") });
}

/** The presets category: the fifth. */
const openPresets = async (page) => {
  await page.locator(".settings-categories button").nth(4).click();
  await page.locator(".preset-library-panel").waitFor();
};

/** Enters a state: presses the control `press` finds, then waits for `ready` to show. */
const pressThen = (press, ready) => async (page) => {
  await page.locator(press).click();
  await page.locator(ready).waitFor();
};

/**
 * The states, in the order one session reaches them: `enter` brings the page
 * there from the state before (the Studio with rows unless it says otherwise).
 */
const STATES = [
  { name: "studio-empty", enter: async () => {} },
  {
    name: "studio-grid",
    enter: async (page, shell) => {
      await shell.emit("drag-drop", { type: "drop", paths: [FOLDER], position: { x: 0, y: 0 } });
      await eventually(async () => assert.equal(await page.locator(".queue-row").count(), ENTRIES.length));
    },
  },
  // The export folder, below the fold in the small window: with none chosen it names the preferences' sub-folder.
  { name: "studio-export-folder", enter: async () => {}, show: ".export-folder" },
  { name: "conflict-dialog", enter: runWithResults },
  {
    name: "studio-grid-after-run",
    enter: async (page) => {
      await closeDialog(page);
      await showStudio(page);
    },
  },
  {
    name: "studio-table",
    enter: async (page) => {
      await page.locator(".queue-heading-actions > button").first().click();
      await page.locator(".queue-tools .segmented").last().locator("button").first().click();
      await page.locator(".queue-table").waitFor();
    },
  },
  {
    // A search that hides every row: the queue says that no file matches.
    name: "studio-search-no-match",
    enter: async (page) => {
      await page.locator(".queue-search input").fill("zdjęcie-którego-nie-ma");
      // Above the action bar, where one who scrolled to it reads it.
      await page.locator(".queue-empty").evaluate((el) => el.scrollIntoView({ block: "center" }));
    },
    leave: async (page) => {
      await page.locator(".queue-search input").fill("");
      await page.locator(".queue-row").first().waitFor();
    },
  },
  {
    name: "studio-table-compare",
    enter: pressThen(".queue-tools > button >> nth=0", ".compare-panel"),
  },
  {
    name: "details-dialog",
    enter: pressThen(".queue-row .thumb-button >> nth=0", ".preview-dialog .inspect-image img"),
    leave: closeDialog,
  },
  {
    name: "operation-picker",
    enter: pressThen(".editor-add", ".picker-dialog"),
  },
  {
    // The AI marker's stage: its button for a marker image of one's own carries the picker's longest label.
    name: "operation-picker-ai-marker",
    enter: async (page) => {
      await page.locator('.picker-dialog [data-stage="ai"]').click();
      await page.locator(".picker-dialog .picker-file").waitFor();
    },
  },
  {
    name: "operation-picker-watermark-advanced",
    enter: async (page) => {
      await page.locator('.picker-dialog [data-stage="watermark"]').click();
      await page.locator('.picker-dialog [role="tab"]').last().click();
    },
  },
  {
    // The watermark added: its card in the rail with the opacity's range.
    name: "studio-watermark-card",
    enter: async (page, shell) => {
      await shell.queueDialog("/home/anna/Logo/znak-wodny-firmy.png");
      await page.locator(".picker-dialog .picker-file").click();
      await page.locator(".picker-dialog .picker-file", { hasText: "znak-wodny-firmy.png" }).waitFor();
      await page.locator(".picker-dialog button.primary").click();
      await page.locator(".picker-dialog").waitFor({ state: "detached" });
      await page.locator('[data-op-stage="watermark"] .editor-field').scrollIntoViewIfNeeded();
    },
    show: '[data-op-stage="watermark"] .editor-field',
  },
  {
    name: "preset-save-dialog",
    enter: pressThen(".editor-save", '[role="dialog"] input >> nth=0'),
    leave: closeDialog,
  },
  { name: "history", enter: openHistory },
  {
    name: "history-export-options",
    enter: pressThen(".history-export > button", ".history-export-panel"),
    leave: async (page) => page.locator(".history-export > button").click(),
  },
  {
    name: "history-row-menu",
    enter: pressThen(".history-row-actions button >> nth=0", '[role="menu"]'),
  },
  {
    name: "history-report",
    enter: pressThen('[role="menuitem"] >> nth=0', ".history-detail .history-detail-files li >> nth=0"),
    leave: closeDialog,
  },
  {
    name: "history-confirmation",
    enter: pressThen(".history-top-actions .history-clear", ".history-confirm"),
    leave: closeDialog,
  },
  {
    name: "notice-centre",
    enter: async (page) => {
      await page.locator(".notice-trigger").click();
      // The security notice comes first; the next one has the richest content.
      await page.locator(".notice-dialog .notice-item").nth(1).click();
      await page.locator(".notice-dialog .notice-cta").waitFor();
    },
    leave: closeDialog,
  },
  { name: "settings", enter: openSettings, categories: true },
  {
    // The watched folder's options, between the category's top and its end: its intervals in view.
    name: "settings-watch-folder",
    enter: async (page) => {
      await page.locator(".settings-categories button").nth(3).click();
      await page.locator(".watch-folder-config").waitFor();
    },
    show: ".watch-options .watch-option input >> nth=-1",
  },
  {
    name: "settings-import-too-large",
    enter: async (page) => {
      await page.getByTestId("settings-import").setInputFiles(HUGE_FILE);
      await page.locator(".settings-status").filter({ hasText: "Error: " }).waitFor();
    },
    show: ".settings-status",
  },
  {
    name: "settings-import-unreadable",
    enter: async (page) => {
      await chooseUnreadable(page, "settings-import");
      await page.locator(".settings-status").filter({ hasText: "NotReadableError" }).waitFor();
    },
    show: ".settings-status",
  },
  {
    name: "presets-import-too-large",
    enter: async (page) => {
      await openPresets(page);
      await page.getByTestId("preset-import").setInputFiles(HUGE_FILE);
      await page.locator('.preset-library-panel [role="alert"]').filter({ hasText: "Error: " }).waitFor();
    },
    show: '.preset-library-panel [role="alert"]',
  },
  {
    name: "presets-import-unreadable",
    enter: async (page) => {
      await chooseUnreadable(page, "preset-import");
      await page.locator('.preset-library-panel [role="alert"]').filter({ hasText: "NotReadableError" }).waitFor();
    },
    show: '.preset-library-panel [role="alert"]',
  },
  {
    name: "settings-restore-confirmation",
    enter: async (page) => {
      await page.locator(".settings-quick-actions button").last().click();
      await page.locator(".settings-reset-confirm").waitFor();
    },
    // Below the fold once the window narrows: the picture shows it as one who scrolled there would see it.
    show: ".settings-reset-confirm",
  },
  {
    name: "about",
    enter: async (page) => {
      await nav(page).last().click();
      await page.locator(".about-workspace").waitFor();
    },
  },
  {
    name: "sidebar-collapsed-studio",
    enter: async (page) => {
      await showStudio(page);
      await page.locator(".collapse-button").click();
      await page.locator("nav.app-nav.is-collapsed").waitFor();
    },
  },
];

/** Scrolls every box that scrolls down to its end (`to` null) or back to the offsets it returned before. */
const scrollEnds = (page, to = null) =>
  page.evaluate((back) => {
    const boxes = [...document.querySelectorAll("*")].filter(
      (el) => el.scrollHeight > el.clientHeight + 1 && ["auto", "scroll"].includes(getComputedStyle(el).overflowY),
    );
    const before = boxes.map((el) => el.scrollTop);
    boxes.forEach((el, i) => (el.scrollTop = back ? (back[i] ?? 0) : el.scrollHeight));
    return before;
  }, to);

/**
 * Faults of particular parts, beside the general measurement: two dividers of the folded side bar one above the
 * other with nothing between, and an empty band between the open Settings category and the side panel under it.
 */
const PAGE_FAULTS = () => {
  const faults = [];
  const nav = document.querySelector("nav.app-nav.is-collapsed");
  if (nav) {
    const divides = (el) => el.tagName === "HR" || (el.matches(".nav-label") && getComputedStyle(el, "::before").content !== "none");
    const drawn = [...nav.children].filter((el) => el.checkVisibility());
    drawn.forEach((el, i) => {
      if (i > 0 && divides(el) && divides(drawn[i - 1]))
        faults.push(`the folded side bar draws two dividers in a row (${drawn[i - 1].tagName.toLowerCase()}, ${el.className || el.tagName})`);
    });
  }
  const document_ = document.querySelector(".settings-document");
  const context = document.querySelector(".settings-context");
  if (document_ && context) {
    const a = document_.getBoundingClientRect();
    const b = context.getBoundingClientRect();
    const gap = parseFloat(getComputedStyle(document_.parentElement).rowGap) || 0;
    if (b.top >= a.bottom && Math.abs(b.left - a.left) < 1 && b.top - a.bottom > gap + 2)
      faults.push(`an empty band of ${Math.round(b.top - a.bottom - gap)} px stands between the open category and the side panel under it`);
  }
  return faults;
};

const faultsNow = (page) => page.evaluate(`(() => {\n${LAYOUT_FAULTS}\nreturn layoutFaults();\n})()`);

/**
 * Measures the page as it is now at both sizes, `show` scrolled into view, and again scrolled to its ends (where
 * what stays in view meets what scrolls under it); each fault is named by the state, the language and the size.
 */
async function measure(page, state, language, appearance, found, show) {
  for (const size of SIZES) {
    await page.setViewportSize(size);
    if (show) await page.locator(show).scrollIntoViewIfNeeded();
    await settled(page);
    await page.evaluate(() => document.fonts.ready);
    const where = `[${state}] ${language} ${appearance} ${size.width}×${size.height}`;
    const faults = async () => [...(await faultsNow(page)), ...(await page.evaluate(PAGE_FAULTS))];
    for (const fault of await faults()) found.push(`${where}: ${fault}`);
    const offsets = await scrollEnds(page);
    await settled(page);
    for (const fault of await faults()) found.push(`${where}, scrolled to the end: ${fault}`);
    await scrollEnds(page, offsets);
    await settled(page);
    // The history table may scroll in its frame, but in these languages its columns fit, the row menus' buttons in view.
    const table = await page.evaluate(() => {
      const wrap = document.querySelector(".history-table-wrap");
      return wrap && { scroll: wrap.scrollWidth, client: wrap.clientWidth };
    });
    if (table && table.scroll > table.client + 1) found.push(`${where}: the history table is ${table.scroll} px wide in its ${table.client} px frame`);
    const shade = appearance === "light" ? "" : `-${appearance}`;
    if (pictured(language, size)) await screenshot(page, `layout-${language}${shade}-${size.width}x${size.height}-${state}`);
  }
}

describe("the layout fits every window size and language", () => {
  // Every language in the light appearance, and the longest one in the dark too.
  const runs = [...LANGUAGES.map((language) => [language, "light"]), ["de", "dark"]];
  for (const [language, appearance] of runs) {
    it(`in ${language}, ${appearance}: every page, Settings category and dialog at 1000 × 700 and 1440 × 900`, async () => {
      const session = await open({ shell: shellFor(language, appearance) });
      const { page, shell } = session;
      const found = [];
      page.setDefaultTimeout(10_000);
      try {
        await page.locator(".queue-panel").waitFor();
        for (const state of STATES) {
          await state.enter(page, shell);
          if (state.categories) {
            const categories = page.locator(".settings-categories button");
            for (let i = 0; i < (await categories.count()); i += 1) {
              // Read the category before down to its end first, in the smallest window: the one chosen next starts at
              // its heading.
              await page.setViewportSize(SIZES[0]);
              await settled(page);
              await scrollEnds(page);
              await categories.nth(i).click();
              await eventually(async () => assert.equal(await categories.nth(i).getAttribute("aria-current"), "page"));
              const heading = await page.evaluate(() => {
                const h = document.querySelector(".settings-document-heading").getBoundingClientRect();
                const view = document.querySelector(".app-content").getBoundingClientRect();
                return { above: Math.round(view.top - h.top), below: Math.round(h.bottom - view.bottom) };
              });
              if (heading.above > 0 || heading.below > 0)
                found.push(
                  `[${state.name}-${i + 1}] ${language} ${appearance} 1000×700: the category opens with its heading ${heading.above > 0 ? `${heading.above} px above` : `${heading.below} px below`} the view`,
                );
              await measure(page, `${state.name}-${i + 1}`, language, appearance, found);
            }
          } else {
            await measure(page, state.name, language, appearance, found, state.show);
          }
          await state.leave?.(page);
        }
        assert.deepEqual(found, [], `${found.length} layout faults:\n  ${found.join("\n  ")}`);
        assert.deepEqual(session.errors, [], "the page reported errors");
      } finally {
        await session.context.close();
      }
    });
  }
});

describe("the notice centre after a failed check", () => {
  for (const language of ["pl", "de"]) {
    it(`in ${language} at 1000 × 700: its footer says that the last check failed, and it fits`, async () => {
      const shell = shellFor(language);
      // No answer: every check fails.
      delete shell.answers.gateway_notifications;
      const session = await open({ shell });
      const { page } = session;
      page.setDefaultTimeout(10_000);
      try {
        await page.setViewportSize(SIZES[0]);
        await page.locator(".queue-panel").waitFor();
        await page.locator(".notice-trigger").click();
        const footer = page.locator(".notice-bottom > span").first();
        const failed = { pl: "Ostatnie sprawdzenie nie powiodło się", de: "Die letzte Prüfung ist fehlgeschlagen" }[language];
        await eventually(async () => assert.equal(await footer.textContent(), failed));
        await settled(page);
        assert.deepEqual(await faultsNow(page), []);
        await screenshot(page, `layout-${language}-1000x700-notice-centre-failed`);
      } finally {
        await session.context.close();
      }
    });
  }
});

const popupFaultsNow = (page) => page.evaluate(`(async () => {\n${LAYOUT_FAULTS}\nreturn popupFaults(window.popupPicture);\n})()`);

describe("every list and menu opens inside the window", () => {
  for (const language of LANGUAGES) {
    it(`in ${language}: each Settings and History list and menu at 1000 × 700 and 1440 × 900, its button at the top and at the bottom`, async () => {
      const session = await open({ shell: shellFor(language) });
      const { page } = session;
      const found = [];
      page.setDefaultTimeout(10_000);
      // Each list and menu open, named by the page it opened on, its button's number and the button's place.
      let where = { name: "", size: SIZES[0] };
      await page.exposeFunction("popupPicture", async (index, place) => {
        if ((language === "de" || language === "pl") && where.size.width === 1000)
          await screenshot(page, `popup-${language}-${where.size.width}x${where.size.height}-${where.name}-${index + 1}-${place}`);
      });
      const openEach = async (name, size) => {
        where = { name, size };
        await settled(page);
        const { pressed, faults } = await popupFaultsNow(page);
        assert.ok(pressed > 0 || name.startsWith("settings-"), `${name}: no list or menu to open`);
        for (const fault of faults) found.push(`[${name}] ${language} ${size.width}×${size.height}: ${fault}`);
        return pressed;
      };
      try {
        await page.locator(".queue-panel").waitFor();
        for (const size of SIZES) {
          await page.setViewportSize(size);
          await openSettings(page);
          const categories = page.locator(".settings-categories button");
          let pressed = 0;
          for (let i = 0; i < (await categories.count()); i += 1) {
            await categories.nth(i).click();
            await eventually(async () => assert.equal(await categories.nth(i).getAttribute("aria-current"), "page"));
            pressed += await openEach(`settings-${i + 1}`, size);
          }
          assert.ok(pressed > 0, "Settings has lists to open");
          await openHistory(page);
          await openEach("history", size);
        }
        assert.deepEqual(found, [], `${found.length} faults of open lists and menus:\n  ${found.join("\n  ")}`);
        assert.deepEqual(session.errors, [], "the page reported errors");
      } finally {
        await session.context.close();
      }
    });
  }
});

/** Where each control of the queue's tool bar stands, rounded to whole pixels. */
const toolPlaces = (page) =>
  page
    .locator(".queue-tools > *")
    .evaluateAll((all) =>
      all.map((el) =>
        ((r, y) => `${Math.round(r.left)},${Math.round(r.top + y)}`)(el.getBoundingClientRect(), document.querySelector(".app-content").scrollTop),
      ),
    );

describe("the Studio's parts keep their place at every window size", () => {
  for (const size of SIZES) {
    it(`at ${size.width} × ${size.height}: the details picture stays in view, the table's columns are readable, the tool bar keeps its rows`, async () => {
      const session = await open({ shell: shellFor("pl") });
      const { page, shell } = session;
      page.setDefaultTimeout(10_000);
      try {
        await page.setViewportSize(size);
        await page.locator(".queue-panel").waitFor();
        await shell.emit("drag-drop", { type: "drop", paths: [FOLDER], position: { x: 0, y: 0 } });
        await page.locator(".queue-row").first().waitFor();

        // The picture of a photograph with long EXIF fields is seen at once, and still after scrolling to the last field.
        await page
          .locator(".queue-list")
          .getByRole("button", { name: `Podgląd: ${PHOTOS[0][0]}` })
          .click();
        const details = page.getByRole("dialog", { name: PHOTOS[0][0] });
        const picture = details.getByRole("img", { name: PHOTOS[0][0] });
        await picture.waitFor();
        const inView = async (when) => {
          const [box, shown] = await Promise.all([details.boundingBox(), picture.boundingBox()]);
          assert.ok(shown.height >= 120, `${when}: the picture is ${Math.round(shown.height)} px high`);
          assert.ok(
            shown.y >= box.y && shown.y + shown.height <= Math.min(box.y + box.height, size.height),
            `${when}: the picture is out of view (${JSON.stringify(shown)} in ${JSON.stringify(box)})`,
          );
        };
        await inView("on opening");
        const last = details.locator(".inspect-exif-field").last();
        await details.locator(".inspect-exif").hover();
        for (let notch = 0; notch < 40; notch += 1) await page.mouse.wheel(0, 120);
        await eventually(async () => assert.ok(await last.isVisible()));
        await eventually(async () => {
          const [field, box] = await Promise.all([last.boundingBox(), details.boundingBox()]);
          assert.ok(field.y + field.height <= box.y + box.height + 1, "the last EXIF field is reached by scrolling");
        });
        await inView("after scrolling to the last field");
        await screenshot(page, `details-scrolled-${size.width}x${size.height}`);
        await page.keyboard.press("Escape");
        await details.waitFor({ state: "detached" });

        // The table: each row's name, format, dimensions, size and status are drawn and none covers another (the
        // layout check above measures the overlap); here, that the name keeps a readable width.
        await page.getByRole("button", { name: "Opcje kolejki" }).click();
        const before = await toolPlaces(page);
        await page.getByRole("button", { name: "Przed / Po" }).click();
        await page.locator(".compare-panel").waitFor();
        assert.deepEqual(await toolPlaces(page), before, "pressing Przed / Po moves none of the queue's tools in the page");
        const compare = await page.evaluate(() => {
          const panel = document.querySelector(".compare-panel").getBoundingClientRect();
          const view = document.querySelector(".app-content").getBoundingClientRect();
          return { top: panel.top - view.top, bottom: view.bottom - panel.bottom, height: view.height };
        });
        assert.ok(compare.top >= -1 && (compare.bottom >= -1 || compare.top < 1), `the comparison is out of view once opened (${JSON.stringify(compare)})`);
        // The photo's long name stays on one line, cut with an ellipsis, its whole path in the page's own tooltip.
        const name = await page
          .locator(".compare-file > span")
          .first()
          .evaluate((el) => {
            const range = document.createRange();
            range.selectNodeContents(el.firstChild);
            const tops = new Set([...range.getClientRects()].map((r) => Math.round(r.top)));
            return {
              text: el.firstChild.data,
              lines: tops.size,
              cut: el.scrollWidth > el.clientWidth + 1,
              ellipsis: getComputedStyle(el).textOverflow,
              tip: el.getAttribute("data-tooltip"),
            };
          });
        assert.equal(name.text, PHOTOS[0][0]);
        assert.equal(name.lines, 1, `the compared photo's name "${name.text}" runs over ${name.lines} lines`);
        assert.ok(!name.cut || name.ellipsis === "ellipsis", "a cut name ends in an ellipsis");
        assert.equal(name.tip, `${FOLDER}/${PHOTOS[0][0]}`);
        await screenshot(page, `studio-compare-opened-${size.width}x${size.height}`);
        await page.getByRole("button", { name: "Widok tabeli" }).click();
        const rows = page.locator(".queue-table .queue-row");
        await rows.first().waitFor();
        for (const row of await rows.all()) {
          const name = await row.locator(".queue-name").boundingBox();
          assert.ok(name.width >= 80, `the name column is ${Math.round(name.width)} px wide`);
          for (const cell of [".queue-format", ".queue-dimensions", ".queue-size", ".queue-status"])
            assert.ok(await row.locator(cell).isVisible(), `${cell} is shown`);
        }
        assert.equal(await rows.first().locator(".queue-dimensions").textContent(), "2560 × 1600");
        await screenshot(page, `studio-table-${size.width}x${size.height}`);
        assert.deepEqual(session.errors, [], "the page reported errors");
      } finally {
        await session.context.close();
      }
    });
  }
});

describe("the details dialog's EXIF names", () => {
  // A name and its words: a line of the name as drawn holds whole words only.
  const WORDS = [
    ["ComponentsConfiguration (In(0))", ["Components", "Configuration ", "(In(0))"]],
    ["JPEGInterchangeFormatLength (In(1))", ["JPEG", "Interchange", "Format", "Length ", "(In(1))"]],
    ["SourceExposureTimesOfCompositeImage (In(0))", ["Source", "Exposure", "Times", "Of", "Composite", "Image ", "(In(0))"]],
    ["StandardOutputSensitivity (In(0))", ["Standard", "Output", "Sensitivity ", "(In(0))"]],
    ["FocalLengthIn35mmFilm (In(0))", ["Focal", "Length", "In35mm", "Film ", "(In(0))"]],
    ["GPSLatitude (In(0))", ["GPS", "Latitude ", "(In(0))"]],
  ];
  /** Whether `line` is a run of neighbouring words of `words`. */
  const ofWholeWords = (line, words) =>
    words.some((_, from) =>
      words.some(
        (__, to) =>
          words
            .slice(from, to + 1)
            .join("")
            .trim() === line.trim(),
      ),
    );

  for (const language of ["pl", "de"]) {
    it(`in ${language} at 1000 × 700: a name breaks only between its words, and its text is kept as written`, async () => {
      const session = await open({ shell: shellFor(language) });
      const { page, shell } = session;
      page.setDefaultTimeout(10_000);
      try {
        await page.setViewportSize({ width: 1000, height: 700 });
        await page.locator(".queue-panel").waitFor();
        await shell.emit("drag-drop", { type: "drop", paths: [FOLDER], position: { x: 0, y: 0 } });
        await page.locator(".queue-list .thumb-button").first().click();
        const fields = page.locator(".inspect-exif dt");
        await fields.first().waitFor();
        // Each name as its lines draw it: the characters grouped by the line they stand on.
        const drawn = await fields.evaluateAll((names) =>
          names.map((dt) => {
            const lines = [];
            let top = null;
            const walker = document.createTreeWalker(dt, NodeFilter.SHOW_TEXT);
            for (let node = walker.nextNode(); node; node = walker.nextNode())
              for (let i = 0; i < node.data.length; i += 1) {
                const range = document.createRange();
                range.setStart(node, i);
                range.setEnd(node, i + 1);
                const rect = [...range.getClientRects()].find((r) => r.width > 0);
                if (rect && (top === null || Math.abs(rect.top - top) > rect.height / 2)) lines.push("");
                if (rect) top = rect.top;
                lines[lines.length - 1] += node.data[i];
              }
            return { text: dt.textContent, lines };
          }),
        );
        assert.deepEqual(
          drawn.map((d) => d.text),
          EXIF.map(([name]) => name),
        );
        const broken = [];
        for (const [name, words] of WORDS) {
          const { lines } = drawn.find((d) => d.text === name);
          if (lines.some((line) => !ofWholeWords(line, words))) broken.push(`"${name}" breaks into ${lines.map((l) => `"${l}"`).join(" / ")}`);
        }
        assert.deepEqual(broken, []);
        // The column is narrower than the longest names: they do break, between their words.
        assert.ok(drawn.find((d) => d.text === WORDS[2][0]).lines.length > 1);
        await page.locator(".inspect-exif-field").filter({ hasText: "ComponentsConfiguration" }).scrollIntoViewIfNeeded();
        await screenshotBothLooks(page, `details-exif-names-${language}-1000x700`);
        assert.deepEqual(session.errors, [], "the page reported errors");
      } finally {
        await session.context.close();
      }
    });
  }
});
