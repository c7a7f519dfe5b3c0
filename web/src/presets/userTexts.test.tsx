import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { PresetLibrary } from "./PresetLibrary";
import { applyLanguage } from "../i18n/language";
import { resetPreferencesStore } from "../preferences/store";
import { presetBaseConfig } from "../studio/presets";
import { flush, installFakeBridge, savedValueHandler, type FakeBridge } from "../test/fakeBridge";

const base = presetBaseConfig();
let store: Map<string, unknown>;
let fake: FakeBridge;
beforeEach(() => {
  resetPreferencesStore();
  store = new Map();
  fake = installFakeBridge(savedValueHandler(store));
});
afterEach(() => {
  cleanup();
  fake.uninstall();
});
const settle = () => act(() => flush(20));

describe("PresetLibrary", () => {
  it("shows a user's preset name as typed and only the built-in names translated", async () => {
    applyLanguage("de");
    store.set("presets", [{ name: "Portrety", config: base }]);
    render(<PresetLibrary config={base} onSelect={() => {}} />);
    await settle();
    const names = [...document.querySelectorAll(".preset-library strong")].map((n) => n.textContent);
    expect(names).toContain("Portrety");
    expect(names).toContain("Social Media");
    fireEvent.click(screen.getByRole("button", { name: "Standard-Voreinstellung" }));
    expect(screen.getAllByRole("option").map((o) => o.textContent)).toContain("Portrety");
  });
});
