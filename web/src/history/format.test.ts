// @vitest-environment node
import { beforeAll, describe, expect, it } from "vitest";
import { applyLanguage } from "../i18n/language";
import {
  byteSize,
  clampedPage,
  clockText,
  dashboardOf,
  entryTitle,
  exportedIds,
  historyRow,
  menuPosition,
  pageCount,
  pageWindow,
  presetText,
  savingPercent,
  statDuration,
  statusBadge,
  successRateText,
} from "./format";

beforeAll(() => applyLanguage("pl"));

describe("history figures", () => {
  it.each([
    [0, "0 B"],
    [1023.4, "1023 B"],
    [1024, "1.0 KB"],
    [-2048, "-2.0 KB"],
    [1_048_575, "1024.0 KB"],
    [1_048_576, "1.0 MB"],
    [-5_242_880, "-5.0 MB"],
  ])("byte size of %d reads %s", (n, text) => expect(byteSize(n)).toBe(text));

  it.each([
    [0, "0 s"],
    [59.4, "59 s"],
    [60, "1.0 min"],
    [125, "2.1 min"],
  ])("statistics duration %d reads %s", (d, text) => expect(statDuration(d)).toBe(text));

  it.each([
    [0, "00:00"],
    [59.6, "01:00"],
    [65, "01:05"],
    [3725, "62:05"],
  ])("a job of %d s reads %s", (d, text) => expect(clockText(d)).toBe(text));

  it("success rate at one decimal, or a dash", () => {
    expect(successRateText(null)).toBe("—");
    expect(successRateText(66.666)).toBe("66.7%");
  });

  it.each([
    [{ done: 0, saved: 100, outputSize: 100 }, null],
    [{ done: 2, saved: 0, outputSize: 0 }, null],
    [{ done: 2, saved: 300, outputSize: 700 }, "30%"],
    [{ done: 1, saved: 5, outputSize: 5 }, "50%"],
    [{ done: 1, saved: -200, outputSize: 1200 }, "-20%"],
  ])("saving of %o is %s", (row, text) => expect(savingPercent(row)).toBe(text));

  it.each([
    [{ status: "completed", errors: 1, done: 3 }, "Zakończono z błędami", "with-errors"],
    [{ status: "error", errors: 2, done: 0 }, "Błąd", "with-errors"],
    [{ status: "draft", errors: 0, done: 0 }, "Szkic", "draft"],
    [{ status: "strange", errors: 0, done: 0 }, "strange", "strange"],
  ])("badge of %o", (row, label, tone) => expect(statusBadge(row)).toEqual({ label, tone }));

  it("names an entry by title, preset or number, and its preset by name, format or Własny", () => {
    expect(entryTitle({ id: 7, title: "Wakacje", pipeline: { presetName: "Blog" } })).toBe("Wakacje");
    expect(entryTitle({ id: 7, title: "", pipeline: { presetName: "Blog" } })).toBe("Blog");
    expect(entryTitle({ id: 7, title: "", pipeline: {} })).toBe("Sesja #7");
    expect(presetText({ presetName: "", format: "webp" })).toBe("WEBP");
    expect(presetText({})).toBe("Własny");
  });
});

describe("paging", () => {
  it.each([
    [0, 10, 1],
    [10, 10, 1],
    [11, 10, 2],
    [120, 10, 12],
  ])("a total of %d in pages of %d makes %d pages", (total, size, pages) => expect(pageCount(total, size)).toBe(pages));

  it.each([
    [0, 1, [0]],
    [0, 3, [0, 1, 2]],
    [0, 12, [0, 1, 2, 3, 4]],
    [5, 12, [3, 4, 5, 6, 7]],
    [9, 12, [7, 8, 9, 10, 11]],
    [11, 12, [7, 8, 9, 10, 11]],
  ])("page index %d of %d shows buttons %j", (index, count, shown) => expect(pageWindow(index, count)).toEqual(shown));

  it.each([
    [0, 0, 10, 0],
    [2, 21, 10, 2],
    [2, 20, 10, 1],
    [3, 5, 10, 0],
    [4, 0, 10, 0],
  ])("page index %d with %d entries (size %d) becomes %d", (index, total, size, next) => expect(clampedPage(index, total, size)).toBe(next));

  it.each([
    [
      { right: 100, bottom: 50 },
      { left: 8, top: 55 },
    ],
    [
      { right: 600, bottom: 100 },
      { left: 395, top: 105 },
    ],
    [
      { right: 1000, bottom: 690 },
      { left: 780, top: 455 },
    ],
  ])("the row menu for a button at %o opens at %o in a 1000×700 window", (rect, at) => expect(menuPosition(rect, { width: 1000, height: 700 })).toEqual(at));

  it("exports the given entry, else the selection in its order, else the page", () => {
    const rows = [1, 2, 3].map((id) => historyRow({ id })!);
    expect(exportedIds(2, [3, 1], rows)).toEqual([2]);
    expect(exportedIds(null, [3, 1], rows)).toEqual([3, 1]);
    expect(exportedIds(null, [], rows)).toEqual([1, 2, 3]);
  });

  it("reads a broken answer as the empty dashboard", () => {
    expect(dashboardOf(null)).toEqual(dashboardOf({}));
    const d = dashboardOf({ items: [{ id: 1 }, { nope: 1 }], total: 1, presets: ["Blog", 3], stats: { processed: 4, successRate: null } });
    expect(d.items).toHaveLength(1);
    expect(d.presets).toEqual(["Blog"]);
    expect(d.stats).toEqual({ processed: 4, errors: 0, saved: 0, duration: 0, successRate: null });
  });
});
