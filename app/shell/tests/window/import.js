// Adding a folder: the dialog's answer (the photos folder) fills the queue with
// every photo of its sub-folders. The button, focused as the keyboard would
// leave it, has the focus again once the import has ended (it is disabled
// while the import runs).
run(async () => {
  await polishPage();
  button("Dodaj folder").focus();
  await click("Dodaj folder");
  await waitFor(() => heading(photosPl(RUN.names.length)), 20000, `the queue heading "${photosPl(RUN.names.length)}"`);
  await waitFor(() => RUN.names.every((name) => button(name) && checkbox(`Zaznacz ${name}`)), 10000, "a row for every photo");
  await log("rows " + RUN.names.join(" "));
  await waitFor(() => document.activeElement === button("Dodaj folder"), 5000, 'the focus back on "Dodaj folder"');
  await log("focus Dodaj folder");
  await snapshot("import.png");
});
