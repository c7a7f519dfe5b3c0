import { afterEach, describe, expect, it, vi } from "vitest";
import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { QualitySlider } from "./QualitySlider";
import { ParameterSlider } from "./ParameterSlider";
import { ToggleSwitch } from "./ToggleSwitch";
import { applyLanguage } from "../i18n/language";

afterEach(cleanup);
applyLanguage("pl");

// jsdom lays nothing out: give the slider a track 200 px wide from x = 100.
function track(element: HTMLElement) {
  element.getBoundingClientRect = () => ({ left: 100, width: 200, top: 0, height: 10, right: 300, bottom: 10, x: 100, y: 0, toJSON: () => ({}) });
  return element;
}

describe("QualitySlider", () => {
  // However the capture ends (released, cancelled, or taken away by the
  // browser), the slider stops following the pointer.
  it.each(["pointerUp", "pointerCancel", "lostPointerCapture"] as const)("follows the pointer while it is captured and stops after %s", (end) => {
    const onChange = vi.fn();
    render(<QualitySlider value={50} onChange={onChange} />);
    const slider = track(screen.getByRole("slider", { name: "Jakość JPEG" }));
    expect(slider.getAttribute("aria-valuenow")).toBe("50");
    fireEvent.pointerDown(slider, { pointerId: 1, clientX: 300 });
    expect(onChange).toHaveBeenLastCalledWith(100);
    expect(document.activeElement).toBe(slider);
    fireEvent.pointerMove(slider, { pointerId: 1, clientX: 100 });
    expect(onChange).toHaveBeenLastCalledWith(1);
    fireEvent[end](slider, { pointerId: 1, clientX: 100 });
    onChange.mockClear();
    fireEvent.pointerMove(slider, { pointerId: 1, clientX: 250 });
    expect(onChange).not.toHaveBeenCalled();
    fireEvent.keyDown(slider, { key: "PageUp" });
    expect(onChange).toHaveBeenCalledWith(60);
  });

  it("while disabled takes neither the focus, the pointer nor keys", () => {
    const onChange = vi.fn();
    render(<QualitySlider value={50} onChange={onChange} disabled />);
    const slider = track(screen.getByRole("slider"));
    expect(slider.hasAttribute("tabindex")).toBe(false);
    fireEvent.pointerDown(slider, { pointerId: 1, clientX: 300 });
    fireEvent.keyDown(slider, { key: "End" });
    expect(onChange).not.toHaveBeenCalled();
    expect(document.activeElement).not.toBe(slider);
  });
});

describe("ParameterSlider", () => {
  it("names itself by its label and sends multiples of its step", () => {
    const onChange = vi.fn();
    render(<ParameterSlider label="Skala" value={0.15} min={0.01} max={1} onChange={onChange} />);
    const slider = track(screen.getByRole("slider", { name: "Skala" }));
    fireEvent.pointerDown(slider, { pointerId: 3, clientX: 160 });
    expect(onChange).toHaveBeenLastCalledWith(0.31);
    fireEvent.keyDown(slider, { key: "ArrowRight" });
    expect(onChange).toHaveBeenLastCalledWith(0.16);
    fireEvent.keyDown(slider, { key: "Home" });
    expect(onChange).toHaveBeenLastCalledWith(0.01);
  });
});

describe("ToggleSwitch", () => {
  it("is a switch named by its label that asks for the opposite value", () => {
    const onChange = vi.fn();
    render(<ToggleSwitch label="Usuń metadane" value={false} onChange={onChange} />);
    const toggle = screen.getByRole("switch", { name: "Usuń metadane" });
    expect(toggle.getAttribute("aria-checked")).toBe("false");
    fireEvent.click(toggle);
    expect(onChange).toHaveBeenCalledWith(true);
  });
});
