import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { useState } from "react";
import { applyLanguage, localeTag } from "../../i18n/language";
import { deferred, flush, installFakeBridge, type FakeBridge } from "../../test/fakeBridge";
import type { QueueEntry } from "../queue";
import { PreviewDialog } from "./PreviewDialog";

const row = (name: string, size = 2_097_152): QueueEntry => ({ path: `/q/${name}`, name, size, width: 4000, height: 3000 });
const details = (preview: string, metadata: unknown[] = []) => ({ preview, format: "JPEG", width: 4000, height: 3000, color: "RGB8", metadata });

/** The Studio's part: a button per row that opens the dialog, which closes itself. */
function Host({ rows }: { rows: QueueEntry[] }) {
  const [open, setOpen] = useState<QueueEntry | null>(null);
  return (
    <>
      {rows.map((r) => (
        <button key={r.path} type="button" onClick={() => setOpen(r)}>
          {`open ${r.name}`}
        </button>
      ))}
      {open && <PreviewDialog row={open} description="WEBP · kodowanie bezstratne" onClose={() => setOpen(null)} />}
    </>
  );
}

const settle = () => act(() => flush());
let bridge: FakeBridge | undefined;

beforeEach(() => applyLanguage("pl"));
afterEach(() => {
  cleanup();
  bridge?.uninstall();
  bridge = undefined;
});

describe("PreviewDialog", () => {
  it("drops an answer that arrives after closing, so the next dialog shows no stale preview", async () => {
    const answers = new Map<string, ReturnType<typeof deferred<unknown>>>();
    bridge = installFakeBridge((_, args) => {
      const answer = deferred<unknown>();
      answers.set(args.path as string, answer);
      return answer.promise;
    });
    render(<Host rows={[row("first.jpg"), row("second.jpg")]} />);
    const opener = screen.getByRole("button", { name: "open first.jpg" });
    opener.focus();
    fireEvent.click(opener);
    await settle();
    expect(screen.getByRole("dialog", { name: "first.jpg" })).toBeTruthy();
    expect(document.activeElement).toBe(screen.getByRole("button", { name: "Zamknij podgląd" }));
    expect(document.body.style.overflow).toBe("hidden");
    expect(bridge.calls).toEqual([{ command: "inspect_image", args: { path: "/q/first.jpg", maxEdge: 1400 } }]);

    fireEvent.keyDown(screen.getByRole("dialog"), { key: "Escape" });
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(document.body.style.overflow).toBe("");
    expect(document.activeElement).toBe(opener);

    fireEvent.click(screen.getByRole("button", { name: "open second.jpg" }));
    await settle();
    await act(async () => {
      answers.get("/q/first.jpg")!.resolve(details("data:first"));
      await flush();
    });
    expect(screen.queryByRole("img")).toBeNull();
    expect(screen.getByText("Ładowanie podglądu…")).toBeTruthy();
    // Until its details arrive the dialog shows the name's extension and waits for the colour model.
    expect(screen.getByText("JPG")).toBeTruthy();
    expect(bridge.calls.map((c) => c.args.path)).toEqual(["/q/first.jpg", "/q/second.jpg"]);

    await act(async () => {
      answers.get("/q/second.jpg")!.resolve(
        details("data:second", [
          ["Make", "Acme"],
          ["ISO", "200"],
        ]),
      );
      await flush();
    });
    expect(screen.getByRole("img", { name: "second.jpg" }).getAttribute("src")).toBe("data:second");
    expect([...document.querySelectorAll(".inspect-exif dt, .inspect-exif dd")].map((e) => e.textContent)).toEqual(["Make", "Acme", "ISO", "200"]);
    expect(screen.getByText("RGB8")).toBeTruthy();

    // A press on the backdrop closes; one inside the dialog does not.
    fireEvent.mouseDown(screen.getByRole("dialog"));
    expect(screen.queryByRole("dialog")).not.toBeNull();
    fireEvent.mouseDown(document.querySelector(".preview-dialog-backdrop")!);
    expect(screen.queryByRole("dialog")).toBeNull();
  });

  it("switched to another row while open, ignores the earlier row's answer", async () => {
    const answers = new Map<string, ReturnType<typeof deferred<unknown>>>();
    bridge = installFakeBridge((_, args) => {
      const answer = deferred<unknown>();
      answers.set(args.path as string, answer);
      return answer.promise;
    });
    const { rerender } = render(<PreviewDialog row={row("first.jpg")} description="" onClose={() => {}} />);
    await settle();
    rerender(<PreviewDialog row={row("second.jpg")} description="" onClose={() => {}} />);
    await act(async () => {
      answers.get("/q/first.jpg")!.resolve(details("data:first"));
      await flush();
    });
    expect(screen.queryByRole("img")).toBeNull();
    await act(async () => {
      answers.get("/q/second.jpg")!.resolve(details("data:second"));
      await flush();
    });
    expect(screen.getByRole("img", { name: "second.jpg" }).getAttribute("src")).toBe("data:second");
  });

  it("shows the file's facts and the empty-EXIF text inside the shell", async () => {
    bridge = installFakeBridge(() => details("data:x"));
    render(<PreviewDialog row={row("a.jpg", 1_572_864)} description="WEBP · kodowanie bezstratne" onClose={() => {}} />);
    await settle();
    const text = document.querySelector(".preview-dialog")!.textContent!;
    expect(text).toContain(`1.50 MB · ${(1_572_864).toLocaleString(localeTag())} B`);
    expect(text).toContain("4000 × 3000 px");
    expect(text).toContain("WEBP · kodowanie bezstratne");
    expect(text).toContain("Brak odczytanych metadanych EXIF. Inne bloki, np. XMP/ICC, nie są jeszcze analizowane.");
  });

  it("outside the shell, without the file, shows the failure in both places", async () => {
    render(<PreviewDialog row={row("a.jpg")} description="" onClose={() => {}} />);
    await settle();
    expect(screen.getByText("Plik źródłowy nie jest dostępny.")).toBeTruthy();
    expect(screen.getByText("Nie udało się odczytać metadanych.")).toBeTruthy();
  });
});
