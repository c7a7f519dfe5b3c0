// axe-core over every view of the built page in Chromium, inside the scripted
// shell, in the light and dark appearances: the pages the side bar reaches (open
// and collapsed), the Studio's states, each Settings category with its quick
// actions, and the dialogs. A serious or critical finding fails the test, and so
// does any element with a `title` (the web view draws it as a native tooltip).
import assert from "node:assert/strict";
import { describe, it } from "node:test";
import { AxeBuilder } from "@axe-core/playwright";
import { entryFor } from "./fakeShell.mjs";
import { browserSuite, eventually, screenshot, settled } from "./browser.mjs";

const PATHS = ["/d/a.png", "/d/sub/b.png", "/d/sub/c.png"];
const CONFLICT = "Filename conflict: choose overwrite, skip or suffix before retrying";
const BLOCKING = new Set(["serious", "critical"]);

const { open } = browserSuite();

/** The serious and critical findings of axe's rules on the page as it is now, one per element. */
async function findings(page) {
  // Legacy mode runs axe inside the page itself instead of gathering its
  // results in a second blank page: the page has no frames, and it is faster.
  const { violations } = await new AxeBuilder({ page }).setLegacyMode(true).analyze();
  return violations.flatMap((rule) =>
    rule.nodes
      .filter((node) => BLOCKING.has(node.impact ?? rule.impact))
      .map((node) => ({
        rule: rule.id,
        impact: node.impact ?? rule.impact,
        target: node.target.map(String).join(" "),
        summary: `${rule.help}. ${node.failureSummary ?? ""}`.replace(/\s+/g, " ").trim(),
      })),
  );
}

/**
 * Elements with a `title`: the web view would draw its text as a native tooltip,
 * a window of its own that stays over what comes after; the page's own tooltip
 * takes its place everywhere.
 */
async function titled(page) {
  const found = await page.locator("[title]").evaluateAll((all) => all.map((el) => el.outerHTML.slice(0, 120)));
  return found.map((html) => ({ rule: "title-tooltip", impact: "serious", target: html, summary: "A title attribute makes the web view's native tooltip." }));
}

/**
 * A page in one appearance; `check(view)` runs axe on the view as it is (and
 * pictures it when axe finds something), and `done()` fails with every finding
 * of the session, readably.
 */
async function session(appearance, imports = {}) {
  const opened = await open({
    shell: { values: { language: "pl", preferences: { schemaVersion: 1, appearance } }, imports },
  });
  const { page } = opened;
  await page.getByRole("heading", { level: 1 }).waitFor();
  await eventually(async () => assert.equal(await page.locator("html").getAttribute("data-appearance"), appearance));
  const found = [];
  const check = async (view) => {
    await settled(page);
    const now = [...(await findings(page)), ...(await titled(page))];
    if (now.length > 0) await screenshot(page, `a11y-${appearance}-${view}`);
    for (const finding of now) found.push({ view, ...finding });
  };
  const done = async () => {
    try {
      if (found.length > 0) {
        const lines = found.map((f) => `  [${f.view}] ${f.rule} (${f.impact}) at ${f.target}\n      ${f.summary}`);
        assert.fail(`${found.length} serious or critical accessibility findings (${appearance}):\n${lines.join("\n")}`);
      }
      assert.deepEqual(opened.errors, [], "the page reported errors");
    } finally {
      await opened.context.close();
    }
  };
  return { ...opened, check, done };
}

const slug = (text) =>
  text
    .normalize("NFD")
    .replace(/[\u0300-\u036f]/g, "")
    .replace(/ł/g, "l")
    .toLowerCase()
    .replace(/[^a-z0-9]+/g, "-")
    .replace(/^-|-$/g, "");

/** The side bar's own buttons (its presets aside), in their order. */
const sideBarButtons = (page) => page.locator("nav.app-nav > button");

/**
 * Presses each side-bar button in turn and checks what it shows: the page it
 * leads to, or the dialog it opens (closed again with Escape).
 */
async function visitSideBar(page, check, prefix) {
  const count = await sideBarButtons(page).count();
  assert.ok(count >= 4, "the side bar shows its pages");
  for (let i = 0; i < count; i += 1) {
    const button = sideBarButtons(page).nth(i);
    const name = (await button.getAttribute("data-tooltip")) ?? (await button.textContent());
    await button.click();
    const dialog = page.getByRole("dialog");
    const opened = await eventually(async () => {
      if ((await dialog.count()) > 0) return true;
      assert.equal(await button.getAttribute("aria-current"), "page", `${name} leads to no page and opens no dialog`);
      return false;
    });
    if (opened) {
      await check(`${prefix}-${slug(name)}-dialog`);
      await page.keyboard.press("Escape");
      await dialog.waitFor({ state: "detached" });
    } else {
      await check(`${prefix}-${slug(name)}`);
    }
  }
}

