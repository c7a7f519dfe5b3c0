// Every modal dialog of the page behaves one way: a press on its text leaves
// the focus in it, Escape then closes it, and Tab goes round its controls.
import { describe, expect, it } from "vitest";
import { act, fireEvent, render, screen } from "@testing-library/react";
import { useState, type ReactElement } from "react";
import { applyLanguage } from "../i18n/language";
import { flush, savedValueHandler } from "../test/fakeBridge";
import { pressOn } from "../test/pointer";
import { shellPerTest } from "../test/shellPerTest";
import { ReportDialog, type Report } from "../history/ReportDialog";
import { ConfirmDialog } from "../history/ConfirmDialog";
import { NoticeDialog } from "../notices/NoticeDialog";
import { SavePresetDialog } from "../presets/SavePresetDialog";
import { presetBaseConfig } from "../studio/presets";
import { ConflictDialog } from "../studio/ConflictDialog";
import { OperationPicker } from "../studio/editor/OperationPicker";
import { PreviewDialog } from "../studio/inspection/PreviewDialog";
import { studioConfig, studioSettingsDefaults } from "../studio/settings";

shellPerTest({
  before: () => applyLanguage("pl"),
  handler: (store) => {
    const saved = savedValueHandler(store);
    return (command, args) => (command === "gateway_notifications" ? { items: [], next_cursor: null } : saved(command, args));
  },
});

const REPORT: Report = {
  jobId: 7,
  title: "Sesja",
  notes: "",
  status: "completed",
  pipeline: { format: "webp" },
  files: [{ original: { path: "/p/las.jpg", name: "las.jpg", size: 2048, width: 40, height: 30 }, result: null, status: "done" }],
};

/** The dialog open until it cancels. */
function Opened({ dialog }: { dialog: (close: () => void) => ReactElement }) {
  const [open, setOpen] = useState(true);
  return open ? dialog(() => setOpen(false)) : <p>closed</p>;
}

const noop = () => undefined;
const DIALOGS: ReadonlyArray<readonly [string, (close: () => void) => ReactElement, string]> = [
  [
    "the report",
    (close) => (
      <ReportDialog
        report={REPORT}
        error=""
        busy={false}
        action={false}
        onClose={close}
        onSave={noop}
        currentPipeline={() => ({})}
        onLoadPipeline={noop}
        onRerun={noop}
        onExport={noop}
      />
    ),
    "las.jpg",
  ],
  ["the confirmation", (close) => <ConfirmDialog all error="" disabled={false} onCancel={close} onConfirm={noop} />, "Wyczyścić historię?"],
  [
    "the image details",
    (close) => <PreviewDialog row={{ path: "/p/las.jpg", name: "las.jpg", size: 2048, width: 40, height: 30 }} description="WEBP" onClose={close} />,
    "Informacje o oryginale",
  ],
  [
    "the operation picker",
    (close) => <OperationPicker config={studioConfig(studioSettingsDefaults(""))} onClose={close} onAdd={noop} />,
    "Wybierz transformację do swojego procesu.",
  ],
  ["the conflict question", (close) => <ConflictDialog path="/out/las.webp" busy={false} onResolve={close} />, "Konflikt nazw"],
  ["the preset form", (close) => <SavePresetDialog config={presetBaseConfig()} busy={false} saveRequest={1} onClose={close} />, "Zapisz jako preset"],
];

describe("every modal dialog", () => {
  it.each(DIALOGS)("%s keeps the focus after a press on its text, goes round with Tab and closes on Escape", async (_, dialog, text) => {
    render(<Opened dialog={dialog} />);
    await act(() => flush(20));
    const box = document.querySelector<HTMLElement>('[aria-modal="true"]')!;
    const pressed = screen.getAllByText(text).at(-1)!;
    pressOn(pressed);
    // A text inside a scrolling list gives the focus to the list, where the keys scroll it.
    expect(document.activeElement).toBe(pressed.closest('[role="region"][tabindex="0"]') ?? box);
    fireEvent.keyDown(document.activeElement!, { key: "Tab", shiftKey: true });
    expect(box.contains(document.activeElement) && document.activeElement !== box).toBe(true);
    pressOn(screen.getAllByText(text).at(-1)!);
    fireEvent.keyDown(document.activeElement!, { key: "Escape" });
    await act(() => flush(20));
    expect(document.querySelector('[aria-modal="true"]')).toBeNull();
    expect(screen.getByText("closed")).toBeTruthy();
  });

  it("the notice centre keeps the focus after a press on its footer and closes on Escape", async () => {
    render(<NoticeDialog />);
    await act(() => flush(20));
    fireEvent.click(screen.getByRole("button", { name: "Powiadomienia" }));
    await act(() => flush(20));
    const box = screen.getByRole("dialog", { name: /^Powiadomienia/ });
    pressOn(screen.getByText(/Centrum powiadomień/));
    expect(document.activeElement).toBe(box);
    fireEvent.keyDown(document.activeElement!, { key: "Escape" });
    expect(screen.queryByRole("dialog")).toBeNull();
  });
});

describe("a long list inside a dialog", () => {
  it.each([
    ["the report's files", DIALOGS[0][1], "Pliki"],
    ["the image details' facts and EXIF fields", DIALOGS[2][1], "Informacje o zdjęciu"],
  ])("%s: Tab reaches the named list, where the keys scroll it, and Escape there still closes", async (_, dialog, name) => {
    render(<Opened dialog={dialog} />);
    await act(() => flush(20));
    const area = screen.getByRole("region", { name });
    for (let i = 0; i < 20 && document.activeElement !== area; i++) fireEvent.keyDown(document.activeElement!, { key: "Tab" });
    expect(document.activeElement).toBe(area);
    // The engine's own scrolling by keys: nothing on the way takes them.
    for (const key of ["PageDown", "ArrowDown", "End", "Home", " "]) expect(fireEvent.keyDown(area, { key })).toBe(true);
    fireEvent.keyDown(area, { key: "Escape" });
    await act(() => flush(20));
    expect(screen.getByText("closed")).toBeTruthy();
  });
});
