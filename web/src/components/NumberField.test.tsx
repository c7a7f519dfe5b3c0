import { afterEach, describe, expect, it, vi } from "vitest";
import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { NumberField, commitDraft } from "./NumberField";

afterEach(cleanup);

describe("commitDraft", () => {
  it.each<[string, Parameters<typeof commitDraft>[1], number | null]>([
    ["50", { min: 25, max: 100 }, 50],
    ["5", { min: 25, max: 100 }, 25],
    ["750", { min: 25, max: 100 }, 100],
    [" 12 ", { min: 0 }, 12],
    ["1e2", { min: 0, max: 256 }, 100],
    ["2,5", {}, 2.5],
    ["2.5", { integer: true }, 3],
    ["-0.4", { integer: true, min: 1 }, 1],
    ["", { min: 1 }, null],
    ["   ", {}, null],
    ["abc", {}, null],
    ["12px", {}, null],
    ["Infinity", {}, null],
  ])("%j with %j commits %j", (text, rule, committed) => {
    expect(commitDraft(text, rule)).toBe(committed);
  });
});

describe("NumberField", () => {
  function field(value = 75) {
    const onCommit = vi.fn();
    const view = render(<NumberField label="Szerokość" value={value} min={1} max={100} integer onCommit={onCommit} />);
    return { onCommit, input: screen.getByRole("textbox", { name: "Szerokość" }) as HTMLInputElement, view };
  }

  it("typing key by key over a selected value commits the typed value", () => {
    const { onCommit, input } = field();
    input.select();
    fireEvent.change(input, { target: { value: "5" } });
    expect(input.value).toBe("5");
    fireEvent.change(input, { target: { value: "50" } });
    expect(input.value).toBe("50");
    expect(onCommit).not.toHaveBeenCalled();
    fireEvent.keyDown(input, { key: "Enter" });
    expect(onCommit).toHaveBeenCalledExactlyOnceWith(50);
  });

  it("clamps when committing on leaving the field, not while typing", () => {
    const { onCommit, input } = field();
    fireEvent.change(input, { target: { value: "0" } });
    expect(input.value).toBe("0");
    fireEvent.blur(input);
    expect(onCommit).toHaveBeenCalledExactlyOnceWith(1);
  });

  it("an empty or unreadable draft restores the last value, and Escape drops the draft", () => {
    const { onCommit, input } = field();
    for (const text of ["", "x1"]) {
      fireEvent.change(input, { target: { value: text } });
      fireEvent.blur(input);
      expect(input.value).toBe("75");
    }
    fireEvent.change(input, { target: { value: "9" } });
    fireEvent.keyDown(input, { key: "Escape" });
    expect(input.value).toBe("75");
    fireEvent.blur(input);
    expect(onCommit).not.toHaveBeenCalled();
  });

  it("shows the owner's value after a commit, including one the owner changed or refused", () => {
    const { onCommit, input, view } = field();
    fireEvent.change(input, { target: { value: "40" } });
    fireEvent.keyDown(input, { key: "Enter" });
    expect(onCommit).toHaveBeenCalledWith(40);
    // The owner kept its old value: the field shows it, not the draft.
    expect(input.value).toBe("75");
    view.rerender(<NumberField label="Szerokość" value={40} min={1} max={100} integer onCommit={onCommit} />);
    expect(input.value).toBe("40");
  });
});
