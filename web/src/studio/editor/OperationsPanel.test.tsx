import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { useState } from "react";
import { applyLanguage } from "../../i18n/language";
import { ensurePreferencesLoaded, resetPreferencesStore } from "../../preferences/store";
import { installFakeBridge, savedValueHandler } from "../../test/fakeBridge";
import { studioConfig, studioSettingsDefaults, updateConfig, type StudioSettings } from "../settings";
import { EXPANDED_AT_START, OperationsPanel } from "./OperationsPanel";

beforeEach(async () => {
  applyLanguage("pl");
  resetPreferencesStore();
  // The panel reads the units preference; its load settles here rather than mid-test.
  await act(() => ensurePreferencesLoaded());
});
afterEach(() => {
  cleanup();
  delete (globalThis as { __QUARVEL__?: unknown }).__QUARVEL__;
  delete (document as { elementFromPoint?: unknown }).elementFromPoint;
});

function settingsWith(extra: Record<string, unknown> = {}, base: Partial<StudioSettings> = {}): StudioSettings {
  const s = studioSettingsDefaults("");
  return { ...s, ...base, extra: { ...s.extra, ...extra } };
}

/** The panel over real Studio settings, as the shell wires it, with every patch recorded. */
function renderPanel(start = settingsWith(), options: { busy?: boolean } = {}) {
  const patches: Record<string, unknown>[] = [];
  const onChooseWatermark = vi.fn();
  const onSave = vi.fn();
  let latest = start;
  function Harness() {
    const [settings, setSettings] = useState(start);
    const [expanded, setExpanded] = useState(EXPANDED_AT_START);
    latest = settings;
    return (
      <aside className="studio-rail">
        <OperationsPanel
          config={studioConfig(settings)}
          updateConfig={(patch) => {
            patches.push(patch);
            setSettings((s) => updateConfig(s, patch));
          }}
          busy={options.busy ?? false}
          onSave={onSave}
          onChooseWatermark={onChooseWatermark}
          expanded={expanded}
          onExpandedChange={setExpanded}
        />
      </aside>
    );
  }
  render(<Harness />);
  return { patches, onChooseWatermark, onSave, settings: () => latest };
}

const cards = () => [...document.querySelectorAll<HTMLElement>("[data-op-stage]")];
const cardNames = () => cards().map((c) => c.dataset.opStage);
const card = (stage: string) => cards().find((c) => c.dataset.opStage === stage)!;

