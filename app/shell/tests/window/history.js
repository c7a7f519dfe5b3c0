// The History page after a real job: import the photos folder, choose the
// output folder, process every row; the page then shows History with the job.
// Its report opens from the row menu; the page's CSV export goes through the
// save dialog (answered with RUN.out/quarvel-history.csv); the notice centre
// opens from the bell. Each view is pictured in the light and the dark theme.
const count = RUN.names.length;

function dialogNamed(name) {
  for (const d of document.querySelectorAll("[role=dialog]")) if (d.getAttribute("aria-label") === name) return d;
  return null;
}

run(async () => {
  await polishPage();
  await click("Dodaj folder");
  await waitFor(() => RUN.names.every((name) => button(name)), 20000, "a row for every photo");
  await waitFor(() => button("Obok zdjęć / Quarvel"), 10000, 'the output-folder button "Obok zdjęć / Quarvel"');
  await click("Obok zdjęć / Quarvel");
  await waitFor(() => [...document.querySelectorAll("button")].some((b) => nameOf(b).includes(RUN.out)), 10000, "the chosen output folder");

  // The finished job shows the History page, which lists it.
  const { id, row } = await processToHistory(count);
  await log("row " + squash(row.textContent));
  await pictured("history-job");

  await click(`Akcje sesji ${id}`);
  await click("Zobacz pliki");
  const report = await waitFor(() => dialogNamed(`Raport #${id}`), 10000, `the dialog "Raport #${id}"`);
  await waitFor(() => report.querySelectorAll(".history-detail-files li").length === count, 10000, `${count} files in the report`);
  await log("report-files " + [...report.querySelectorAll(".history-detail-files li strong")].map((s) => s.textContent).sort().join(" "));
  await pictured("history-report");
  await click("Zamknij");
  await waitFor(() => !dialogNamed(`Raport #${id}`), 5000, "the report closed");

  await click("Eksportuj raport");
  await click("CSV");
  // The export is an action: the page is free again once the shell reported the save.
  await waitFor(() => {
    const b = button("Nowy wpis");
    return b && isEnabled(b) && !document.querySelector(".history-error");
  }, 15000, "the export finished without an error");
  await log("csv-exported");

  await click("Powiadomienia");
  const notices = await waitFor(() => document.querySelector(".notice-dialog"), 5000, "the notice centre");
  await waitFor(() => !button("Odśwież") || isEnabled(button("Odśwież")), 20000, "the fetch finished");
  await pictured("history-notices");
  notices.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true }));
  await waitFor(() => !document.querySelector(".notice-dialog"), 5000, "the notice centre closed");
});
