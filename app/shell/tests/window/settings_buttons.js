// Settings' action buttons pressed by Return, in Polish and then in German at
// 1000 × 700: the five diagnostics buttons, reached one after the other by Tab,
// and the update check. Each is disabled while its native command runs, which
// drops the focus; when the command has answered the focus is back on the
// button, drawn with its ring, so that Tab goes on from there. Each language's
// diagnostics and update check pictured, light and dark, and the two sections'
// drop-downs opened by their keys.
const WORDS = {
  pl: {
    settings: "Ustawienia",
    general: "Ogólne",
    diagnostics: "Diagnostyka",
    updates: "Aktualizacje",
    buttons: ["Eksportuj raport diagnostyczny", "Pokaż logi aplikacji", "Otwórz folder logów", "Uruchom test silnika", "Wyczyść pamięć podręczną"],
    check: "Sprawdź aktualizacje",
    lists: { diagnostics: ["Poziom logowania"], updates: ["Kanał aktualizacji", "Instalacja"] },
  },
  de: {
    settings: "Einstellungen",
    general: "Allgemein",
    diagnostics: "Diagnose",
    updates: "Updates",
    buttons: ["Diagnosebericht exportieren", "App-Protokolle anzeigen", "Protokollordner öffnen", "Engine-Test ausführen", "Cache leeren"],
    check: "Nach Updates suchen",
    lists: { diagnostics: ["Protokollierungsstufe"], updates: ["Update-Kanal", "Installation"] },
  },
};

async function showCategory(title) {
  (await waitFor(() => category(title), 10000, `Settings' "${title}"`)).click();
}

// Return on the focused `name`: the button turns disabled (a command may answer
// within the key's own wait, so its attribute's changes are watched) and enabled
// again, the focus back on it with its ring.
async function pressByReturn(name) {
  const pressed = document.activeElement;
  if (nameOf(pressed) !== name) throw new Error(`the focus is on ${focusName()}, not on "${name}"`);
  let disabled = false;
  const watch = new MutationObserver(() => (disabled ||= pressed.disabled));
  watch.observe(pressed, { attributes: true, attributeFilter: ["disabled"] });
  try {
    await press("Return");
    await waitFor(() => disabled && isEnabled(pressed), 30000, `"${name}" disabled while its command runs and enabled after`);
  } finally {
    watch.disconnect();
  }
  await waitFor(() => document.activeElement === pressed, 5000, `the focus back on "${name}" (it is on ${focusName()})`);
  if (!pressed.matches(":focus-visible")) throw new Error(`"${name}" has the focus back without its ring`);
  await log(`focus after "${name}": back on the button, ring drawn`);
}

// The section's drop-downs, each opened by Return and pictured, then closed by Escape.
async function openLists(language, section) {
  for (const [i, name] of WORDS[language].lists[section].entries()) {
    const opener = await waitFor(() => button(name), 5000, `the drop-down "${name}"`);
    await workByKeys(opener, "listbox", "Return", ["Down"], `settings-buttons-${language}-${section}-list-${i + 1}-open`, `the drop-down "${name}"`);
  }
}

async function pressEach(language) {
  const words = WORDS[language];
  await click(words.settings);
  await showCategory(words.diagnostics);
  // Right after its first drawing the section loads its facts with the buttons disabled, until the cache's line is shown.
  await waitFor(() => [...document.querySelectorAll(".diagnostics-settings p")].some((p) => / MB · \d+$/.test(squash(p.textContent))), 20000, "the cache's size");
  const first = await waitFor(() => {
    const b = button(words.buttons[0]);
    return b && isEnabled(b) ? b : null;
  }, 10000, `"${words.buttons[0]}" enabled`);
  first.scrollIntoView({ block: "center" });
  first.focus();
  for (const [i, name] of words.buttons.entries()) {
    if (i > 0) await press("Tab");
    await pressByReturn(name);
  }
  await pictured(`settings-buttons-${language}-diagnostics`);
  await openLists(language, "diagnostics");

  await showCategory(words.updates);
  const check = await waitFor(() => button(words.check), 10000, `"${words.check}"`);
  check.scrollIntoView({ block: "center" });
  check.focus();
  // No update service answers this machine: the check ends in its error, the button enabled again.
  await pressByReturn(words.check);
  await pictured(`settings-buttons-${language}-updates`);
  await openLists(language, "updates");
}

run(async () => {
  await polishPage();
  await smallestWindow();
  await pressEach("pl");
  await showCategory(WORDS.pl.general);
  await click("Język");
  await click("Deutsch (DE)");
  await waitFor(() => document.documentElement.lang === "de", 10000, "the page in German");
  await pressEach("de");
});
