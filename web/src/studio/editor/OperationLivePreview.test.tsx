import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { applyLanguage } from "../../i18n/language";
import { flush, installFakeBridge } from "../../test/fakeBridge";
import { pipelineExtrasDefaults } from "../settings";
import type { QueueEntry } from "../queue";
import { AI_BADGE_URL } from "./aiBadge";
import { OperationLivePreview } from "./OperationLivePreview";

beforeEach(() => applyLanguage("pl"));
afterEach(() => {
  cleanup();
  delete (globalThis as { __QUARVEL__?: unknown }).__QUARVEL__;
});

const config = { format: "webp", quality: 82, width: 1920, height: 1920, resize: true, ...pipelineExtrasDefaults() };
const row: QueueEntry = { path: "/photos/a.jpg", name: "a.jpg", size: 1000, width: 900, height: 600 };
const image = () => screen.getByRole("img", { name: "Podgląd operacji" }) as HTMLImageElement;
const caption = () => document.querySelector(".preview-caption")!.textContent;

function rect(element: Element, r: { left: number; top: number; width: number; height: number }) {
  (element as HTMLElement).getBoundingClientRect = () => ({ ...r, right: r.left + r.width, bottom: r.top + r.height, x: r.left, y: r.top, toJSON: () => ({}) });
}

