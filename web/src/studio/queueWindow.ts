// The queue draws only the rows near the visible part of the page: up to five
// hundred rows with a thumbnail, texts and controls each cost more to create,
// style and lay out than a drop, a key in the search or the select-all box may
// take. Rows off the window are stood in for by two spacers of their height.
import { useCallback, useLayoutEffect, useRef, useState } from "react";
import { scrollParent } from "../components/reveal";

export interface WindowInput {
  /** Rows the list holds. */
  count: number;
  /** Rows side by side in one line of the list. */
  columns: number;
  /** Height of one line of rows, without the gap. */
  lineHeight: number;
  /** Space between lines. */
  gap: number;
  /** How far the top of the visible area lies below the top of the list (negative above it). */
  offset: number;
  /** Height of the visible area. */
  viewHeight: number;
  /** Lines drawn beyond each edge of the visible area. */
  overscan: number;
}

export interface RowWindow {
  /** First row drawn. */
  start: number;
  /** One past the last row drawn. */
  end: number;
  /** Height of the spacer before the first drawn row (0: none). */
  before: number;
  /** Height of the spacer after the last drawn row (0: none). */
  after: number;
}

/** Which rows to draw; without a layout to go by (no height measured) every row is drawn. */
export function rowWindow(input: WindowInput): RowWindow {
  const { count, gap } = input;
  const columns = Math.max(1, Math.floor(input.columns) || 1);
  const pitch = input.lineHeight + gap;
  if (count <= 0 || !(input.viewHeight > 0) || !(input.lineHeight > 0) || !Number.isFinite(pitch)) {
    return { start: 0, end: Math.max(0, count), before: 0, after: 0 };
  }
  const lines = Math.ceil(count / columns);
  const overscan = Math.max(0, input.overscan);
  const first = clamp(Math.floor(input.offset / pitch) - overscan, 0, lines);
  const last = clamp(Math.ceil((input.offset + input.viewHeight) / pitch) + overscan, first, lines);
  // The gap between a spacer and its neighbouring row is drawn by the list itself.
  const spacer = (n: number) => (n > 0 ? Math.max(0, n * pitch - gap) : 0);
  return { start: first * columns, end: Math.min(count, last * columns), before: spacer(first), after: spacer(lines - last) };
}

function clamp(value: number, low: number, high: number): number {
  return Math.min(high, Math.max(low, value));
}

interface Layout {
  columns: number;
  lineHeight: number;
  gap: number;
  offset: number;
  viewHeight: number;
}

// Lines drawn beyond the visible area, for scrolling between two measurements
// (one a frame): two grid lines are some 200 px, more than a frame scrolls.
const OVERSCAN_LINES = 2;
// Drawn before the first measurement, which follows before the page is painted:
// a line or two to measure, never rows that the window then throws away.
const FIRST_ROWS = 12;

/**
 * The window of a list whose direct children with `rowSelector` are its rows.
 * `key` changes when the rows' shape does (another view), so that old heights
 * are not reused. The page is drawn again only when the window moves, not on
 * every scrolled pixel.
 */