describe("OperationsPanel cards", () => {
  it("shows the stages in order with their steps and switches read from the configuration", () => {
    renderPanel(settingsWith({ operationOrder: ["resize", "crop", "convert", "rotate"], rotation: 180 }, { crop: false }));
    expect(cardNames()).toEqual(["resize", "crop", "convert", "rotate"]);
    expect(cards().map((c) => c.querySelector(".op-step")!.textContent)).toEqual(["01", "02", "03", "04"]);
    const on = (name: string) => screen.getByRole("switch", { name }).getAttribute("aria-checked");
    expect([on("Zmień rozmiar"), on("Kadrowanie"), on("Konwertuj i kompresuj"), on("Obrót")]).toEqual(["true", "false", "true", "true"]);
    expect(document.querySelector(".op-lossless .op-step")!.textContent).toBe("05");
    expect(screen.getByRole("button", { name: "Przesuń Zmień rozmiar w górę" })).toHaveProperty("disabled", true);
    expect(screen.getByRole("button", { name: "Przesuń Obrót w dół" })).toHaveProperty("disabled", true);
  });

  it("switches, removes in two patches and moves by the buttons", () => {
    const { patches, onChooseWatermark, settings } = renderPanel(
      settingsWith({ operationOrder: ["resize", "rotate", "watermark", "convert"], rotation: 90, flipVertical: true }),
    );
    fireEvent.click(screen.getByRole("switch", { name: "Zmień rozmiar" }));
    expect(patches.pop()).toEqual({ resize: false });

    // The watermark is turned on by choosing its file.
    fireEvent.click(screen.getByRole("switch", { name: "Znak wodny" }));
    expect(onChooseWatermark).toHaveBeenCalledTimes(1);
    expect(patches).toEqual([]);

    fireEvent.click(screen.getByRole("button", { name: "Usuń etap Obrót" }));
    expect(patches.splice(0)).toEqual([{ rotation: 0, flipHorizontal: false, flipVertical: false }, { operationOrder: ["resize", "watermark", "convert"] }]);
    expect(settings().extra).toMatchObject({ rotation: 0, flipVertical: false });

    fireEvent.click(screen.getByRole("button", { name: "Przesuń Konwertuj i kompresuj w górę" }));
    expect(cardNames()).toEqual(["resize", "convert", "watermark"]);
    fireEvent.click(screen.getByRole("button", { name: "Przesuń Zmień rozmiar w dół" }));
    expect(cardNames()).toEqual(["convert", "resize", "watermark"]);
  });

  it("shows the width in the preference's unit and stores an entry back in pixels", async () => {
    const store = new Map<string, unknown>([["preferences", { units: "cm" }]]);
    installFakeBridge(savedValueHandler(store));
    resetPreferencesStore();
    await act(() => ensurePreferencesLoaded());
    const { settings } = renderPanel(settingsWith({}, { width: 1920, height: 1080 }));
    const width = screen.getByRole("textbox", { name: "Szerokość" }) as HTMLInputElement;
    expect(width.value).toBe("50.8");
    expect((screen.getByRole("textbox", { name: "Wysokość" }) as HTMLInputElement).value).toBe("28.58");
    expect(within(card("resize")).getAllByText("cm")).toHaveLength(2);
    fireEvent.change(width, { target: { value: "10" } });
    fireEvent.keyDown(width, { key: "Enter" });
    expect(settings().width).toBe(378);
    expect(width.value).toBe("10");
    // An empty entry gives the last value back instead of a width of 1.
    fireEvent.change(width, { target: { value: "" } });
    fireEvent.blur(width);
    expect(settings().width).toBe(378);
  });

  it("lossless optimisation turns every stage off, locks the cards and offers the metadata switch", () => {
    const { patches, settings } = renderPanel(settingsWith({ operationOrder: ["resize", "crop", "convert", "sharpen"], sharpen: 2 }, { crop: true }));
    fireEvent.click(screen.getByRole("switch", { name: "Optymalizacja bezstratna PNG/JPEG" }));
    expect(patches.pop()).toMatchObject({ losslessOptimize: true, resize: false, crop: false, convert: false, sharpen: 0, watermarkPath: "" });
    expect(settings().extra.operationOrder).toEqual(["resize", "crop", "convert", "sharpen"]);
    for (const name of ["Zmień rozmiar", "Kadrowanie", "Konwertuj i kompresuj", "Wyostrzenie"]) {
      expect(screen.getByRole("switch", { name })).toHaveProperty("disabled", true);
    }
    expect(screen.getByRole("button", { name: "Dodaj operację" })).toHaveProperty("disabled", true);
    expect(screen.getByText("Optymalizacja bezstratna · format i wymiary bez zmian.")).toBeTruthy();
    fireEvent.click(screen.getByRole("switch", { name: "Usuń metadane" }));
    expect(settings().stripMetadata).toBe(true);

    fireEvent.click(screen.getByRole("switch", { name: "Optymalizacja bezstratna PNG/JPEG" }));
    expect(patches.pop()).toEqual({ losslessOptimize: false });
    expect(screen.getByRole("switch", { name: "Zmień rozmiar" }).getAttribute("aria-checked")).toBe("false");
  });

  it("while busy nothing can be changed or saved", () => {
    renderPanel(settingsWith({}, { format: "jpeg" }), { busy: true });
    expect(screen.getByRole("button", { name: "Zapisz jako preset" })).toHaveProperty("disabled", true);
    expect(screen.getByRole("switch", { name: "Optymalizacja bezstratna PNG/JPEG" })).toHaveProperty("disabled", true);
    expect(screen.getByRole("switch", { name: "Zmień rozmiar" })).toHaveProperty("disabled", true);
    expect(screen.getByRole("slider", { name: "Jakość JPEG" }).hasAttribute("tabindex")).toBe(false);
  });
});

