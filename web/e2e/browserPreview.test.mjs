// The Studio as a browser preview in Chromium, with no shell at all: files
// read in the page, the canvas pipeline, its refusals and the downloads.
import assert from "node:assert/strict";
import { readFile, rm } from "node:fs/promises";
import { after, before, describe, it } from "node:test";
import { browserSuite, eventually, screenshot } from "./browser.mjs";
import { photo, png, writeFixtures } from "./imageFixtures.mjs";

const FOLDER_REFUSED = "Import folderów jest dostępny w aplikacji desktopowej.";
const FORMAT_REFUSED = "Ten format wymaga aplikacji desktopowej.";

const { open } = browserSuite();
let fixtures;
before(async () => {
  fixtures = await writeFixtures({
    "photo.png": photo(64, 48),
    // Transparent everywhere but an opaque red square, far enough from (0, 0) that no JPEG block shares both.
    "clear.png": png(48, 48, (x, y) => (x >= 32 && x < 44 && y >= 32 && y < 44 ? [220, 20, 20, 255] : [0, 0, 0, 0])),
    "broken.png": Buffer.from("not an image at all"),
  });
});
after(async () => {
  if (fixtures) await rm(fixtures.folder, { recursive: true, force: true });
});

/** Runs a test body on a fresh page in Polish; the test fails on any page or console error. */
async function withPage(body) {
  const session = await open({ locale: "pl-PL" });
  try {
    await session.page.getByRole("heading", { level: 1, name: "Processing Studio" }).waitFor();
    await body(session);
    assert.deepEqual(session.errors, [], "the page reported errors");
  } finally {
    await session.context.close();
  }
}

/** Presses a control that opens the page's file picker and chooses the fixtures named. */
async function choose(page, control, names) {
  const [chooser] = await Promise.all([page.waitForEvent("filechooser"), control.click()]);
  assert.equal(chooser.isMultiple(), true);
  await chooser.setFiles(names.map((name) => fixtures.paths[name]));
}

const rows = (page) => page.locator(".queue-row");

describe("the page document", () => {
  it("names its icon, which the page's policy lets load, and asks for nothing the server lacks", async () => {
    const session = await open({ locale: "pl-PL" });
    const missing = [];
    session.page.on("response", (response) => {
      if (response.status() >= 400) missing.push(`${response.status()} ${response.url()}`);
    });
    try {
      // A reload with the listener in place: the first load went before it.
      await session.page.reload();
      await session.page.getByRole("heading", { level: 1, name: "Processing Studio" }).waitFor();
      const icon = await session.page.evaluate(async () => {
        const link = document.querySelector('link[rel="icon"]');
        if (!link) return null;
        const image = new Image();
        image.src = link.href;
        await image.decode();
        return { width: image.naturalWidth, height: image.naturalHeight };
      });
      assert.ok(icon && icon.width > 0 && icon.height > 0, `the icon: ${JSON.stringify(icon)}`);
      // Chromium asks for /favicon.ico when a page names no icon, and the server has none.
      assert.deepEqual(missing, []);
      assert.deepEqual(session.errors, [], "the page reported errors");
    } finally {
      await session.context.close();
    }
  });
});
const row = (page, name) => rows(page).filter({ has: page.getByRole("button", { name, exact: true }) });
const statuses = (page) => rows(page).evaluateAll((list) => list.map((r) => r.getAttribute("data-status")));

/** Runs the selection; the run ends on the History page, from which the Studio is shown again. */
async function runSelection(page, count) {
  await page.getByRole("button", { name: `Przetwórz ${count} ${count === 1 ? "zdjęcie" : "zdjęcia"}` }).click();
  await page.getByRole("heading", { level: 1, name: "Historia" }).waitFor();
  await page.getByRole("button", { name: "Studio", exact: true }).click();
  await page.getByRole("heading", { level: 1, name: "Processing Studio" }).waitFor();
}

/** Downloads a row's result: its suggested name and its bytes. */
async function download(page, name) {
  const link = row(page, name).getByRole("link", { name: "Pobierz wynik" });
  const [file] = await Promise.all([page.waitForEvent("download"), link.click()]);
  return { name: file.suggestedFilename(), bytes: await readFile(await file.path()) };
}

/** Decodes image bytes in the page: the size and the RGBA of the top-left pixel. */
function decode(page, bytes) {
  return page.evaluate(async (base64) => {
    const data = Uint8Array.from(atob(base64), (c) => c.charCodeAt(0));
    const bitmap = await createImageBitmap(new Blob([data]));
    const canvas = document.createElement("canvas");
    canvas.width = bitmap.width;
    canvas.height = bitmap.height;
    const context = canvas.getContext("2d");
    context.drawImage(bitmap, 0, 0);
    return { width: bitmap.width, height: bitmap.height, corner: Array.from(context.getImageData(0, 0, 1, 1).data) };
  }, bytes.toString("base64"));
}

const isWebp = (bytes) => bytes.subarray(0, 4).toString("latin1") === "RIFF" && bytes.subarray(8, 12).toString("latin1") === "WEBP";
const isPng = (bytes) => bytes.subarray(1, 4).toString("latin1") === "PNG";
const isJpeg = (bytes) => bytes[0] === 0xff && bytes[1] === 0xd8 && bytes[2] === 0xff;

