// The Studio's click paths in Chromium, against the built page and a scripted
// shell: what jsdom cannot show (real layout, focus, CSP, the cap on drawn rows).
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { fileURLToPath } from "node:url";
import { describe, it } from "node:test";
import { entryFor, imageEntries } from "./fakeShell.mjs";
import { browserSuite, eventually, screenshot, screenshotBothLooks } from "./browser.mjs";

const PATHS = ["/d/a.png", "/d/sub/b.png", "/d/sub/c.png"];
const CONFLICT = "Filename conflict: choose overwrite, skip or suffix before retrying";
const FAILED = "2 image operations failed; details are in processing history";
const DROP = (paths) => ({ type: "drop", paths, position: { x: 0, y: 0 } });

/** The fake's setup for a desktop page in Polish, importing `imports` (folder → entries). */
const desktop = (imports) => ({
  values: { language: "pl", preferences: { schemaVersion: 1 } },
  imports,
});

const result = (path, { output = null, error = null } = {}) => ({
  path,
  output,
  size: output ? 900 : null,
  error,
  outputs: output ? [output] : null,
});

const { withPage } = browserSuite();

// The measurement, a plain script shared with the real window's test.
const LAYOUT_FAULTS = readFileSync(fileURLToPath(new URL("./layoutFaults.js", import.meta.url)), "utf8");
/** The focused control's name and what keeps it from being seen whole. */
const focusNow = (page) =>
  page.evaluate(`(() => {
${LAYOUT_FAULTS}
const el = document.activeElement;
if (!el || el === document.body) return { id: 0, el: null, faults: [] };
el.dataset.focusOrder ??= String(document.querySelectorAll("[data-focus-order]").length + 1);
return { id: el.dataset.focusOrder, el: (el.getAttribute("aria-label") || el.textContent.trim() || el.tagName).slice(0, 60), faults: focusFaults() };
})()`);

const statuses = (page) => page.locator(".queue-row").evaluateAll((rows) => rows.map((r) => r.getAttribute("data-status")));

