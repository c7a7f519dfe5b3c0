// The page's fit, measured where it is drawn (Chromium's browser tests and the
// real window's): nothing that clips is wider than its box unless it ends in an
// ellipsis and its tooltip holds the whole text, or scrolls on purpose; no
// control or text runs out of its card, panel, dialog or the window; no two
// controls, and no two texts, of one layer overlap; a placeholder is read whole;
// no text inside a dialog is clipped. A plain script, so that both
// harnesses can run the same text in the page.
/* exported layoutFaults, popupFaults, focusFaults */

// Boxes that scroll sideways on purpose: the zoomed comparison shows the picture at
// its own size; the history table keeps its nine columns readable and scrolls
// inside its frame where a language's headers are wider than the window allows.
const LAYOUT_SCROLLERS = [".compare-stage.compare-zoomed", ".history-table-wrap"];
// The page's pop-up lists and menus, and the buttons that open them.
const LAYOUT_POPUPS = '[role="listbox"], [role="menu"], .history-export-panel';
const LAYOUT_POPUP_BUTTONS = ".app-content [aria-haspopup]:not(:disabled), .app-content .history-export > button";
// Labels that are read whole, and the user's own names among them, which may end in an ellipsis.
const WHOLE_LABELS = "nav.app-nav *, h1, h2, h3, h4, th, th *, .history-badge, .queue-status";
const USER_NAMES = ".custom-preset";
// A number with what belongs to it: "3840 × 2160 px", "12,5 MB", "82 %", "−4.2 MB".
const MEASURE = /[−-]?\d+(?:[.,\u00a0\u202f]\d+)*(?:\s*×\s*\d+(?:[.,]\d+)*)*(?:\s*(?:px|%|[kKMG]i?B|B|s|min|ms)(?![\p{L}\d]))?/gu;
// What reads as one though a dash stands inside: a range ("0–100%", "0.01–1") and a word of one letter, a hyphen
// and the rest ("E-Commerce").
const WHOLE_AT_DASH = /\d+(?:[.,]\d+)*\s?[–-]\s?\d+(?:[.,]\d+)*(?:\s?%)?|(?<![\p{L}\d])\p{L}-\p{L}+/gu;

/**
 * Every fault of the layout as it is drawn now, as text. `scrollers` names the
 * boxes that are meant to scroll sideways.
 */
