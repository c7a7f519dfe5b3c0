import { describe, expect, it } from "vitest";
import { fileKey } from "./pipelineMath";
import { newRows } from "./useBrowserImport";

describe("rows from files read in the page", () => {
  const row = (path: string) => ({ path, name: path, size: 1, width: 1, height: 1 });

  it("keys a file by name, time and size, and adds a key once", () => {
    const key = fileKey({ name: "a.png", lastModified: 1700000000123, size: 2048 });
    expect(key).toBe("a.png:1700000000123:2048");
    expect(newRows([row(key)], [row(key), row("b"), row("b"), row("c")]).map((r) => r.path)).toEqual(["b", "c"]);
  });
});