describe("the Studio inside the desktop shell", () => {
  it("runs a dropped folder to the chosen folder, reports the failure and settles each name conflict", async () => {
    await withPage({ shell: desktop({ "/d": PATHS.map((p) => entryFor(p)) }) }, async ({ page, shell }) => {
      // Polish comes from the saved value: the browser itself speaks English.
      await page.getByRole("heading", { level: 1, name: "Processing Studio" }).waitFor();
      await page.getByRole("button", { name: "Dodaj folder" }).waitFor();
      await shell.emit("drag-drop", DROP(["/d"]));
      await eventually(async () => assert.equal(await page.locator(".queue-row").count(), 3));

      const folderField = page.locator(".export-field").filter({ has: page.getByText("Folder docelowy", { exact: true }) });
      const folder = folderField.getByRole("button");
      assert.equal(await folder.textContent(), "Obok zdjęć / Quarvel");
      await shell.queueDialog("/out");
      await folder.click();
      await eventually(async () => assert.equal(await folder.textContent(), "/out"));
      const [dialogCall] = await shell.calls("plugin:dialog|open");
      assert.equal(dialogCall.args.options.directory, true);
      assert.equal(dialogCall.args.options.multiple, false);

      await page.getByRole("button", { name: "Przetwórz 3 zdjęcia" }).click();
      const job = await eventually(async () => {
        const [call] = await shell.calls("process_images");
        assert.ok(call, "process_images was not called");
        return call.args;
      });
      assert.deepEqual(job.paths, PATHS);
      assert.equal(job.pipeline.output, "/out");
      // The shell completes the run options from the preferences; the page sends none.
      assert.equal("runtime" in job.pipeline, false);

      await shell.emit("job-started", {
        paths: PATHS,
        pipeline: { ...job.pipeline, runtime: { counterOffset: 0, collision: "ask", preserveFolders: true } },
      });
      await shell.emit("image-result", result(PATHS[0], { output: "/out/a.webp" }));
      const bar = page.getByRole("progressbar", { name: "Postęp przetwarzania" });
      await eventually(async () => assert.equal(await bar.getAttribute("aria-valuenow"), "1"));
      assert.equal(await bar.getAttribute("aria-valuemax"), "3");
      assert.deepEqual(await statuses(page), ["done", "queued", "queued"]);
      await screenshot(page, "job-running");

      for (const path of PATHS.slice(1)) await shell.emit("image-result", result(path, { error: CONFLICT }));
      await eventually(async () => assert.equal(await bar.getAttribute("aria-valuenow"), "3"));
      const dialog = page.getByRole("alertdialog", { name: "Konflikt nazw" });
      // While the job runs the question is shown but cannot be answered yet.
      await dialog.waitFor();
      assert.equal(await dialog.getByRole("button", { name: "Dodaj sufiks" }).isDisabled(), true);

      await shell.reject("process_images", FAILED);
      // The job's English count of failed files, as the page's language words it.
      await eventually(async () =>
        assert.ok((await page.getByRole("alert").textContent()).includes("Nie udało się przetworzyć 2 zdjęć; szczegóły są w historii przetwarzania")),
      );
      assert.equal(await page.getByRole("heading", { level: 1 }).textContent(), "Processing Studio");
      assert.equal(await dialog.locator(".conflict-file").textContent(), "b.png");
      await eventually(async () => assert.equal(await dialog.getByRole("button", { name: "Dodaj sufiks" }).isEnabled(), true));
      await screenshot(page, "conflict-dialog");

      await dialog.getByRole("button", { name: "Dodaj sufiks" }).click();
      const retry = await eventually(async () => {
        const calls = await shell.calls("process_images");
        assert.equal(calls.length, 2);
        return calls[1].args;
      });
      assert.deepEqual(retry.paths, [PATHS[1]]);
      assert.equal(retry.pipeline.output, "/out");
      assert.equal(retry.pipeline.overwrite, false);
      // The path's place in the job keeps its counter; the job's root keeps its sub-folder.
      assert.deepEqual(retry.pipeline.runtime, { counterOffset: 1, collision: "suffix", preserveFolders: true, inputRoot: "/d" });
      await shell.emit("image-result", result(PATHS[1], { output: "/out/sub/b-1.webp" }));
      await shell.resolve("process_images");

      await eventually(async () => assert.equal(await dialog.locator(".conflict-file").textContent(), "c.png"));
      await page.keyboard.press("Escape");
      await dialog.waitFor({ state: "detached" });
      assert.deepEqual(await statuses(page), ["done", "done", "cancelled"]);
      assert.equal(await page.locator(".queue-row").nth(2).locator(".queue-status").textContent(), "Anulowano");
      assert.equal((await shell.calls("process_images")).length, 2, "a skip runs nothing");
      await screenshot(page, "job-end");
    });
  });

  it("keeps each unit of the pipeline editor's resize card on its field's line", async () => {
    await withPage({ shell: desktop({}) }, async ({ page }) => {
      const fields = page.locator('[data-op-stage="resize"] .editor-field');
      await fields.first().waitFor();
      assert.equal(await fields.count(), 2);
      for (const field of await fields.all()) {
        const input = await field.getByRole("textbox").boundingBox();
        const unit = await field.locator(".editor-field-suffix").boundingBox();
        assert.equal(await field.locator(".editor-field-suffix").textContent(), "px");
        assert.ok(unit.x >= input.x + input.width, "the unit follows the field");
        assert.ok(unit.y >= input.y && unit.y + unit.height <= input.y + input.height, "the unit stands within the field's height");
      }
      await screenshot(page, "editor-resize-units");
    });
  });

  for (const appearance of ["light", "dark"]) {
    it(`draws a switch that is on as on while the pointer rests on it, in the ${appearance} theme`, async () => {
      const shell = { values: { language: "pl", preferences: { schemaVersion: 1, appearance } }, imports: {} };
      await withPage({ shell }, async ({ page }) => {
        const on = page.locator('.editor-panel [role="switch"][aria-checked="true"]:not(:disabled)').first();
        const off = page.locator('.editor-panel [role="switch"][aria-checked="false"]:not(:disabled)').first();
        await on.waitFor();
        await page.mouse.move(0, 0);
        const track = (locator) => locator.evaluate((el) => getComputedStyle(el).backgroundColor);
        const [onAtRest, offAtRest] = [await track(on), await track(off)];
        assert.notEqual(onAtRest, offAtRest, "on and off differ at rest");
        await on.hover();
        assert.equal(await track(on), onAtRest, "an on switch keeps its track under the pointer");
        await screenshot(page, `switch-on-hovered-${appearance}`);
        await off.hover();
        assert.notEqual(await track(off), onAtRest, "an off switch does not look on under the pointer");
      });
    });
  }

  for (const language of ["pl", "de"]) {
    it(`keeps the watermark card's file and opacity after a visit to Settings, in ${language} at 1000 × 700`, async () => {
      const shell = { values: { language, preferences: { schemaVersion: 1 } }, imports: {} };
      await withPage({ shell }, async ({ page, shell: fake }) => {
        await page.setViewportSize({ width: 1000, height: 700 });
        await page.locator(".editor-add").click();
        const picker = page.getByRole("dialog");
        await picker.locator(".picker-tile[data-stage=watermark]").click();
        await fake.queueDialog("/marks/logo-firmy.png");
        await picker.locator(".picker-file").click();
        await picker.getByRole("button", { name: "logo-firmy.png" }).waitFor();
        await picker.locator("button.primary").click();
        await picker.waitFor({ state: "detached" });

        const card = page.locator('[data-op-stage="watermark"]');
        const opacity = card.getByRole("textbox");
        await opacity.fill("35");
        await opacity.press("Enter");
        const summary = async () => [await card.locator(".op-file").textContent({ timeout: 1000 }), await opacity.inputValue({ timeout: 1000 })];
        assert.deepEqual(await summary(), ["logo-firmy.png", "35"]);

        await page.locator(".header-settings").click();
        await page.locator(".settings-workspace").waitFor();
        await page.locator("nav.app-nav .nav-item").first().click();
        await card.waitFor();
        await eventually(async () => assert.deepEqual(await summary(), ["logo-firmy.png", "35"]));
        // The file button's tooltip names the whole path.
        await card.locator(".op-file").scrollIntoViewIfNeeded();
        await card.locator(".op-file").hover();
        await eventually(async () => assert.equal(await page.locator(".page-tooltip").textContent({ timeout: 1000 }), "/marks/logo-firmy.png"));
        await screenshot(page, `editor-watermark-after-settings-${language}`);
      });
    });
  }

  for (const appearance of ["light", "dark"]) {
    it(`colours each size estimate of the table by what it says, in the ${appearance} theme`, async () => {
      const rows = ["/e/smaller.png", "/e/larger.png", "/e/broken.png"];
      const shell = {
        values: { language: "pl", preferences: { schemaVersion: 1, appearance } },
        imports: { "/e": rows.map((p) => entryFor(p)) },
        // A negative size is no estimate: that row's line says the analysis failed.
        keyed: { estimate_image: ["path", { [rows[0]]: 512, [rows[1]]: 4096, [rows[2]]: -1 }] },
      };
      await withPage({ shell }, async ({ page, shell: fake }) => {
        await page.getByRole("button", { name: "Dodaj folder" }).waitFor();
        await fake.emit("drag-drop", DROP(["/e"]));
        await page.getByRole("button", { name: "Opcje kolejki" }).click();
        await page.getByRole("button", { name: "Widok tabeli" }).click();
        const lines = page.locator(".queue-row .queue-estimate");
        await eventually(async () => assert.deepEqual(await lines.allTextContents(), ["75% · → 512 B", "-100% · → 4.0 KB", "Błąd analizy"]));
        const colours = await lines.evaluateAll((all) => all.map((line) => getComputedStyle(line).color));
        const tones = await page.evaluate(() => {
          const probe = document.createElement("span");
          document.body.append(probe);
          const tone = (name) => ((probe.style.color = `var(${name})`), getComputedStyle(probe).color);
          const found = [tone("--success"), tone("--increase"), tone("--danger")];
          probe.remove();
          return found;
        });
        assert.deepEqual(colours, tones);
        assert.notEqual(tones[0], tones[1], "a saving and a larger file look different");
        await screenshot(page, `studio-table-estimates-${appearance}`);
      });
    });
  }

  it("draws the first 500 rows of a larger queue and says that the job covers all of them", async () => {
    await withPage({ shell: desktop({ "/many": imageEntries("/many", 501) }) }, async ({ page, shell }) => {
      await page.getByRole("heading", { level: 1, name: "Processing Studio" }).waitFor();
      await page.getByRole("button", { name: "Dodaj folder" }).waitFor();
      await shell.emit("drag-drop", DROP(["/many"]));
      await page.getByText("Wyświetlono pierwszych 500 plików. Przetwarzanie obejmuje całą kolejkę.", { exact: true }).waitFor();
      // Only the rows near the view are drawn; at the end of the page the last is the 500th.
      assert.ok((await page.locator(".queue-row").count()) < 100, "rows far from the view are not drawn");
      await page.evaluate(() => {
        const content = document.querySelector(".app-content");
        content.scrollTop = content.scrollHeight;
      });
      await eventually(async () => assert.equal(await page.locator(".queue-row").last().getAttribute("aria-posinset"), "500"));
      assert.equal(await page.locator(".queue-row").last().locator(".queue-name").textContent(), "img-0500.png");
      await screenshot(page, "queue-end-of-500");
      assert.equal(await page.getByRole("heading", { level: 2, name: "501 zdjęć" }).count(), 1);
      await page.getByRole("button", { name: "Przetwórz 501 zdjęć" }).waitFor();
    });
  });

  it("works from the keyboard: the import buttons and the drop zone, a run, and a failed row's reason", async () => {
    const shell = { ...desktop({}), held: ["process_images", "import_images"] };
    await withPage({ shell }, async ({ page, shell: fake }) => {
      const focused = () =>
        page.evaluate(
          () => document.activeElement?.getAttribute("aria-label") || document.activeElement?.textContent?.trim() || document.activeElement?.tagName,
        );
      const add = page.getByRole("button", { name: "Dodaj zdjęcia" });
      await add.waitFor();

      // The add button: disabled while its import runs, focused again when it has ended.
      await fake.queueDialog(["/k/a.png"]);
      await add.focus();
      await page.keyboard.press("Enter");
      await eventually(async () => assert.equal((await fake.calls("import_images")).length, 1));
      assert.equal(await add.isDisabled(), true);
      await fake.resolve("import_images", [entryFor("/k/a.png")]);
      await eventually(async () => assert.equal(await page.locator(".queue-row").count(), 1));
      await eventually(async () => assert.equal(await focused(), "Dodaj zdjęcia"));

      // The drop zone is reached by Tab and browses on Enter and on Space.
      const zone = page.getByRole("button", { name: "Przeglądaj pliki" });
      for (let i = 0; i < 6 && (await focused()) !== "Przeglądaj pliki"; i += 1) await page.keyboard.press("Tab");
      assert.equal(await focused(), "Przeglądaj pliki");
      await screenshot(page, "keyboard-drop-zone-focused");
      for (const [key, path] of [
        ["Enter", "/k/b.png"],
        [" ", "/k/c.png"],
      ]) {
        await fake.queueDialog([path]);
        const imports = (await fake.calls("import_images")).length;
        await page.keyboard.press(key === " " ? "Space" : key);
        await eventually(async () => assert.equal((await fake.calls("import_images")).length, imports + 1));
        await fake.resolve("import_images", [entryFor(path)]);
        await eventually(async () => assert.equal(await zone.getAttribute("aria-disabled"), null));
        assert.equal(await focused(), "Przeglądaj pliki");
      }
      assert.equal(await page.locator(".queue-row").count(), 3);

      // A run started from the keyboard that fails gives the focus back to the process button.
      const process = page.getByRole("button", { name: /^Przetwórz/ });
      await process.focus();
      await page.keyboard.press("Enter");
      await eventually(async () => assert.equal((await fake.calls("process_images")).length, 1));
      await fake.emit("image-result", result("/k/b.png", { error: "Nieobsługiwany format" }));
      await fake.emit("image-result", result("/k/a.png", { output: "/out/a.webp" }));
      await fake.reject("process_images", "1 image operation failed; details are in processing history");
      await eventually(async () => assert.ok((await page.getByRole("alert").textContent()).includes("1 image operation failed")));
      await eventually(async () => assert.match(await focused(), /^Przetwórz/));

      // The failed row's status is the next stop after its name, and shows its reason while focused.
      const failed = page.locator(".queue-row").filter({ hasText: "b.png" });
      await failed.locator(".queue-name").focus();
      await page.keyboard.press("Tab");
      const status = failed.locator(".queue-status");
      assert.equal(await status.evaluate((el) => el === document.activeElement), true);
      const reason = failed.locator(".queue-status-reason");
      assert.equal(await status.getAttribute("aria-describedby"), await reason.getAttribute("id"));
      assert.equal(await reason.textContent(), "Nieobsługiwany format");
      await reason.waitFor({ state: "visible" });
      const [box, row] = [await reason.boundingBox(), await failed.boundingBox()];
      assert.ok(box.y >= row.y + row.height - 1, "the reason opens under its row");
      await screenshot(page, "keyboard-failed-row-reason");
      await page.keyboard.press("Tab");
      await reason.waitFor({ state: "hidden" });

      // A run that finishes shows History and puts the focus on its heading.
      await process.focus();
      await page.keyboard.press("Enter");
      await eventually(async () => assert.equal((await fake.calls("process_images")).length, 2));
      await fake.resolve("process_images");
      const heading = page.getByRole("heading", { level: 1, name: "Historia" });
      await heading.waitFor();
      await eventually(async () => assert.equal(await heading.evaluate((el) => el === document.activeElement), true));
    });
  });
});

