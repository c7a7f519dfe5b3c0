import { afterEach, describe, expect, it, vi } from "vitest";
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { IconButton } from "./IconButton";
import { TOOLTIP_DELAY_MS } from "./Tooltip";

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

const tooltip = () => document.querySelector(".page-tooltip");

function Shown({ open, disabled = false }: { open: boolean; disabled?: boolean }) {
  return open ? <IconButton label="Zamknij" disabled={disabled} /> : null;
}

/** The pointer comes to rest on the button. */
function rest(button: HTMLElement) {
  fireEvent.pointerOver(button, { pointerType: "mouse" });
  act(() => vi.advanceTimersByTime(TOOLTIP_DELAY_MS));
}

describe("the page's tooltip", () => {
  it("shows after the pointer rests, with no title for the web view's own tooltip", () => {
    vi.useFakeTimers();
    render(<Shown open />);
    const button = screen.getByRole("button", { name: "Zamknij" });
    expect(button.hasAttribute("title")).toBe(false);
    fireEvent.pointerOver(button, { pointerType: "mouse" });
    act(() => vi.advanceTimersByTime(TOOLTIP_DELAY_MS - 1));
    expect(tooltip()).toBeNull();
    act(() => vi.advanceTimersByTime(1));
    expect(tooltip()?.textContent).toBe("Zamknij");
    fireEvent.pointerOut(button, { pointerType: "mouse" });
    expect(tooltip()).toBeNull();
  });

  type View = ReturnType<typeof render>;
  it.each<[string, (view: View, button: HTMLElement) => void]>([
    ["its control is pressed", (_, button) => fireEvent.pointerDown(button, { pointerType: "mouse" })],
    ["its control leaves the page, as a dialog's close button does", (view) => view.rerender(<Shown open={false} />)],
    ["its control is disabled under the pointer", (view) => view.rerender(<Shown open disabled />)],
  ])("goes when %s", (_, change) => {
    vi.useFakeTimers();
    const view = render(<Shown open />);
    const button = screen.getByRole("button", { name: "Zamknij" });
    rest(button);
    expect(tooltip()).not.toBeNull();
    act(() => change(view, button));
    expect(tooltip()).toBeNull();
  });

  it("does not show for a touch, nor after a press before the delay", () => {
    vi.useFakeTimers();
    render(<Shown open />);
    const button = screen.getByRole("button", { name: "Zamknij" });
    rest(button);
    fireEvent.pointerOut(button, { pointerType: "mouse" });
    fireEvent.pointerOver(button, { pointerType: "touch" });
    act(() => vi.advanceTimersByTime(TOOLTIP_DELAY_MS));
    expect(tooltip()).toBeNull();
    fireEvent.pointerOut(button, { pointerType: "touch" });
    fireEvent.pointerOver(button, { pointerType: "mouse" });
    fireEvent.pointerDown(button, { pointerType: "mouse" });
    act(() => vi.advanceTimersByTime(TOOLTIP_DELAY_MS));
    expect(tooltip()).toBeNull();
  });
});