for (const appearance of ["light", "dark"]) {
  describe(`accessibility in the ${appearance} appearance`, () => {
    // The empty Studio is the side bar's first page.
    it("the Studio with rows and the queue tools, the pipeline editor's picker, the details dialog, a name conflict after a run", async () => {
      const { page, shell, check, done } = await session(appearance, { "/d": PATHS.map((p) => entryFor(p)) });
      await shell.emit("drag-drop", { type: "drop", paths: ["/d"], position: { x: 0, y: 0 } });
      await eventually(async () => assert.equal(await page.locator(".queue-row").count(), PATHS.length));
      await check("studio-rows");

      await page.getByRole("button", { name: "Opcje kolejki" }).click();
      await page.getByRole("button", { name: "Widok tabeli" }).click();
      await page.getByRole("button", { name: "Przed / Po" }).click();
      await check("studio-queue-tools");

      await page.getByRole("button", { name: "Dodaj operację" }).click();
      const picker = page.getByRole("dialog", { name: "Dodaj operację do pipeline’u" });
      await picker.waitFor();
      await check("studio-picker");
      await picker.locator('[data-stage="watermark"]').click();
      await picker.getByRole("tab", { name: "Zaawansowane" }).click();
      await check("studio-picker-watermark");
      await page.keyboard.press("Escape");
      await picker.waitFor({ state: "detached" });

      await page.getByRole("button", { name: "Podgląd: a.png" }).first().click();
      const details = page.getByRole("dialog", { name: "a.png" });
      await details.waitFor();
      await details.getByRole("img", { name: "a.png" }).waitFor();
      await check("studio-details");
      await page.keyboard.press("Escape");
      await details.waitFor({ state: "detached" });

      await page.getByRole("button", { name: "Przetwórz 3 zdjęcia" }).click();
      await eventually(async () => assert.equal((await shell.calls("process_images")).length, 1));
      await shell.emit("image-result", { path: PATHS[0], output: null, size: null, error: CONFLICT, outputs: null });
      await shell.resolve("process_images");
      const conflict = page.getByRole("alertdialog", { name: "Konflikt nazw" });
      await conflict.waitFor();
      await eventually(async () => assert.equal(await conflict.getByRole("button", { name: "Dodaj sufiks" }).isEnabled(), true));
      await check("conflict-dialog");
      await done();
    });

    it("every page of the side bar and what its buttons open, the notices dialog, and the collapsed side bar", async () => {
      const { page, check, done } = await session(appearance);
      await visitSideBar(page, check, "sidebar");
      await page.getByRole("button", { name: "Powiadomienia" }).click();
      const notices = page.getByRole("dialog", { name: "Powiadomienia" });
      await notices.waitFor();
      await check("notices-dialog");
      await page.keyboard.press("Escape");
      await notices.waitFor({ state: "detached" });
      await page.getByRole("button", { name: "Zwiń menu" }).click();
      await page.locator("nav.app-nav.is-collapsed").waitFor();
      await check("sidebar-collapsed");
      await done();
    });

    it("each Settings category, the quick actions' messages and the confirmations", async () => {
      const { page, shell, check, done } = await session(appearance);
      await page.locator("nav.app-nav").getByRole("button", { name: "Ustawienia", exact: true }).click();
      const categories = page.getByRole("navigation", { name: "Kategorie ustawień" }).getByRole("button");
      const count = await categories.count();
      assert.ok(count > 0, "the Settings page shows its categories");
      for (let i = 0; i < count; i += 1) {
        const category = categories.nth(i);
        await category.click();
        await eventually(async () => assert.equal(await category.getAttribute("aria-current"), "page"));
        await check(`settings-${slug(await category.locator("strong").textContent())}`);
      }

      // The export waits for the shell's word on the save dialog.
      const download = page.waitForEvent("download");
      await page.getByRole("button", { name: "Eksportuj ustawienia" }).click();
      await shell.emit("download-finished", { url: (await download).url(), status: "saved" });
      await page.getByRole("status").filter({ hasText: "Ustawienia wyeksportowane." }).waitFor();
      await page.getByRole("button", { name: "Przywróć domyślne" }).click();
      await page.getByRole("button", { name: "Przywróć", exact: true }).waitFor();
      await check("settings-export-and-restore");

      await page.getByTestId("settings-import").setInputFiles({ name: "settings.json", mimeType: "application/json", buffer: Buffer.from("{") });
      await eventually(async () => assert.notEqual(await page.getByRole("status").textContent(), "Ustawienia wyeksportowane."));
      await check("settings-import-refused");

      await categories.filter({ hasText: "Prywatność" }).click();
      await page.getByRole("button", { name: "Wyczyść historię przetwarzania" }).click();
      await page.getByRole("button", { name: "Usuń dane" }).waitFor();
      await check("settings-privacy-confirm");
      await done();
    });
  });
}