describe("the Studio as a browser preview", () => {
  it("refuses a folder without a chooser, adds the same file once, runs it and downloads the result", async () => {
    await withPage(async ({ page }) => {
      assert.equal(await page.locator(".app-shell").getAttribute("data-desktop"), "false");
      let choosers = 0;
      page.on("filechooser", () => (choosers += 1));

      await page.getByRole("button", { name: "Dodaj folder" }).click();
      assert.equal(await page.getByRole("alert").textContent(), FOLDER_REFUSED);
      // Choosers are reported in order: the one opened next is the first of the page.
      await choose(page, page.getByRole("button", { name: "Dodaj zdjęcia" }), ["photo.png"]);
      assert.equal(choosers, 1, "the folder button opened a chooser");
      await eventually(async () => assert.equal(await rows(page).count(), 1));

      // The same file again (same name, time and size) and one the browser cannot read.
      await choose(page, page.getByRole("button", { name: "Przeglądaj pliki", exact: true }), ["photo.png", "broken.png"]);
      await eventually(async () => assert.equal(await page.getByRole("alert").textContent(), "Nie można odczytać: broken.png"));
      assert.equal(await rows(page).count(), 1);
      await page.getByRole("heading", { level: 2, name: "1 zdjęcie" }).waitFor();
      assert.equal(await row(page, "photo.png").locator(".queue-dimensions").textContent(), "64 × 48");
      await eventually(async () => assert.ok(await row(page, "photo.png").locator(".thumb-button img").count()));
      await screenshot(page, "browser-preview-queue-light");

      await runSelection(page, 1);
      assert.deepEqual(await statuses(page), ["done"]);
      // Converted to the Studio's WebP; no larger than the resize box allows, and never enlarged.
      const result = await download(page, "photo.png");
      assert.equal(result.name, "photo-quarvel.webp");
      assert.ok(isWebp(result.bytes), "the download is not a WebP file");
      const decoded = await decode(page, result.bytes);
      assert.deepEqual([decoded.width, decoded.height], [64, 48]);
      await screenshot(page, "browser-preview-after-run-light");
    });
  });

  it("keeps its settings in local storage, writes JPEG over white, refuses TIFF and leaves PNG as PNG with conversion off", async () => {
    await withPage(async ({ page }) => {
      const rail = page.locator(".studio-rail");
      await page.evaluate(() => localStorage.setItem("quarvel.preferences", JSON.stringify({ appearance: "dark" })));
      await rail.getByRole("button", { name: "JPEG", exact: true }).click();
      await eventually(async () => {
        const stored = await page.evaluate(() => localStorage.getItem("quarvel.settings"));
        assert.equal(JSON.parse(stored ?? "{}").format, "jpeg");
      });
      // A new page load reads both back: the dark appearance and the chosen format.
      await page.reload();
      await page.getByRole("heading", { level: 1, name: "Processing Studio" }).waitFor();
      await eventually(async () => assert.equal(await page.locator("html").getAttribute("data-appearance"), "dark"));
      assert.equal(await rail.getByRole("button", { name: "JPEG", exact: true }).getAttribute("aria-pressed"), "true");

      await choose(page, page.getByRole("button", { name: "Dodaj zdjęcia" }), ["clear.png", "photo.png"]);
      await eventually(async () => assert.equal(await rows(page).count(), 2));
      await screenshot(page, "browser-preview-queue-dark");

      await runSelection(page, 2);
      assert.deepEqual(await statuses(page), ["done", "done"]);
      const clear = await download(page, "clear.png");
      assert.equal(clear.name, "clear-quarvel.jpeg");
      assert.ok(isJpeg(clear.bytes), "the download is not a JPEG file");
      const decoded = await decode(page, clear.bytes);
      assert.deepEqual([decoded.width, decoded.height], [48, 48]);
      // Transparent parts are white, not the black that a JPEG of a transparent canvas gets.
      assert.ok(
        decoded.corner.slice(0, 3).every((v) => v >= 250),
        `top-left pixel ${decoded.corner}`,
      );

      await rail.getByRole("button", { name: "TIFF", exact: true }).click();
      await runSelection(page, 2);
      assert.deepEqual(await statuses(page), ["error", "error"]);
      assert.equal(await row(page, "photo.png").locator(".queue-status").getAttribute("data-tooltip"), FORMAT_REFUSED);
      assert.equal(await page.getByRole("link", { name: "Pobierz wynik" }).count(), 0);
      await screenshot(page, "browser-preview-refused-dark");

      // With conversion off a PNG stays PNG (at quality 90), and its download says so.
      await rail.getByRole("switch", { name: "Konwertuj i kompresuj" }).click();
      await runSelection(page, 2);
      assert.deepEqual(await statuses(page), ["done", "done"]);
      const kept = await download(page, "photo.png");
      assert.equal(kept.name, "photo-quarvel.png");
      assert.ok(isPng(kept.bytes), "the download is not a PNG file");
      assert.deepEqual((({ width, height }) => [width, height])(await decode(page, kept.bytes)), [64, 48]);
      await screenshot(page, "browser-preview-after-run-dark");
    });
  });
});
