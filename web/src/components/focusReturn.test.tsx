// The focus given back once a long action's end is drawn, when another drawing
// (another answer's) came just before the end and its effects run only after it.
import { describe, expect, it, onTestFinished } from "vitest";
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { useLayoutEffect, useState } from "react";
import { flush } from "../test/fakeBridge";
import { emulateFocusFixup } from "../test/focusFixup";
import { useFocusReturn } from "./focusReturn";

let answerOther: () => void = () => undefined;

function Action() {
  const focus = useFocusReturn();
  const [busy, setBusy] = useState(false);
  const [other, setOther] = useState(false);
  answerOther = () => setOther(true);
  // The action's own answer comes once the other one is drawn, before that drawing's effects have run.
  useLayoutEffect(() => {
    if (!other) return;
    setBusy(false);
    focus.restore();
  }, [other, focus]);
  return (
    <>
      <button
        type="button"
        disabled={busy}
        onClick={() => {
          focus.remember();
          setBusy(true);
        }}
      >
        Run
      </button>
      <button type="button">Next</button>
    </>
  );
}

describe("useFocusReturn", () => {
  it("gives the focus back after the drawing that shows the control enabled, not after an earlier one", async () => {
    onTestFinished(cleanup);
    onTestFinished(emulateFocusFixup());
    render(<Action />);
    const run = screen.getByRole<HTMLButtonElement>("button", { name: "Run" });
    run.focus();
    fireEvent.click(run, { detail: 0 });
    await act(() => flush(5));
    expect(run.disabled).toBe(true);
    expect(document.activeElement).toBe(document.body);

    await act(async () => {
      answerOther();
      await flush(5);
    });
    expect(run.disabled).toBe(false);
    expect(document.activeElement).toBe(run);
  });
});
