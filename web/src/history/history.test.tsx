import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { App } from "../App";
import { applyLanguage, translateIn, useLanguage } from "../i18n/language";
import { resetPreferencesStore } from "../preferences/store";
import { deferred, flush, installFakeBridge, savedValueHandler, type FakeBridge } from "../test/fakeBridge";
import { captureDownloads } from "../test/settingsShell";
import { historyItem } from "../test/historyItem";
import { HistoryDashboard, LOAD_DELAY_MS, type HistoryDashboardProps } from "./HistoryDashboard";

beforeEach(() => applyLanguage("pl"));
afterEach(() => {
  cleanup();
  vi.useRealTimers();
  vi.restoreAllMocks();
  resetPreferencesStore();
  delete (globalThis as { __QUARVEL__?: unknown }).__QUARVEL__;
  localStorage.clear();
});

/** A history of `count` entries (newest, highest id, first) behind the fake bridge. */
function historyShell(count: number, extra: (id: number) => Record<string, unknown> = () => ({}), refusals: Record<string, string> = {}) {
  let ids = Array.from({ length: count }, (_, i) => count - i);
  const reports = new Map<number, unknown>();
  const fake = installFakeBridge((command, args) => {
    if (command in refusals) throw refusals[command];
    if (command === "load_history_dashboard") {
      const offset = args.offset as number;
      const limit = args.limit as number;
      return {
        items: ids.slice(offset, offset + limit).map((id) => historyItem(id, extra(id))),
        total: ids.length,
        presets: ["Blog"],
        stats: { processed: 8, errors: 1, saved: 3072, duration: 30, successRate: 87.5 },
      };
    }
    if (command === "load_report") {
      const id = args.id as number;
      return (
        reports.get(id) ?? {
          jobId: id,
          title: "",
          notes: "",
          status: "completed",
          error: null,
          workerPid: 1,
          finishedAt: "",
          pipeline: { format: "webp" },
          files: [],
        }
      );
    }
    if (command === "delete_history") {
      ids = ids.filter((id) => id !== args.id);
      return null;
    }
    if (command === "clear_processing_history") {
      ids = [];
      return null;
    }
    return null;
  });
  return { fake, reports, dashboardCalls: () => fake.calls.filter((c) => c.command === "load_history_dashboard") };
}

const props = {
  queuePaths: () => ["/p/a.jpg"],
  currentPipeline: () => ({ format: "png", presetName: "Mine" }),
  busy: false,
  onLoadPipeline: () => undefined,
  onRerun: async () => undefined,
};

// Only the timers: jsdom reads blobs through the other queues.
const fakeTimers = () => vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "setInterval", "clearInterval"] });

/** Lets every pending load run to its end, a clamped page's second load included. */
async function settle() {
  for (let i = 0; i < 3; i++) {
    await act(async () => {
      await flush(20);
      await vi.advanceTimersByTimeAsync(LOAD_DELAY_MS);
      await flush(20);
    });
  }
}

