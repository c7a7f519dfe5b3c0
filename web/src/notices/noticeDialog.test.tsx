import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { applyLanguage } from "../i18n/language";
import { NOTIFICATIONS_READ_KEY } from "../platform/storage";
import { resetPreferencesStore } from "../preferences/store";
import { flush, installFakeBridge } from "../test/fakeBridge";
import { pressOn } from "../test/pointer";
import { VENDOR_WEB_HOST } from "../vendor";
import { NoticeDialog } from "./NoticeDialog";

const HOST = `https://${VENDOR_WEB_HOST}`;

beforeEach(() => applyLanguage("pl"));
afterEach(() => {
  cleanup();
  resetPreferencesStore();
  delete (globalThis as { __QUARVEL__?: unknown }).__QUARVEL__;
  localStorage.clear();
});

const day = (offset: number) => new Date(Date.now() + offset * 86_400_000).toISOString();
const notice = (id: string, extra: Record<string, unknown> = {}) => ({
  id,
  title: `Tytuł ${id}`,
  body: `Treść ${id}`,
  published_at: day(-1),
  expires_at: day(30),
  ...extra,
});

function feed(items: unknown[] | (() => unknown)) {
  return installFakeBridge((command) => {
    if (command === "gateway_notifications") {
      if (typeof items === "function") return items();
      return { items, next_cursor: null };
    }
    if (command === "load_value") return null;
    return null;
  });
}

const marks = () => JSON.parse(localStorage.getItem(NOTIFICATIONS_READ_KEY) ?? "[]") as string[];
const bell = () => screen.getByRole("button", { name: "Powiadomienia" });

async function openDialog() {
  fireEvent.click(bell());
  await act(() => flush(20));
  return screen.getByRole("dialog", { name: /^Powiadomienia/ });
}

