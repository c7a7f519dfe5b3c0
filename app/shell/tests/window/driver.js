// The page driver of the window tests. The test joins a settings line
// (`const RUN = {...}`), this file and one scenario into the page script, which
// the page-test build runs once after the first page load. The scenario calls
// `run(async () => { ... })`; any exception or time-out fails the run with a
// log line and a snapshot, and the application ends with the run's status.

const testPort = window.webkit.messageHandlers.quarvelTest;

/** Sends one message to the test hooks and waits for their reply. */
function tell(text) {
  return testPort.postMessage(String(text));
}

function log(text) {
  return tell("log " + text);
}

function sleep(ms) {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

/** Saves a PNG of the visible page; a bare name goes into the artifacts folder. */
async function snapshot(name) {
  const path = name.startsWith("/") ? name : RUN.artifacts + "/" + name;
  const answer = await tell("snapshot " + path);
  if (!String(answer).startsWith("snapshot-saved")) throw new Error(String(answer));
  return path;
}

/**
 * Saves `<name>-light.png` and `<name>-dark.png`: the page as it is, its document's
 * appearance set in place to each, then given its own back.
 */
async function pictured(name) {
  const root = document.documentElement;
  const own = root.getAttribute("data-appearance");
  for (const appearance of ["light", "dark"]) {
    root.setAttribute("data-appearance", appearance);
    await sleep(200);
    await snapshot(`${name}-${appearance}.png`);
  }
  if (own === null) root.removeAttribute("data-appearance");
  else root.setAttribute("data-appearance", own);
}

/** Waits until `predicate()` gives a truthy value and returns it; a throwing predicate counts as not yet. */
async function waitFor(predicate, timeoutMs, what) {
  const end = Date.now() + timeoutMs;
  let lastError = null;
  for (;;) {
    try {
      const value = await predicate();
      if (value) return value;
    } catch (error) {
      lastError = error;
    }
    if (Date.now() > end) {
      const why = lastError ? ` (last error: ${lastError && lastError.message ? lastError.message : lastError})` : "";
      throw new Error(`timed out after ${timeoutMs} ms waiting for ${what}${why}`);
    }
    await sleep(50);
  }
}

function squash(text) {
  return (text || "").replace(/\s+/g, " ").trim();
}

/** The accessible name the driver matches: aria-label, else the text content. */
function nameOf(element) {
  const label = element.getAttribute("aria-label");
  return squash(label !== null ? label : element.textContent);
}

/** What has the focus, for a failure's message: "the page body", or the element's tag, first class and name. */
function focusName() {
  const el = document.activeElement;
  if (!el || el === document.body) return "the page body";
  return `${el.tagName.toLowerCase()}${el.className ? "." + String(el.className).split(" ")[0] : ""} "${nameOf(el).slice(0, 40)}"`;
}

/** The Settings category button whose title is `title`, or null. */
function category(title) {
  return [...document.querySelectorAll(".settings-categories button")].find((b) => squash(b.querySelector("strong")?.textContent) === title) || null;
}

function isEnabled(element) {
  return !element.disabled && element.getAttribute("aria-disabled") !== "true";
}

function nameMatches(element, name) {
  const actual = nameOf(element);
  return name instanceof RegExp ? name.test(actual) : actual === name;
}

/** The first button (or role=button element) with this trimmed name (or a name the RegExp matches), enabled or not; null when none. */
function button(name) {
  for (const element of document.querySelectorAll("button, [role=button]")) {
    if (nameMatches(element, name)) return element;
  }
  return null;
}

/** The first check box with this name, or null. */
function checkbox(name) {
  for (const element of document.querySelectorAll("input[type=checkbox], [role=checkbox]")) {
    if (nameMatches(element, name)) return element;
  }
  return null;
}

/** The first heading (h1..h6) with this trimmed text, or null. */
// "{n} zdjęć" in the Polish plural form of n: "1 zdjęcie", "2 zdjęcia", "5 zdjęć".
function photosPl(n) {
  if (n === 1) return "1 zdjęcie";
  const few = n % 10 >= 2 && n % 10 <= 4 && !(n % 100 >= 12 && n % 100 <= 14);
  return `${n} ${few ? "zdjęcia" : "zdjęć"}`;
}

// The history id of the first job row's actions, or null while History lists none.
function jobId() {
  const b = button(/^Akcje sesji \d+$/);
  return b ? Number(nameOf(b).replace("Akcje sesji ", "")) : null;
}

// Starts the queued job ("Przetwórz {count}") and waits for History to list it
// as finished; the job's history id and its row.
async function processToHistory(count) {
  await click(`Przetwórz ${photosPl(count)}`);
  await waitFor(() => heading("Historia") && document.querySelector(".history-dashboard"), 40000, "the History page");
  const id = await waitFor(jobId, 15000, "the job's row");
  const row = button(`Akcje sesji ${id}`).closest("tr");
  await waitFor(() => squash(row.textContent).includes("Zakończono"), 10000, "the row's status Zakończono");
  return { id, row };
}

function heading(text) {
  for (const element of document.querySelectorAll("h1, h2, h3, h4, h5, h6, [role=heading]")) {
    if (nameMatches(element, text)) return element;
  }
  return null;
}

/** Waits until the page is shown in Polish, its source language. */
function polishPage(timeoutMs = 20000) {
  return waitFor(() => document.documentElement.lang === "pl" && button("Dodaj folder"), timeoutMs, "the page in Polish");
}

/** The window at its smallest size, 1000 × 700. */
async function smallestWindow() {
  await tell("resize 1000 700");
  await waitFor(() => window.innerWidth <= 1000, 5000, "the window at 1000 × 700");
}

/** German chosen in Settings as a user would. */
async function chooseGerman() {
  await click("Ustawienia");
  await click("Język");
  await click("Deutsch (DE)");
  await waitFor(() => document.documentElement.lang === "de", 10000, "the page in German");
}

/** Waits for the named button to exist and be enabled, then clicks it. */
async function click(name, timeoutMs = 10000) {
  const element = await waitFor(() => {
    const b = button(name);
    return b && isEnabled(b) ? b : null;
  }, timeoutMs, `an enabled button "${name}"`);
  await log("click " + name);
  element.click();
  return element;
}

/**
 * Waits for the named button like click(), then clicks it with a real pointer
 * click at its centre: what the page must see as the user's own gesture.
 */
async function pointerClick(name, timeoutMs = 10000) {
  const element = await waitFor(() => {
    const b = button(name);
    return b && isEnabled(b) ? b : null;
  }, timeoutMs, `an enabled button "${name}"`);
  element.scrollIntoView({ block: "center" });
  const r = element.getBoundingClientRect();
  await log("pointer-click " + name);
  await tell(`click ${r.left + r.width / 2} ${r.top + r.height / 2}`);
  return element;
}

/** A real pointer click at the centre of an element (a text, a heading, a control). */
async function pointerClickOn(element, what = nameOf(element)) {
  element.scrollIntoView({ block: "center" });
  const r = element.getBoundingClientRect();
  await log("pointer-click " + what);
  await tell(`click ${r.left + r.width / 2} ${r.top + r.height / 2}`);
}

/** Presses one key in the view as the keyboard does: "Escape", "Tab", "shift+Tab". */
async function press(key) {
  await tell("key " + key);
  // The page hears the key on its own process's next turn.
  await sleep(100);
}

// Opens the popup of the focused `opener` with `key`, moves in it with `moves`,
// pictures it as `picture` and closes it with Escape: the focus is on its first
// (a menu) or current (a list) item as it opens and back on the opener after.
async function workByKeys(opener, role, key, moves, picture, what) {
  opener.scrollIntoView({ block: "center" });
  opener.focus();
  await press(key);
  const popup = await waitFor(() => document.querySelector(`[role="${role}"]`), 5000, `${what} open`);
  await waitFor(() => popup.contains(document.activeElement) && document.activeElement !== popup, 5000, `the focus on an item of ${what} (it is on ${focusName()})`);
  const opened = nameOf(document.activeElement);
  for (const move of moves) await press(move);
  if (!popup.contains(document.activeElement)) throw new Error(`the keys took the focus out of ${what}, to ${focusName()}`);
  if (!document.activeElement.matches(":focus-visible")) throw new Error(`${focusName()} in ${what} has the focus without its ring`);
  await pictured(picture);
  const moved = nameOf(document.activeElement);
  await press("Escape");
  await waitFor(() => !popup.isConnected, 5000, `${what} closed by Escape`);
  await waitFor(() => document.activeElement === opener, 5000, `the focus back on the button of ${what} (it is on ${focusName()})`);
  await log(`worked by keys ${what}: ${opened} then ${moved}`);
}

/** The trimmed text of the first element matching the selector, or null. */
function textOf(selector) {
  const element = document.querySelector(selector);
  return element ? squash(element.textContent) : null;
}

/** Calls a native command through the page's bridge, with an id the page does not know. */
let testCallNumber = 0;
const testCalls = new Map();
function invoke(command, args = {}) {
  const bridge = window.__QUARVEL__;
  if (!bridge.__testWrapped) {
    const pageReceive = bridge.receive;
    bridge.receive = (raw) => {
      const message = typeof raw === "string" ? JSON.parse(raw) : raw;
      const waiting = message && message.kind === "reply" ? testCalls.get(message.id) : undefined;
      if (!waiting) return pageReceive(raw);
      testCalls.delete(message.id);
      if (message.ok) waiting.resolve(message.result === undefined ? null : message.result);
      else waiting.reject(new Error(`${waiting.command} failed: ${message.error}`));
    };
    bridge.__testWrapped = true;
  }
  const id = `quarvel-test:${++testCallNumber}`;
  return new Promise((resolve, reject) => {
    testCalls.set(id, { command, resolve, reject });
    bridge.postMessage(JSON.stringify({ kind: "invoke", id, command, args }));
  });
}

let finished = false;

/** What a scenario returns when the run goes on in the next load of the page. */
const KEEP_RUNNING = Symbol("keep running");

async function done() {
  if (finished) return;
  finished = true;
  await log("DONE");
  await tell("quit 0");
}

async function fail(reason) {
  if (finished) return;
  finished = true;
  await log("FAIL " + reason);
  try {
    await snapshot(`${RUN.scenario}-failure.png`);
  } catch (error) {
    await log("no failure snapshot: " + error);
  }
  await tell("quit 1");
}

window.addEventListener("error", (e) => void log("page-error " + e.message));
window.addEventListener("unhandledrejection", (e) => void log("page-rejection " + (e.reason && e.reason.message ? e.reason.message : e.reason)));

/**
 * Runs a scenario: done() when it returns, fail() on any exception. The script
 * runs again after every load of the page: a scenario that means to go on in a
 * page loaded again passes `{ reloads: true }` and is called with the load's
 * number (1 for the first); any other fails when the page was loaded again.
 */
function run(scenario, { reloads = false } = {}) {
  (async () => {
    try {
      await log(`scenario-start ${RUN.scenario} ${PAGE_LOAD}`);
      if (PAGE_LOAD > 1 && !reloads) throw new Error(`the page was loaded again (load ${PAGE_LOAD})`);
      if ((await scenario(PAGE_LOAD)) === KEEP_RUNNING) return;
      await done();
    } catch (error) {
      await fail(error && error.stack ? `${error.message} | ${error.stack.replace(/\n/g, " | ")}` : String(error));
    }
  })();
}
