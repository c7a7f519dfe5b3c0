// Opening folders and vendor pages with a desktop opener that takes its time:
// the test's xdg-open waits until this page has logged one "release-opener"
// line per call so far. A job with openOutput ends and opens its folder; in
// History "Otwórz folder" is pressed twice; on the About page "Strona
// internetowa"; and a notice's help link goes through the page's opener. While
// each waits, a native command of the window's own thread must answer.
const count = RUN.names.length;

// Notes the page's own requests of `command` and their answers.
function watchCommand(command) {
  const bridge = window.__QUARVEL__;
  const seen = { sent: 0, answered: 0, failed: 0, ids: new Set() };
  const post = bridge.postMessage;
  bridge.postMessage = function (text) {
    const m = JSON.parse(text);
    if (m.kind === "invoke" && m.command === command) {
      seen.ids.add(m.id);
      seen.sent += 1;
    }
    return post.call(this, text);
  };
  const receive = bridge.receive;
  bridge.receive = (raw) => {
    const m = typeof raw === "string" ? JSON.parse(raw) : raw;
    if (m && m.kind === "reply" && seen.ids.has(m.id)) {
      seen.ids.delete(m.id);
      seen.answered += 1;
      if (!m.ok) seen.failed += 1;
    }
    return receive(raw);
  };
  return seen;
}

let released = 0;
async function release() {
  released += 1;
  await log("release-opener");
}

// Asks for one opening (`ask`), then, while the opener waits, asks the window
// for a saved value: its answer must come first. The opener is let go after.
async function stillAnswersWhileOpening(what, seen, ask, picture) {
  const before = seen.sent;
  await ask();
  await waitFor(() => seen.sent > before, 5000, `the page's request for ${what}`);
  const language = await invoke("load_value", { key: "language" });
  if (seen.answered > before) throw new Error(`${what}: the window answered the saved value only after the opener`);
  if (language !== "pl") throw new Error(`${what}: the saved language reads ${JSON.stringify(language)}`);
  if (picture) await snapshot(picture);
  await log(`answered while ${what} waited`);
  await release();
  await waitFor(() => seen.answered > before, 10000, `the answer for ${what}`);
  if (seen.failed) throw new Error(`${what}: the opening failed`);
}

run(async () => {
  await polishPage();
  await smallestWindow();
  const folders = watchCommand("open_local_folder");
  const links = watchCommand("open_app_link");
  await click("Dodaj folder");
  await waitFor(() => RUN.names.every((name) => button(name)), 20000, "a row for every photo");
  await click("Obok zdjęć / Quarvel");
  await waitFor(() => [...document.querySelectorAll("button")].some((b) => nameOf(b).includes(RUN.out)), 10000, "the chosen output folder");

  // The job's end opens its folder natively; the page's repeat for the banner starts nothing.
  const { id } = await processToHistory(count);
  await waitFor(() => folders.answered === 1, 10000, "the answer to the page's repeat of the job's opening");
  if (folders.failed) throw new Error("the job's folder did not open");
  await release();

  for (const press of [1, 2]) {
    await stillAnswersWhileOpening(
      `"Otwórz folder" ${press}`,
      folders,
      async () => {
        // The menu closes once the last opening has answered.
        await waitFor(() => !button("Otwórz folder"), 5000, "the row's menu closed");
        await click(`Akcje sesji ${id}`);
        await click("Otwórz folder");
      },
      `opener-history-${press}.png`,
    );
  }

  await click("O aplikacji");
  await stillAnswersWhileOpening('"Strona internetowa"', links, () => click("Strona internetowa"), "opener-about.png");

  const urls = watchCommand("plugin:opener|open_url");
  await stillAnswersWhileOpening("a help link", urls, () => {
    // Not awaited: the request is the point, its answer is watched.
    invoke("plugin:opener|open_url", { url: "https://www.corvantis.invalid/apps/quarvel/help/start" }).catch(() => undefined);
  });
  await log(`released ${released}`);
});
