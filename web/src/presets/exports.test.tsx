import { describe, expect, it } from "vitest";
import { act, fireEvent, render, screen } from "@testing-library/react";
import { PresetLibrary } from "./PresetLibrary";
import { applyLanguage } from "../i18n/language";
import { presetBaseConfig } from "../studio/presets";
import { flush, savedValueHandler } from "../test/fakeBridge";
import { captureDownloads } from "../test/settingsShell";
import { shellPerTest } from "../test/shellPerTest";

const base = presetBaseConfig();
const shell = shellPerTest({ handler: savedValueHandler });
const settle = () => act(() => flush(20));

describe("PresetLibrary", () => {
  it("says when the presets file was not saved", async () => {
    applyLanguage("pl");
    render(<PresetLibrary config={base} onSelect={() => {}} />);
    await settle();
    const downloads = captureDownloads(shell.fake);
    try {
      fireEvent.click(screen.getByRole("button", { name: "Eksportuj presety" }));
      await settle();
      expect(downloads.offered.map((f) => f.name)).toEqual(["quarvel-presets.json"]);
      downloads.finish("failed", "Permission denied");
      await settle();
      expect(screen.getByRole("alert").textContent).toBe("Nie udało się zapisać pliku: Permission denied");
      fireEvent.click(screen.getByRole("button", { name: "Eksportuj presety" }));
      await settle();
      downloads.finish("saved");
      await settle();
      expect(screen.queryByRole("alert")).toBeNull();
    } finally {
      downloads.restore();
    }
  });
});
