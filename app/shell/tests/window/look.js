// The look: every page in the light and the dark appearance, the queue as a
// table with its estimates, the mono accent,
// the collapsed side bar and the smallest window, each saved as a picture, and
// the regions' sizes read from the laid-out page for the test to check.
function box(selector) {
  const el = document.querySelector(selector);
  if (!el) return null;
  const r = el.getBoundingClientRect();
  return { left: r.left, top: r.top, width: r.width, height: r.height, right: r.right, bottom: r.bottom };
}

async function measure(label) {
  await sleep(300);
  const grid = box(".studio-grid");
  const layout = {
    label,
    window: [window.innerWidth, window.innerHeight],
    root: document.querySelector(".app-shell").className,
    fontSize: getComputedStyle(document.body).fontSize,
    sidebar: box(".app-nav"),
    header: box(".app-header"),
    actionBar: box(".action-bar"),
    rail: box(".studio-rail"),
    grid,
  };
  await log("layout " + JSON.stringify(layout));
}

const PAGES = [
  ["studio", "Studio"],
  ["history", "Historia"],
  ["settings", "Ustawienia"],
  ["about", "O aplikacji"],
];

async function everyPage(prefix) {
  for (const [id, label] of PAGES) {
    await click(label);
    await sleep(250);
    // History loads once its filters have settled: the picture shows its answer, not the wait.
    await waitFor(() => !document.body.textContent.includes("Wczytywanie…"), 10000, `the ${id} page loaded`);
    await snapshot(`${prefix}-${id}.png`);
  }
  await click("Studio");
}

run(async () => {
  await polishPage();
  await click("Dodaj folder");
  await waitFor(() => RUN.names.every((name) => button(name)), 20000, "a row for every photo");
  await measure("default");

  const root = document.documentElement;
  for (const appearance of ["light", "dark"]) {
    root.setAttribute("data-appearance", appearance);
    await everyPage(`look-${appearance}`);
  }
  // The queue as a table, once every row's size estimate has come in, in both appearances.
  await click("Opcje kolejki");
  await click("Widok tabeli");
  const estimates = () => [...document.querySelectorAll(".queue-row .queue-estimate")];
  await waitFor(
    () => estimates().length === RUN.names.length && estimates().every((line) => !line.classList.contains("is-waiting")),
    30000,
    "every row's size estimate",
  );
  for (const appearance of ["light", "dark"]) {
    root.setAttribute("data-appearance", appearance);
    await sleep(250);
    await snapshot(`look-${appearance}-studio-table.png`);
  }
  await click("Widok siatki");
  await click("Opcje kolejki");

  root.setAttribute("data-accent", "mono");
  await snapshot("look-dark-mono-studio.png");
  root.setAttribute("data-appearance", "light");
  await snapshot("look-light-mono-studio.png");
  root.setAttribute("data-accent", "green");

  await click("Zwiń menu");
  await measure("collapsed");
  await snapshot("look-collapsed.png");
  await click("Rozwiń menu");

  await tell("resize 1000 700");
  await waitFor(() => window.innerWidth <= 1000, 5000, "the window at 1000 × 700");
  await measure("minimum");
  await snapshot("look-minimum.png");

  // Asked for less than the context's minimum, the window stays at the minimum.
  await tell("resize 600 400");
  await sleep(500);
  await measure("below-minimum");
});
