// The editor as the shell wires it into the Studio's rail: the watermark
// chooser, the save handler and the configuration the next job sends.
import { afterEach, describe, expect, it } from "vitest";
import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { App } from "../../App";
import { applyLanguage } from "../../i18n/language";
import { resetPreferencesStore } from "../../preferences/store";
import { flush, installFakeBridge, savedValueHandler } from "../../test/fakeBridge";
import { storageKey } from "../../platform/storage";

afterEach(() => {
  cleanup();
  resetPreferencesStore();
  delete (globalThis as { __QUARVEL__?: unknown }).__QUARVEL__;
  localStorage.clear();
});

async function renderApp() {
  act(() => applyLanguage("pl"));
  render(<App />);
  await act(() => flush(20));
}

const editor = () => within(screen.getByRole("region", { name: "Pipeline" }));

describe("the pipeline editor in the rail", () => {
  it("outside the shell the watermark chooser says in the banner that it needs the desktop application", async () => {
    localStorage.setItem(storageKey("settings"), JSON.stringify({ extra: { operationOrder: ["resize", "watermark"] } }));
    await renderApp();
    fireEvent.click(editor().getByRole("switch", { name: "Znak wodny" }));
    expect(screen.getByRole("alert").textContent).toContain("Znak wodny jest dostępny w aplikacji desktopowej.");
    expect(editor().getByRole("switch", { name: "Znak wodny" }).getAttribute("aria-checked")).toBe("false");
  });

  it("inside the shell the chooser opens the image dialog and the chosen file turns the watermark on", async () => {
    const store = new Map<string, unknown>([["settings", { extra: { operationOrder: ["resize", "watermark"] } }]]);
    const saved = savedValueHandler(store);
    const fake = installFakeBridge((command, args) => (command === "plugin:dialog|open" ? "/home/u/logo.png" : saved(command, args)));
    await renderApp();
    fireEvent.click(editor().getByRole("switch", { name: "Znak wodny" }));
    await act(() => flush());
    expect(fake.calls.find((c) => c.command === "plugin:dialog|open")!.args).toEqual({
      options: { multiple: false, filters: [{ name: "Obraz", extensions: ["png", "jpeg", "jpg", "webp"] }] },
    });
    expect(editor().getByRole("switch", { name: "Znak wodny" }).getAttribute("aria-checked")).toBe("true");
  });

  it("the save button opens the save-preset dialog", async () => {
    await renderApp();
    fireEvent.click(editor().getByRole("button", { name: "Zapisz jako preset" }));
    expect(screen.getByRole("dialog", { name: "Zapisz jako preset" })).toBeTruthy();
  });
});
