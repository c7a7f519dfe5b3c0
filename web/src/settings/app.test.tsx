import { afterEach, describe, expect, it } from "vitest";
import { act, cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { App } from "../App";
import { applyLanguage, initLanguageStore } from "../i18n/language";
import { resetPreferencesStore } from "../preferences/store";
import { flush, installFakeBridge, savedValueHandler } from "../test/fakeBridge";

afterEach(() => {
  cleanup();
  resetPreferencesStore();
  delete (globalThis as { __QUARVEL__?: unknown }).__QUARVEL__;
  localStorage.clear();
});

const stored = (store: Map<string, unknown>) => (store.get("settings") ?? {}) as Record<string, unknown>;

describe("the Settings page in the App shell", () => {
  it("restores the Studio's settings but keeps its output folder, and applies a library preset in the Studio", async () => {
    // After the restore the page follows the system language: Polish here.
    initLanguageStore(["pl-PL"]);
    act(() => applyLanguage("pl"));
    const store = new Map<string, unknown>([
      ["language", "pl"],
      ["settings", { format: "png", quality: 40, output: "/keep", preset: "Blog", deleteOriginal: true }],
    ]);
    installFakeBridge(savedValueHandler(store));
    render(<App />);
    await act(() => flush(20));
    fireEvent.click(screen.getAllByRole("button", { name: "Ustawienia" })[0]);
    expect(screen.getByRole("navigation", { name: "Kategorie ustawień" })).toBeTruthy();

    fireEvent.click(screen.getByRole("button", { name: "Przywróć domyślne" }));
    fireEvent.click(screen.getByRole("button", { name: "Przywróć" }));
    await waitFor(() => expect(stored(store)).toMatchObject({ format: "webp", quality: 82, output: "/keep", preset: "Web optimized", deleteOriginal: false }), {
      timeout: 3000,
    });
    expect(screen.getByText("Ustawienia przywrócone.")).toBeTruthy();

    fireEvent.click(screen.getByRole("button", { name: /^Presety/ }));
    await act(() => flush(20));
    fireEvent.click(within(document.querySelector<HTMLElement>(".preset-library")!).getByRole("button", { name: /^Social media/ }));
    expect(screen.getByRole("heading", { level: 1 }).textContent).toBe("Processing Studio");
    await waitFor(
      () => expect(stored(store)).toMatchObject({ format: "jpeg", quality: 90, width: 1080, crop: true, preset: "Social media", output: "/keep" }),
      { timeout: 3000 },
    );
  });
});
