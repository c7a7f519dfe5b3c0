import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { useState } from "react";
import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { applyLanguage } from "../../i18n/language";
import { flush, installFakeBridge } from "../../test/fakeBridge";
import { studioConfig, studioSettingsDefaults, type StudioConfig } from "../settings";
import { OperationPicker } from "./OperationPicker";

beforeEach(() => applyLanguage("pl"));
afterEach(() => {
  cleanup();
  delete (globalThis as { __QUARVEL__?: unknown }).__QUARVEL__;
});

function configWith(patch: Record<string, unknown> = {}): StudioConfig {
  return { ...studioConfig(studioSettingsDefaults("")), ...patch };
}

function renderPicker(config = configWith(), editStage: Parameters<typeof OperationPicker>[0]["editStage"] = null) {
  const onClose = vi.fn();
  const onAdd = vi.fn();
  const view = render(<OperationPicker config={config} onClose={onClose} onAdd={onAdd} editStage={editStage} />);
  return { onClose, onAdd, view, dialog: screen.getByRole("dialog") };
}

const tileNames = () => [...document.querySelectorAll(".picker-tile")].map((t) => t.textContent);

describe("OperationPicker", () => {
  it("gives the search field the focus, keeps Tab inside and gives the focus back on close", () => {
    const opener = document.createElement("button");
    document.body.append(opener);
    opener.focus();
    const onClose = vi.fn();
    const { unmount } = render(<OperationPicker config={configWith()} onClose={onClose} onAdd={vi.fn()} />);
    const search = screen.getByRole("searchbox", { name: "Szukaj operacji" });
    expect(document.activeElement).toBe(search);
    expect(search.getAttribute("placeholder")).toBe("Szukaj operacji…");

    const dialog = screen.getByRole("dialog");
    const add = within(dialog).getByRole("button", { name: "Dodaj do pipeline’u" });
    add.focus();
    fireEvent.keyDown(add, { key: "Tab" });
    expect(document.activeElement).toBe(search);
    fireEvent.keyDown(search, { key: "Tab", shiftKey: true });
    expect(document.activeElement).toBe(add);

    fireEvent.keyDown(add, { key: "Escape" });
    expect(onClose).toHaveBeenCalledTimes(1);
    fireEvent.mouseDown(dialog);
    expect(onClose).toHaveBeenCalledTimes(1);
    fireEvent.mouseDown(dialog.parentElement!);
    expect(onClose).toHaveBeenCalledTimes(2);
    unmount();
    expect(document.activeElement).toBe(opener);
    opener.remove();
  });

  it("closes on Escape in a number field that holds a draft, dropping the draft", () => {
    const onAdd = vi.fn();
    const onClose = vi.fn();
    function Host() {
      const [open, setOpen] = useState(true);
      const close = () => {
        onClose();
        setOpen(false);
      };
      return open ? <OperationPicker config={configWith()} onClose={close} onAdd={onAdd} editStage="resize" /> : null;
    }
    render(<Host />);
    const width = screen.getByRole("textbox", { name: "Szerokość" }) as HTMLInputElement;
    width.focus();
    fireEvent.change(width, { target: { value: "640" } });
    fireEvent.keyDown(width, { key: "Escape" });
    expect(onClose).toHaveBeenCalledTimes(1);
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(onAdd).not.toHaveBeenCalled();
  });

  it("filters the tiles by category and by the translated texts", () => {
    renderPicker(configWith({ operationOrder: ["resize", "crop", "convert"] }));
    expect(tileNames()).toHaveLength(8);
    fireEvent.click(screen.getByRole("button", { name: "Korekcja 2" }));
    expect(tileNames()).toEqual(["Jasność i kontrast", "Wyostrzenie"]);
    fireEvent.change(screen.getByRole("searchbox"), { target: { value: "jas" } });
    expect(tileNames()).toEqual(["Jasność i kontrast"]);
    fireEvent.change(screen.getByRole("searchbox"), { target: { value: "logo" } });
    expect(tileNames()).toEqual([]);
    expect(screen.getByText("Nie znaleziono operacji.")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Znak wodny 2" }));
    expect(tileNames()).toEqual(["Znak wodny"]);
    const added = [...document.querySelectorAll(".picker-tile.is-added")].map((t) => t.textContent);
    expect(added).toEqual([]);
  });

  it("hands a new convert stage over with no target size for PNG, and marks stages already in the order", () => {
    const { onAdd } = renderPicker(configWith({ operationOrder: ["resize", "crop"], targetBytes: 90000, format: "jpeg" }));
    expect([...document.querySelectorAll(".picker-tile.is-added")].map((t) => t.textContent)).toEqual(["Zmień rozmiar", "Kadrowanie"]);
    fireEvent.click(screen.getByRole("button", { name: "Konwertuj i kompresuj" }));
    expect(screen.getByRole("slider", { name: "Jakość JPEG" })).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "PNG" }));
    expect(screen.getByText("Bezstratnie")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Dodaj do pipeline’u" }));
    expect(onAdd).toHaveBeenCalledWith("convert", { convert: true, format: "png", quality: 82, targetBytes: 0 });
  });

  it("keeps the add button off while the draft is not valid for the stage, and Reset restores the start values", () => {
    const { onAdd } = renderPicker(configWith({ operationOrder: ["resize", "crop", "convert", "rotate", "color", "sharpen", "ai", "watermark"] }), "sharpen");
    const save = screen.getByRole("button", { name: "Zapisz zmiany" });
    expect(screen.getByRole("heading", { name: "Edytuj operację" })).toBeTruthy();
    // Opening gives a sharpening of 1 when there was none.
    const strength = screen.getByRole("textbox", { name: "Siła (0–5)" }) as HTMLInputElement;
    expect(strength.value).toBe("1");
    fireEvent.change(strength, { target: { value: "0" } });
    fireEvent.blur(strength);
    expect(save).toHaveProperty("disabled", true);
    fireEvent.click(screen.getByRole("tab", { name: "Zaawansowane" }));
    fireEvent.change(screen.getByRole("textbox", { name: "Próg (0–255)" }), { target: { value: "12.4" } });
    fireEvent.blur(screen.getByRole("textbox", { name: "Próg (0–255)" }));
    fireEvent.click(screen.getByRole("button", { name: "Resetuj" }));
    expect(strength.value).toBe("1");
    fireEvent.click(save);
    expect(onAdd).toHaveBeenCalledWith("sharpen", { sharpen: 1, sharpenThreshold: 1 });
  });

  it("resizes with whole numbers clamped to 30000 and colour correction starts at brightness 5", () => {
    const { onAdd } = renderPicker(configWith({ operationOrder: [] }));
    const width = screen.getByRole("textbox", { name: "Szerokość" }) as HTMLInputElement;
    fireEvent.change(width, { target: { value: "45000.7" } });
    fireEvent.keyDown(width, { key: "Enter" });
    expect(width.value).toBe("30000");
    fireEvent.click(screen.getByRole("button", { name: "cover" }));
    fireEvent.click(screen.getByRole("button", { name: "Dodaj do pipeline’u" }));
    expect(onAdd).toHaveBeenLastCalledWith("resize", expect.objectContaining({ resize: true, width: 30000, resizeFit: "cover" }));

    fireEvent.click(screen.getByRole("button", { name: "Jasność i kontrast" }));
    expect((screen.getByRole("textbox", { name: "Jasność" }) as HTMLInputElement).value).toBe("5");
  });

  it("a mark image needs the desktop application", async () => {
    renderPicker(configWith(), "watermark");
    fireEvent.click(screen.getByRole("button", { name: "Wybierz obraz znaku wodnego" }));
    await act(flush);
    expect(screen.getByRole("alert").textContent).toBe("Ta operacja wymaga aplikacji desktopowej.");
    expect(screen.getByRole("button", { name: "Dodaj do pipeline’u" })).toHaveProperty("disabled", true);
  });

  it.each([
    ["pl", "Obraz", "Wybierz obraz znaku wodnego"],
    ["en", "Image", "Choose a watermark image"],
    ["de", "Bild", "Wasserzeichenbild auswählen"],
  ] as const)("names the native chooser's filter in the page's language (%s)", async (language, filterName, chooseLabel) => {
    applyLanguage(language);
    const fake = installFakeBridge(() => null);
    renderPicker(configWith(), "watermark");
    fireEvent.click(screen.getByRole("button", { name: chooseLabel }));
    await act(flush);
    const dialogCall = fake.calls.find((c) => c.command === "plugin:dialog|open")!;
    expect(dialogCall.args).toEqual({ options: { multiple: false, filters: [{ name: filterName, extensions: ["png", "jpg", "jpeg", "webp"] }] } });
  });

  it("in the desktop application a chosen file becomes the mark; a failed dialog is shown in the picker", async () => {
    let answer: unknown = "/home/u/logo.webp";
    const fake = installFakeBridge((command) => {
      if (command === "plugin:dialog|open") {
        if (answer instanceof Error) throw answer.message;
        return answer;
      }
      if (command === "inspect_image") return { preview: "data:image/png;base64,AA", width: 200, height: 100, format: "webp", color: "RGB", metadata: [] };
      return null;
    });
    const { onAdd } = renderPicker(configWith(), "watermark");
    fireEvent.click(screen.getByRole("button", { name: "Wybierz obraz znaku wodnego" }));
    await act(flush);
    const dialogCall = fake.calls.find((c) => c.command === "plugin:dialog|open")!;
    expect(dialogCall.args).toEqual({ options: { multiple: false, filters: [{ name: "Obraz", extensions: ["png", "jpg", "jpeg", "webp"] }] } });
    expect(screen.getByRole("button", { name: "logo.webp" })).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Pozycja 0%, 100%" }));
    fireEvent.click(screen.getByRole("button", { name: "Dodaj do pipeline’u" }));
    expect(onAdd).toHaveBeenCalledWith("watermark", {
      watermarkPath: "/home/u/logo.webp",
      watermarkOpacity: 0.5,
      watermarkX: 0,
      watermarkY: 1,
      watermarkScale: 0.15,
    });

    answer = new Error("Dialog failed");
    fireEvent.click(screen.getByRole("button", { name: "logo.webp" }));
    await act(flush);
    expect(screen.getByRole("alert").textContent).toBe("Dialog failed");
  });

  it("the AI marker goes back to the built-in badge", () => {
    const { onAdd } = renderPicker(configWith({ aiMarkerPath: "/m/mark.png" }), "ai");
    fireEvent.click(screen.getByRole("button", { name: "Przywróć domyślny znacznik" }));
    expect(screen.getByRole("button", { name: "Wybierz własny obraz znacznika AI" })).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Dodaj do pipeline’u" }));
    expect(onAdd.mock.calls[0][1]).toMatchObject({ aiMarker: true, aiMarkerPath: "" });
  });
});