describe("the notice centre", () => {
  it("fetches at start, marks the bell, reads the shown notice and steps through the list", async () => {
    const fake = feed([
      notice("a", { published_at: day(-2) }),
      notice("b"),
      notice("promo", { category: "promotion" }),
      notice("old", { published_at: day(-10) }),
    ]);
    render(<NoticeDialog />);
    await act(() => flush(20));
    expect(fake.calls.filter((c) => c.command === "gateway_notifications")).toEqual([{ command: "gateway_notifications", args: { after: null } }]);
    expect(bell().querySelector(".notice-dot")).not.toBeNull();

    const dialog = await openDialog();
    expect(fake.calls.filter((c) => c.command === "gateway_notifications")).toHaveLength(2);
    expect(document.activeElement).toBe(within(dialog).getAllByRole("button")[0]);
    expect(document.body.style.overflow).toBe("hidden");
    const list = within(dialog).getByRole("list", { name: "Wiadomości" });
    // Promotions stay hidden while announcements are off; the newest first.
    expect(
      within(list)
        .getAllByRole("button")
        .map((b) => b.querySelector("strong")!.textContent),
    ).toEqual(["Tytuł b", "Tytuł a", "Tytuł old"]);
    expect(marks()).toEqual(["b"]);
    expect(dialog.querySelector(".notice-count")!.textContent).toBe("2");

    fireEvent.click(within(dialog).getByRole("button", { name: "Następna" }));
    expect(dialog.querySelector(".notice-title")!.textContent).toBe("Tytuł a");
    expect(marks()).toEqual(["b", "a"]);

    fireEvent.click(within(dialog).getByRole("button", { name: "Oznacz wszystkie jako przeczytane" }));
    expect(marks()).toEqual(["b", "a", "old"]);
    expect(dialog.querySelector(".notice-count")).toBeNull();

    fireEvent.keyDown(dialog, { key: "Escape" });
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(document.activeElement).toBe(bell());
    expect(bell().querySelector(".notice-dot")).toBeNull();
  });

  it("does not mark notices read under the unread filter until asked", async () => {
    feed([notice("a"), notice("b", { published_at: day(-2) })]);
    localStorage.setItem(NOTIFICATIONS_READ_KEY, JSON.stringify(["a"]));
    render(<NoticeDialog />);
    await act(() => flush(20));
    const dialog = await openDialog();
    // The current notice under "all" is a, already read.
    fireEvent.click(within(dialog).getByRole("button", { name: "Nieprzeczytane" }));
    expect(dialog.querySelector(".notice-title")!.textContent).toBe("Tytuł b");
    expect(marks()).toEqual(["a"]);
    fireEvent.click(within(dialog).getByRole("button", { name: "Oznacz jako przeczytane" }));
    expect(marks()).toEqual(["a", "b"]);
    expect(within(dialog).getByRole("heading", { name: "Brak wiadomości w tym widoku" })).toBeTruthy();
    fireEvent.mouseDown(dialog.parentElement!);
    expect(screen.queryByRole("dialog")).toBeNull();
  });

  it("keeps the list after a failed fetch and says so", async () => {
    let fail = false;
    feed(() => {
      if (fail) throw "network down";
      return { items: [notice("a")] };
    });
    render(<NoticeDialog />);
    await act(() => flush(20));
    fail = true;
    const dialog = await openDialog();
    expect(within(dialog).getByRole("alert").textContent).toBe("Nie udało się pobrać powiadomień. Spróbuj ponownie.");
    expect(dialog.querySelector(".notice-title")!.textContent).toBe("Tytuł a");
    // Drawn in the language of the moment, not of the failure.
    act(() => applyLanguage("en"));
    expect(within(dialog).getByRole("alert").textContent).toBe("Could not fetch notifications. Try again.");
    expect(dialog.querySelector(".notice-bottom span")!.textContent).toBe("The last check failed");
  });

  it("says in its footer that the last check failed, not that none was made, until a check succeeds", async () => {
    let fail = true;
    feed(() => {
      if (fail) throw "network down";
      return { items: [notice("a")] };
    });
    render(<NoticeDialog />);
    await act(() => flush(20));
    const dialog = await openDialog();
    const footer = () => dialog.querySelector(".notice-bottom span")!.textContent;
    expect(footer()).toBe("Ostatnie sprawdzenie nie powiodło się");
    fail = false;
    fireEvent.click(within(dialog).getByRole("button", { name: "Odśwież" }));
    await act(() => flush(20));
    expect(footer()).toMatch(/^Ostatnio sprawdzono: \d\d:\d\d$/);
  });

  it("draws guarded links and images only, and opens links through the shell", async () => {
    const fake = feed([
      notice("a", {
        blocks: [
          { type: "markdown", text: `# Nagłówek\n\n[Pomoc](${HOST}/apps/quarvel/help/start) i [Obcy](https://evil.example/apps/quarvel/help/x)` },
          { type: "image", src: `${HOST}/media/quarvel/a.png`, alt: "Zrzut" },
          { type: "image", src: `${HOST}/media/quarvel/a.gif`, alt: "Gif" },
          { type: "cta", label: "Dokumentacja", url: `${HOST}/apps/quarvel/docs/intro` },
          { type: "callout", text: "Uwaga", tone: "warning" },
        ],
      }),
    ]);
    render(<NoticeDialog />);
    await act(() => flush(20));
    const dialog = await openDialog();
    expect(within(dialog).getByRole("heading", { level: 3, name: "Nagłówek" })).toBeTruthy();
    expect(
      within(dialog)
        .getAllByRole("link")
        .map((a) => a.getAttribute("href")),
    ).toEqual([`${HOST}/apps/quarvel/help/start`, `${HOST}/apps/quarvel/docs/intro`]);
    expect(dialog.textContent).toContain("[Obcy](https://evil.example/apps/quarvel/help/x)");
    expect(
      within(dialog)
        .getAllByRole("img")
        .map((i) => i.getAttribute("alt")),
    ).toEqual(["Zrzut"]);
    expect(dialog.querySelector(".notice-callout.warning")!.textContent).toBe("Uwaga");

    fireEvent.click(within(dialog).getByRole("link", { name: "Dokumentacja" }));
    await act(() => flush(10));
    expect(fake.calls.filter((c) => c.command === "plugin:opener|open_url")).toEqual([
      { command: "plugin:opener|open_url", args: { url: `${HOST}/apps/quarvel/docs/intro` } },
    ]);
  });

  it("holds the notice being read in a named area that takes the focus, where the keys scroll it", async () => {
    // A notice longer than its pane: WebKitGTK gives no focus to a scrolling area by itself.
    const paragraphs = Array.from({ length: 40 }, (_, i) => `Akapit ${i + 1} długiej wiadomości.`).join("\n\n");
    feed([notice("long", { blocks: [{ type: "markdown", text: paragraphs }] })]);
    render(<NoticeDialog />);
    await act(() => flush(20));
    const dialog = await openDialog();
    const area = within(dialog).getByRole("region", { name: "Treść powiadomienia" });
    expect(area.tabIndex).toBe(0);
    expect(within(area).getByText("Akapit 40 długiej wiadomości.")).toBeTruthy();
    for (let i = 0; i < 20 && document.activeElement !== area; i++) fireEvent.keyDown(document.activeElement!, { key: "Tab" });
    expect(document.activeElement).toBe(area);
    // The engine's own scrolling by keys: nothing on the way takes them.
    for (const key of ["PageDown", "ArrowDown", "End", "Home", " "]) expect(fireEvent.keyDown(area, { key })).toBe(true);
    // A press on its text, as a reader does before the keys, gives the area the focus too.
    within(dialog).getByRole("button", { name: "Odśwież" }).focus();
    pressOn(within(area).getByText("Akapit 3 długiej wiadomości."));
    expect(document.activeElement).toBe(area);
    fireEvent.keyDown(area, { key: "Escape" });
    await act(() => flush(10));
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(document.activeElement).toBe(bell());
  });
});