describe("the keyboard's focus in the Studio at 1000 × 700", () => {
  const STAGES = { pl: "Konwertuj i kompresuj", de: "Konvertieren und komprimieren" };
  const EXPORT = { pl: "Opcje eksportu", de: "Exportoptionen" };
  const QUALITY = { pl: "Jakość JPEG", de: "JPEG-Qualität" };
  for (const language of ["pl", "de"]) {
    it(`in ${language}: every control that Tab reaches is seen whole, clear above the action bar`, async () => {
      const shell = { values: { language, preferences: { schemaVersion: 1 } }, imports: { "/d": PATHS.map((p) => entryFor(p)) } };
      await withPage({ shell }, async ({ page, shell: fake }) => {
        await page.setViewportSize({ width: 1000, height: 700 });
        await page.locator(".action-bar").waitFor();
        await fake.emit("drag-drop", DROP(["/d"]));
        await eventually(async () => assert.equal(await page.locator(".queue-row").count(), 3));
        // JPEG, for the quality slider, and the export panel's options open, so that their fields are on the way too.
        // The process button is enabled once the Studio's settings have been loaded, which a choice made before would not outlast.
        await page.locator(".action-bar > button.primary:enabled").waitFor();
        await page.locator('[data-op-stage="convert"]').getByRole("button", { name: "JPEG", exact: true }).click();
        await page.getByRole("slider", { name: QUALITY[language] }).waitFor();
        await page.getByRole("button", { name: EXPORT[language] }).click();
        await page.locator("body").focus();
        const { reached, faults } = await tabAround(page, async (name) => {
          if (name === EXPORT[language] || name === STAGES[language]) await screenshotBothLooks(page, `focus-${language}-${name}`);
        });
        for (const name of [STAGES[language], QUALITY[language], EXPORT[language]])
          assert.ok(reached.includes(name), `Tab never reached "${name}": ${reached.join(" · ")}`);
        assert.deepEqual(faults, []);
      });
    });
  }

  it("a pointer press on a control partly under the action bar presses it where it stands", async () => {
    await withPage({ shell: desktop({ "/d": PATHS.map((p) => entryFor(p)) }) }, async ({ page, shell }) => {
      await page.setViewportSize({ width: 1000, height: 700 });
      await page.locator(".action-bar").waitFor();
      await shell.emit("drag-drop", DROP(["/d"]));
      await page.locator(".action-bar > button.primary:enabled").waitFor();
      const toggle = page.getByRole("button", { name: "Opcje eksportu" });
      // Scrolled so that the bar covers the button's lower half; pressed just above the bar.
      const { x, y, scrolled } = await toggle.evaluate((button) => {
        const box = document.querySelector(".app-content");
        const bar = document.querySelector(".action-bar").getBoundingClientRect();
        box.scrollTop += button.getBoundingClientRect().bottom - button.offsetHeight / 2 - bar.top;
        const r = button.getBoundingClientRect();
        return { x: r.left + r.width / 2, y: bar.top - 3, scrolled: box.scrollTop };
      });
      assert.ok(scrolled > 0, "the button lies under the bar unscrolled");
      await page.mouse.click(x, y);
      await eventually(async () => assert.equal(await toggle.getAttribute("aria-expanded"), "true"));
      assert.equal(await page.evaluate(() => document.querySelector(".app-content").scrollTop), scrolled);
    });
  });

  it("in the operation picker: every control that Tab reaches, the chosen tile among them, shows its whole focus ring", async () => {
    await withPage({ shell: desktop({}) }, async ({ page }) => {
      await page.setViewportSize({ width: 1000, height: 700 });
      // Opened to edit the first stage: its tile, the chosen one, is the first of the top row.
      await page.locator('[data-op-stage="resize"]').getByRole("button", { name: "Edytuj operację" }).click();
      const picker = page.getByRole("dialog");
      await picker.locator(".picker-tile.is-active").waitFor();
      const chosen = await picker.locator(".picker-tile.is-active").textContent();
      assert.equal(chosen, "Zmień rozmiar");
      // With no photo queued the preview's label and its hint share one line: both are read whole.
      assert.deepEqual(await page.evaluate(`(() => {\n${LAYOUT_FAULTS}\nreturn layoutFaults();\n})()`), []);
      const { reached, faults } = await tabAround(page, async (name) => {
        if (name === chosen) await screenshotBothLooks(page, "focus-picker-chosen-tile");
      });
      assert.ok(reached.includes(chosen), `Tab never reached the chosen tile "${chosen}": ${reached.join(" · ")}`);
      assert.deepEqual(faults, []);
    });
  });
});

/**
 * Presses Tab until the focus comes back to the first control it reached; gives the
 * names of the controls reached and what kept any of them from being seen whole.
 * `focused(name)` runs at each stop.
 */
async function tabAround(page, focused = async () => {}) {
  const faults = [];
  const reached = [];
  let first = null;
  for (let presses = 1; presses <= 200; presses += 1) {
    await page.keyboard.press("Tab");
    const now = await focusNow(page);
    if (now.id === first) break;
    first ??= now.id;
    reached.push(now.el);
    for (const fault of now.faults) faults.push(`Tab ${presses}: ${fault}`);
    await focused(now.el);
  }
  return { reached, faults };
}
