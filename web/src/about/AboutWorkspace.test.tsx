import { afterEach, describe, expect, it, vi } from "vitest";
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { AboutWorkspace, APP_LINKS, APP_VERSION } from "./AboutWorkspace";
import { applyLanguage } from "../i18n/language";
import { flush, installFakeBridge } from "../test/fakeBridge";
import { SETTINGS_CATEGORIES } from "../settings/categories";

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
  delete (globalThis as { __QUARVEL__?: unknown }).__QUARVEL__;
});

describe("AboutWorkspace", () => {
  it("opens each vendor page through the native command by its kind and shows a failure in the status line", async () => {
    act(() => applyLanguage("pl"));
    const fake = installFakeBridge((command, args) => {
      if (command === "open_app_link" && args.kind === "privacy") throw "Unsupported link";
      return null;
    });
    const openStudio = vi.fn();
    render(<AboutWorkspace onOpenStudio={openStudio} />);
    expect(screen.getAllByText(APP_VERSION).length).toBeGreaterThan(0);
    for (const label of ["Strona produktu", "Warunki korzystania", "Polityka prywatności", "Strona internetowa"]) {
      fireEvent.click(screen.getByRole("button", { name: new RegExp(label) }));
    }
    await act(() => flush());
    expect(fake.calls.map((c) => [c.command, c.args.kind])).toEqual([
      ["open_app_link", "product"],
      ["open_app_link", "terms"],
      ["open_app_link", "privacy"],
      ["open_app_link", "website"],
    ]);
    expect(screen.getByRole("status").textContent).toBe("Unsupported link");
    fireEvent.click(screen.getByRole("button", { name: /Otwórz Studio/ }));
    expect(openStudio).toHaveBeenCalledTimes(1);
  });

  it.each([
    [{ available: true, version: "0.2.0", notes: "", date: null }, "Available version: 0.2.0"],
    [{ available: false }, "The app is up to date."],
  ])("reports an update check %j", async (answer, text) => {
    act(() => applyLanguage("en"));
    installFakeBridge((command) => (command === "check_app_updates" ? answer : null));
    render(<AboutWorkspace onOpenStudio={() => {}} />);
    fireEvent.click(screen.getByRole("button", { name: "Check for updates" }));
    expect((await screen.findByRole("status")).textContent).toBe(text);
    expect(screen.getByRole("button", { name: "Check for updates" }).hasAttribute("disabled")).toBe(false);
  });

  it("outside the shell disables the check and opens pages in a new context without opener", () => {
    act(() => applyLanguage("pl"));
    const open = vi.spyOn(window, "open").mockReturnValue(null);
    render(<AboutWorkspace onOpenStudio={() => {}} />);
    expect(screen.getByRole("button", { name: "Sprawdź aktualizacje" }).hasAttribute("disabled")).toBe(true);
    fireEvent.click(screen.getByRole("button", { name: /Warunki korzystania/ }));
    expect(open).toHaveBeenCalledWith(APP_LINKS.terms, "_blank", "noopener,noreferrer");
  });

  it("draws the configurable workflows' card with the sliders of Settings' processing category", () => {
    render(<AboutWorkspace onOpenStudio={() => undefined} />);
    const card = screen.getByRole("heading", { name: "Elastyczne przepływy" }).closest(".about-feature")!;
    const Sliders = SETTINGS_CATEGORIES.find((c) => c.id === "processing")!.icon;
    const { container } = render(<Sliders size={18} />);
    expect(card.querySelector(".about-icon svg")!.outerHTML).toBe(container.querySelector("svg")!.outerHTML);
  });
});
