import { afterEach, describe, expect, it } from "vitest";
import { act, cleanup, render, screen } from "@testing-library/react";
import { App } from "./App";
import { applyLanguage } from "./i18n/language";
import { installFakeBridge, savedValueHandler } from "./test/fakeBridge";
import { resetPreferencesStore } from "./preferences/store";

afterEach(() => {
  cleanup();
  resetPreferencesStore();
  delete (globalThis as { __QUARVEL__?: unknown }).__QUARVEL__;
  localStorage.clear();
});

describe("App", () => {
  it("renders the shell in the saved language with the stored Studio settings", async () => {
    installFakeBridge(savedValueHandler(new Map<string, unknown>([["language", "en"], ["settings", { format: "png", width: 800, height: 600 }]])));
    render(<App />);
    expect(await screen.findByText("Web optimized · PNG · 800 × 600")).toBeTruthy();
    expect(screen.getByRole("button", { name: "About" })).toBeTruthy();
    expect(document.documentElement.lang).toBe("en");
  });

  it("shows a failed settings load in the banner, translated once", async () => {
    act(() => applyLanguage("de"));
    installFakeBridge(() => {
      throw "Brak wpisu";
    });
    render(<App />);
    const alert = await screen.findByRole("alert");
    // The argument is shown as it came: only the template is translated.
    expect(alert.textContent).toBe("Einstellungen konnten nicht gelesen werden: Brak wpisu");
  });
});
