import { afterEach, describe, expect, it } from "vitest";
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { useState } from "react";
import { StudioPage, STUDIO_VIEW_START, type StudioPageProps, type StudioView } from "./StudioPage";
import { applyLanguage } from "../i18n/language";
import type { QueueEntry } from "./queue";
import { flush, installFakeBridge } from "../test/fakeBridge";

afterEach(() => cleanup());

const row = (name: string, extra: Partial<QueueEntry> = {}): QueueEntry => ({ path: `/q/${name}`, name, size: 1536, width: 10, height: 20, ...extra });

function Harness(props: Omit<StudioPageProps, "ui" | "onUi">) {
  const [ui, setUi] = useState<StudioView>(STUDIO_VIEW_START);
  return <StudioPage {...props} ui={ui} onUi={(patch) => setUi((v) => ({ ...v, ...patch }))} />;
}

const pageProps = (props: Partial<StudioPageProps>): Omit<StudioPageProps, "ui" | "onUi"> => ({
  queue: [],
  selection: new Set(),
  onSelectionChange: () => {},
  importing: false,
  dragging: false,
  busy: false,
  onBrowse: () => {},
  onClear: () => {},
  ...props,
});

function renderPage(props: Partial<StudioPageProps>) {
  return render(<Harness {...pageProps(props)} />);
}

describe("StudioPage's table", () => {
  it("shows a row's format under its name: the import's, else the one its inspection found, else the one its extension names", async () => {
    act(() => applyLanguage("pl"));
    // Both rows without a format are PNG pictures, whatever their names say.
    const bridge = installFakeBridge(() => ({ preview: "data:x", format: "Png", width: 10, height: 20, color: "", metadata: [] }));
    try {
      const found: Array<[string, string]> = [];
      const queue = [row("imported.jpg", { format: "Jpeg" }), row("report.jpg"), row("later.JPG")];
      const view = renderPage({ queue, onFormat: (path, format) => found.push([path, format]) });
      fireEvent.click(screen.getByRole("button", { name: "Opcje kolejki" }));
      fireEvent.click(screen.getByRole("button", { name: "Widok tabeli" }));
      const labels = () => [...document.querySelectorAll(".queue-format")].map((f) => f.textContent);
      expect(labels()).toEqual(["JPEG", "JPEG", "JPEG"]);
      await act(() => flush(20));
      // Asked of the rows without a format only.
      expect(found).toEqual([
        ["/q/report.jpg", "Png"],
        ["/q/later.JPG", "Png"],
      ]);
      view.rerender(<Harness {...pageProps({ queue: [queue[0], { ...queue[1], format: "Png" }, queue[2]] })} />);
      expect(labels()).toEqual(["JPEG", "PNG", "JPEG"]);
    } finally {
      bridge.uninstall();
    }
  });
});

