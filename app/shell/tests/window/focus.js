// Tab taken through the whole Studio at 1000 × 700 with a queue of photos, in
// Polish and then in German: at every stop the focused control, its focus ring
// included, is seen whole, clear above the action bar that floats over the
// page's end (`focusFaults`, the browser tests' own check, joined before this
// file). JPEG is chosen, so that its quality slider is on the way. Logs each
// language's stops and faults; pictures the focus on the pipeline's last card and
// on the export options, then the operation picker opened by Return on a card's
// edit button with Tab on its chosen tile, each in the light and the dark appearance.
const WORDS = {
  pl: { studio: "Studio", stage: "Konwertuj i kompresuj", exportOptions: "Opcje eksportu", edit: "Edytuj operację" },
  de: { studio: "Studio", stage: "Konvertieren und komprimieren", exportOptions: "Exportoptionen", edit: "Schritt bearbeiten" },
};

async function tabAround(language) {
  const words = WORDS[language];
  await click(words.studio);
  await waitFor(() => document.querySelector(".action-bar") && document.querySelector(".queue-row"), 20000, `the Studio in ${language}`);
  // JPEG, for the quality slider, and the export panel's options open, so that their fields are on the way too.
  const jpeg = await waitFor(() => [...document.querySelectorAll('[data-op-stage="convert"] button')].find((b) => nameOf(b) === "JPEG"), 10000, "the convert card's JPEG");
  // The process button is enabled once the Studio's settings have been loaded, which a choice made before would not outlast.
  await waitFor(() => isEnabled(document.querySelector(".action-bar > button.primary")), 10000, "the Studio's settings");
  jpeg.click();
  await waitFor(() => document.querySelector('[data-op-stage="convert"] [role="slider"]'), 5000, "the JPEG quality");
  const options = await waitFor(() => button(words.exportOptions), 10000, `"${words.exportOptions}"`);
  if (options.getAttribute("aria-expanded") !== "true") options.click();
  await waitFor(() => document.querySelector(".export-options"), 5000, "the export options");
  document.activeElement?.blur();
  const stops = new Map();
  const faults = [];
  for (let presses = 1; presses <= 400; presses++) {
    await press("Tab");
    // The engine's own scrolling to the focus, and the page's, are drawn by the next frame.
    await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
    const el = document.activeElement;
    if (!el || el === document.body) continue;
    if (stops.has(el)) break;
    const name = nameOf(el).slice(0, 60);
    stops.set(el, name);
    for (const fault of focusFaults()) faults.push(`Tab ${presses}: ${fault}`);
    if (name === words.stage || name === words.exportOptions) await pictured(`focus-${language}-${name === words.stage ? "stage" : "export-options"}`);
  }
  await log("focus " + JSON.stringify({ language, stops: [...stops.values()], faults }));
}

// The first stage's edit button pressed with Return, then Tab until the picker's
// chosen tile has the focus, its whole ring checked as above; Escape closes it.
async function chosenTileByKeys(language) {
  const words = WORDS[language];
  const edit = await waitFor(
    () => [...document.querySelectorAll("[data-op-stage] button")].find((b) => nameOf(b) === words.edit && isEnabled(b)),
    10000,
    `an enabled "${words.edit}"`,
  );
  edit.scrollIntoView({ block: "center" });
  edit.focus();
  await press("Return");
  const picker = await waitFor(() => document.querySelector('[aria-modal="true"] .picker-tile.is-active')?.closest('[aria-modal="true"]'), 10000, "the picker's chosen tile");
  const chosen = picker.querySelector(".picker-tile.is-active");
  for (let presses = 0; document.activeElement !== chosen; presses++) {
    if (presses === 40) throw new Error(`Tab never reached the chosen tile "${nameOf(chosen)}"`);
    await press("Tab");
  }
  await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
  await log("picker " + JSON.stringify({ language, chosen: nameOf(chosen), faults: focusFaults() }));
  await pictured(`focus-${language}-picker-chosen-tile`);
  await press("Escape");
  await waitFor(() => !picker.isConnected, 5000, "the picker closed by Escape");
}

run(async () => {
  await polishPage();
  await smallestWindow();
  await click("Dodaj folder");
  await waitFor(() => heading(photosPl(RUN.names.length)), 20000, `the queue heading "${photosPl(RUN.names.length)}"`);
  await tabAround("pl");
  await chosenTileByKeys("pl");
  await chooseGerman();
  await tabAround("de");
  await chosenTileByKeys("de");
});
