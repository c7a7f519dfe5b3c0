// Adding a folder: the dialog's answer (the photos folder) fills the queue with
// every photo of its sub-folders.
run(async () => {
  await polishPage();
  await click("Dodaj folder");
  await waitFor(() => heading(photosPl(RUN.names.length)), 20000, `the queue heading "${photosPl(RUN.names.length)}"`);
  await waitFor(() => RUN.names.every((name) => button(name) && checkbox(`Zaznacz ${name}`)), 10000, "a row for every photo");
  await log("rows " + RUN.names.join(" "));
  await snapshot("import.png");
});
