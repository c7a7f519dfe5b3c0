// The settings file through the real window: a preference changed, the file
// exported into the save dialog's answer (RUN.out/quarvel-settings.json), a
// second export cancelled in the dialog, the preference changed again, and the
// saved file imported back through the page's file input.
const STATUS = ".settings-context [role=status]";

async function storedPreferences() {
  return (await invoke("load_value", { key: "preferences" })) || {};
}

/** Opens a drop-down by its name and picks an option by its text. */
async function choose(name, option) {
  await click(name);
  const choice = await waitFor(
    () => [...document.querySelectorAll("[role=option]")].find((o) => squash(o.textContent) === option),
    5000,
    `the option "${option}" of "${name}"`,
  );
  choice.click();
}

async function statusBecomes(text, what) {
  await waitFor(() => {
    const shown = textOf(STATUS);
    return shown !== null && (text instanceof RegExp ? text.test(shown) : shown === text);
  }, 15000, what);
  await log("status " + textOf(STATUS));
}

run(async () => {
  await polishPage();
  await click("Ustawienia");
  await waitFor(() => document.querySelector(".settings-workspace"), 10000, "the Settings page");

  await choose("Jednostki", "Centymetry (cm)");
  await waitFor(async () => (await storedPreferences()).units === "cm", 10000, "units cm stored");

  await click("Eksportuj ustawienia");
  await statusBecomes("Ustawienia wyeksportowane.", "the export saved");
  await snapshot("settings-exported.png");

  await click("Eksportuj ustawienia");
  await statusBecomes("Eksport anulowany.", "the second export cancelled");

  await choose("Jednostki", "Piksele (px)");
  await waitFor(async () => (await storedPreferences()).units === "px", 10000, "units px stored");

  // A file input opens its chooser only on the user's own click.
  await pointerClick("Importuj ustawienia");
  await statusBecomes(/^Ustawienia zaimportowane\./, "the import done");
  await waitFor(async () => (await storedPreferences()).units === "cm", 10000, "units cm stored again by the import");
  await snapshot("settings-imported.png");
});
