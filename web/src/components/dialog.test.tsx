import { afterEach, describe, expect, it, onTestFinished, vi } from "vitest";
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { useRef, useState } from "react";
import { Dialog, type DialogProps } from "./Dialog";
import { emulateFocusFixup } from "../test/focusFixup";
import { pressOn } from "../test/pointer";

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

/** A dialog chosen from a menu's item, which is then gone, disabled or still there. */
function FromMenu({ item }: { item: "gone" | "disabled" | "kept" }) {
  const [open, setOpen] = useState(false);
  const [chosen, setChosen] = useState(false);
  const menuButton = useRef<HTMLButtonElement>(null);
  return (
    <>
      <button type="button" ref={menuButton}>
        menu
      </button>
      {!(chosen && item === "gone") && (
        <button
          type="button"
          disabled={chosen && item === "disabled"}
          onClick={() => {
            setChosen(true);
            setOpen(true);
          }}
        >
          item
        </button>
      )}
      {open && (
        <Dialog label="Pytanie" onCancel={() => setOpen(false)} standIn={() => menuButton.current}>
          <button type="button">ok</button>
        </Dialog>
      )}
    </>
  );
}

describe("the focus after a dialog closes", () => {
  it.each([
    ["gone", "menu"],
    ["disabled", "menu"],
    ["kept", "item"],
  ] as const)("with the control that opened it %s goes to the %s", (item, focused) => {
    render(<FromMenu item={item} />);
    const opener = screen.getByRole("button", { name: "item" });
    opener.focus();
    fireEvent.click(opener);
    expect(document.activeElement).toBe(screen.getByRole("button", { name: "ok" }));
    fireEvent.keyDown(document.activeElement!, { key: "Escape" });
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(document.activeElement).toBe(screen.getByRole("button", { name: focused }));
  });
});

/** A dialog whose action disables its own button (and the other one) while it runs, as the report's re-run does. */
function Running() {
  const [open, setOpen] = useState(true);
  const [running, setRunning] = useState(false);
  if (!open) return null;
  return (
    <Dialog label="Raport" onCancel={() => setOpen(false)} cancelDisabled={running}>
      <h2>Raport</h2>
      <p>plik.jpg · 1.2 MB</p>
      <button type="button" disabled={running} onClick={() => setRunning(true)}>
        again
      </button>
      <button type="button" disabled={running}>
        other
      </button>
      <button type="button" onClick={() => setRunning(false)}>
        end
      </button>
    </Dialog>
  );
}

const microtasks = () => act(async () => {});

describe("the focus of an open dialog", () => {
  it.each([
    ["the heading", "Pytanie?"],
    ["a line of text", "plain text"],
  ])("stays in the box after a press on %s, where Escape and Tab are heard", (_, text) => {
    render(
      <Dialog label="Pytanie" onCancel={vi.fn()}>
        <h2>Pytanie?</h2>
        <p>plain text</p>
        <button type="button">first</button>
        <button type="button">last</button>
      </Dialog>,
    );
    const dialog = screen.getByRole("dialog");
    pressOn(screen.getByText(text));
    expect(document.activeElement).toBe(dialog);
    fireEvent.keyDown(document.activeElement!, { key: "Tab" });
    expect(document.activeElement).toBe(screen.getByRole("button", { name: "first" }));
    pressOn(screen.getByText(text));
    fireEvent.keyDown(document.activeElement!, { key: "Tab", shiftKey: true });
    expect(document.activeElement).toBe(screen.getByRole("button", { name: "last" }));
    fireEvent.keyDown(document.activeElement!, { key: "Tab" });
    expect(document.activeElement).toBe(screen.getByRole("button", { name: "first" }));
  });

  it("closes on Escape after a press on its text", () => {
    const opener = openDialog();
    pressOn(screen.getByRole("dialog"));
    fireEvent.keyDown(document.activeElement!, { key: "Escape" });
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(document.activeElement).toBe(opener);
  });

  it.each([
    ["keeps it on the control", false],
    ["drops it to the page body", true],
  ])("is handed to the box by a control that turns disabled (the engine %s), and given back once the control is enabled again", async (_, fixup) => {
    const stop = fixup ? emulateFocusFixup() : () => {};
    onTestFinished(stop);
    render(<Running />);
    const dialog = screen.getByRole("dialog");
    const again = screen.getByRole("button", { name: "again" });
    again.focus();
    fireEvent.click(again);
    await microtasks();
    expect(document.activeElement).toBe(dialog);
    // While the action runs Escape does nothing.
    fireEvent.keyDown(document.activeElement!, { key: "Escape" });
    expect(screen.getByRole("dialog")).toBe(dialog);
    fireEvent.click(screen.getByRole("button", { name: "end" }));
    await microtasks();
    expect(document.activeElement).toBe(again);
    fireEvent.keyDown(document.activeElement!, { key: "Escape" });
    expect(screen.queryByRole("dialog")).toBeNull();
  });

  it("stays in the box after the run when the user pressed on its text meanwhile, and a dialog with nothing enabled holds it itself", async () => {
    render(<Running />);
    const again = screen.getByRole("button", { name: "again" });
    again.focus();
    fireEvent.click(again);
    await microtasks();
    pressOn(screen.getByText("plik.jpg · 1.2 MB"));
    // Tab goes round the controls still enabled.
    fireEvent.keyDown(document.activeElement!, { key: "Tab" });
    expect(document.activeElement).toBe(screen.getByRole("button", { name: "end" }));
    fireEvent.keyDown(document.activeElement!, { key: "Tab" });
    expect(document.activeElement).toBe(screen.getByRole("button", { name: "end" }));
    pressOn(screen.getByText("plik.jpg · 1.2 MB"));
    fireEvent.click(screen.getByRole("button", { name: "end" }));
    await microtasks();
    expect(document.activeElement).toBe(screen.getByRole("dialog"));
    cleanup();

    render(
      <Dialog label="Czekaj" role="alertdialog" onCancel={vi.fn()} cancelDisabled>
        <button type="button" disabled>
          off
        </button>
      </Dialog>,
    );
    expect(document.activeElement).toBe(screen.getByRole("alertdialog"));
  });

  it("stays in the dialog on a press on a backdrop that cancels nothing", () => {
    const cancel = vi.fn();
    render(
      <Dialog label="Konflikt" role="alertdialog" onCancel={cancel} backdropCancels={false}>
        <button type="button">skip</button>
      </Dialog>,
    );
    const dialog = screen.getByRole("alertdialog");
    expect(fireEvent.mouseDown(dialog.parentElement!)).toBe(false);
    expect(cancel).not.toHaveBeenCalled();
    fireEvent.keyDown(document.activeElement!, { key: "Escape" });
    expect(cancel).toHaveBeenCalledTimes(1);
  });
});