describe("the History page's loading", () => {
  it("waits for the filters to settle, resets the page, and uses only the latest answer", async () => {
    fakeTimers();
    const answers: Array<ReturnType<typeof deferred<unknown>>> = [];
    const fake: FakeBridge = installFakeBridge((command) => {
      if (command !== "load_history_dashboard") return null;
      const d = deferred<unknown>();
      answers.push(d);
      return d.promise;
    });
    render(<HistoryDashboard {...props} />);
    const search = screen.getByRole("searchbox", { name: "Szukaj w historii" });
    fireEvent.change(search, { target: { value: "a" } });
    await act(() => vi.advanceTimersByTimeAsync(LOAD_DELAY_MS - 1));
    fireEvent.change(search, { target: { value: "ab" } });
    await act(() => vi.advanceTimersByTimeAsync(LOAD_DELAY_MS - 1));
    expect(fake.calls).toHaveLength(0);
    await act(() => vi.advanceTimersByTimeAsync(1));
    expect(fake.calls).toEqual([{ command: "load_history_dashboard", args: { search: "ab", days: 30, preset: "", status: "", offset: 0, limit: 10 } }]);

    // A further change while the answer is out: the older answer is dropped.
    fireEvent.change(search, { target: { value: "abc" } });
    await act(() => vi.advanceTimersByTimeAsync(LOAD_DELAY_MS));
    expect(fake.calls).toHaveLength(2);
    await act(async () => {
      answers[1].resolve({ items: [historyItem(2, { title: "latest" })], total: 1, presets: [], stats: {} });
      await flush(10);
      answers[0].resolve({ items: [historyItem(1, { title: "stale" })], total: 1, presets: [], stats: {} });
      await flush(10);
    });
    expect(screen.getByText("latest")).toBeTruthy();
    expect(screen.queryByText("stale")).toBeNull();
  });

  it("moves to the page before when the last page empties, and reloads on history-changed", async () => {
    fakeTimers();
    const shell = historyShell(21);
    render(<HistoryDashboard {...props} />);
    await settle();
    fireEvent.click(screen.getByRole("button", { name: "3" }));
    await settle();
    expect(screen.getAllByRole("row")).toHaveLength(2); // the header and entry 1

    fireEvent.click(screen.getByRole("button", { name: "Akcje sesji 1" }));
    fireEvent.click(screen.getByRole("menuitem", { name: "Usuń z historii" }));
    const confirm = screen.getByRole("alertdialog", { name: "Usunąć sesję z historii?" });
    fireEvent.click(within(confirm).getByRole("button", { name: "Usuń" }));
    await settle();
    expect(shell.dashboardCalls().map((c) => c.args.offset)).toEqual([0, 20, 20, 10]);
    expect(screen.getByRole("button", { name: "2" }).getAttribute("aria-current")).toBe("page");
    expect(screen.queryByRole("alertdialog")).toBeNull();

    act(() => shell.fake.emit("history-changed", null));
    await settle();
    expect(shell.dashboardCalls()).toHaveLength(5);
  });

  it("keeps a row's menu beside its button when the window changes size", async () => {
    fakeTimers();
    historyShell(2);
    render(<HistoryDashboard {...props} />);
    await settle();
    const button = screen.getByRole("button", { name: "Akcje sesji 2" });
    let right = 900;
    button.getBoundingClientRect = () => ({ right, bottom: 300, left: right - 28, top: 272, width: 28, height: 28, x: right - 28, y: 272, toJSON: () => ({}) });
    fireEvent.click(button);
    const menu = screen.getByRole("menu");
    const leftAt = () => Number.parseFloat(menu.style.left);
    const before = leftAt();
    right = 600;
    act(() => void window.dispatchEvent(new Event("resize")));
    expect(leftAt()).toBe(before - 300);
  });

  it("shows the figures, labels and the badge of an entry that finished with errors", async () => {
    fakeTimers();
    historyShell(1, () => ({ errors: 1, done: 1, saved: -512, outputSize: 2560, duration: 3725 }));
    render(<HistoryDashboard {...props} />);
    await settle();
    const stats = document.querySelector(".history-stats")!;
    expect(stats.textContent).toContain("87.5%");
    expect(stats.textContent).toContain("Błędy: 1");
    expect(stats.textContent).toContain("30 s");
    const row = screen.getAllByRole("row")[1];
    expect(row.textContent).toContain("Zakończono z błędami");
    expect(row.textContent).toContain("62:05");
    expect(row.textContent).toContain("Zmień rozmiar · Konwertuj i kompresuj");
    expect([...row.querySelectorAll(".is-increase")].map((e) => e.textContent)).toEqual(["-25%", "-512 B"]);
    expect(row.querySelector(".history-saving")?.textContent).toContain("-25%");
  });

  it("outside the desktop shell says so and calls nothing", async () => {
    fakeTimers();
    render(<HistoryDashboard {...props} />);
    await settle();
    expect(screen.getByText("Historia jest dostępna w aplikacji desktopowej.")).toBeTruthy();
    expect((screen.getByRole("button", { name: "Nowy wpis" }) as HTMLButtonElement).disabled).toBe(true);
  });
});

