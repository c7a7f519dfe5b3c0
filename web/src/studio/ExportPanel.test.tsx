import { describe, expect, it } from "vitest";
import { act, cleanup, render } from "@testing-library/react";
import { ExportPanel } from "./ExportPanel";
import { applyLanguage, type Language } from "../i18n/language";
import { savePreferences } from "../preferences/store";
import { presetBaseConfig } from "./presets";
import type { StudioConfig } from "./settings";
import { flush, savedValueHandler } from "../test/fakeBridge";
import { shellPerTest } from "../test/shellPerTest";

const shell = shellPerTest({ before: () => applyLanguage("pl"), handler: (store) => savedValueHandler(store) });

function renderPanel(output = "") {
  render(
    <ExportPanel
      config={presetBaseConfig() as StudioConfig}
      updateConfig={() => {}}
      busy={false}
      onChooseOutput={() => {}}
      output={output}
      overwrite={false}
      onOverwrite={() => {}}
      deleteOriginal={false}
      onDeleteOriginal={() => {}}
    />,
  );
}

const folderText = () => document.querySelector(".export-folder")?.textContent;

// With no folder chosen the native side writes into the preferred folder when
// the preferences name one, else beside the first photo, into
// the preferences' sub-folder ("Quarvel" when none is stored), or straight
// beside the photos when the sub-folder is empty: the button says which.
describe("the export folder while none is chosen", () => {
  it.each<[string, Record<string, unknown> | undefined, Language, string]>([
    ["no stored preferences", undefined, "pl", "Obok zdjęć / Quarvel"],
    ["the stored sub-folder", { outputSubfolder: "Wyniki WWW" }, "pl", "Obok zdjęć / Wyniki WWW"],
    ["the sub-folder, in German", { outputSubfolder: "Wyniki WWW" }, "de", "Neben den Fotos / Wyniki WWW"],
    ["the default, in English", {}, "en", "Next to photos / Quarvel"],
    ["an empty sub-folder", { outputSubfolder: "" }, "pl", "Obok zdjęć"],
    ["an empty sub-folder, in Italian", { outputSubfolder: "" }, "it", "Accanto alle foto"],
    ["a sub-folder that is not a text", { outputSubfolder: 7 }, "fr", "À côté des photos / Quarvel"],
    ["the preferred folder", { outputMode: "custom", outputDirectory: "/srv/zdjęcia" }, "de", "/srv/zdjęcia"],
  ])("names %s", async (_, preferences, language, text) => {
    if (preferences) shell.store.set("preferences", preferences);
    applyLanguage(language);
    renderPanel();
    await act(() => flush(20));
    expect(folderText()).toBe(text);
  });

  it("follows a change of the preference; a chosen folder is shown as it is", async () => {
    renderPanel();
    await act(() => flush(20));
    await act(() => savePreferences({ outputSubfolder: "Gotowe" }));
    expect(folderText()).toBe("Obok zdjęć / Gotowe");
    cleanup();
    renderPanel("/home/u/out");
    expect(folderText()).toBe("/home/u/out");
  });
});
