import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { SavePresetDialog } from "./SavePresetDialog";
import { applyLanguage } from "../i18n/language";
import { resetPreferencesStore } from "../preferences/store";
import { presetBaseConfig } from "../studio/presets";
import { flush, installFakeBridge, savedValueHandler, type FakeBridge } from "../test/fakeBridge";
import { useState } from "react";

const base = presetBaseConfig();
let store: Map<string, unknown>;
let fake: FakeBridge;
beforeEach(() => {
  resetPreferencesStore();
  store = new Map();
  fake = installFakeBridge(savedValueHandler(store));
});
afterEach(() => {
  cleanup();
  fake.uninstall();
});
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
