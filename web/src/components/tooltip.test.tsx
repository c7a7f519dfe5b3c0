import { afterEach, describe, expect, it, vi } from "vitest";
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { Dialog } from "./Dialog";
import { IconButton } from "./IconButton";
import { TOOLTIP_DELAY_MS, TooltipText } from "./Tooltip";

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

const tooltip = () => document.querySelector(".page-tooltip");

function Shown({ open, disabled = false, dialog = false }: { open: boolean; disabled?: boolean; dialog?: boolean }) {
  return (
    <div className="scroller">
      {open && <IconButton label="Zamknij" disabled={disabled} />}
      {dialog && (
        <Dialog label="Szczegóły">
          <p>Szczegóły</p>
        </Dialog>
      )}
    </div>
  );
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
    // The pointer rests where it was while the page moves the control away from under it.
    ["the page scrolls", () => fireEvent.scroll(document.querySelector(".scroller")!)],
    ["a dialog opens over it", (view) => view.rerender(<Shown open dialog />)],
    ["Escape is pressed anywhere", () => fireEvent.keyDown(document.body, { key: "Escape" })],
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

  it("does not show after a scroll while the pointer was coming to rest", () => {
    vi.useFakeTimers();
    render(<Shown open />);
    fireEvent.pointerOver(screen.getByRole("button", { name: "Zamknij" }), { pointerType: "mouse" });
    fireEvent.scroll(document.querySelector(".scroller")!);
    act(() => vi.advanceTimersByTime(TOOLTIP_DELAY_MS));
    expect(tooltip()).toBeNull();
  });

  it("shows on a text for the pointer, and describes it when asked", () => {
    vi.useFakeTimers();
    render(
      <p>
        <TooltipText className="conflict-file" tooltip="/zdjęcia/a.png" describe>
          a.png
        </TooltipText>
        <TooltipText tooltip="">bez</TooltipText>
      </p>,
    );
    const text = screen.getByText("a.png");
    expect(text.hasAttribute("title")).toBe(false);
    expect(text.getAttribute("data-tooltip")).toBe("/zdjęcia/a.png");
    expect(document.getElementById(text.getAttribute("aria-describedby")!)?.textContent).toBe("/zdjęcia/a.png");
    rest(text);
    expect(tooltip()?.textContent).toBe("/zdjęcia/a.png");
    fireEvent.pointerOut(text, { pointerType: "mouse" });
    expect(tooltip()).toBeNull();
    const none = screen.getByText("bez");
    expect(none.hasAttribute("data-tooltip") || none.hasAttribute("aria-describedby")).toBe(false);
    rest(none);
    expect(tooltip()).toBeNull();
  });
});
