// @vitest-environment node
// Every text colour of the theme stays readable on the surfaces it is drawn
// on, in each appearance and accent: at least 4.5:1, the body-text minimum.
import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import { describe, expect, it } from "vitest";

const css = readFileSync(resolve(process.cwd(), "src/styles.css"), "utf8");

/** The custom properties declared by the block whose selector is exactly `selector`. */
function block(selector: string): Record<string, string> {
  const at = css.indexOf(`${selector} {`);
  if (at < 0) throw new Error(`no block ${selector}`);
  const body = css.slice(css.indexOf("{", at) + 1, css.indexOf("}", at));
  return Object.fromEntries([...body.matchAll(/(--[\w-]+):\s*([^;]+);/g)].map((m) => [m[1], m[2].trim()]));
}

function luminance(hex: string): number {
  const m = /^#([0-9a-f]{6})$/i.exec(hex);
  if (!m) throw new Error(`not a plain colour: ${hex}`);
  const [r, g, b] = [0, 2, 4].map((i) => {
    const c = parseInt(m[1].slice(i, i + 2), 16) / 255;
    return c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
  });
  return 0.2126 * r + 0.7152 * g + 0.0722 * b;
}

export function contrast(a: string, b: string): number {
  const [hi, lo] = [luminance(a), luminance(b)].sort((x, y) => y - x);
  return (hi + 0.05) / (lo + 0.05);
}

const THEMES: Record<string, string[]> = {
  "light green": [":root"],
  "dark green": [":root", ':root[data-appearance="dark"]'],
  "light mono": [":root", ':root[data-accent="mono"]'],
  "dark mono": [":root", ':root[data-appearance="dark"]', ':root[data-accent="mono"]', ':root[data-appearance="dark"][data-accent="mono"]'],
};

// Text colour on background colour, as the regions draw them.
const PAIRS: Array<[string, string]> = [
  ["--text", "--shell"],
  ["--text", "--panel"],
  ["--text", "--row"],
  ["--text", "--page"],
  ["--muted", "--shell"],
  ["--muted", "--panel"],
  ["--muted", "--row"],
  // The side bar's texts lie on its gradient, which axe cannot measure.
  ["--text", "--sidebar-from"],
  ["--text", "--sidebar-to"],
  ["--muted", "--sidebar-from"],
  ["--muted", "--sidebar-to"],
  ["--input-text", "--input"],
  ["--input-text", "--hover"],
  ["--accent-text", "--accent-strong"],
  ["--nav-active-text", "--nav-active"],
  ["--accent-soft-text", "--accent-soft"],
  ["--danger", "--danger-soft"],
  ["--danger", "--panel"],
  ["--warning", "--warning-soft"],
  ["--success", "--panel"],
  ["--increase", "--row"],
  // The About page's feature icons on their tints.
  ["--tint-green-text", "--tint-green"],
  ["--tint-gold-text", "--tint-gold"],
  ["--tint-cyan-text", "--tint-cyan"],
  ["--tint-rose-text", "--tint-rose"],
];

describe("theme contrast", () => {
  it.each(Object.entries(THEMES))("%s", (_name, selectors) => {
    const vars = Object.assign({}, ...selectors.map(block)) as Record<string, string>;
    const weak = PAIRS.map(([fg, bg]) => [fg, bg, contrast(vars[fg], vars[bg])] as const).filter(([, , ratio]) => ratio < 4.5);
    expect(weak).toEqual([]);
  });

  it("measures as the guideline does", () => {
    expect(contrast("#000000", "#ffffff")).toBeCloseTo(21, 5);
    expect(contrast("#777777", "#ffffff")).toBeCloseTo(4.48, 2);
  });
});
