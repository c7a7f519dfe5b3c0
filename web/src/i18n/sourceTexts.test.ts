// @vitest-environment node
import { readdirSync, readFileSync, statSync } from "node:fs";
import { join, resolve } from "node:path";
import { describe, expect, it } from "vitest";
import { DICTIONARY } from "./dictionary";

// Every literal text the page hands to the translator must be a dictionary key;
// a misspelt one would show Polish in every language without a word.
function sources(dir: string): string[] {
  return readdirSync(dir).flatMap((name) => {
    const path = join(dir, name);
    if (statSync(path).isDirectory()) return sources(path);
    return /\.(ts|tsx)$/.test(name) && !/\.test\.tsx?$/.test(name) ? [path] : [];
  });
}

describe("texts passed to translate", () => {
  it("are dictionary keys", () => {
    const keys = new Set(DICTIONARY.map(([key]) => key));
    const missing: string[] = [];
    let seen = 0;
    for (const file of sources(resolve(process.cwd(), "src"))) {
      const text = readFileSync(file, "utf8");
      for (const match of text.matchAll(/translate(?:Count)?\(\s*"((?:[^"\\]|\\.)*)"/g)) {
        const literal = JSON.parse(`"${match[1]}"`) as string;
        seen += 1;
        if (!keys.has(literal)) missing.push(`${file}: ${literal}`);
      }
    }
    expect(seen).toBeGreaterThan(0);
    expect(missing).toEqual([]);
  });
});
