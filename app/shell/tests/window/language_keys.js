// The interface language chosen from its drop-down in Settings' general
// category by the keys alone, Polish to German and back, at 1000 × 700: Return
// opens the list at the current language, Down or Up moves to the other, Return
// chooses it. The focus stays on the drop-down's button, now named in the new
// language and drawn with its ring, so a second Return opens the list again.
// Each language's open list and chosen button are pictured, light and dark.
const WORDS = {
  pl: { language: "Język", name: "Polski (PL)" },
  de: { language: "Sprache", name: "Deutsch (DE)" },
};

const focusedOption = () => (document.activeElement && document.activeElement.matches('[role="option"]') ? nameOf(document.activeElement) : null);

// Opens the language list by Return on its focused button; the focus is on the current language.
async function openByReturn(select, current) {
  await press("Return");
  const list = await waitFor(() => document.querySelector('[role="listbox"]'), 5000, "the language list open");
  await waitFor(() => focusedOption() === current, 5000, `the focus on "${current}" in the list (it is on ${focusName()})`);
  return list;
}

// From `from` to `to` by the keys in `moves`; the focus checked on the button after the choice and after a second Return.
async function chooseByKeys(from, to, moves) {
  const [was, now] = [WORDS[from], WORDS[to]];
  const select = await waitFor(() => button(was.language), 5000, `the drop-down "${was.language}"`);
  select.scrollIntoView({ block: "center" });
  select.focus();
  const list = await openByReturn(select, was.name);
  for (const move of moves) await press(move);
  if (focusedOption() !== now.name) throw new Error(`${moves.join(", ")} took the focus to ${focusName()}, not to "${now.name}"`);
  if (!document.activeElement.matches(":focus-visible")) throw new Error(`"${now.name}" has the focus without its ring`);
  await pictured(`language-keys-${from}-open`);
  await press("Return");
  await waitFor(() => !list.isConnected, 5000, "the language list closed by the choice");
  await waitFor(() => document.documentElement.lang === to, 10000, `the page in ${to}`);

  await waitFor(() => document.activeElement === select, 5000, `the focus on the language button after the choice (it is on ${focusName()})`);
  if (nameOf(select) !== now.language || squash(select.textContent) !== now.name)
    throw new Error(`the language button is named "${nameOf(select)}" and shows "${squash(select.textContent)}"`);
  if (!select.matches(":focus-visible")) throw new Error(`the language button has the focus without its ring`);
  const stored = await invoke("load_value", { key: "language" });
  if (stored !== to) throw new Error(`the stored language is ${JSON.stringify(stored)}`);
  await pictured(`language-keys-${from}-to-${to}`);
  await log(`focus after choosing ${to} by keys: the button "${nameOf(select)}" showing ${squash(select.textContent)}, ring drawn, stored ${stored}`);

  const again = await openByReturn(select, now.name);
  await press("Escape");
  await waitFor(() => !again.isConnected, 5000, "the language list closed by Escape");
  await waitFor(() => document.activeElement === select, 5000, `the focus back on the language button (it is on ${focusName()})`);
  await log(`Return opened the list again in ${to}`);
}

run(async () => {
  await polishPage();
  await smallestWindow();
  await click("Ustawienia");
  (await waitFor(() => category("Ogólne"), 10000, `Settings' "Ogólne"`)).click();
  await chooseByKeys("pl", "de", ["Down", "Down"]);
  await chooseByKeys("de", "pl", ["Up", "Up"]);
});
