import { describe, expect, it } from "vitest";
import { revealAbove, revealTop, revealWhole } from "./reveal";

/** A scrolling box of `height` px at the top of the window, scrolled to `scrollTop`, holding one element at `at` px from its content's start. */
function scene(height: number, scrollTop: number, at: number, size: number, padding = 0) {
  const box = document.createElement("div");
  box.style.overflowY = "auto";
  box.style.paddingBottom = `${padding}px`;
  const element = document.createElement("section");
  box.append(element);
  document.body.append(box);
  Object.defineProperty(box, "clientHeight", { value: height });
  box.scrollTop = scrollTop;
  box.getBoundingClientRect = () => DOMRect.fromRect({ x: 0, y: 0, width: 800, height });
  element.getBoundingClientRect = () => DOMRect.fromRect({ x: 0, y: at - box.scrollTop, width: 800, height: size });
  return { box, element };
}

describe("bringing a part of the page into view", () => {
  it.each([
    // what, box height, scrolled, element at, element height, scrolled after[, the box's bottom padding]
    [revealTop, "a heading above the view that shows at the page's top goes back to the top", 600, 900, 140, 60, 0],
    [revealTop, "a heading above the view further down than the box is high comes to the box's top", 600, 1500, 900, 60, 900],
    [revealTop, "a heading in view stays", 600, 100, 300, 60, 100],
    [revealTop, "a heading below the view stays", 600, 0, 800, 60, 0],
    [revealWhole, "a panel below the view scrolls up by the least that shows it whole", 600, 0, 900, 300, 600],
    [revealWhole, "a panel taller than the box shows its top", 600, 0, 900, 1000, 900],
    [revealWhole, "a panel above the view shows its top", 600, 1200, 900, 300, 900],
    [revealWhole, "a panel in view stays", 600, 100, 200, 300, 100],
    [revealWhole, "a panel below the view clears the room left at the box's end", 600, 0, 900, 300, 700, 100],
  ])("%o: %s", (reveal, _, height, scrollTop, at, size, after, padding = 0) => {
    const { box, element } = scene(height, scrollTop, at, size, padding);
    reveal(element);
    expect(box.scrollTop).toBe(after);
  });
});

/**
 * The page's scrolling box (700 px high, scrolled to `scrollTop`) and the bar fixed over its end
 * (from 620 px, between 250 and 980 px across), with one control at `rect` in the content.
 */
function barScene(scrollTop: number, rect: { x: number; y: number; width: number; height: number }, where: "content" | "dialog" | "bar") {
  const box = document.createElement("main");
  box.style.overflowY = "auto";
  const bar = document.createElement("footer");
  bar.style.position = "fixed";
  const dialog = document.createElement("div");
  dialog.style.position = "fixed";
  const control = document.createElement("button");
  ({ content: box, dialog, bar })[where].append(control);
  box.append(dialog);
  document.body.append(box, bar);
  Object.defineProperty(box, "clientHeight", { value: 700 });
  box.scrollTop = scrollTop;
  box.getBoundingClientRect = () => DOMRect.fromRect({ x: 0, y: 0, width: 1000, height: 700 });
  bar.getBoundingClientRect = () => DOMRect.fromRect({ x: 250, y: 620, width: 730, height: 68 });
  control.getBoundingClientRect = () => DOMRect.fromRect({ ...rect, y: rect.y - (box.scrollTop - scrollTop) });
  return { box, bar, control };
}

describe("a control focused under the bar floating over the page", () => {
  it.each([
    // what, control (x, y, width, height), where it lives, scrolled after (from 1000)
    ["half under the bar comes up clear of it", [300, 600, 120, 50], "content", 1038],
    ["wholly under the bar comes up clear of it", [300, 640, 120, 30], "content", 1058],
    ["below the window comes up clear of the bar", [300, 900, 120, 30], "content", 1318],
    ["taller than the room above the bar shows its top", [300, 400, 400, 700], "content", 1400],
    ["above the bar stays", [300, 560, 120, 40], "content", 1000],
    ["beside the bar stays", [20, 640, 200, 30], "content", 1000],
    ["in a dialog over the page stays", [300, 640, 120, 30], "dialog", 1000],
    ["in the bar itself stays", [300, 634, 120, 40], "bar", 1000],
  ] as const)("a control %s", (_, [x, y, width, height], where, after) => {
    const { box, bar, control } = barScene(1000, { x, y, width, height }, where);
    revealAbove(control, bar);
    expect(box.scrollTop).toBe(after);
  });
});
