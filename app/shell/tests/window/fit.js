// The smallest window (1000 × 700): the Studio's grid and table, the comparison
// and the details dialog, each pictured and measured by the browser tests' own check
// (`layoutFaults`, joined before this file); the details picture must be in view.
async function measureFit(view) {
  await sleep(300);
  await log("faults " + JSON.stringify({ view, faults: layoutFaults() }));
  await snapshot(`fit-${view}.png`);
}

// The first row's details, once their picture has arrived.
async function openDetails(what) {
  document.querySelector(".queue-list .thumb-button")?.click();
  await waitFor(() => document.querySelector(".preview-dialog .inspect-image img"), 20000, what);
}

// The automation category of Settings.
async function openAutomation() {
  const categories = await waitFor(() => {
    const found = [...document.querySelectorAll(".settings-categories button")];
    return found.length > 3 && found;
  }, 10000, "Settings");
  categories[3].click();
  await waitFor(() => document.querySelector(".watch-folders"), 10000, "the automation category");
}

// The automation category with its watched folder, the folder's intervals in view; logs the preset its choice shows.
async function showWatchFolder() {
  await openAutomation();
  const chosen = await waitFor(() => document.querySelector(".watch-options .setting-select > button"), 10000, "the watched folder");
  await log("watch-preset " + JSON.stringify(chosen.textContent));
  [...document.querySelectorAll(".watch-option input")].at(-1).scrollIntoView({ block: "center" });
}

function inView(selector, within) {
  const shown = document.querySelector(selector)?.getBoundingClientRect();
  const box = document.querySelector(within)?.getBoundingClientRect();
  if (!shown || !box) return false;
  return (
    shown.height >= 120 &&
    shown.top >= box.top &&
    shown.bottom <= Math.min(box.bottom, window.innerHeight)
  );
}

run(async () => {
  await polishPage();
  await tell("resize 1000 700");
  await waitFor(
    () => window.innerWidth <= 1000,
    5000,
    "the window at 1000 × 700",
  );
  await click("Dodaj folder");
  await waitFor(
    () => RUN.names.every((name) => button(name)),
    20000,
    "a row for every photo",
  );
  await measureFit("studio-grid");

  await click("Opcje kolejki");
  await click("Widok tabeli");
  const estimates = () => [
    ...document.querySelectorAll(".queue-row .queue-estimate"),
  ];
  await waitFor(
    () =>
      estimates().length > 0 &&
      estimates().every((line) => !line.classList.contains("is-waiting")),
    30000,
    "the rows' size estimates",
  );
  await measureFit("studio-table");

  // The before-and-after comparison beside the table: the picture's size stays on
  // one line. It stays open for the German table below.
  await click("Przed / Po");
  await waitFor(() => document.querySelector(".compare-panel .compare-dimensions"), 10000, "the comparison");
  await waitFor(() => document.querySelector(".compare-footnote"), 30000, "the comparison's result");
  await measureFit("studio-compare");

  await openDetails("the details picture");
  await sleep(300);
  await log(
    "picture " +
      JSON.stringify({
        opened: inView(".preview-dialog .inspect-image img", ".preview-dialog"),
      }),
  );
  await measureFit("details");

  // A folder watched as a user adds one (the two folder choices answered), then
  // shown again after another page: stored without a preset name, it shows the
  // current pipeline.
  await click("Zamknij podgląd");
  await click("Ustawienia");
  await openAutomation();
  await click("Obserwuj folder");
  await waitFor(() => document.querySelector(".watch-folder-config"), 10000, "the new watched folder");
  await click("Studio");
  await click("Ustawienia");
  await showWatchFolder();
  await measureFit("settings-automation");

  // The longest translation in the dark appearance: German chosen in Settings as
  // a user would, then the table and the details again.
  document.querySelector(".settings-categories button").click();
  await click("Język");
  await click("Deutsch (DE)");
  await waitFor(() => document.documentElement.lang === "de", 10000, "the page in German");
  document.documentElement.setAttribute("data-appearance", "dark");
  await click("Studio");
  await waitFor(() => document.querySelector(".queue-list .thumb-button"), 10000, "the queue again");
  await measureFit("de-dark-studio-table");
  await openDetails("the details picture in German");
  await measureFit("de-dark-details");
  await click("Vorschau schließen");

  // A job, so that History has a row to measure; a finished job shows History.
  // Under the E-commerce preset, whose name History's narrow preset column shows.
  await click("E-Commerce");
  document.querySelector(".action-bar > button.primary").click();
  await waitFor(() => heading("Verlauf"), 60000, "History after the job");
  for (const shade of ["dark", "light"]) {
    document.documentElement.setAttribute("data-appearance", shade);
    await germanScreens(`de-${shade}`);
  }
  await everyPopup();
});

// The language list's name in each language, and the option that chooses it.
const LANGUAGES = [
  ["de", "Sprache", "Deutsch (DE)"],
  ["pl", "Język", "Polski (PL)"],
  ["en", "Language", "English (EN)"],
  ["fr", "Langue", "Français (FR)"],
  ["it", "Lingua", "Italiano (IT)"],
];