describe("the History page's exports and report", () => {
  it("exports the selected entries as CSV in page order and as JSON in the order of selection", async () => {
    fakeTimers();
    const shell = historyShell(3, (id) => ({ title: id === 2 ? "=SUM(A1)" : `job ${id}` }));
    shell.reports.set(1, { jobId: 1, title: "one", files: [] });
    shell.reports.set(2, { jobId: 2, title: "two", files: [] });
    const downloads = captureDownloads(shell.fake);
    render(<HistoryDashboard {...props} />);
    await settle();
    fireEvent.click(screen.getByRole("checkbox", { name: "Zaznacz sesję 1" }));
    fireEvent.click(screen.getByRole("checkbox", { name: "Zaznacz sesję 2" }));
    fireEvent.click(screen.getByRole("button", { name: "Eksportuj raport" }));
    fireEvent.click(screen.getByRole("button", { name: "CSV" }));
    await act(() => flush(10));
    expect(downloads.offered.map((f) => f.name)).toEqual(["quarvel-history.csv"]);
    const csv = await downloads.offered[0].text();
    expect(csv.split("\r\n").map((l) => l.split(",")[0])).toEqual(['"id"', '"2"', '"1"']);
    expect(csv).toContain(`"'=SUM(A1)"`);
    await act(async () => {
      downloads.finish("saved");
      await flush(10);
    });
    await settle();

    // The selection outlives the reload after the export; chosen again, 2 before 1.
    fireEvent.click(screen.getByRole("checkbox", { name: "Zaznacz sesje na stronie" }));
    fireEvent.click(screen.getByRole("checkbox", { name: "Zaznacz sesje na stronie" }));
    fireEvent.click(screen.getByRole("checkbox", { name: "Zaznacz sesję 2" }));
    fireEvent.click(screen.getByRole("checkbox", { name: "Zaznacz sesję 1" }));
    fireEvent.click(screen.getByRole("button", { name: "Eksportuj raport" }));
    fireEvent.click(screen.getByRole("button", { name: "JSON" }));
    await act(() => flush(20));
    expect(downloads.offered[1].name).toBe("quarvel-history.json");
    expect(await downloads.offered[1].text()).toBe(
      JSON.stringify(
        [
          { jobId: 2, title: "two", files: [] },
          { jobId: 1, title: "one", files: [] },
        ],
        null,
        2,
      ),
    );
    await act(async () => {
      downloads.finish("cancelled");
      await flush(10);
    });
    expect(screen.getByRole("alert").textContent).toBe("Eksport anulowany.");
  });

  it("offers no JSON file when a report fails, and shows the failure in the report", async () => {
    fakeTimers();
    const shell = historyShell(1, () => ({ status: "draft" }));
    shell.reports.set(1, {
      jobId: 1,
      title: "Szkic A",
      notes: "n",
      status: "draft",
      pipeline: { format: "webp" },
      files: [{ original: { name: "a.jpg", path: "/p/a.jpg", size: 2048 }, result: null, status: "queued" }],
    });
    const downloads = captureDownloads(shell.fake);
    render(<HistoryDashboard {...props} />);
    await settle();
    fireEvent.click(screen.getByRole("button", { name: "Sesja #1" }));
    await act(() => flush(10));
    const dialog = screen.getByRole("dialog", { name: "Raport #1" });
    expect(within(dialog).getByText("a.jpg")).toBeTruthy();
    expect(within(dialog).getByText("Oczekuje · 2.0 KB → —")).toBeTruthy();
    expect((within(dialog).getByRole("button", { name: "Zapisz aktualny pipeline w szkicu" }) as HTMLButtonElement).disabled).toBe(false);

    fireEvent.click(within(dialog).getByRole("button", { name: "Zapisz aktualny pipeline w szkicu" }));
    await act(() => flush(20));
    expect(shell.fake.calls.find((c) => c.command === "update_history")?.args).toEqual({
      id: 1,
      title: "Szkic A",
      notes: "n",
      pipeline: { format: "png", presetName: "Mine" },
    });

    shell.reports.set(1, Promise.reject("Brak wpisu"));
    fireEvent.click(within(dialog).getByRole("button", { name: "JSON" }));
    await act(() => flush(20));
    expect(within(dialog).getByRole("alert").textContent).toBe("Brak wpisu");
    expect(downloads.offered).toHaveLength(0);
  });
});

