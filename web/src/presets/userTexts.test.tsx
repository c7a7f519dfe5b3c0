import { describe, expect, it } from "vitest";
import { act, fireEvent, render, screen } from "@testing-library/react";
import { PresetLibrary } from "./PresetLibrary";
import { applyLanguage } from "../i18n/language";
import { presetBaseConfig } from "../studio/presets";
import { flush, savedValueHandler } from "../test/fakeBridge";
import { shellPerTest } from "../test/shellPerTest";

const base = presetBaseConfig();
const shell = shellPerTest({ handler: savedValueHandler });
const settle = () => act(() => flush(20));

describe("PresetLibrary", () => {
  it("shows a user's preset name as typed and only the built-in names translated", async () => {
    applyLanguage("de");
    shell.store.set("presets", [{ name: "Portrety", config: base }]);
    render(<PresetLibrary config={base} onSelect={() => {}} />);
    await settle();
    const names = [...document.querySelectorAll(".preset-library strong")].map((n) => n.textContent);
    expect(names).toContain("Portrety");
    expect(names).toContain("Social Media");
    fireEvent.click(screen.getByRole("button", { name: "Standard-Voreinstellung" }));
    expect(screen.getAllByRole("option").map((o) => o.textContent)).toContain("Portrety");
  });
});