// Every list and menu of Settings and History opened in each language at both
// sizes, its button at the top and at the bottom of the visible area, measured
// by the browser tests' check (`popupFaults`); pictured in German and Polish at
// 1000 × 700. The page is German when this starts.
async function everyPopup() {
  const pages = () => [...document.querySelectorAll("nav.app-nav > button.nav-item")];
  let language = "de";
  for (const [next, , option] of LANGUAGES) {
    if (next !== language) {
      pages().at(-2).click();
      await waitFor(() => document.querySelector(".settings-categories button"), 10000, "Settings");
      document.querySelector(".settings-categories button").click();
      await click(LANGUAGES.find(([code]) => code === language)[1]);
      await click(option);
      await waitFor(() => document.documentElement.lang === next, 10000, `the page in ${next}`);
      language = next;
    }
    for (const [width, height] of [
      [1000, 700],
      [1440, 900],
    ]) {
      await tell(`resize ${width} ${height}`);
      await waitFor(() => window.innerWidth <= width && window.innerWidth > width - 40, 5000, `the window at ${width} × ${height}`);
      await sleep(300);
      const size = `${window.innerWidth}x${window.innerHeight}`;
      const pressed = { settings: 0, history: 0 };
      const faults = [];
      const measure = async (where) => {
        await sleep(200);
        const found = await popupFaults(async (index, place) => {
          if ((language === "de" || language === "pl") && width === 1000) await snapshot(`fit-popup-${language}-${where}-${index + 1}-${place}.png`);
        });
        pressed[where.split("-")[0]] += found.pressed;
        for (const fault of found.faults) faults.push(`[${where}] ${fault}`);
      };
      pages().at(-2).click();
      const categories = await waitFor(() => {
        const found = [...document.querySelectorAll(".settings-categories button")];
        return found.length > 0 && found;
      }, 10000, "Settings");
      for (const [i, category] of categories.entries()) {
        category.click();
        await waitFor(() => category.getAttribute("aria-current") === "page", 5000, `Settings category ${i + 1}`);
        await measure(`settings-${i + 1}`);
      }
      pages()[1].click();
      await waitFor(() => document.querySelector(".history-row-actions button"), 10000, "History's rows");
      await measure("history");
      await log("popups " + JSON.stringify({ language, size, pressed, faults }));
    }
  }
}

// React handles Escape from the element that has the focus, as a key press would.
function pressEscape(target) {
  target.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true }));
}

// In German at this size: the queue with some rows selected, the operation
// picker, the preset dialog, History and a row's menu, the notice centre, the
// restore confirmation of Settings scrolled into view, the watched folder, and About.
async function germanScreens(prefix) {
  await click("Studio");
  const boxes = await waitFor(() => {
    const found = [...document.querySelectorAll(".queue-row input[type=checkbox]")];
    return found.length > 1 && found;
  }, 10000, "the queue's rows");
  for (const [i, box] of boxes.entries()) if (box.checked !== (i === 0)) box.click();
  await measureFit(`${prefix}-studio-some-selected`);

  document.querySelector(".editor-add").click();
  await waitFor(() => document.querySelector(".picker-dialog"), 10000, "the operation picker");
  await measureFit(`${prefix}-picker`);
  // The AI marker's stage, whose button for a marker of one's own has the picker's longest label.
  document.querySelector('.picker-dialog [data-stage="ai"]').click();
  await waitFor(() => document.querySelector(".picker-dialog .picker-file"), 5000, "the AI marker's fields");
  await measureFit(`${prefix}-picker-ai`);
  document.querySelector(".picker-close").click();

  document.querySelector(".editor-save").click();
  const name = await waitFor(() => document.querySelector(".preset-form input"), 10000, "the preset dialog");
  await measureFit(`${prefix}-preset-dialog`);
  pressEscape(name);

  await click("Verlauf");
  const actions = await waitFor(() => document.querySelector(".history-row-actions button"), 10000, "History's rows");
  await measureFit(`${prefix}-history`);
  actions.click();
  await waitFor(() => document.querySelector("[role=menu]"), 5000, "a row's menu");
  await measureFit(`${prefix}-history-menu`);
  actions.click();

  document.querySelector(".notice-trigger").click();
  const notices = await waitFor(() => document.querySelector(".notice-dialog"), 10000, "the notice centre");
  await measureFit(`${prefix}-notices`);
  pressEscape(notices);

  await click("Einstellungen");
  await waitFor(() => document.querySelector(".settings-quick-actions"), 10000, "Settings");
  [...document.querySelectorAll(".settings-quick-actions button")].at(-1).click();
  const confirm = await waitFor(() => document.querySelector(".settings-reset-confirm"), 5000, "the restore confirmation");
  confirm.scrollIntoView({ block: "center" });
  await measureFit(`${prefix}-settings-restore`);
  await click("Abbrechen");
  await showWatchFolder();
  await measureFit(`${prefix}-settings-automation`);

  await click("Über die App");
  await waitFor(() => document.querySelector(".about-workspace"), 10000, "About");
  // Settings was left scrolled to its confirmation; About starts at its top.
  const scrolled = document.querySelector(".app-content").scrollTop;
  if (scrolled !== 0) await fail(`About opened ${scrolled} px down`);
  await measureFit(`${prefix}-about`);
}
