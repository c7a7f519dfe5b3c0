// The smallest window (1000 × 700): the Studio's grid and table and the details
// dialog, each pictured and measured by the browser tests' own check
// (`layoutFaults`, joined before this file); the details picture must be in view.
async function measureFit(view) {
  await sleep(300);
  await log("faults " + JSON.stringify({ view, faults: layoutFaults() }));
  await snapshot(`fit-${view}.png`);
}

// The first row's details, once their picture has arrived.
async function openDetails(what) {
  document.querySelector(".queue-list .thumb-button")?.click();
  await waitFor(() => document.querySelector(".preview-dialog .inspect-image img"), 20000, what);
}

function inView(selector, within) {
  const shown = document.querySelector(selector)?.getBoundingClientRect();
  const box = document.querySelector(within)?.getBoundingClientRect();
  if (!shown || !box) return false;
  return (
    shown.height >= 120 &&
    shown.top >= box.top &&
    shown.bottom <= Math.min(box.bottom, window.innerHeight)
  );
}

run(async () => {
  await polishPage();
  await tell("resize 1000 700");
  await waitFor(
    () => window.innerWidth <= 1000,
    5000,
    "the window at 1000 × 700",
  );
  await click("Dodaj folder");
  await waitFor(
    () => RUN.names.every((name) => button(name)),
    20000,
    "a row for every photo",
  );
  await measureFit("studio-grid");

  await click("Opcje kolejki");
  await click("Widok tabeli");
  const estimates = () => [
    ...document.querySelectorAll(".queue-row .queue-estimate"),
  ];
  await waitFor(
    () =>
      estimates().length > 0 &&
      estimates().every((line) => !line.classList.contains("is-waiting")),
    30000,
    "the rows' size estimates",
  );
  await measureFit("studio-table");

  await openDetails("the details picture");
  await sleep(300);
  await log(
    "picture " +
      JSON.stringify({
        opened: inView(".preview-dialog .inspect-image img", ".preview-dialog"),
      }),
  );
  await measureFit("details");

  // The longest translation in the dark appearance: German chosen in Settings as
  // a user would, then the table and the details again.
  await click("Zamknij podgląd");
  await click("Ustawienia");
  await click("Język");
  await click("Deutsch (DE)");
  await waitFor(() => document.documentElement.lang === "de", 10000, "the page in German");
  document.documentElement.setAttribute("data-appearance", "dark");
  await click("Studio");
  await waitFor(() => document.querySelector(".queue-list .thumb-button"), 10000, "the queue again");
  await measureFit("de-dark-studio-table");
  await openDetails("the details picture in German");
  await measureFit("de-dark-details");
});