describe("OperationLivePreview", () => {
  it("shows the demonstration photo without a source, with the output size as the caption", () => {
    render(<OperationLivePreview stage="crop" config={{ ...config, cropRatio: 1 }} onChange={vi.fn()} />);
    expect(screen.getByText("Podgląd demonstracyjny")).toBeTruthy();
    expect(screen.getByText("Dodaj zdjęcie, aby zobaczyć wynik na swoim pliku.")).toBeTruthy();
    expect(image().getAttribute("src")).toMatch(/preview-sample.*\.png$/);
    expect(caption()).toBe("1024 × 1024 px");
  });

  it.each<[string, Record<string, unknown>, string]>([
    ["resize", { width: 300, height: 300, resizeFit: "contain" }, "300 × 200 px"],
    ["resize", { width: 1920, height: 1920, resizeFit: "contain" }, "900 × 600 px"],
    ["resize", { width: 1920, height: 1920, resizeFit: "contain", allowUpscale: true }, "1920 × 1280 px"],
    ["rotate", { rotation: 270 }, "270°"],
    ["convert", { format: "jpeg", quality: 64 }, "JPEG · 64%"],
    ["convert", { format: "tiff" }, "TIFF"],
    ["sharpen", { sharpen: 1 }, "Podgląd operacji"],
  ])("%s with %j reads %j", (stage, over, text) => {
    render(<OperationLivePreview source={{ row }} stage={stage as "resize"} config={{ ...config, ...over }} onChange={vi.fn()} />);
    expect(screen.getByText("a.jpg")).toBeTruthy();
    expect(screen.getByText("900 × 600 px", { selector: "small" })).toBeTruthy();
    expect(caption()).toBe(text);
  });

  it("inside the shell shows the engine's preview of the source, and its error under the photo", async () => {
    let fail = false;
    const fake = installFakeBridge((command) => {
      if (command !== "inspect_image") return null;
      if (fail) throw "Nie można odczytać pliku";
      return { preview: "data:image/png;base64,QUJD", width: 900, height: 600 };
    });
    const { rerender } = render(<OperationLivePreview source={{ row }} stage="color" config={{ ...config, brightness: 20 }} onChange={vi.fn()} />);
    await act(flush);
    expect(fake.calls).toEqual([{ command: "inspect_image", args: { path: "/photos/a.jpg", maxEdge: 1200 } }]);
    expect(image().getAttribute("src")).toBe("data:image/png;base64,QUJD");
    expect(image().style.filter).toContain("brightness(1.2)");

    fail = true;
    rerender(<OperationLivePreview source={{ row: { ...row, path: "/photos/b.jpg" } }} stage="color" config={config} onChange={vi.fn()} />);
    await act(flush);
    expect(screen.getByRole("alert").textContent).toBe("Nie można odczytać pliku");
    expect(image().getAttribute("src")).toMatch(/preview-sample/);
  });

  it("the AI marker shows the built-in badge, moves by the arrow keys and follows a drag inside the image", () => {
    const onChange = vi.fn();
    const { rerender } = render(<OperationLivePreview stage="ai" config={{ ...config, aiX: 0, aiY: 0.5 }} onChange={onChange} />);
    expect((screen.getByRole("img", { name: "AI" }) as HTMLImageElement).getAttribute("src")).toBe(AI_BADGE_URL);
    const mark = screen.getByRole("slider", { name: "Pozycja znaku" });
    expect(mark.getAttribute("aria-valuetext")).toBe("0%, 50%");
    expect(mark.getAttribute("aria-valuenow")).toBe("0");
    expect(screen.getByText("Przeciągnij znacznik na podglądzie. Strzałki przesuwają go o 1%.")).toBeTruthy();

    fireEvent.keyDown(mark, { key: "ArrowLeft" });
    expect(onChange).toHaveBeenLastCalledWith({ aiX: 0, aiY: 0.5 });
    fireEvent.keyDown(mark, { key: "ArrowDown" });
    expect(onChange).toHaveBeenLastCalledWith({ aiX: 0, aiY: 0.51 });

    // A box of 600 × 400 and a mark of 60 × 30 pressed at its middle.
    rect(document.querySelector(".preview-box")!, { left: 100, top: 50, width: 600, height: 400 });
    rect(mark, { left: 100, top: 235, width: 60, height: 30 });
    fireEvent.pointerDown(mark, { pointerId: 7, clientX: 130, clientY: 250 });
    fireEvent.pointerMove(mark, { pointerId: 7, clientX: 5000, clientY: 5000 });
    expect(onChange).toHaveBeenLastCalledWith({ aiX: 1, aiY: 1 });
    fireEvent.pointerMove(mark, { pointerId: 7, clientX: 400, clientY: 250 });
    expect(onChange).toHaveBeenLastCalledWith({ aiX: 0.5, aiY: 0.5 });
    fireEvent.pointerUp(mark, { pointerId: 7 });
    onChange.mockClear();
    fireEvent.pointerMove(mark, { pointerId: 7, clientX: 100, clientY: 50 });
    expect(onChange).not.toHaveBeenCalled();
    // A capture the browser takes away ends the drag as a release does.
    fireEvent.pointerDown(mark, { pointerId: 8, clientX: 130, clientY: 250 });
    fireEvent.lostPointerCapture(mark, { pointerId: 8 });
    fireEvent.pointerMove(mark, { pointerId: 8, clientX: 400, clientY: 250 });
    expect(onChange).not.toHaveBeenCalled();

    // At the bottom-right corner the mark lies wholly inside the image.
    rerender(<OperationLivePreview stage="ai" config={{ ...config, aiX: 1, aiY: 1, aiScale: 0.9 }} onChange={onChange} />);
    const style = screen.getByRole("slider", { name: "Pozycja znaku" }).style;
    expect(parseFloat(style.left) + parseFloat(style.width)).toBeCloseTo(100);
    expect(parseFloat(style.top) + parseFloat(style.height)).toBeCloseTo(100);
  });

  it("a watermark is shown only once its image is known, at that image's proportions", async () => {
    const fake = installFakeBridge((command) => (command === "inspect_image" ? { preview: "data:image/png;base64,TUFSSw==", width: 400, height: 100 } : null));
    const { rerender } = render(<OperationLivePreview stage="watermark" config={config} onChange={vi.fn()} />);
    await act(flush);
    expect(screen.queryByRole("slider")).toBeNull();
    expect(fake.calls).toEqual([]);
    rerender(<OperationLivePreview stage="watermark" config={{ ...config, watermarkPath: "/logo.png", watermarkScale: 0.3 }} onChange={vi.fn()} />);
    await act(flush);
    expect(fake.calls).toEqual([{ command: "inspect_image", args: { path: "/logo.png", maxEdge: 1000 } }]);
    const mark = screen.getByRole("slider", { name: "Pozycja znaku" });
    expect(mark.style.width).toBe("30%");
    // 30 % of a 3:2 box with a 4:1 mark: 0.3 × 1.5 / 4 of the height.
    expect(parseFloat(mark.style.height)).toBeCloseTo(11.25);

    // Another file: the previous picture is not shown for it while the new one loads.
    rerender(<OperationLivePreview stage="watermark" config={{ ...config, watermarkPath: "/other.png" }} onChange={vi.fn()} />);
    expect(screen.queryByRole("slider")).toBeNull();
    await act(flush);
    expect(screen.getByRole("slider", { name: "Pozycja znaku" })).toBeTruthy();
  });
});