describe("StudioPage", () => {
  it("shows each row's state, with the error text as tooltip, and filters them", () => {
    act(() => applyLanguage("pl"));
    renderPage({
      queue: [
        row("new.png"),
        row("done.png", { status: "done" }),
        row("bad.png", { status: "error", error: "Uszkodzony plik" }),
        row("run.png", { status: "processing" }),
        row("wait.png", { status: "queued" }),
        row("stop.png", { status: "cancelled" }),
      ],
    });
    const states = () => [...document.querySelectorAll(".queue-status")].map((s) => s.textContent);
    // Grid view shows only the states that were set; a done row carries a check mark.
    expect(document.querySelector(".status-done svg")).not.toBeNull();
    expect(states()).toEqual(["Gotowe", "Błąd", "W toku", "W kolejce", "Anulowano"]);
    expect(screen.getByText("Błąd").getAttribute("data-tooltip")).toBe("Uszkodzony plik");
    fireEvent.click(screen.getByRole("button", { name: "Opcje kolejki" }));
    fireEvent.click(screen.getByRole("button", { name: "Widok tabeli" }));
    expect(states()[0]).toBe("Gotowy");
    expect(screen.getAllByText("1.5 KB")).toHaveLength(6);
    fireEvent.click(screen.getByRole("button", { name: "Nowe" }));
    expect([...document.querySelectorAll(".queue-name")].map((b) => b.textContent)).toEqual(["new.png"]);
  });

  it.each([
    ["pl", "Brak pasujących plików", "Brak plików w kolejce"],
    ["en", "No matching files", "No files in the queue"],
    ["de", "Keine passenden Dateien", "Keine Dateien in der Warteschlange"],
  ])("in %s, says that no file matches when a filter or the search hides every row, not that the queue is empty", (language, matches, empty) => {
    act(() => applyLanguage(language as "pl"));
    renderPage({ queue: Array.from({ length: 30 }, (_, i) => row(`IMG_${i}.jpg`)) });
    fireEvent.click(document.querySelector(".queue-heading-actions button")!);
    const says = () => document.querySelector(".queue-empty")?.textContent ?? "";
    const filters = [...document.querySelectorAll(".queue-tools .segmented")][0].querySelectorAll("button");
    fireEvent.click(filters[filters.length - 1]);
    expect(document.querySelectorAll(".queue-row")).toHaveLength(0);
    expect(says()).toContain(matches);
    expect(says()).not.toContain(empty);
    fireEvent.click(filters[0]);
    expect(says()).toBe("");
    fireEvent.change(screen.getByRole("searchbox"), { target: { value: "nic-takiego" } });
    expect(says()).toContain(matches);
  });

  it("marks the select-all box mixed while only some rows in view are selected", () => {
    act(() => applyLanguage("pl"));
    const queue = [row("a.png"), row("b.png")];
    const base = { queue, onSelectionChange: () => {}, importing: false, dragging: false, busy: false, onBrowse: () => {}, onClear: () => {} };
    const { rerender } = render(<Harness {...base} selection={new Set(["/q/a.png"])} />);
    fireEvent.click(screen.getByRole("button", { name: "Opcje kolejki" }));
    const box = screen.getByRole("checkbox", { name: "Zaznacz pliki w bieżącym filtrze" }) as HTMLInputElement;
    expect([box.checked, box.indeterminate]).toEqual([false, true]);
    rerender(<Harness {...base} selection={new Set(["/q/a.png", "/q/b.png"])} />);
    expect([box.checked, box.indeterminate]).toEqual([true, false]);
    rerender(<Harness {...base} selection={new Set()} />);
    expect([box.checked, box.indeterminate]).toEqual([false, false]);
  });

  it("draws 500 of 501 rows with the note and counts all of them", () => {
    act(() => applyLanguage("pl"));
    const queue = Array.from({ length: 501 }, (_, i) => row(`${i}.png`));
    renderPage({ queue, selection: new Set(queue.map((r) => r.path)) });
    expect(document.querySelectorAll(".queue-row")).toHaveLength(500);
    expect(screen.getByText("Wyświetlono pierwszych 500 plików. Przetwarzanie obejmuje całą kolejkę.")).toBeTruthy();
    expect(screen.getByRole("heading", { name: "501 zdjęć" })).toBeTruthy();
  });

  it("ignores the drop zone and the clear button while an import runs", () => {
    act(() => applyLanguage("pl"));
    let browsed = 0;
    renderPage({ queue: [row("a.png")], importing: true, onBrowse: () => (browsed += 1) });
    expect(screen.getByText("Analizuję zdjęcia…")).toBeTruthy();
    const zone = screen.getByRole("button", { name: "Przeglądaj pliki" });
    fireEvent.click(zone);
    fireEvent.keyDown(zone, { key: "Enter" });
    fireEvent.keyDown(zone, { key: " " });
    expect(browsed).toBe(0);
    // Locked, yet it keeps its place in the tab order, so an import started from it keeps the focus there.
    expect(zone.getAttribute("aria-disabled")).toBe("true");
    expect(zone.tabIndex).toBe(0);
    expect(screen.getByRole("button", { name: "Wyczyść" }).hasAttribute("disabled")).toBe(true);
  });

  it.each<[key: string, browses: boolean]>([
    ["Enter", true],
    [" ", true],
    ["a", false],
    ["Tab", false],
  ])("the drop zone takes the focus and %j on it browses: %s", (key, browses) => {
    act(() => applyLanguage("pl"));
    let browsed = 0;
    renderPage({ onBrowse: () => (browsed += 1) });
    // One control, named by its action and described by its line, with no control inside it.
    const zone = screen.getByRole("button", { name: "Przeglądaj pliki" });
    expect(zone.classList.contains("drop-zone")).toBe(true);
    expect(zone.querySelectorAll("button, input, [tabindex]")).toHaveLength(0);
    expect(document.getElementById(zone.getAttribute("aria-describedby")!)?.textContent).toBe("Upuść tutaj zdjęcia lub foldery");
    zone.focus();
    expect(document.activeElement).toBe(zone);
    const event = fireEvent.keyDown(zone, { key });
    expect(browsed).toBe(browses ? 1 : 0);
    // A key that browses does not also scroll the page or press anything else.
    expect(event).toBe(!browses);
  });

  it("lets the keyboard and assistive technology reach a failed row's reason", () => {
    act(() => applyLanguage("en"));
    renderPage({
      queue: [row("bad.png", { status: "error", error: "Nieobsługiwany format" }), row("done.png", { status: "done" }), row("new.png")],
    });
    fireEvent.click(screen.getByRole("button", { name: "Queue options" }));
    fireEvent.click(screen.getByRole("button", { name: "Table view" }));
    const statuses = [...document.querySelectorAll<HTMLElement>(".queue-status")];
    // Only the failed row's status takes the focus; it reads as its state, described by its reason.
    expect(statuses.map((s) => [s.textContent, s.tabIndex])).toEqual([
      ["Error", 0],
      ["Done", -1],
      ["Ready", -1],
    ]);
    const [failed] = statuses;
    const reason = document.getElementById(failed.getAttribute("aria-describedby")!);
    expect(reason?.textContent).toBe(failed.getAttribute("data-tooltip"));
    expect(reason?.textContent).toBe("Unsupported format");
    expect(reason?.closest(".queue-row")).toBe(failed.closest(".queue-row"));
    expect(statuses.slice(1).every((s) => !s.hasAttribute("aria-describedby"))).toBe(true);
  });
});