describe("the focus after the History page's dialogs", () => {
  // A row's menu item is gone once chosen: its dialog gives the focus to the
  // row's menu button. A button still there has it back itself.
  it.each<[string, string | null, string, string]>([
    ["the report chosen from a row's menu", "Akcje sesji 2", "Zobacz pliki", "Akcje sesji 2"],
    ["the deletion chosen from a row's menu", "Akcje sesji 2", "Usuń z historii", "Akcje sesji 2"],
    ["the report opened from the row's title", null, "Sesja #2", "Sesja #2"],
    ["the clearing of the history", null, "Wyczyść historię", "Wyczyść historię"],
  ])("%s, closed by Escape, leaves the focus on %s", async (_, menu, opener, focused) => {
    fakeTimers();
    historyShell(2);
    render(<HistoryDashboard {...props} />);
    await settle();
    const press = (element: HTMLElement) => {
      element.focus();
      fireEvent.click(element);
    };
    if (menu) {
      press(screen.getByRole("button", { name: menu }));
      press(screen.getByRole("menuitem", { name: opener }));
    } else {
      press(screen.getAllByRole("button", { name: opener })[0]);
    }
    await act(() => flush(10));
    const box = document.querySelector<HTMLElement>('[aria-modal="true"]')!;
    expect(box.contains(document.activeElement)).toBe(true);
    fireEvent.keyDown(document.activeElement!, { key: "Escape" });
    await act(() => flush(10));
    expect(document.querySelector('[aria-modal="true"]')).toBeNull();
    expect(document.activeElement).toBe(screen.getAllByRole("button", { name: focused })[0]);
  });

  it.each([
    ["a row among others", "Akcje sesji 2", "Akcje sesji 1"],
    ["the last row", "Akcje sesji 1", "Akcje sesji 2"],
  ])("a confirmed deletion of %s leaves the focus on the menu button of the row beside it, which the reload keeps", async (_, menu, focused) => {
    fakeTimers();
    historyShell(3);
    render(<HistoryDashboard {...props} />);
    await settle();
    const menuButton = screen.getByRole("button", { name: menu });
    menuButton.focus();
    fireEvent.click(menuButton);
    const item = screen.getByRole("menuitem", { name: "Usuń z historii" });
    item.focus();
    fireEvent.click(item);
    fireEvent.click(within(screen.getByRole("alertdialog")).getByRole("button", { name: "Usuń" }));
    await act(() => flush(10));
    expect(screen.queryByRole("alertdialog")).toBeNull();
    await settle();
    expect(screen.queryByRole("button", { name: menu })).toBeNull();
    expect(document.activeElement).toBe(screen.getByRole("button", { name: focused }));
  });

  // Nothing of the page is left to stand for the opener: the clear buttons stay
  // disabled on an empty history, the only row's menu button is gone. The page's
  // heading has the focus, so Tab goes on from the top of the page.
  it.each<[string, number, (() => HTMLElement)[]]>([
    ["the clearing of the history from the toolbar", 2, [() => screen.getAllByRole("button", { name: "Wyczyść historię" })[0]]],
    ["the clearing of the history from under the table", 2, [() => screen.getAllByRole("button", { name: "Wyczyść historię" })[1]]],
    [
      "the deletion of the only row",
      1,
      [() => screen.getByRole("button", { name: "Akcje sesji 1" }), () => screen.getByRole("menuitem", { name: "Usuń z historii" })],
    ],
  ])("%s, once confirmed, leaves the focus on the page's heading on the empty page", async (_, count, openers) => {
    fakeTimers();
    historyShell(count);
    render(
      <>
        <h1 tabIndex={-1}>Historia</h1>
        <HistoryDashboard {...props} pageHeading={() => screen.getByRole("heading", { level: 1 })} />
      </>,
    );
    await settle();
    for (const opener of openers) {
      opener().focus();
      fireEvent.click(opener());
    }
    await act(() => flush(10));
    fireEvent.click(within(screen.getByRole("alertdialog")).getByRole("button", { name: "Usuń" }));
    await act(() => flush(10));
    expect(screen.queryByRole("alertdialog")).toBeNull();
    await settle();
    expect(screen.getByText("Brak sesji w historii")).toBeTruthy();
    for (const clear of screen.getAllByRole("button", { name: "Wyczyść historię" })) expect((clear as HTMLButtonElement).disabled).toBe(true);
    expect(document.activeElement).toBe(screen.getByRole("heading", { level: 1 }));
  });
});