function layoutFaults(scrollers = LAYOUT_SCROLLERS) {
  const faults = [];
  const styles = new Map();
  const style = (el) => {
    let s = styles.get(el);
    if (!s) styles.set(el, (s = getComputedStyle(el)));
    return s;
  };
  const TOLERANCE = 1;
  const shown = (el) => el.checkVisibility({ checkOpacity: true, checkVisibilityCSS: true });
  const name = (el) => {
    const classes = [...el.classList]
      .slice(0, 2)
      .map((c) => `.${c}`)
      .join("");
    const label = el.getAttribute("aria-label") || el.getAttribute("title") || el.textContent || el.getAttribute("placeholder") || "";
    const text = label.replace(/\s+/g, " ").trim();
    return `${el.tagName.toLowerCase()}${classes}${text ? ` "${text.length > 50 ? `${text.slice(0, 50)}…` : text}"` : ""}`;
  };
  const clipsX = (el) => style(el).overflowX !== "visible";
  const clipsY = (el) => style(el).overflowY !== "visible";
  // An ellipsis is drawn by a block container only: a flex or grid box (every button is one) cuts its text bare.
  const drawsEllipsis = (el) => style(el).textOverflow === "ellipsis" && !/flex|grid/.test(style(el).display);
  // A `title`, or the text of the page's own tooltip (TooltipButton), which is drawn only on hover.
  const tipOf = (el) => {
    const holder = el.closest("[title], [data-tooltip]");
    return holder?.getAttribute("title") ?? holder?.getAttribute("data-tooltip") ?? "";
  };
  // Hidden for the eye, kept for screen readers: nothing of it is drawn.
  const screenReaderOnly = (el) => style(el).clip !== "auto" || style(el).clipPath !== "none";
  const transparent = (colour) => colour === "transparent" || /rgba\(.*,\s*0\)$/.test(colour);
  const CONTROLS =
    'button, input:not([type="hidden"]), select, textarea, a[href], [role="switch"], [role="slider"], [role="tab"], [role="menuitem"], [role="option"]';
  // A box draws its edge (a border, a background, a shadow), is a control, or clips.
  const isBox = (el) => {
    if (el === document.body || el === document.documentElement) return true;
    if (el.matches(CONTROLS)) return true;
    const s = style(el);
    if (s.display === "contents") return false;
    if (clipsX(el) || clipsY(el)) return true;
    if (!transparent(s.backgroundColor) || s.backgroundImage !== "none" || s.boxShadow !== "none") return true;
    return ["Top", "Right", "Bottom", "Left"].some((side) => parseFloat(s[`border${side}Width`]) > 0 && !transparent(s[`border${side}Color`]));
  };
  const boxOf = (el) => {
    for (let up = el.parentElement; up; up = up.parentElement) if (isBox(up)) return up;
    return document.documentElement;
  };
  /** The part of a rectangle that its clipping ancestors and the window let be seen. */
  const seen = (rect, from) => {
    let { left, top, right, bottom } = rect;
    for (let up = from; up && up !== document.documentElement; up = up.parentElement) {
      if (!clipsX(up) && !clipsY(up)) continue;
      const r = up.getBoundingClientRect();
      if (clipsX(up)) {
        left = Math.max(left, r.left);
        right = Math.min(right, r.right);
      }
      if (clipsY(up)) {
        top = Math.max(top, r.top);
        bottom = Math.min(bottom, r.bottom);
      }
    }
    left = Math.max(left, 0);
    right = Math.min(right, innerWidth);
    top = Math.max(top, 0);
    bottom = Math.min(bottom, innerHeight);
    return right - left > 0.5 && bottom - top > 0.5 ? { left, top, right, bottom } : null;
  };
  /** Whether `rect` stands inside `box` on the axes that the box and the ancestors between do not clip. */
  const containment = (rect, from, box) => {
    let x = true;
    let y = true;
    for (let up = from; up && up !== box; up = up.parentElement) {
      if (clipsX(up)) x = false;
      if (clipsY(up)) y = false;
    }
    if (clipsX(box)) x = false;
    if (clipsY(box)) y = false;
    const b = box === document.documentElement ? { left: 0, top: 0, right: innerWidth, bottom: Infinity } : box.getBoundingClientRect();
    const out = [];
    if (x && rect.left < b.left - TOLERANCE) out.push(`left by ${Math.round(b.left - rect.left)} px`);
    if (x && rect.right > b.right + TOLERANCE) out.push(`right by ${Math.round(rect.right - b.right)} px`);
    if (y && rect.top < b.top - TOLERANCE) out.push(`top by ${Math.round(b.top - rect.top)} px`);
    if (y && rect.bottom > b.bottom + TOLERANCE) out.push(`bottom by ${Math.round(rect.bottom - b.bottom)} px`);
    return out;
  };

  const all = [];
  const walk = (el) => {
    if (el.matches("svg, script, style, template, option") || !shown(el) || screenReaderOnly(el)) return;
    all.push(el);
    for (const child of el.children) walk(child);
  };
  walk(document.body);

  if (document.documentElement.scrollWidth > innerWidth + TOLERANCE)
    faults.push(`the page is ${document.documentElement.scrollWidth} px wide in a ${innerWidth} px window`);

  // What clips must fit, unless it ends in an ellipsis with its whole text in a tooltip, or scrolls on purpose.
  for (const el of all) {
    const s = style(el);
    if (!clipsX(el) && s.textOverflow !== "ellipsis") continue;
    if (el.scrollWidth <= el.clientWidth + TOLERANCE || el.clientWidth === 0) continue;
    const text = (el.textContent ?? "").replace(/\s+/g, " ").trim();
    const tip = tipOf(el);
    const ellipsis = drawsEllipsis(el) && clipsX(el);
    if (ellipsis && s.whiteSpace.startsWith("nowrap") && text && tip.includes(text)) continue;
    if (ellipsis && !text) continue;
    if ((s.overflowX === "auto" || s.overflowX === "scroll") && scrollers.some((sel) => el.matches(sel))) continue;
    const why = ellipsis
      ? tip
        ? "ends in an ellipsis, but its tooltip does not hold its text"
        : "ends in an ellipsis without a tooltip"
      : s.textOverflow === "ellipsis"
        ? `cuts its text without an ellipsis (a ${s.display} box draws none)`
        : `cuts its content (overflow ${s.overflowX})`;
    faults.push(`${name(el)} is ${el.scrollWidth} px wide in ${el.clientWidth} px and ${why}`);
  }

  // The page's own labels are read whole: in the side bar (but for the user's own preset names), in headings, table
  // headers and status badges nothing is cut into an ellipsis or clipped, tooltip or not.
  for (const el of all) {
    if (!el.matches(WHOLE_LABELS) || el.closest(USER_NAMES)) continue;
    const s = style(el);
    if (!clipsX(el) && s.textOverflow !== "ellipsis") continue;
    if (el.scrollWidth > el.clientWidth + TOLERANCE && el.clientWidth > 0)
      faults.push(`${name(el)} is cut: ${el.scrollWidth} px of label in ${el.clientWidth} px`);
  }

  // A word stays on one line: none breaks inside itself (at a soft hyphen or between letters), and no measure
  // ("3840 × 2160 px", "12.5 MB", "82%") parts from its number or unit. Breaks after a hyphen, a dash or a slash are
  // the language's own, but for a range ("0–100%") and a word of one letter before its hyphen ("E-Commerce"); names
  // and paths of the user's files, which break anywhere on purpose, are left alone.
  const breaksAnywhere = (el) => {
    const s = style(el);
    return s.overflowWrap === "anywhere" || s.wordBreak === "break-all" || s.wordBreak === "break-word";
  };
  const lineCount = (range) => {
    const tops = [];
    for (const r of range.getClientRects()) {
      if (r.width < 0.5) continue;
      if (!tops.some((top) => Math.abs(top - r.top) < r.height / 2)) tops.push(r.top);
    }
    return tops.length;
  };
  // React writes "{width} × {height} px" as several text nodes: each run of neighbouring ones is read as one text.
  const runsOf = (el) => {
    const runs = [];
    let run = [];
    for (const node of el.childNodes) {
      if (node.nodeType === Node.TEXT_NODE) run.push(node);
      else if (run.length > 0) runs.push(run.splice(0));
    }
    if (run.length > 0) runs.push(run);
    return runs.filter((nodes) => nodes.some((node) => node.data.trim()));
  };
  for (const el of all) {
    if (breaksAnywhere(el)) continue;
    for (const nodes of runsOf(el)) {
      const text = nodes.map((node) => node.data).join("");
      const at = (offset) => {
        for (const node of nodes) {
          if (offset <= node.data.length) return [node, offset];
          offset -= node.data.length;
        }
        return [nodes.at(-1), nodes.at(-1).data.length];
      };
      const span = (start, end) => {
        const range = document.createRange();
        range.setStart(...at(start));
        range.setEnd(...at(end));
        return range;
      };
      if (lineCount(span(0, text.length)) < 2) continue;
      const pieces = [];
      for (const m of text.matchAll(/[^\s\-–—/]+/g)) pieces.push([m.index, m[0], "word"]);
      for (const m of text.matchAll(MEASURE)) pieces.push([m.index, m[0], "measure"]);
      for (const m of text.matchAll(WHOLE_AT_DASH)) pieces.push([m.index, m[0], /^\d/.test(m[0]) ? "range" : "word"]);
      for (const [start, piece, kind] of pieces)
        if (lineCount(span(start, start + piece.length)) > 1) faults.push(`the ${kind} "${piece.replace(/\u00ad/g, "")}" of ${name(el)} breaks onto two lines`);
    }
  }

  // A placeholder is read whole: its field is at least as wide as its text. Measured as the engine lays the same
  // text out in the field, whose own parts (a search field's clear button) take their room from it.
  for (const el of all) {
    if (!el.matches("input") || !el.placeholder || el.value !== "") continue;
    el.value = el.placeholder;
    const [wide, room] = [el.scrollWidth, el.clientWidth];
    el.value = "";
    if (room > 0 && wide > room + TOLERANCE) faults.push(`the placeholder "${el.placeholder}" of ${name(el)} needs ${wide} px of its ${room} px field`);
  }

  // An open list or menu stands whole inside the window, whatever scrolls under it.
  for (const el of all) {
    if (!el.matches(LAYOUT_POPUPS)) continue;
    const r = el.getBoundingClientRect();
    const out = [];
    if (r.left < -TOLERANCE) out.push(`left by ${Math.round(-r.left)} px`);
    if (r.right > innerWidth + TOLERANCE) out.push(`right by ${Math.round(r.right - innerWidth)} px`);
    if (r.top < -TOLERANCE) out.push(`top by ${Math.round(-r.top)} px`);
    if (r.bottom > innerHeight + TOLERANCE) out.push(`bottom by ${Math.round(r.bottom - innerHeight)} px`);
    if (out.length > 0) faults.push(`${name(el)} passes the window's edge (${out.join(", ")})`);
    // An entry cut into an ellipsis, by however small a fraction of a pixel, holds its whole text in its tooltip.
    for (const entry of el.querySelectorAll("*")) {
      const s = style(entry);
      if (s.textOverflow !== "ellipsis" || !clipsX(entry)) continue;
      const range = document.createRange();
      range.selectNodeContents(entry);
      const sides = ["Left", "Right"].reduce((sum, side) => sum + parseFloat(s[`padding${side}`]) + parseFloat(s[`border${side}Width`]), 0);
      if (range.getBoundingClientRect().width <= entry.getBoundingClientRect().width - sides + 0.05) continue;
      const text = (entry.textContent ?? "").replace(/\s+/g, " ").trim();
      if (text && !tipOf(entry).includes(text)) faults.push(`${name(entry)} ends in an ellipsis without its whole text in a tooltip`);
    }
  }

  // Controls and texts stay inside their box and the window.
  const clippedX = (from) => {
    for (let up = from; up && up !== document.documentElement; up = up.parentElement) if (clipsX(up)) return true;
    return false;
  };
  const check = (what, rect, from, box) => {
    if (!seen(rect, from)) return;
    const out = containment(rect, from, box);
    if (out.length > 0) faults.push(`${what} runs out of ${box === document.documentElement ? "the window" : name(box)} (${out.join(", ")})`);
    // What an ancestor clips is that ancestor's fault, if any; the rest must stay in the window.
    else if (!clippedX(from) && (rect.right > innerWidth + TOLERANCE || rect.left < -TOLERANCE)) faults.push(`${what} runs out of the window`);
  };
  // Inside a dialog every line of text is seen whole: none runs under the edge of a box that clips it, but for a box
  // that ends it in an ellipsis (measured above), an excerpt clamped to its lines, and what a scrolling box shows when
  // scrolled.
  const DIALOGS = '[role="dialog"], [role="alertdialog"]';
  const scrolls = (overflow) => overflow === "auto" || overflow === "scroll";
  const clipperOf = (range, from, dialog) => {
    for (let up = from; up && up !== dialog.parentElement; up = up.parentElement) {
      const s = style(up);
      if (scrolls(s.overflowX) || scrolls(s.overflowY)) return null;
      const clamped = (s.webkitLineClamp ?? "none") !== "none";
      if ((!clipsX(up) && !clipsY(up)) || clamped || (drawsEllipsis(up) && s.whiteSpace.startsWith("nowrap"))) continue;
      const r = up.getBoundingClientRect();
      const left = r.left + up.clientLeft;
      const top = r.top + up.clientTop;
      for (const line of range.getClientRects()) {
        if (line.width < 0.5) continue;
        if (clipsX(up) && (line.left < left - TOLERANCE || line.right > left + up.clientWidth + TOLERANCE)) return up;
        if (clipsY(up) && (line.top < top - TOLERANCE || line.bottom > top + up.clientHeight + TOLERANCE)) return up;
      }
    }
    return null;
  };
  const layerOf = (el) => {
    for (let up = el; up; up = up.parentElement) {
      const s = style(up);
      if (s.position === "fixed" || (s.position === "absolute" && s.zIndex !== "auto")) return up;
    }
    return document.documentElement;
  };
  const controls = [];
  const texts = [];
  for (const el of all) {
    if (el.matches(CONTROLS)) {
      controls.push(el);
      // A control's own overflow clips what it holds, not the control itself.
      check(name(el), el.getBoundingClientRect(), el.parentElement, boxOf(el));
    }
    for (const node of el.childNodes) {
      if (node.nodeType !== Node.TEXT_NODE || !node.data.trim()) continue;
      const range = document.createRange();
      range.selectNodeContents(node);
      const r = range.getBoundingClientRect();
      if (r.width === 0 && r.height === 0) continue;
      const text = node.data.replace(/\s+/g, " ").trim();
      // A text's box is the element that holds it when that draws a box (a control, a badge), else the nearest one around.
      const what = `the text "${text.length > 50 ? `${text.slice(0, 50)}…` : text}"`;
      check(what, r, el, isBox(el) ? el : boxOf(el));
      const dialog = el.closest(DIALOGS);
      if (dialog) {
        const by = clipperOf(range, el, dialog);
        if (by) faults.push(`${what} is clipped by ${name(by)} in the dialog`);
      }
      // Line by line: a text that wraps covers only its lines, not the box around them.
      for (const line of range.getClientRects()) {
        const visible = seen(line, el);
        if (visible) texts.push({ what, el: node, layer: layerOf(el), rect: visible });
      }
    }
  }

  // No two controls of one layer overlap (a pop-up or a fixed bar is a layer above the page).
  const overlaps = (list, label) => {
    for (let i = 0; i < list.length; i += 1) {
      for (let j = i + 1; j < list.length; j += 1) {
        const a = list[i];
        const b = list[j];
        if (a.layer !== b.layer || a.el.contains(b.el) || b.el.contains(a.el)) continue;
        const w = Math.min(a.rect.right, b.rect.right) - Math.max(a.rect.left, b.rect.left);
        const h = Math.min(a.rect.bottom, b.rect.bottom) - Math.max(a.rect.top, b.rect.top);
        if (w > 1.5 && h > 1.5) faults.push(`${label(a)} and ${label(b)} overlap by ${Math.round(w)} × ${Math.round(h)} px`);
      }
    }
  };
  overlaps(
    controls.map((el) => ({ el, layer: layerOf(el), rect: seen(el.getBoundingClientRect(), el.parentElement) })).filter((c) => c.rect),
    (c) => name(c.el),
  );
  overlaps(texts, (t) => t.what);
  return faults;
}

