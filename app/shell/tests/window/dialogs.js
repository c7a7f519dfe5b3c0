// Every kind of modal dialog as a user meets it with the pointer and the keyboard
// (real clicks, real keys): a click on its plain text leaves the focus in it,
// Tab and Shift+Tab go round its controls, Escape closes it. The report's re-run
// disables its button while the job runs: Escape does nothing then, and closes
// the report once the run has ended. A dialog chosen from a History row's menu
// gives the focus to the row's menu button when it closes. The long lists (the
// report's 30 files, the details' EXIF fields) take the focus by Tab and scroll
// by Page Down, Down, End and Home; pictured in Polish and in German at 1000 × 700.
// The row's menu and a History filter, a Settings drop-down and the preset
// library's are opened and worked by their keys. The lists and menus are pictured
// open, in the light and the dark appearance.
const count = RUN.names.length;

const modal = () => document.querySelector('[aria-modal="true"]');

function focusIn(box, what) {
  if (!box.isConnected || !box.contains(document.activeElement)) throw new Error(`the focus left ${what}: it is on ${focusName()}`);
}

// A click on a text inside the dialog: the focus stays in it.
async function clickText(box, element, what) {
  await pointerClickOn(element, what);
  await sleep(100);
  focusIn(box, `the dialog after a click on ${what}`);
  await log(`focus after a click on ${what}: ${focusName()}`);
}

// Round the dialog's controls both ways, never out of it.
async function tabRound(box, what) {
  for (const key of ["Tab", "Tab", "Tab", "shift+Tab", "shift+Tab", "shift+Tab", "shift+Tab", "shift+Tab"]) {
    await press(key);
    focusIn(box, `${what} on ${key}`);
    if (document.activeElement === box) throw new Error(`${key} left the focus on ${what}'s box, not on a control`);
  }
}

async function escapeCloses(box, what) {
  await press("Escape");
  await waitFor(() => !box.isConnected, 5000, `${what} closed by Escape`);
  await log(`closed ${what}`);
}

// A row's menu button, whatever the page's language.
const menuButtonOf = (id) => document.querySelector(`.history-row-actions button[data-session="${id}"]`);
const MENU_FILES = 0;
const MENU_DELETE = 4;

// The dialog of a row's menu item (by its place in the menu), chosen with real clicks.
async function fromRowMenu(id, item, what) {
  await pointerClickOn(menuButtonOf(id), `the menu of session ${id}`);
  const entry = await waitFor(() => document.querySelectorAll('.history-menu [role="menuitem"]')[item], 5000, "the row's menu");
  await pointerClickOn(entry, what);
  const box = await waitFor(() => modal(), 10000, what);
  await waitFor(() => box.contains(document.activeElement), 5000, `the focus in ${what}`);
  return box;
}

// The texts of the lists worked by their keys.
const LISTS = {
  pl: { period: "Okres", settings: "Ustawienia", general: "Ogólne", launch: "Widok po uruchomieniu", presets: "Presety", defaultPreset: "Domyślny preset" },
  de: { period: "Zeitraum", settings: "Einstellungen", general: "Allgemein", launch: "Ansicht nach dem Start", presets: "Voreinstellungen", defaultPreset: "Standard-Voreinstellung" },
};

// History's row menu and its period filter, opened by their keys.
async function historyByKeys(language, id) {
  await workByKeys(menuButtonOf(id), "menu", "Return", ["Down", "Down"], `dialogs-${language}-row-menu-keys`, `the row menu in ${language}`);
  const period = await waitFor(() => button(LISTS[language].period), 5000, `the filter "${LISTS[language].period}"`);
  await workByKeys(period, "listbox", "Return", ["End", "Up"], `dialogs-${language}-history-filter-keys`, `the period filter in ${language}`);
}

// A drop-down of Settings' first category and the preset library's, opened by their keys; Settings left on its first category.
async function settingsByKeys(language) {
  const words = LISTS[language];
  await click(words.settings);
  (await waitFor(() => category(words.general), 10000, `Settings' "${words.general}"`)).click();
  const launch = await waitFor(() => button(words.launch), 5000, `the drop-down "${words.launch}"`);
  await workByKeys(launch, "listbox", "space", ["Down"], `dialogs-${language}-settings-select-keys`, `the drop-down "${words.launch}"`);
  category(words.presets).click();
  const preset = await waitFor(() => button(words.defaultPreset), 5000, `the drop-down "${words.defaultPreset}"`);
  await workByKeys(preset, "listbox", "Return", [], `dialogs-${language}-preset-select-keys`, `the drop-down "${words.defaultPreset}"`);
  category(words.general).click();
}