describe("the History page's native failures", () => {
  // As in the App shell, which redraws the page on a change of language.
  function Followed(given: HistoryDashboardProps) {
    useLanguage();
    return <HistoryDashboard {...given} />;
  }

  it("shows a refusal in the page's language, in the page and in the open dialog, and follows a change of language", async () => {
    fakeTimers();
    applyLanguage("en");
    historyShell(1, undefined, { delete_history: "Nie można usunąć aktywnego zadania" });
    render(<Followed {...props} onRerun={() => Promise.reject("Wpis nie ma plików źródłowych")} />);
    await settle();

    fireEvent.click(screen.getByRole("button", { name: "Session 1 actions" }));
    fireEvent.click(screen.getByRole("menuitem", { name: "Remove from history" }));
    const confirm = screen.getByRole("alertdialog");
    fireEvent.click(within(confirm).getByRole("button", { name: "Delete" }));
    await act(() => flush(20));
    expect(within(confirm).getByRole("alert").textContent).toBe("Cannot delete an active job");
    act(() => applyLanguage("de"));
    expect(within(screen.getByRole("alertdialog")).getByRole("alert").textContent).toBe("Aktive Aufgabe kann nicht gelöscht werden");
    fireEvent.click(within(screen.getByRole("alertdialog")).getByRole("button", { name: "Abbrechen" }));

    act(() => applyLanguage("en"));
    fireEvent.click(screen.getByRole("button", { name: "Session 1 actions" }));
    fireEvent.click(screen.getByRole("menuitem", { name: "Run again" }));
    await act(() => flush(20));
    expect(screen.getByRole("alert").textContent).toBe("Entry has no source files");
  });

  it("says so when the desktop cannot open an entry's folder", async () => {
    fakeTimers();
    applyLanguage("en");
    const shell = historyShell(1, undefined, {
      open_local_folder: "System nie otworzył tego elementu. Sprawdź, czy jest zainstalowany menedżer plików lub przeglądarka.",
    });
    render(<Followed {...props} />);
    await settle();
    fireEvent.click(screen.getByRole("button", { name: "Session 1 actions" }));
    fireEvent.click(screen.getByRole("menuitem", { name: "Open folder" }));
    await act(() => flush(20));
    expect(shell.fake.calls.find((c) => c.command === "open_local_folder")?.args).toEqual({ path: "/out", kind: null });
    expect(screen.getByRole("alert").textContent).toBe("The system could not open it. Check that a file manager or web browser is installed.");
  });

  it("translates the report's job error and a file's error when drawn", async () => {
    fakeTimers();
    applyLanguage("en");
    const shell = historyShell(1);
    shell.reports.set(1, {
      jobId: 1,
      title: "",
      notes: "",
      status: "error",
      error: "Proces przetwarzania zakończył się awarią",
      pipeline: { format: "webp" },
      files: [{ original: { name: "a.jpg", path: "/p/a.jpg", size: 10 }, result: { path: "/p/a.jpg", error: "Nieobsługiwany format" }, status: "error" }],
    });
    render(<HistoryDashboard {...props} />);
    await settle();
    fireEvent.click(screen.getByRole("button", { name: "Session #1" }));
    await act(() => flush(10));
    const dialog = screen.getByRole("dialog", { name: "Report #1" });
    expect(within(dialog).getByRole("alert").textContent).toBe(translateIn("en", "Proces przetwarzania zakończył się awarią"));
    expect(within(dialog).getByText("Unsupported format")).toBeTruthy();
  });
});

describe("the History page in the App shell", () => {
  it("loads a job's pipeline into the Studio without switching on deletion or replacement", async () => {
    const store = new Map<string, unknown>([
      ["language", "pl"],
      ["settings", { format: "webp", output: "/keep", deleteOriginal: false, overwrite: false }],
    ]);
    const saved = savedValueHandler(store);
    installFakeBridge((command, args) => {
      if (command === "load_history_dashboard") return { items: [historyItem(5)], total: 1, presets: [], stats: {} };
      if (command === "load_report")
        return {
          jobId: 5,
          title: "",
          notes: "",
          status: "completed",
          pipeline: { format: "png", quality: 33, output: "/from-job", deleteOriginal: true, overwrite: true },
          files: [],
        };
      if (command === "load_value" || command === "save_value") return saved(command, args);
      if (command === "gateway_notifications") return { items: [], next_cursor: null };
      return null;
    });
    render(<App />);
    await act(() => flush(20));
    fireEvent.click(screen.getByRole("button", { name: "Historia" }));
    await waitFor(() => screen.getByRole("button", { name: "Sesja #5" }), { timeout: 3000 });
    fireEvent.click(screen.getByRole("button", { name: "Sesja #5" }));
    fireEvent.click(await screen.findByRole("button", { name: "Wczytaj pipeline do Studio" }));
    expect(screen.getByRole("heading", { level: 1 }).textContent).toBe("Processing Studio");
    // The report and the History row it came from are gone: the Studio's heading has the focus.
    expect(document.activeElement).toBe(screen.getByRole("heading", { level: 1 }));
    await waitFor(
      () =>
        expect(store.get("settings")).toMatchObject({
          format: "png",
          quality: 33,
          output: "/from-job",
          deleteOriginal: false,
          overwrite: false,
          preset: "Własny pipeline",
        }),
      { timeout: 3000 },
    );
  });
});
