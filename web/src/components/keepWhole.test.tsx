import { describe, expect, it } from "vitest";
import { render } from "@testing-library/react";
import { keepWhole } from "./keepWhole";

describe("keepWhole", () => {
  it.each<[string, string[]]>([
    ["Deckkraft (0–100%)", ["(0–100%)"]],
    ["Skalierung (0.01–1)", ["(0.01–1)"]],
    ["Position X (0–1)", ["(0–1)"]],
    ["E-commerce", ["E-commerce"]],
    ["Shop: E-Commerce und 3-5 Fotos", ["E-Commerce", "3-5"]],
    // A compound of longer parts breaks at its hyphen as the language allows; names without a dash stay as they are.
    ["Datei-Upload", []],
    ["Web optimized", []],
  ])("holds the ranges and one-letter compounds of %j whole, and leaves the text as written", (text, whole) => {
    const { container } = render(<p>{keepWhole(text)}</p>);
    expect([...container.querySelectorAll(".keep-whole")].map((s) => s.textContent)).toEqual(whole);
    expect(container.textContent).toBe(text);
  });
});
