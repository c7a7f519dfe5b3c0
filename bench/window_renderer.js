// The scripted session of bench/window_renderer.sh, joined after the window
// tests' driver: pages in both appearances at two window sizes, every scrolling
// box scrolled, the pointer moved over the page, the details dialog opened and
// closed, and a job every fifth round; RUN.rounds rounds or RUN.seconds seconds,
// whichever ends first. A page loaded again (its process ended) goes on.
const PAGES = ["Studio", "Historia", "Ustawienia", "O aplikacji"];

async function scrollEveryBox() {
  for (const box of document.querySelectorAll("*")) {
    if (box.scrollHeight > box.clientHeight + 20 && getComputedStyle(box).overflowY !== "visible") {
      for (let y = 0; y < 6; y++) {
        box.scrollTop += 120;
        await sleep(30);
      }
      box.scrollTop = 0;
    }
  }
}

run(
  async (load) => {
    await polishPage();
    if (load > 1) await log("session-reloaded " + load);
    const deadline = Date.now() + RUN.seconds * 1000;
    await click("Dodaj folder");
    await waitFor(() => RUN.names.every((name) => button(name)), 30000, "a row for every photo");
    let round = 0;
    while (Date.now() < deadline && round < RUN.rounds) {
      round += 1;
      const [w, h] = round % 2 ? [1000, 700] : [1440, 900];
      await tell(`resize ${w} ${h}`);
      document.documentElement.setAttribute("data-appearance", round % 3 ? "light" : "dark");
      for (const page of PAGES) {
        await click(page);
        await sleep(150);
        await scrollEveryBox();
        for (let i = 0; i < 8; i++) {
          await tell(`hover ${100 + i * 110} ${150 + (i % 4) * 120}`);
          await sleep(40);
        }
      }
      await click("Studio");
      const thumb = document.querySelector(".queue-row .thumb-button");
      if (thumb) {
        thumb.click();
        await sleep(600);
        document.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true }));
        const close = button("Zamknij");
        if (close) close.click();
        await sleep(200);
      }
      if (round % 5 === 0) {
        const start = [...document.querySelectorAll("button")].find((b) => /^Przetwórz/.test(nameOf(b)) && isEnabled(b));
        if (start) {
          start.click();
          await waitFor(() => heading("Historia"), 60000, "the job's end");
        }
      }
    }
    await log("session-rounds " + round);
  },
  { reloads: true },
);