/**
 * Opens each list and menu of the page as it is now (one row's menu stands for all rows), with its button scrolled
 * to the top and then to the bottom of the visible area, and gives the page's faults while each is open, and how
 * many buttons it pressed. `opened(index, place)` runs while each is open (to take its picture). Pressed by script,
 * so that nothing scrolls a button on its way.
 */
async function popupFaults(opened = async () => {}) {
  const frame = () => new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
  const until = async (done) => {
    for (let n = 0; !done() && n < 100; n += 1) await frame();
    await frame();
  };
  const shown = () => document.querySelector(LAYOUT_POPUPS);
  const all = [...document.querySelectorAll(LAYOUT_POPUP_BUTTONS)];
  const firstRow = all.findIndex((el) => el.closest(".history-row-actions"));
  const buttons = all.filter((el, i) => !el.closest(".history-row-actions") || i === firstRow);
  const faults = [];
  for (const [index, button] of buttons.entries()) {
    const label = button.closest(".history-row-actions") ? "a row's menu" : button.getAttribute("aria-label") || button.textContent.trim();
    for (const place of ["top", "bottom"]) {
      button.scrollIntoView({ block: place === "top" ? "start" : "end", inline: "nearest" });
      await frame();
      button.click();
      await until(shown);
      if (!shown()) faults.push(`"${label}" opened nothing`);
      else for (const fault of layoutFaults()) faults.push(`"${label}" opened at the ${place}: ${fault}`);
      await opened(index, place);
      button.click();
      await until(() => !shown());
    }
  }
  return { pressed: buttons.length, faults };
}