describe("dragging a card", () => {
  function dragSetUp() {
    const view = renderPanel(settingsWith({ operationOrder: ["resize", "crop", "convert"] }));
    let under: Element | null = null;
    (document as { elementFromPoint?: unknown }).elementFromPoint = () => under;
    const handle = (stage: string) => card(stage).querySelector<HTMLElement>(".op-handle")!;
    const over = (stage: string) => {
      under = card(stage).querySelector(".op-label");
    };
    return { ...view, handle, over };
  }

  it("dropping the third card on the first moves it to the front", () => {
    const { handle, over, patches } = dragSetUp();
    fireEvent.pointerDown(handle("convert"), { pointerId: 1, button: 0 });
    expect(card("convert").classList.contains("is-dragging")).toBe(true);
    over("crop");
    fireEvent.pointerMove(handle("convert"), { pointerId: 1, clientY: 100 });
    over("resize");
    fireEvent.pointerMove(handle("convert"), { pointerId: 1, clientY: 50 });
    expect(card("resize").classList.contains("is-drop-target")).toBe(true);
    fireEvent.pointerUp(handle("convert"), { pointerId: 1 });
    expect(patches).toEqual([{ operationOrder: ["convert", "resize", "crop"] }]);
    expect(cardNames()).toEqual(["convert", "resize", "crop"]);
    expect(document.querySelector(".is-dragging, .is-drop-target")).toBeNull();
  });

  it("a drop on the card it started from, a cancelled pointer or a lost capture changes nothing", () => {
    const { handle, over, patches } = dragSetUp();
    fireEvent.pointerDown(handle("crop"), { pointerId: 1, button: 0 });
    over("crop");
    fireEvent.pointerMove(handle("crop"), { pointerId: 1 });
    fireEvent.pointerUp(handle("crop"), { pointerId: 1 });

    fireEvent.pointerDown(handle("crop"), { pointerId: 2, button: 0 });
    over("resize");
    fireEvent.pointerMove(handle("crop"), { pointerId: 2 });
    fireEvent.pointerCancel(handle("crop"), { pointerId: 2 });
    fireEvent.pointerUp(handle("crop"), { pointerId: 2 });

    fireEvent.pointerDown(handle("crop"), { pointerId: 3, button: 0 });
    fireEvent.pointerMove(handle("crop"), { pointerId: 3 });
    fireEvent.lostPointerCapture(handle("crop"), { pointerId: 3 });
    fireEvent.pointerUp(handle("crop"), { pointerId: 3 });

    // Only the primary button starts a drag.
    fireEvent.pointerDown(handle("crop"), { pointerId: 4, button: 2 });
    fireEvent.pointerMove(handle("crop"), { pointerId: 4 });
    fireEvent.pointerUp(handle("crop"), { pointerId: 4 });
    expect(patches).toEqual([]);
  });

  it("scrolls the rail by 14 px a move near its top or bottom edge", () => {
    const { handle, over } = dragSetUp();
    const rail = document.querySelector<HTMLElement>(".studio-rail")!;
    rail.getBoundingClientRect = () => ({ top: 100, bottom: 500, left: 0, right: 300, width: 300, height: 400, x: 0, y: 100, toJSON: () => ({}) });
    rail.scrollTop = 100;
    over("crop");
    fireEvent.pointerDown(handle("resize"), { pointerId: 1, button: 0 });
    fireEvent.pointerMove(handle("resize"), { pointerId: 1, clientY: 130 });
    expect(rail.scrollTop).toBe(86);
    fireEvent.pointerMove(handle("resize"), { pointerId: 1, clientY: 300 });
    expect(rail.scrollTop).toBe(86);
    fireEvent.pointerMove(handle("resize"), { pointerId: 1, clientY: 470 });
    expect(rail.scrollTop).toBe(100);
  });
});

describe("the picker from the panel", () => {
  it("opens on the first stage not in the order, adds it with the order, expands it and closes", () => {
    const { patches } = renderPanel(settingsWith({ operationOrder: ["resize", "crop", "convert"] }));
    fireEvent.click(screen.getByRole("button", { name: "Dodaj operację" }));
    const dialog = screen.getByRole("dialog");
    expect(within(dialog).getByRole("button", { name: "Obrót", pressed: true })).toBeTruthy();
    fireEvent.click(within(dialog).getByRole("button", { name: "180°" }));
    fireEvent.click(within(dialog).getByRole("button", { name: "Dodaj do pipeline’u" }));
    expect(patches).toEqual([{ rotation: 180, flipHorizontal: false, flipVertical: false, operationOrder: ["resize", "crop", "convert", "rotate"] }]);
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(cardNames()).toEqual(["resize", "crop", "convert", "rotate"]);
    expect(within(card("rotate")).getByRole("button", { name: "180°", pressed: true })).toBeTruthy();
  });

  it("edits a stage in place, and the AI card's label opens the picker for it", () => {
    const { patches } = renderPanel(settingsWith({ operationOrder: ["resize", "ai"] }));
    fireEvent.click(within(card("resize")).getByRole("button", { name: "Edytuj operację" }));
    expect(screen.getByRole("heading", { name: "Edytuj operację" })).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Zapisz zmiany" }));
    expect(patches.pop()).toMatchObject({ resize: true, operationOrder: ["resize", "ai"] });

    fireEvent.click(within(card("ai")).getByRole("button", { name: "Znacznik AI" }));
    expect(within(screen.getByRole("dialog")).getByRole("button", { name: "Znacznik AI", pressed: true })).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Dodaj operację" }));
    expect(screen.queryByRole("dialog")).toBeNull();
  });
});