/**
 * A report whose re-run asks three questions, one at a time, on top of it (as a
 * re-run's name conflicts do), each standing in with the page's heading behind
 * the report. The run ends at "end"; `endsFirst` ends it as the questions come.
 */
function ReportWithQuestions({ endsFirst }: { endsFirst: boolean }) {
  const [open, setOpen] = useState(true);
  const [running, setRunning] = useState(false);
  const [asked, setAsked] = useState<number[]>([]);
  const next = () => setAsked((a) => a.slice(1));
  return (
    <>
      <h1 tabIndex={-1}>Historia</h1>
      <button type="button">Wyczyść historię</button>
      {open && (
        <Dialog label="Raport" onCancel={() => setOpen(false)} cancelDisabled={running}>
          <button
            type="button"
            disabled={running}
            onClick={() => {
              setRunning(!endsFirst);
              setAsked([1, 2, 3]);
            }}
          >
            again
          </button>
          <button type="button" onClick={() => setRunning(false)}>
            end
          </button>
        </Dialog>
      )}
      {asked.length > 0 && (
        <Dialog key={asked[0]} label={`Pytanie ${asked[0]}`} role="alertdialog" onCancel={next} standIn={() => screen.getByRole("heading")}>
          <button type="button" onClick={next}>
            skip
          </button>
        </Dialog>
      )}
    </>
  );
}

describe("the focus after questions asked over another dialog", () => {
  it.each([
    ["while its run goes on", false],
    ["after its run ended", true],
  ])("comes back into the dialog under them once the last one is answered %s", async (_, endsFirst) => {
    render(<ReportWithQuestions endsFirst={endsFirst} />);
    const again = screen.getByRole("button", { name: "again" });
    again.focus();
    fireEvent.click(again);
    for (const n of [1, 2, 3]) {
      const question = screen.getByRole("alertdialog", { name: `Pytanie ${n}` });
      expect(question.contains(document.activeElement)).toBe(true);
      fireEvent.click(screen.getByRole("button", { name: "skip" }));
      await microtasks();
    }
    expect(screen.queryByRole("alertdialog")).toBeNull();
    const report = screen.getByRole("dialog", { name: "Raport" });
    if (!endsFirst) {
      // The box holds it while the re-run's button is disabled, and hands it on once the run ends.
      expect(document.activeElement).toBe(report);
      fireEvent.click(screen.getByRole("button", { name: "end" }));
      await microtasks();
    }
    expect(document.activeElement).toBe(again);
    // Tab stays in the report, never on what lies behind it.
    fireEvent.keyDown(document.activeElement!, { key: "Tab" });
    expect(report.contains(document.activeElement)).toBe(true);
    fireEvent.keyDown(document.activeElement!, { key: "Escape" });
    expect(screen.queryByRole("dialog")).toBeNull();
  });
});
