import { afterEach, describe, expect, it } from "vitest";
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { useState } from "react";
import { StudioPage, STUDIO_VIEW_START, type StudioPageProps, type StudioView } from "./StudioPage";
import { applyLanguage } from "../i18n/language";
import type { QueueEntry } from "./queue";

afterEach(() => cleanup());

const row = (name: string, extra: Partial<QueueEntry> = {}): QueueEntry => ({ path: `/q/${name}`, name, size: 1536, width: 10, height: 20, ...extra });

function Harness(props: Omit<StudioPageProps, "ui" | "onUi">) {
  const [ui, setUi] = useState<StudioView>(STUDIO_VIEW_START);
  return <StudioPage {...props} ui={ui} onUi={(patch) => setUi((v) => ({ ...v, ...patch }))} />;
}

function renderPage(props: Partial<StudioPageProps>) {
  const all: Omit<StudioPageProps, "ui" | "onUi"> = {
    queue: [],
    selection: new Set(),
    onSelectionChange: () => {},
    importing: false,
    dragging: false,
    busy: false,
    onBrowse: () => {},
    onClear: () => {},
    ...props,
  };
  return render(<Harness {...all} />);
}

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
    expect(screen.getByText("Błąd").getAttribute("title")).toBe("Uszkodzony plik");
    fireEvent.click(screen.getByRole("button", { name: "Opcje kolejki" }));
    fireEvent.click(screen.getByRole("button", { name: "Widok tabeli" }));
    expect(states()[0]).toBe("Gotowy");
    expect(screen.getAllByText("1.5 KB")).toHaveLength(6);
    fireEvent.click(screen.getByRole("button", { name: "Nowe" }));
    expect([...document.querySelectorAll(".queue-name")].map((b) => b.textContent)).toEqual(["new.png"]);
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
    fireEvent.click(document.querySelector(".drop-zone")!);
    fireEvent.keyDown(document.querySelector(".drop-zone")!, { key: "Enter" });
    expect(browsed).toBe(0);
    expect(screen.getByRole("button", { name: "Przeglądaj pliki" }).hasAttribute("disabled")).toBe(true);
    expect(screen.getByRole("button", { name: "Wyczyść" }).hasAttribute("disabled")).toBe(true);
  });
});
