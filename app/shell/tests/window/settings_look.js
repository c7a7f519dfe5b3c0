// After a restart: the processing settings changed in the previous run are
// shown as kept, then every category of the Settings page is saved as a picture.
const CATEGORIES = [
  ["general", /^Ogólne/],
  ["processing", /^Przetwarzanie/],
  ["files", /^Obsługa plików/],
  ["automation", /^Automatyzacja/],
  ["presets", /^Presety/],
  ["updates", /^Aktualizacje/],
  ["diagnostics", /^Diagnostyka/],
  ["privacy", /^Prywatność/],
];

function inDocument(selector) {
  return document.querySelector(".settings-document " + selector);
}

run(async () => {
  await polishPage();
  await click("Ustawienia");
  await click(/^Przetwarzanie/);
  const priority = await waitFor(() => inDocument('button[aria-label="Priorytet przetwarzania"]'), 5000, "the priority select");
  await waitFor(() => squash(priority.textContent) === "Wysoki", 10000, 'the priority shown as "Wysoki"');
  const budget = inDocument('input[aria-label="Budżet CPU (%)"]');
  if (!budget || budget.value !== "50") throw new Error(`CPU budget shows ${budget && budget.value}`);
  await log("kept priority Wysoki, cpuLimit 50");

  for (const [id, name] of CATEGORIES) {
    await click(name);
    await waitFor(() => document.querySelector(".settings-document h2"), 5000, `the ${id} heading`);
    // Sections load their data when shown.
    await sleep(600);
    await snapshot(`settings-${id}.png`);
  }

  // The name builder below the file fields, and the general rows in the dark appearance.
  await click(/^Obsługa plików/);
  document.querySelector(".filename-builder").scrollIntoView({ block: "center" });
  await click("{counter}");
  await waitFor(() => /_processed1\.webp$/.test(textOf(".filename-preview") || ""), 5000, "the preview with the counter");
  await snapshot("settings-files-builder.png");
  await click(/^Ogólne/);
  document.documentElement.setAttribute("data-appearance", "dark");
  await sleep(300);
  await snapshot("settings-general-dark.png");
});
