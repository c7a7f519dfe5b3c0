// Processing and a name conflict: import the photos folder, choose the output
// folder (the dialog answers RUN.out), process every row; then, with the
// preference `collision` "ask", process again: every output name is taken, the
// job fails with a banner and the conflict dialog asks about each path in turn,
// each answered with "Dodaj sufiks".
const count = RUN.names.length;
const processLabel = `Przetwórz ${photosPl(count)}`;

function rowOf(name) {
  const b = button(name);
  return b ? b.closest("li, tr, [role=row]") : null;
}

function everyRowDone() {
  return RUN.names.every((name) => {
    const row = rowOf(name);
    return row && squash(row.textContent).includes("Gotowe");
  });
}

function conflictDialog() {
  for (const dialog of document.querySelectorAll("[role=dialog], [role=alertdialog], dialog")) {
    if (squash(dialog.textContent).includes("Konflikt nazw")) return dialog;
  }
  return null;
}

// The file name the open conflict dialog asks about.
function askedName() {
  const dialog = conflictDialog();
  if (!dialog) return null;
  const text = squash(dialog.textContent);
  return RUN.names.find((name) => text.includes(name)) || null;
}

// After a successful job the page shows History: back to Studio for the rows.
async function backToStudioRows(what) {
  await waitFor(() => heading("Historia"), 40000, what);
  await click("Studio");
  await waitFor(everyRowDone, 10000, `every row "Gotowe" on Studio`);
}

const SELECT_ALL = "Zaznacz pliki w bieżącym filtrze";

// The selection may be emptied by a finished job: select every row again.
async function selectAll() {
  const ready = () => {
    const b = button(processLabel);
    return b && isEnabled(b);
  };
  if (ready()) return;
  if (!checkbox(SELECT_ALL)) await click("Opcje kolejki");
  const all = await waitFor(() => checkbox(SELECT_ALL), 5000, `the check box "${SELECT_ALL}"`);
  if (!all.checked) all.click();
  await waitFor(ready, 5000, `an enabled "${processLabel}"`);
}

run(async () => {
  await polishPage();
  await click("Dodaj folder");
  await waitFor(() => heading(photosPl(count)), 20000, `the queue heading "${photosPl(count)}"`);
  await waitFor(() => RUN.names.every((name) => button(name)), 10000, "a row for every photo");

  await waitFor(() => button("Obok zdjęć / Quarvel") && document.body.textContent.includes("Folder docelowy"), 10000,
                'the export panel\'s "Folder docelowy" with "Obok zdjęć / Quarvel"');
  await click("Obok zdjęć / Quarvel");
  const showsOut = () => [...document.querySelectorAll("button, [role=button]")].some((b) => nameOf(b).includes(RUN.out));
  await waitFor(showsOut, 10000, `the output-folder button showing ${RUN.out}`);

  await click(processLabel);
  await backToStudioRows("the History page after the job");
  await snapshot("run-finished.png");

  const prefs = (await invoke("load_value", { key: "preferences" })) || {};
  await invoke("save_value", { key: "preferences", value: { ...prefs, collision: "ask" } });
  await log("preferences saved with collision ask");

  await selectAll();
  await click(processLabel);
  const banner = await waitFor(() => document.querySelector("[role=alert]"), 40000, "the failure banner");
  // The job's count of failed files comes in English from the job thread; the page words it in Polish.
  const failed = `Nie udało się przetworzyć ${count} zdjęć; szczegóły są w historii przetwarzania`;
  if (!banner.textContent.includes(failed)) throw new Error(`the banner says "${banner.textContent}"`);
  await waitFor(conflictDialog, 10000, 'the dialog "Konflikt nazw"');
  await snapshot("conflict.png");

  const asked = [];
  while (conflictDialog()) {
    const name = await waitFor(askedName, 5000, "a file name in the conflict dialog");
    if (asked.includes(name)) throw new Error(`asked twice about ${name}`);
    asked.push(name);
    await click("Dodaj sufiks");
    await waitFor(() => !conflictDialog() || (askedName() && askedName() !== name), 40000, `the dialog past ${name}`);
  }
  await log("resolved " + asked.join(" "));
  if (asked.length !== count) throw new Error(`asked about ${asked.length} of ${count} photos: ${asked.join(" ")}`);
  await snapshot("conflict-resolved.png");
});
