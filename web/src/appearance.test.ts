import { describe, expect, it } from "vitest";
import { resolvedAppearance } from "./appearance";

describe("resolvedAppearance", () => {
  it.each([
    ["light", false, "light"],
    ["dark", false, "dark"],
    ["system", true, "dark"],
    ["system", false, "light"],
  ])("%s with a dark desktop %s", (appearance, dark, expected) => {
    expect(resolvedAppearance(appearance, dark)).toBe(expected);
  });
});