async function openReport(id) {
  const report = await fromRowMenu(id, MENU_FILES, "the report");
  await waitFor(() => report.querySelectorAll(".history-detail-files li").length === count, 10000, `${count} files in the report`);
  return report;
}

// What Tab reaches, in the page's order.
function tabbable() {
  return [...document.querySelectorAll("button, [href], input, select, textarea, [tabindex]")].filter(
    (el) => el.tabIndex >= 0 && !el.disabled && el.getClientRects().length > 0 && !el.closest("[inert], [hidden]"),
  );
}

// Escape closes a dialog chosen from the row's menu, whose item is gone: the
// focus is on the row's menu button, and Tab goes on from there, not from the
// bottom of the page.
async function escapeToMenuButton(box, id, what, picture) {
  await escapeCloses(box, what);
  const menu = menuButtonOf(id);
  await waitFor(() => document.activeElement === menu, 5000, `the focus on the menu button of session ${id} after ${what} (it is on ${focusName()})`);
  if (picture) await snapshot(picture);
  const next = tabbable()[tabbable().indexOf(menu) + 1];
  await press("Tab");
  if (document.activeElement !== next) throw new Error(`Tab after ${what} went to ${focusName()}, not to the control after the row's menu button`);
  await press("shift+Tab");
  if (document.activeElement !== menu) throw new Error(`Shift+Tab after ${what} went to ${focusName()}, not back to the row's menu button`);
  await log(`focus after ${what}: the menu button of session ${id}, Tab then ${nameOf(next).slice(0, 40)}`);
}

// The dialog's scrolling list named `name`, longer than it shows: Tab reaches it
// and draws its focus ring, Page Down and Down scroll it down, End brings its
// last entry (`last()`) into view, Home back to its top.
async function readByKeys(box, name, last, picture) {
  const area = await waitFor(() => box.querySelector(`[role="region"][aria-label="${name}"]`), 5000, `the list "${name}"`);
  const end = () => area.scrollHeight - area.clientHeight;
  if (end() < 40) throw new Error(`the list "${name}" shows all it holds (${area.scrollHeight} px in ${area.clientHeight} px)`);
  const inView = () => {
    const a = area.getBoundingClientRect();
    const r = last().getBoundingClientRect();
    return r.top >= a.top - 1 && r.bottom <= a.bottom + 1;
  };
  if (inView()) throw new Error(`the last entry of "${name}" is in view before any key`);
  for (let presses = 0; document.activeElement !== area; presses++) {
    if (presses === 20) throw new Error(`Tab never reached the list "${name}": the focus is on ${focusName()}`);
    await press("Tab");
    focusIn(box, `the dialog on its way to the list "${name}"`);
  }
  const ring = getComputedStyle(area);
  if (ring.outlineStyle === "none" || Number.parseFloat(ring.outlineWidth) === 0) throw new Error(`the list "${name}" has the focus but no ring`);
  const steps = [];
  for (const key of ["Page_Down", "Down"]) {
    const top = area.scrollTop;
    await press(key);
    await waitFor(() => area.scrollTop > top, 5000, `${key} scrolling the list "${name}" down from ${top}`);
    steps.push(`${key} ${Math.round(area.scrollTop)}`);
  }
  await press("End");
  await waitFor(() => area.scrollTop >= end() - 1, 5000, `End scrolling the list "${name}" to its end`);
  steps.push(`End ${Math.round(area.scrollTop)}`);
  if (!inView()) throw new Error(`the last entry of "${name}" is out of view at the list's end`);
  await pictured(picture);
  await press("Home");
  await waitFor(() => area.scrollTop === 0, 5000, `Home scrolling the list "${name}" to its top`);
  focusIn(box, `the dialog after the keys in "${name}"`);
  await log(`read by keys "${name}" of ${area.scrollHeight} px in ${area.clientHeight} px: ${steps.join(", ")}, Home 0`);
}

const lastFile = (report) => () => [...report.querySelectorAll(".history-detail-files li")].at(-1);
// The details' last EXIF field, which is the GPS position's.
function lastGpsField(details) {
  return () => {
    const field = [...details.querySelectorAll(".inspect-exif-field")].at(-1);
    if (!field || !field.querySelector("dt").textContent.startsWith("GPS")) throw new Error("the last EXIF field is not a GPS one");
    return field;
  };
}

// The details of the first row in the queue (every photo has the EXIF fields).
async function openDetails() {
  const thumb = await waitFor(() => document.querySelector(".queue-list .thumb-button"), 10000, "a row's thumbnail");
  await pointerClickOn(thumb, nameOf(thumb));
  const details = await waitFor(() => modal(), 10000, "the image details");
  await waitFor(() => details.querySelector(".inspect-exif-field"), 20000, "the EXIF fields in the details");
  return details;
}

