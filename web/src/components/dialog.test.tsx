import { afterEach, describe, expect, it, vi } from "vitest";
import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { useState } from "react";
import { Dialog, type DialogProps } from "./Dialog";

afterEach(cleanup);

/** A button that opens the dialog and closes it again when the dialog cancels. */
function Opener(props: Partial<DialogProps> & { cancellable?: boolean }) {
  const [open, setOpen] = useState(false);
  const { cancellable = true, ...rest } = props;
  return (
    <>
      <button type="button" onClick={() => setOpen(true)}>
        open
      </button>
      {open && (
        <Dialog label="Pytanie" onCancel={cancellable ? () => setOpen(false) : undefined} {...rest}>
          <button type="button" disabled>
            off
          </button>
          <input aria-label="first" />
          <button type="button" onClick={() => setOpen(false)}>
            close
          </button>
        </Dialog>
      )}
    </>
  );
}

function openDialog(props: Parameters<typeof Opener>[0] = {}) {
  render(<Opener {...props} />);
  const opener = screen.getByRole("button", { name: "open" });
  opener.focus();
  fireEvent.click(opener);
  return opener;
}

describe("Dialog", () => {
  it("takes the focus to its first enabled field, keeps it inside and gives it back on close", () => {
    const opener = openDialog();
    const dialog = screen.getByRole("dialog", { name: "Pytanie" });
    expect(dialog.getAttribute("aria-modal")).toBe("true");
    expect(document.activeElement).toBe(screen.getByRole("textbox", { name: "first" }));
    fireEvent.keyDown(document.activeElement!, { key: "Tab" });
    expect(document.activeElement).toBe(screen.getByRole("button", { name: "close" }));
    fireEvent.keyDown(document.activeElement!, { key: "Tab" });
    expect(document.activeElement).toBe(screen.getByRole("textbox", { name: "first" }));
    fireEvent.keyDown(document.activeElement!, { key: "Tab", shiftKey: true });
    expect(document.activeElement).toBe(screen.getByRole("button", { name: "close" }));
    fireEvent.click(document.activeElement!);
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(document.activeElement).toBe(opener);
  });

  it.each<[string, (dialog: HTMLElement) => void, boolean]>([
    ["Escape", (dialog) => fireEvent.keyDown(dialog, { key: "Escape" }), true],
    ["a press on the backdrop", (dialog) => fireEvent.mouseDown(dialog.parentElement!), true],
    ["a press inside the box", (dialog) => fireEvent.mouseDown(dialog), false],
  ])("%s cancels unless cancelling is disabled", (_, act, cancels) => {
    openDialog();
    act(screen.getByRole("dialog"));
    expect(screen.queryByRole("dialog") === null).toBe(cancels);
    cleanup();
    openDialog({ cancelDisabled: true });
    act(screen.getByRole("dialog"));
    expect(screen.queryByRole("dialog")).not.toBeNull();
  });

  it("keeps Escape inside while it cancels, and lets it go on to the document when it cannot cancel", () => {
    const heard = vi.fn();
    document.addEventListener("keydown", heard);
    try {
      openDialog({ cancelDisabled: true });
      fireEvent.keyDown(screen.getByRole("dialog"), { key: "Escape" });
      expect(heard).not.toHaveBeenCalled();
      cleanup();
      openDialog({ cancellable: false, role: "alertdialog" });
      fireEvent.keyDown(screen.getByRole("alertdialog"), { key: "Escape" });
      expect(heard).toHaveBeenCalledTimes(1);
      fireEvent.mouseDown(screen.getByRole("alertdialog").parentElement!);
      expect(screen.getByRole("alertdialog")).toBeTruthy();
    } finally {
      document.removeEventListener("keydown", heard);
    }
  });
});
