// Thumbnails after a job over large photographs: at 1000 × 700, import the
// folder, run every row, go back to the Studio and walk down the queue; every
// row that comes into view must show its thumbnail or its failure tooltip while
// the size estimates of the whole queue run; jumps far down and back up show
// their rows too. Every analysis request and its answer is logged, for diagnosis.
const count = RUN.names.length;
const processLabel = `Przetwórz ${photosPl(count)}`;
const FAILED_TOOLTIP = "Nie udało się utworzyć miniatury — otwórz szczegóły";

const started = Date.now();
const since = () => `+${Date.now() - started}`;

const traced = new Map();
function traceAnalyses() {
  const bridge = window.__QUARVEL__;
  const post = bridge.postMessage.bind(bridge);
  bridge.postMessage = (text) => {
    const message = JSON.parse(text);
    if (["inspect_image", "estimate_image", "compare_image"].includes(message.command)) {
      const what = `${message.command} ${String(message.args.path).split("/").pop()}`;
      traced.set(message.id, what);
      void log(`ask ${since()} ${what}`);
    }
    return post(text);
  };
  const receive = bridge.receive;
  bridge.receive = (raw) => {
    const message = typeof raw === "string" ? JSON.parse(raw) : raw;
    const what = message && message.kind === "reply" ? traced.get(message.id) : undefined;
    if (what) {
      traced.delete(message.id);
      void log(`answer ${since()} ${what} ${message.ok ? "ok" : "error " + message.error}`);
    }
    return receive(raw);
  };
}

// The thumbnail buttons of the queue rows the window shows (at least a pixel of them).
function thumbsInView() {
  return [...document.querySelectorAll(".queue-row .thumb-button")].filter((b) => {
    const r = b.getBoundingClientRect();
    return r.width > 0 && r.bottom > 0 && r.top < window.innerHeight && r.right > 0 && r.left < window.innerWidth;
  });
}

function stateOf(b) {
  if (b.querySelector("img.thumb-image")) return "ready";
  return b.getAttribute("data-tooltip") === FAILED_TOOLTIP ? "failed" : "waiting";
}

const summary = () => thumbsInView().map((b) => `${nameOf(b).replace(/^Podgląd: /, "")}=${stateOf(b)}`).join(" ");

// The box the queue scrolls in: its nearest scrolling ancestor, or the page.
function scrollerOf(element) {
  for (let node = element.parentElement; node; node = node.parentElement) {
    const overflow = getComputedStyle(node).overflowY;
    if (overflow === "auto" || overflow === "scroll") return node;
  }
  return document.scrollingElement;
}

run(async () => {
  await polishPage();
  await tell("resize 1000 700");
  traceAnalyses();
  await click("Dodaj folder");
  await waitFor(() => heading(photosPl(count)), 60000, `the queue heading "${photosPl(count)}"`);
  await click("Obok zdjęć / Quarvel");
  const showsOut = () => [...document.querySelectorAll("button, [role=button]")].some((b) => nameOf(b).includes(RUN.out));
  await waitFor(showsOut, 10000, `the output-folder button showing ${RUN.out}`);

  await click(processLabel);
  await log(`job-start ${since()}`);
  await waitFor(() => heading("Historia"), 120000 * RUN.slowdown, "the History page after the job");
  await log(`job-end ${since()}`);
  await click("Studio");
  await waitFor(() => thumbsInView().length > 0, 10000, "rows in view");

  // Down the queue in steps of a wheel's few notches, up to its last row.
  const scroller = scrollerOf(document.querySelector(".queue-row"));
  const seen = new Set();
  for (let step = 0; ; step++) {
    await waitFor(() => thumbsInView().every((b) => stateOf(b) !== "waiting"), 15000 * RUN.slowdown,
                  `a thumbnail or its failure tooltip for every row in view (${summary()})`);
    for (const b of thumbsInView()) seen.add(nameOf(b));
    await log(`view ${step} ${since()} top ${scroller.scrollTop}: ${summary()}`);
    if (step === 0) await snapshot("thumbs-after-job.png");
    const top = scroller.scrollTop;
    scroller.scrollBy(0, 200);
    await sleep(150);
    if (scroller.scrollTop <= top || step > 100) break;
  }
  const missed = RUN.names.filter((name) => !seen.has(`Podgląd: ${name}`));
  if (missed.length > 0) throw new Error(`rows never in view: ${missed.join(" ")}`);
  await log(`thumbnails ${since()} ${traced.size} analyses outstanding`);
  await snapshot("thumbs-queue-end.png");

  // Jumps, as when the scroll bar is dragged: from near the top straight to the end and back, the view stays where
  // it was taken and its rows come with their thumbnails.
  const end = scroller.scrollTop;
  const lastRows = summary();
  for (const [from, to] of [[420, end], [end, 0]]) {
    scroller.scrollTop = from;
    await sleep(300);
    scroller.scrollTop = to;
    await sleep(500);
    await waitFor(() => thumbsInView().every((b) => stateOf(b) !== "waiting"), 15000 * RUN.slowdown, `thumbnails after the jump to ${to} (${summary()})`);
    await log(`jump ${from} to ${to}: top ${scroller.scrollTop}: ${summary()}`);
    if (Math.abs(scroller.scrollTop - to) > 1) throw new Error(`a jump from ${from} to ${to} springs back to ${scroller.scrollTop} (${summary()})`);
  }
  scroller.scrollTop = end;
  await waitFor(() => summary() === lastRows, 5000, `the last rows again (${summary()}, not ${lastRows})`);
});
