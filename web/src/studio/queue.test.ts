import { describe, expect, it } from "vitest";
import { addRows, allVisibleSelected, entryToRow, formatLabel, formatSize, toggleVisible, visibleRows, type QueueEntry } from "./queue";

const row = (path: string, extra: Partial<QueueEntry> = {}): QueueEntry => ({
  path,
  name: path.slice(path.lastIndexOf("/") + 1),
  size: 1,
  width: 1,
  height: 1,
  ...extra,
});

describe("addRows", () => {
  it("drops paths already queued or earlier in the batch and selects only the new ones", () => {
    const first = addRows([], new Set(), [row("/d/a.png"), row("/d/b.png"), row("/d/a.png")]);
    expect(first.queue.map((r) => r.path)).toEqual(["/d/a.png", "/d/b.png"]);
    expect([...first.selection]).toEqual(["/d/a.png", "/d/b.png"]);
    // The user unselects a.png, then imports it again: nothing changes.
    const unselected = new Set(["/d/b.png"]);
    const again = addRows(first.queue, unselected, [row("/d/a.png")]);
    expect(again.added).toBe(0);
    expect(again.queue).toHaveLength(2);
    expect([...again.selection]).toEqual(["/d/b.png"]);
  });
});

describe("entryToRow", () => {
  it("keeps the import's fields and skips malformed entries", () => {
    expect(entryToRow({ path: "/a.png", name: "a.png", format: "Png", size: 10, width: 2, height: 3 })).toEqual({
      path: "/a.png",
      name: "a.png",
      format: "Png",
      size: 10,
      width: 2,
      height: 3,
    });
    expect(entryToRow({ name: "x" })).toBeNull();
    expect(entryToRow(null)).toBeNull();
  });
});

describe("formatLabel", () => {
  it.each([
    // name, the import's format, label
    ["a.jpg", "Jpeg", "JPEG"],
    ["a.png", "Jpeg", "JPEG"],
    ["a.jpg", undefined, "JPEG"],
    ["b.JPG", undefined, "JPEG"],
    ["c.jfif", undefined, "JPEG"],
    ["d.tif", undefined, "TIFF"],
    ["e.webp", undefined, "WEBP"],
    ["f.apng", undefined, "PNG"],
    ["g.gif", undefined, "GIF"],
    ["h.constructor", undefined, "CONSTRUCTOR"],
    [".hidden", undefined, ""],
    ["noextension", undefined, ""],
  ])("%s with %s reads %s", (name, format, label) => {
    expect(formatLabel(row(`/d/${name}`, format ? { format } : {}))).toBe(label);
  });
});

describe("visible rows and the select-all box", () => {
  const queue = [
    row("/Beach.png"),
    row("/done.png", { status: "done" }),
    row("/bad.png", { status: "error" }),
    row("/stop.png", { status: "cancelled" }),
    row("/wait.png", { status: "queued" }),
  ];
  it.each([
    ["", "all", ["/Beach.png", "/done.png", "/bad.png", "/stop.png", "/wait.png"]],
    ["", "ready", ["/Beach.png"]],
    ["", "done", ["/done.png"]],
    ["", "error", ["/bad.png"]],
    ["BEA", "all", ["/Beach.png"]],
    ["zzz", "all", []],
  ] as const)("search %j filter %s", (search, filter, expected) => {
    expect(visibleRows(queue, search, filter).map((r) => r.path)).toEqual(expected);
  });

  it("ticks only when visible rows exist and all are selected, and toggles only those", () => {
    const none = visibleRows(queue, "zzz", "all");
    const selection = new Set(["/done.png"]);
    expect(allVisibleSelected(none, selection)).toBe(false);
    expect([...toggleVisible(none, selection)]).toEqual(["/done.png"]);

    const ready = visibleRows(queue, "", "ready");
    const selected = toggleVisible(ready, selection);
    expect([...selected].sort()).toEqual(["/Beach.png", "/done.png"]);
    expect(allVisibleSelected(ready, selected)).toBe(true);
    expect([...toggleVisible(ready, selected)]).toEqual(["/done.png"]);
  });
});

describe("formatSize", () => {
  it.each([
    [0, "0 B"],
    [1023, "1023 B"],
    [1024, "1.0 KB"],
    [1_048_575, "1024.0 KB"],
    [1_048_576, "1.0 MB"],
    [-2048, "-2.0 KB"],
    [-12.5, "-12 B"],
  ])("%d bytes", (bytes, text) => {
    expect(formatSize(bytes)).toBe(text);
  });
});
