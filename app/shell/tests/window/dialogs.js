// Every kind of modal dialog as a user meets it with the pointer and the keyboard
// (real clicks, real keys): a click on its plain text leaves the focus in it,
// Tab and Shift+Tab go round its controls, Escape closes it. The report's re-run
// disables its button while the job runs: Escape does nothing then, and closes
// the report once the run has ended.
const count = RUN.names.length;

const modal = () => document.querySelector('[aria-modal="true"]');

function focusName() {
  const el = document.activeElement;
  if (!el || el === document.body) return "the page body";
  return `${el.tagName.toLowerCase()}${el.className ? "." + String(el.className).split(" ")[0] : ""} "${nameOf(el).slice(0, 40)}"`;
}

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

async function openReport(id) {
  await pointerClick(`Akcje sesji ${id}`);
  await pointerClick("Zobacz pliki");
  const report = await waitFor(() => modal(), 10000, "the report");
  await waitFor(() => report.querySelectorAll(".history-detail-files li").length === count, 10000, `${count} files in the report`);
  return report;
}

run(async () => {
  await polishPage();
  await tell("resize 1000 700");
  await waitFor(() => window.innerWidth <= 1000, 5000, "the window at 1000 × 700");
  await click("Dodaj folder");
  await waitFor(() => RUN.names.every((name) => button(name)), 20000, "a row for every photo");

  // The image details: a click on its heading.
  await pointerClick(`Podgląd: ${RUN.names[0]}`);
  const details = await waitFor(() => modal(), 10000, "the image details");
  await clickText(details, details.querySelector("h2"), "the details' heading");
  await tabRound(details, "the image details");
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
  await escapeCloses(report, "the report");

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

  // The notice centre: a click on its footer's text.
  await pointerClick("Powiadomienia");
  const notices = await waitFor(() => modal(), 5000, "the notice centre");
  await waitFor(() => !button("Odśwież") || isEnabled(button("Odśwież")), 20000, "the fetch finished");
  await clickText(notices, notices.querySelector(".notice-brand"), "the notice centre's footer");
  await tabRound(notices, "the notice centre");
  await clickText(notices, notices.querySelector("h2"), "the notice centre's heading");
  await escapeCloses(notices, "the notice centre");
});
