// The Studio queue with 2,000 rows in Debian's Chromium, against the scripted
// shell of the browser tests: how long the main thread is held by a drop that
// adds the rows, typing a search, the select-all box and scrolling to the end,
// and how many thumbnails the rows ask for. Reports figures; never fails.
//   node bench/web_queue_bench.mjs          (QUARVEL_BENCH_RUNS=5 for more runs)
import { spawnSync } from "node:child_process";
import { existsSync } from "node:fs";
import { loadavg } from "node:os";
import { fileURLToPath } from "node:url";

const ROWS = 2000;
const BUDGET_MS = 100;
const RUNS = Math.max(1, Number(process.env.QUARVEL_BENCH_RUNS) || 3);
const SEARCH = "img-1";
const WEB = fileURLToPath(new URL("../web/", import.meta.url));

function giveUp(reason) {
  console.log(`web_queue_bench: not run: ${reason}`);
  process.exit(0);
}

if (!existsSync(`${WEB}node_modules/playwright-core`)) giveUp("web/node_modules has no playwright-core (scripts/install-deps)");
const { serveDist } = await import("../web/e2e/server.mjs");
const { CHROMIUM, launchChromium, openPage, WINDOW } = await import("../web/e2e/browser.mjs");
const { imageEntries } = await import("../web/e2e/fakeShell.mjs");
if (!existsSync(CHROMIUM)) giveUp(`${CHROMIUM} not found (scripts/install-deps installs it)`);
if (!existsSync(`${WEB}dist/index.html`)) {
  const build = spawnSync("npm", ["run", "build", "--silent"], { cwd: WEB, stdio: "inherit" });
  if (build.status !== 0) giveUp("the page's build failed");
}

// In the page: a clock started by the first input event of a step (or by the
// step itself), read once two animation frames have followed, so that the
// figure covers the handlers, React's render and the frame that shows it.
function installProbe() {
  window.__bench = {
    start: null,
    arm() {
      this.start = null;
    },
    stamp() {
      if (this.start === null) this.start = performance.now();
    },
    async frames() {
      await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
      return performance.now() - this.start;
    },
  };
  for (const type of ["keydown", "pointerdown"]) addEventListener(type, () => window.__bench.stamp(), { capture: true });
}

async function taskSeconds(cdp) {
  const { metrics } = await cdp.send("Performance.getMetrics");
  return metrics.find((m) => m.name === "TaskDuration")?.value ?? 0;
}

/**
 * Waits until the rows have stopped asking for thumbnails (no call for a full
 * second), so that one step's work neither spills into the next nor is missed.
 */
async function thumbnailsSettled(page, shell) {
  const end = Date.now() + 20_000;
  let last = await shell.inspections();
  let quietSince = Date.now();
  for (;;) {
    await page.waitForTimeout(250);
    const now = await shell.inspections();
    if (now.made !== last.made || now.outstanding > 0) quietSince = Date.now();
    last = now;
    if (Date.now() - quietSince >= 1000 || Date.now() > end) return now;
  }
}

/** Times one step: `act` performs it, `settled` (in the page) says the result is drawn. */
async function timed(page, cdp, act, settled = () => true) {
  const before = await taskSeconds(cdp);
  await page.evaluate(() => window.__bench.arm());
  await act();
  await page.waitForFunction(settled, undefined, { polling: "raf" });
  const wallMs = await page.evaluate(() => window.__bench.frames());
  const taskMs = ((await taskSeconds(cdp)) - before) * 1000;
  return { wallMs, taskMs };
}

