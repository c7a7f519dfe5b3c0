// History cleared from the keyboard: a draft entry made from the queue, then
// "Wyczyść historię" pressed with Return and its question answered with Tab
// and Return. Both clear buttons stay disabled on the empty page, so the page's
// heading has the focus (not the page body), and Tab goes on to the page's first
// control. In Polish and in German at 1000 × 700, each pictured.
const count = RUN.names.length;

const WORDS = {
  pl: {
    history: "Historia",
    newEntry: "Nowy wpis",
    clear: "Wyczyść historię",
    confirm: "Usuń",
    empty: "Brak sesji w historii",
  },
  de: {
    history: "Verlauf",
    newEntry: "Neuer Eintrag",
    clear: "Verlauf löschen",
    confirm: "Löschen",
    empty: "Keine Sitzungen im Verlauf",
  },
};

const modal = () => document.querySelector('[aria-modal="true"]');
const clearButtons = (words) => [...document.querySelectorAll("button")].filter((b) => nameOf(b) === words.clear);

async function clearFromTheKeyboard(language) {
  const words = WORDS[language];
  await click(words.history);
  await waitFor(() => heading(words.history) && document.querySelector(".history-dashboard"), 10000, `History in ${language}`);
  // A draft of the queue's photos: the report opens, Escape closes it.
  await click(words.newEntry);
  const report = await waitFor(() => modal(), 10000, "the new entry's report");
  // Escape is the report's once it holds the focus, which it takes as it is drawn.
  await waitFor(() => report.contains(document.activeElement), 5000, "the focus in the new entry's report");
  await press("Escape");
  await waitFor(() => !report.isConnected, 5000, "the report closed");
  const clear = await waitFor(
    () => {
      const first = clearButtons(words)[0];
      return first && isEnabled(first) ? first : null;
    },
    15000,
    `"${words.clear}" enabled with a row listed`,
  );

  clear.focus();
  await press("Return");
  const question = await waitFor(() => modal(), 5000, "the clearing's question");
  const confirm = [...question.querySelectorAll("button")].find((b) => nameOf(b) === words.confirm);
  for (let presses = 0; document.activeElement !== confirm; presses++) {
    if (presses === 5) throw new Error(`Tab never reached "${words.confirm}": the focus is on ${focusName()}`);
    await press("Tab");
  }
  await press("Return");
  await waitFor(() => !question.isConnected, 10000, "the question closed");

  const title = heading(words.history);
  await waitFor(() => textOf(".history-empty strong") === words.empty, 15000, `"${words.empty}" on the page`);
  // The question's closing gives the focus back once it is drawn, which a busy
  // machine may show first.
  await waitFor(() => document.activeElement === title, 5000, "the focus on the page's heading").catch(() => {
    throw new Error(`after the history was cleared the focus is on ${focusName()}, not on the page's heading`);
  });
  // The page reloads for the clearing and again for the native side's word of
  // it, which may come later: its first control is the one Tab reaches once
  // both are done and it stays enabled.
  let enabledSince = null;
  const first = await waitFor(
    () => {
      const b = button(words.newEntry);
      if (!b || !isEnabled(b)) return (enabledSince = null);
      enabledSince ??= Date.now();
      return Date.now() - enabledSince >= 600 ? b : null;
    },
    10000,
    `"${words.newEntry}" enabled after the reloads`,
  );
  if (document.activeElement !== title) throw new Error(`after the reloads the focus is on ${focusName()}, not on the page's heading`);
  if (clearButtons(words).some(isEnabled)) throw new Error(`a "${words.clear}" button is enabled on the empty page`);
  await snapshot(`history-cleared-${language}.png`);
  await press("Tab");
  if (document.activeElement !== first) throw new Error(`Tab after the clearing went to ${focusName()}, not to "${words.newEntry}"`);
  await log(`focus after clearing in ${language}: the page's heading, Tab then ${nameOf(first)}`);
}

run(async () => {
  await polishPage();
  await smallestWindow();
  await click("Dodaj folder");
  await waitFor(() => heading(photosPl(count)), 20000, `the queue heading "${photosPl(count)}"`);
  await clearFromTheKeyboard("pl");

  await chooseGerman();
  await clearFromTheKeyboard("de");
});
