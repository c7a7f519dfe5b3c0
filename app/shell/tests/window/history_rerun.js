// A History report run again from the keyboard while every output name is
// taken, with the preference `collision` "ask": each name conflict's question is
// answered with skip (Return on the focused skip button), and the report stays
// open. Once the questions end the focus is back inside the report: Tab goes
// round its controls, never to the page behind, and Escape closes it, giving
// the focus to the row's menu button. In Polish and in German at 1000 × 700.
const count = RUN.names.length;

const WORDS = {
  pl: { history: "Historia", actions: "Akcje sesji", view: "Zobacz pliki", report: "Raport #", rerun: "Uruchom ponownie", conflict: "Konflikt nazw", skip: "Pomiń" },
  de: { history: "Verlauf", actions: "Aktionen der Sitzung", view: "Dateien anzeigen", report: "Bericht #", rerun: "Erneut ausführen", conflict: "Namenskonflikt", skip: "Überspringen" },
};

const modals = () => [...document.querySelectorAll('[aria-modal="true"]')];
const modalNamed = (name) => modals().find((m) => m.getAttribute("aria-label") === name) || null;

// Moves the focus with Tab until it reaches `target` inside `box`; fails when it leaves the box.
async function tabTo(box, target, what) {
  for (let presses = 0; document.activeElement !== target; presses++) {
    if (presses === 15) throw new Error(`Tab never reached ${what}: the focus is on ${focusName()}`);
    await press("Tab");
    if (!box.contains(document.activeElement)) throw new Error(`Tab left the dialog for ${focusName()}`);
  }
}

async function rerunFromTheReport(language, id) {
  const words = WORDS[language];
  await waitFor(() => heading(words.history) && document.querySelector(".history-dashboard"), 10000, `History in ${language}`);
  const menuButton = await click(`${words.actions} ${id}`, 15000);
  await click(words.view);
  const name = `${words.report}${id}`;
  const report = await waitFor(() => modalNamed(name), 10000, `the dialog "${name}"`);
  const rerun = await waitFor(
    () => [...report.querySelectorAll("button")].find((b) => nameOf(b) === words.rerun && isEnabled(b)),
    10000,
    `an enabled "${words.rerun}" in the report`,
  );
  await tabTo(report, rerun, `"${words.rerun}"`);
  await press("Return");

  let questions = 0;
  for (;;) {
    const question = await waitFor(
      () => modalNamed(words.conflict) || (questions > 0 && !modalNamed(words.conflict) && isEnabled(rerun) ? "none" : null),
      60000,
      questions === 0 ? `the question "${words.conflict}"` : "the next question or the re-run's end",
    );
    if (question === "none") break;
    const skip = await waitFor(
      () => [...question.querySelectorAll("button")].find((b) => nameOf(b) === words.skip && isEnabled(b)),
      40000,
      `an enabled "${words.skip}"`,
    );
    if (questions === 0) await snapshot(`history-rerun-question-${language}.png`);
    await tabTo(question, skip, `"${words.skip}"`);
    await press("Return");
    await waitFor(() => !question.isConnected, 10000, "the question answered");
    questions++;
  }
  if (questions !== count) throw new Error(`asked ${questions} questions for ${count} photos`);
  if (!report.isConnected) throw new Error("the report closed with the questions");

  // The re-run's end gives the report its controls back: the focus is in it.
  await waitFor(() => report.contains(document.activeElement), 10000, `the focus back in the report (it is on ${focusName()})`);
  await log(`focus after the questions in ${language}: ${focusName()} in the report`);
  await snapshot(`history-rerun-after-${language}.png`);
  for (let i = 0; i < 12; i++) {
    await press("Tab");
    if (!report.contains(document.activeElement)) throw new Error(`Tab after the questions went to ${focusName()}`);
  }
  await press("Escape");
  await waitFor(() => !report.isConnected, 5000, "the report closed by Escape");
  await waitFor(() => document.activeElement === menuButton, 5000, `the focus on the row's menu button (it is on ${focusName()})`);
  await log(`report closed by Escape in ${language} after ${questions} questions`);
}

run(async () => {
  await polishPage();
  await smallestWindow();
  const prefs = (await invoke("load_value", { key: "preferences" })) || {};
  await invoke("save_value", { key: "preferences", value: { ...prefs, collision: "ask" } });
  await click("Dodaj folder");
  await waitFor(() => heading(photosPl(count)), 20000, `the queue heading "${photosPl(count)}"`);
  await waitFor(() => button("Obok zdjęć / Quarvel"), 10000, 'the output-folder button "Obok zdjęć / Quarvel"');
  await click("Obok zdjęć / Quarvel");
  await waitFor(() => [...document.querySelectorAll("button")].some((b) => nameOf(b).includes(RUN.out)), 10000, "the chosen output folder");
  const { id } = await processToHistory(count);

  await rerunFromTheReport("pl", id);
  await chooseGerman();
  await click(WORDS.de.history);
  await rerunFromTheReport("de", id);
});