run(async () => {
  await polishPage();
  await smallestWindow();
  await click("Dodaj folder");
  // The queue draws the rows in view only.
  await waitFor(() => heading(photosPl(count)), 20000, `the queue heading "${photosPl(count)}"`);

  // The image details: a click on its heading; its EXIF fields read by keys.
  const details = await openDetails();
  await clickText(details, details.querySelector("h2"), "the details' heading");
  await tabRound(details, "the image details");
  await readByKeys(details, "Informacje o zdjęciu", lastGpsField(details), "dialogs-pl-details-end");
  await clickText(details, details.querySelector(".inspect-facts h3"), "a heading of the facts");
  await escapeCloses(details, "the image details");

  // The operation picker: a click on its line of text.
  await pointerClickOn(document.querySelector(".editor-add"), "Dodaj operację");
  const picker = await waitFor(() => modal(), 10000, "the operation picker");
  await clickText(picker, picker.querySelector(".picker-header p"), "the picker's line");
  await tabRound(picker, "the operation picker");
  await clickText(picker, picker.querySelector(".picker-header h2"), "the picker's heading");
  await escapeCloses(picker, "the operation picker");

  // A job, so that History has a report.
  await pointerClickOn(document.querySelector(".export-folder"), "the output folder");
  await waitFor(() => [...document.querySelectorAll("button")].some((b) => nameOf(b).includes(RUN.out)), 10000, "the chosen output folder");
  const { id, row } = await processToHistory(count);

  // The report: a click on a file's row, on the heading.
  let report = await openReport(id);
  await clickText(report, report.querySelector(".history-detail-files li span"), "a file's row");
  await snapshot("dialogs-report-clicked.png");
  await tabRound(report, "the report");
  await clickText(report, report.querySelector("h2"), "the report's heading");
  await readByKeys(report, "Pliki", lastFile(report), "dialogs-pl-report-end");
  await escapeToMenuButton(report, id, "the report", "dialogs-pl-menu-focus.png");
  await historyByKeys("pl", id);

  // The re-run: its button is disabled while the job runs, Escape does nothing
  // then; once the run has ended Escape closes the report.
  report = await openReport(id);
  const again = [...report.querySelectorAll("button")].find((b) => nameOf(b) === "Uruchom ponownie");
  await pointerClickOn(again, "Uruchom ponownie");
  await waitFor(() => again.disabled, 5000, "the re-run's button disabled");
  await sleep(100);
  focusIn(report, "the report while its re-run runs");
  await log(`focus while the re-run runs: ${focusName()}`);
  await press("Escape");
  if (!report.isConnected) throw new Error("Escape closed the report while its re-run ran");
  await waitFor(() => report.isConnected && !again.disabled, 60000 * RUN.slowdown, "the re-run's end");
  focusIn(report, "the report after its re-run");
  await log(`focus after the re-run: ${focusName()}`);
  await snapshot("dialogs-report-after-rerun.png");
  await escapeCloses(report, "the report after its re-run");
  await waitFor(() => {
    const entries = [...document.querySelectorAll(".history-row-actions button")];
    return entries.length === 2 && entries;
  }, 15000, "the re-run's row in History");

  // The deletion's question chosen from the row's menu, answered with Escape.
  const question = await fromRowMenu(id, MENU_DELETE, "the deletion's question");
  await escapeToMenuButton(question, id, "the deletion's question");

  // The notice centre: a click on its footer's text.
  await pointerClick("Powiadomienia");
  const notices = await waitFor(() => modal(), 5000, "the notice centre");
  await waitFor(() => !button("Odśwież") || isEnabled(button("Odśwież")), 20000, "the fetch finished");
  await clickText(notices, notices.querySelector(".notice-brand"), "the notice centre's footer");
  await tabRound(notices, "the notice centre");
  await clickText(notices, notices.querySelector("h2"), "the notice centre's heading");
  await escapeCloses(notices, "the notice centre");

  // In German, the longest texts: the report's files and the details' EXIF fields
  // read by keys, the focus back on the row's menu button.
  await settingsByKeys("pl");
  await chooseGerman();
  await settingsByKeys("de");
  await click("Verlauf");
  await waitFor(() => menuButtonOf(id), 10000, "History in German");
  report = await openReport(id);
  await readByKeys(report, "Dateien", lastFile(report), "dialogs-de-report-end");
  await escapeToMenuButton(report, id, "the report in German", "dialogs-de-menu-focus.png");
  await historyByKeys("de", id);
  await click("Studio");
  const germanDetails = await openDetails();
  await readByKeys(germanDetails, "Fotoinformationen", lastGpsField(germanDetails), "dialogs-de-details-end");
  await escapeCloses(germanDetails, "the image details in German");
});