async function oneRun(browser, origin) {
  const { context, page, shell, errors } = await openPage(browser, origin, {
    shell: { values: { language: "pl", preferences: { schemaVersion: 1 } }, imports: { "/bench": imageEntries("/bench", ROWS), "/again": imageEntries("/again", ROWS) } },
  });
  try {
    await page.evaluate(installProbe);
    const cdp = await context.newCDPSession(page);
    await cdp.send("Performance.enable");
    await page.getByRole("button", { name: "Dodaj folder" }).waitFor();
    const figures = {};
    const thumbnails = {};
    let asked = 0;
    // Runs a step, then waits for the thumbnails it caused and counts them.
    const step = async (key, act, settled) => {
      const figure = await timed(page, cdp, act, settled);
      const now = await thumbnailsSettled(page, shell);
      thumbnails[key] = (thumbnails[key] ?? 0) + now.made - asked;
      asked = now.made;
      return figure;
    };

    // Playwright's first evaluation and frame-polled wait in a page compile its
    // own helper scripts there; a step that does nothing pays for them, so the
    // page's first drop is not charged for the harness.
    await timed(page, cdp, () => page.evaluate(() => window.__bench.stamp()));
    await thumbnailsSettled(page, shell);

    figures.drop = await step(
      "drop",
      () =>
        page.evaluate(() => {
          window.__bench.stamp();
          window.__fakeShell.emit("drag-drop", { type: "drop", paths: ["/bench"], position: { x: 0, y: 0 } });
        }),
      () => document.querySelectorAll(".queue-row").length > 0 && !!document.querySelector(".queue-note"),
    );

    await page.getByRole("button", { name: "Opcje kolejki" }).click();
    const search = page.getByRole("searchbox");
    await search.focus();
    const keys = [];
    for (const key of SEARCH) keys.push(await step("search", () => page.keyboard.press(key)));
    figures.keyMax = { wallMs: Math.max(...keys.map((k) => k.wallMs)), taskMs: Math.max(...keys.map((k) => k.taskMs)) };
    figures.keySum = { wallMs: keys.reduce((s, k) => s + k.wallMs, 0), taskMs: keys.reduce((s, k) => s + k.taskMs, 0) };
    await search.selectText();
    figures.clear = await step("clear", () => page.keyboard.press("Backspace"), () => !!document.querySelector(".queue-note"));

    const selectAll = page.getByRole("checkbox", { name: "Zaznacz pliki w bieżącym filtrze" });
    await selectAll.hover();
    // Every row arrives selected, so the press unselects all 2,000.
    figures.selectAll = await step(
      "selectAll",
      () => page.mouse.down().then(() => page.mouse.up()),
      () => [...document.querySelectorAll(".queue-row input[type=checkbox]")].every((box) => !box.checked),
    );

    // To the end of the page: the list's last drawn row is then its 500th.
    figures.scroll = await step(
      "scroll",
      () =>
        page.evaluate(() => {
          window.__bench.stamp();
          const content = document.querySelector(".app-content");
          content.scrollTop = content.scrollHeight;
        }),
      () => [...document.querySelectorAll(".queue-row")].pop()?.getAttribute("aria-posinset") === "500",
    );
    const drawn = await page.locator(".queue-row").count();
    // The first drop also pays for the page's first use of the queue's code
    // (compiling it, styling the first rows); a second drop into a cleared
    // queue shows what a drop costs once the page is warm.
    await page.getByRole("button", { name: "Wyczyść" }).click();
    await page.waitForFunction(() => document.querySelectorAll(".queue-row").length === 0);
    figures.dropAgain = await step(
      "dropAgain",
      () =>
        page.evaluate(() => {
          window.__bench.stamp();
          window.__fakeShell.emit("drag-drop", { type: "drop", paths: ["/again"], position: { x: 0, y: 0 } });
        }),
      () => document.querySelectorAll(".queue-row").length > 0 && !!document.querySelector(".queue-note"),
    );
    const { maxOutstanding } = await shell.inspections();
    return { figures, thumbnails, asked, maxOutstanding, drawn, errors: [...errors] };
  } finally {
    await context.close();
  }
}

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const mid = sorted.length >> 1;
  return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
};

const server = await serveDist();
const browser = await launchChromium();
const version = browser.version();
const runs = [];
try {
  for (let i = 0; i < RUNS; i++) runs.push(await oneRun(browser, server.origin));
} finally {
  await browser.close();
  await server.close();
}

const STEPS = [
  ["drop", `drop adding ${ROWS.toLocaleString("en")} rows`],
  ["keyMax", `search "${SEARCH}": slowest key`],
  ["keySum", `search "${SEARCH}": all ${SEARCH.length} keys`],
  ["clear", "clearing the search"],
  ["selectAll", `select-all box (unselects ${ROWS.toLocaleString("en")})`],
  ["scroll", "scroll to the list's end"],
  ["dropAgain", `drop of ${ROWS.toLocaleString("en")} more, warm page`],
];
const pad = (text, width) => String(text).padEnd(width);
const num = (value) => value.toFixed(1).padStart(9);
console.log(`web_queue_bench: ${ROWS} rows, Chromium ${version}, ${WINDOW.width}×${WINDOW.height}, median of ${RUNS} run(s)`);
// The figures are only as quiet as the machine: a shared one says so here.
console.log(`machine: load average ${loadavg().map((l) => l.toFixed(1)).join(" ")}`);
console.log(`${pad("step", 36)}${"wall ms".padStart(9)}${"task ms".padStart(9)}${"budget".padStart(9)}  within`);
for (const [key, label] of STEPS) {
  const wall = median(runs.map((r) => r.figures[key].wallMs));
  const task = median(runs.map((r) => r.figures[key].taskMs));
  // The sum of keys is several interactions; the budget holds for each of them.
  const budget = key === "keySum" ? "" : BUDGET_MS;
  // The budget is for the main thread's work; the wall time also holds the
  // frames waited for after the step is drawn.
  const within = key === "keySum" ? "" : task <= BUDGET_MS ? "yes" : "NO";
  console.log(`${pad(label, 36)}${num(wall)}${num(task)}${String(budget).padStart(9)}  ${within}`);
}
const last = runs[runs.length - 1];
console.log(`rows drawn at the list's end: ${last.drawn} of ${ROWS}`);
// Only rows near the view should ask, one at a time; zero calls means rows draw no thumbnails.
const perStep = Object.entries(last.thumbnails)
  .map(([key, count]) => `${key} ${count}`)
  .join(", ");
console.log(`inspect_image calls (last run): ${last.asked} in all (${perStep}); at most ${Math.max(...runs.map((r) => r.maxOutstanding))} outstanding`);
const errors = runs.flatMap((r) => r.errors);
if (errors.length > 0) console.log(`page errors during the runs:\n  ${[...new Set(errors)].join("\n  ")}`);
console.log("wall: from the input event to two animation frames later; task: Chromium's main-thread TaskDuration over the step");
console.log("within: task ms (all the main thread did in that time, work in the background included) against the budget");
