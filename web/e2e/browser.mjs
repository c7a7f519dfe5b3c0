// Debian's Chromium driven by playwright-core: never a downloaded browser.
import assert from "node:assert/strict";
import { mkdir } from "node:fs/promises";
import { after, before } from "node:test";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";
import { installFakeShell, fakeShell } from "./fakeShell.mjs";
import { serveDist } from "./server.mjs";

export const CHROMIUM = "/usr/bin/chromium";

// Without the background-networking flags Chromium keeps dialling out, and the
// machine's closed network refuses it. Playwright gives every launch a fresh,
// empty profile folder of its own (it refuses a --user-data-dir argument).
export const CHROMIUM_FLAGS = [
  "--headless",
  "--no-sandbox",
  "--disable-gpu",
  "--disable-quic",
  "--no-first-run",
  "--disable-background-networking",
  "--disable-component-update",
  "--disable-sync",
];

/** The shell's main window size. */
export const WINDOW = { width: 1440, height: 960 };

export const ARTIFACTS = process.env.QUARVEL_E2E_ARTIFACTS || fileURLToPath(new URL("./artifacts/", import.meta.url));

export function launchChromium() {
  return chromium.launch({ executablePath: CHROMIUM, headless: true, args: CHROMIUM_FLAGS });
}

/**
 * Opens the page in a new context. With `shell` (the fake's setup) the page
 * runs as inside the desktop shell; without it, as the browser preview.
 * `errors` collects page errors and console errors, CSP refusals among them.
 */
export async function openPage(browser, origin, { shell, locale = "en-US" } = {}) {
  const context = await browser.newContext({ viewport: WINDOW, locale });
  const page = await context.newPage();
  const errors = [];
  page.on("pageerror", (error) => errors.push(`page error: ${error.message}`));
  page.on("console", (message) => {
    if (message.type() !== "error") return;
    const { url } = message.location();
    errors.push(`console error: ${message.text()}${url ? ` (${url})` : ""}`);
  });
  if (shell) await page.addInitScript(installFakeShell, shell);
  await page.goto(`${origin}/`);
  return { context, page, errors, shell: shell ? fakeShell(page) : undefined };
}

/** Saves a screenshot of the whole window into the artifacts folder; returns its path. */
export async function screenshot(page, name) {
  await mkdir(ARTIFACTS, { recursive: true });
  const path = join(ARTIFACTS, `${name}.png`);
  await page.screenshot({ path });
  return path;
}

/**
 * Saves the page as `name` in the light appearance and as `name-dark` in the dark
 * one, set on the document in place, then gives the document its own appearance back.
 */
export async function screenshotBothLooks(page, name) {
  const own = await page.evaluate(() => document.documentElement.getAttribute("data-appearance"));
  const paths = [];
  for (const [appearance, file] of [
    ["light", name],
    ["dark", `${name}-dark`],
  ]) {
    await page.evaluate((a) => document.documentElement.setAttribute("data-appearance", a), appearance);
    paths.push(await screenshot(page, file));
  }
  await page.evaluate(
    (a) => (a === null ? document.documentElement.removeAttribute("data-appearance") : document.documentElement.setAttribute("data-appearance", a)),
    own,
  );
  return paths;
}

/** Whether the element holds the focus, whether it is drawn with its ring (`:focus-visible`), and its outline's style. */
export const ringedFocus = (locator) =>
  locator.evaluate((el) => ({ focused: el === document.activeElement, visible: el.matches(":focus-visible"), outline: getComputedStyle(el).outlineStyle }));

/** Retries a check (which throws while it fails) until it passes; then throws its last failure. */
export async function eventually(check, { timeoutMs = 10_000, intervalMs = 25 } = {}) {
  const end = Date.now() + timeoutMs;
  for (;;) {
    try {
      return await check();
    } catch (error) {
      if (Date.now() > end) throw error;
    }
    await new Promise((resolve) => setTimeout(resolve, intervalMs));
  }
}

/** Waits until the page has stopped calling the shell for a few frames, so that its answers are drawn. */
export async function settled(page) {
  await page.evaluate(async () => {
    const frame = () => new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
    let calls = -1;
    let quiet = 0;
    while (quiet < 3) {
      await frame();
      const now = window.__fakeShell.calls.length;
      quiet = now === calls ? quiet + 1 : 0;
      calls = now;
    }
  });
}

/**
 * The built page's server and one Chromium around a test file's tests.
 * `withPage` runs a body on a fresh page and fails the test on any page or
 * console error.
 */
export function browserSuite() {
  const suite = {
    server: null,
    browser: null,
    open: (options) => openPage(suite.browser, suite.server.origin, options),
    async withPage(options, body) {
      const session = await suite.open(options);
      try {
        await body(session);
        assert.deepEqual(session.errors, [], "the page reported errors");
      } finally {
        await session.context.close();
      }
    },
  };
  before(async () => {
    suite.server = await serveDist();
    suite.browser = await launchChromium();
  });
  after(async () => {
    await suite.browser?.close();
    await suite.server?.close();
  });
  return suite;
}
