import { describe, expect, it } from "vitest";
import { act, fireEvent, render, screen } from "@testing-library/react";
import { SavePresetDialog } from "./SavePresetDialog";
import { applyLanguage } from "../i18n/language";
import { presetBaseConfig } from "../studio/presets";
import { flush, savedValueHandler } from "../test/fakeBridge";
import { shellPerTest } from "../test/shellPerTest";
import { useState } from "react";

const base = presetBaseConfig();
shellPerTest({ handler: savedValueHandler });
const settle = () => act(() => flush(20));

describe("SavePresetDialog", () => {
  function Opener() {
    const [open, setOpen] = useState(false);
    return (
      <>
        <button type="button" onClick={() => setOpen(true)}>
          open
        </button>
        {open && <SavePresetDialog config={base} busy={false} saveRequest={1} onClose={() => setOpen(false)} />}
      </>
    );
  }

  it("keeps the focus inside while open and gives it back on close", async () => {
    applyLanguage("pl");
    render(<Opener />);
    const opener = screen.getByRole("button", { name: "open" });
    opener.focus();
    fireEvent.click(opener);
    await settle();
    const dialog = screen.getByRole("dialog", { name: "Zapisz jako preset" });
    expect(document.activeElement).toBe(screen.getByRole("textbox", { name: "Nazwa presetu" }));
    // Round the dialog and back, in both directions, never leaving it.
    for (let i = 0; i < 6; i++) {
      fireEvent.keyDown(document.activeElement!, { key: "Tab", shiftKey: i >= 3 });
      expect(dialog.contains(document.activeElement)).toBe(true);
    }
    fireEvent.keyDown(document.activeElement!, { key: "Escape" });
    await settle();
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(document.activeElement).toBe(opener);
  });
});