/**
 * What keeps the focused control, its focus ring included, from being seen whole, as text: a part of it under the
 * action bar that floats over the page's end, outside the window, or cut off by a box around it that clips (a
 * scrolling box among them). Empty when nothing has the focus.
 */
function focusFaults() {
  const el = document.activeElement;
  if (!el || el === document.body || el === document.documentElement) return [];
  const label = (node) => {
    const text = (node.getAttribute("aria-label") || node.textContent || node.getAttribute("placeholder") || "").replace(/\s+/g, " ").trim();
    return `${node.tagName.toLowerCase()}${node.classList[0] ? `.${node.classList[0]}` : ""}${text ? ` "${text.slice(0, 40)}"` : ""}`;
  };
  const s = getComputedStyle(el);
  const ring = s.outlineStyle === "none" ? 0 : Math.max(0, parseFloat(s.outlineWidth) + parseFloat(s.outlineOffset));
  const r = el.getBoundingClientRect();
  const drawn = { left: r.left - ring, top: r.top - ring, right: r.right + ring, bottom: r.bottom + ring };
  const faults = [];
  const sides = (outer) =>
    [
      ["top", outer.top - drawn.top],
      ["bottom", drawn.bottom - outer.bottom],
      ["left", outer.left - drawn.left],
      ["right", drawn.right - outer.right],
    ]
      .filter(([, by]) => by > 1)
      .map(([side, by]) => `${side} by ${Math.round(by)} px`);
  const outOfWindow = sides({ left: 0, top: 0, right: innerWidth, bottom: innerHeight });
  if (outOfWindow.length > 0) faults.push(`${label(el)} runs out of the window (${outOfWindow.join(", ")})`);
  let fixed = false;
  for (let up = el; up; up = up.parentElement) if (getComputedStyle(up).position === "fixed") fixed = true;
  const bar = document.querySelector(".action-bar");
  if (bar && !fixed) {
    const b = bar.getBoundingClientRect();
    const w = Math.min(r.right, b.right) - Math.max(r.left, b.left);
    const h = Math.min(r.bottom, b.bottom) - Math.max(r.top, b.top);
    if (w > 0 && h > 0) faults.push(`${label(el)} lies ${Math.round(h)} px under the action bar`);
  }
  // A box that clips shows its padding box only.
  for (let up = el.parentElement; up && up !== document.documentElement; up = up.parentElement) {
    const u = getComputedStyle(up);
    const clipsX = u.overflowX !== "visible";
    const clipsY = u.overflowY !== "visible";
    if (!clipsX && !clipsY) continue;
    const box = up.getBoundingClientRect();
    const left = box.left + up.clientLeft;
    const top = box.top + up.clientTop;
    const cut = sides({
      left: clipsX ? left : -Infinity,
      top: clipsY ? top : -Infinity,
      right: clipsX ? left + up.clientWidth : Infinity,
      bottom: clipsY ? top + up.clientHeight : Infinity,
    });
    if (cut.length > 0) faults.push(`${label(el)}${ring ? " with its focus ring" : ""} is cut off by ${label(up)} (${cut.join(", ")})`);
  }
  return faults;
}