export function useRowWindow(count: number, rowSelector: string, key: string): { rows: RowWindow; listRef: (list: HTMLElement | null) => () => void } {
  const [, redraw] = useState(0);
  // The list is not drawn while the queue is empty: the ref callback below
  // starts listening when it appears, without drawing the page once more.
  const listRef = useRef<HTMLElement | null>(null);
  // Found once for each list: looking it up reads the style of every ancestor.
  const scrollerRef = useRef<{ list: HTMLElement; scroller: Element | null } | null>(null);
  const layout = useRef<Layout | null>(null);
  const shown = useRef<RowWindow | null>(null);
  // The scroll position a move of the window was measured at, until it is drawn.
  const moved = useRef<{ scroller: Element; top: number } | null>(null);
  const counted = useRef(count);
  counted.current = count;
  const lastKey = useRef(key);
  if (lastKey.current !== key) {
    lastKey.current = key;
    if (layout.current) layout.current = { ...layout.current, lineHeight: 0 };
  }

  const scrollerOf = useCallback((list: HTMLElement) => {
    if (scrollerRef.current?.list !== list) scrollerRef.current = { list, scroller: scrollParent(list) };
    return scrollerRef.current.scroller;
  }, []);

  // What the last measurement saw, so that a list appearing with new rows is
  // measured once in its commit, not by both the ref and the effect below.
  const lastMeasure = useRef<{ list: HTMLElement; count: number; key: string } | null>(null);

  const measure = useCallback(() => {
    const list = listRef.current;
    if (!list) return;
    lastMeasure.current = { list, count: counted.current, key: lastKey.current };
    const scroller = scrollerOf(list);
    const viewTop = scroller ? scroller.getBoundingClientRect().top : 0;
    const viewHeight = scroller ? scroller.clientHeight : window.innerHeight;
    const style = getComputedStyle(list);
    const gap = parseFloat(style.rowGap) || 0;
    const tracks = style.gridTemplateColumns.split(" ").filter((t) => t !== "" && t !== "none").length;
    const columns = style.display === "grid" && tracks > 0 ? tracks : 1;
    let lineHeight = layout.current?.lineHeight ?? 0;
    const rows = list.querySelectorAll(`:scope > ${rowSelector}`);
    if (rows.length > 0) {
      const top = rows[0].getBoundingClientRect().top;
      const bottom = rows[rows.length - 1].getBoundingClientRect().bottom;
      const drawnLines = Math.ceil(rows.length / columns);
      const measured = (bottom - top - (drawnLines - 1) * gap) / drawnLines;
      if (measured > 0) lineHeight = measured;
    }
    layout.current = { columns, lineHeight, gap, offset: viewTop - list.getBoundingClientRect().top, viewHeight };
    const next = windowOf(layout.current, counted.current);
    if (!shown.current || !sameWindow(shown.current, next)) {
      if (scroller) moved.current = { scroller, top: scroller.scrollTop };
      redraw((n) => n + 1);
    }
  }, [rowSelector, scrollerOf]);

  // The window's move keeps the list's height, so it must keep the scroll
  // position too. WebKit does not always: after a jump far down (the scroll bar
  // dragged), trading the rows above the view for a spacer put it back near
  // where the jump started, so the rows at the end never came into view.
  useLayoutEffect(() => {
    const was = moved.current;
    moved.current = null;
    if (was && Math.abs(was.scroller.scrollTop - was.top) > 1) was.scroller.scrollTop = was.top;
  });

  // When the rows change in number or shape: the drawn rows give the line
  // height, and the list's length moves the window. Other drawings (a row's
  // thumbnail or status) leave both as they are, so they force no layout here;
  // scrolling and resizing are caught by the listeners below.
  useLayoutEffect(() => {
    const last = lastMeasure.current;
    if (last?.list !== listRef.current || last?.count !== count || last?.key !== key) measure();
  }, [measure, count, key]);

  // Attached when the list appears, in the same commit (so its first rows are
  // measured before the page is painted); detached when it goes.
  const attach = useCallback(
    (list: HTMLElement | null) => {
      listRef.current = list;
      if (!list) return () => {};
      const scroller = scrollerOf(list);
      let frame = 0;
      const soon = () => {
        if (frame === 0) frame = requestAnimationFrame(() => ((frame = 0), measure()));
      };
      const target: EventTarget = scroller ?? window;
      target.addEventListener("scroll", soon, { passive: true });
      window.addEventListener("resize", soon);
      const resize = typeof ResizeObserver === "function" ? new ResizeObserver(soon) : null;
      resize?.observe(list);
      if (scroller) resize?.observe(scroller);
      measure();
      return () => {
        if (listRef.current === list) listRef.current = null;
        target.removeEventListener("scroll", soon);
        window.removeEventListener("resize", soon);
        resize?.disconnect();
        if (frame !== 0) cancelAnimationFrame(frame);
      };
    },
    [measure, scrollerOf],
  );

  const current = layout.current ? windowOf(layout.current, count) : { start: 0, end: Math.min(count, FIRST_ROWS), before: 0, after: 0 };
  shown.current = current;
  return { rows: current, listRef: attach };
}

function windowOf(layout: Layout, count: number): RowWindow {
  return rowWindow({ count, overscan: OVERSCAN_LINES, ...layout });
}

function sameWindow(a: RowWindow, b: RowWindow): boolean {
  return a.start === b.start && a.end === b.end && Math.abs(a.before - b.before) < 1 && Math.abs(a.after - b.after) < 1;
}
