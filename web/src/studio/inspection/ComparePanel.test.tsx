import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { applyLanguage } from "../../i18n/language";
import { deferred, installFakeBridge, type FakeBridge } from "../../test/fakeBridge";
import { runBrowserPipeline } from "../../browser/pipeline";
import type { QueueEntry } from "../queue";
import { studioConfig, studioSettingsDefaults, toPipeline } from "../settings";
import { ComparePanel } from "./ComparePanel";

vi.mock("../../browser/pipeline", () => ({ runBrowserPipeline: vi.fn() }));

const row: QueueEntry = { path: "/q/a.png", name: "a.png", size: 1000, width: 640, height: 480 };
const config = (patch: Record<string, unknown> = {}) => ({ ...studioConfig(studioSettingsDefaults("")), ...patch });
const comparison = { before: "data:before", after: "data:after", outputSize: 1250, format: "webp", width: 320, height: 240 };
const advance = (ms: number) => act(() => vi.advanceTimersByTimeAsync(ms));
const slider = () => screen.getByRole("slider", { name: "Porównanie przed i po" });

let bridge: FakeBridge | undefined;
const objectUrls = { create: URL.createObjectURL, revoke: URL.revokeObjectURL };

beforeEach(() => {
  applyLanguage("pl");
  vi.useFakeTimers();
});

afterEach(async () => {
  cleanup();
  await vi.advanceTimersByTimeAsync(1000);
  vi.useRealTimers();
  URL.createObjectURL = objectUrls.create;
  URL.revokeObjectURL = objectUrls.revoke;
  bridge?.uninstall();
  bridge = undefined;
});

describe("ComparePanel", () => {
  it("compares after the inputs settle, and moves the divider by keys and pointer", async () => {
    bridge = installFakeBridge(() => comparison);
    const { rerender } = render(<ComparePanel row={row} config={config()} busy={false} onDetails={() => {}} />);
    expect(screen.getByText("Generowanie porównania…")).toBeTruthy();
    await advance(200);
    rerender(<ComparePanel row={row} config={config({ quality: 60 })} busy={false} onDetails={() => {}} />);
    await advance(400);
    expect(bridge.calls).toEqual([{ command: "compare_image", args: { path: "/q/a.png", pipeline: toPipeline(config({ quality: 60 })) } }]);

    // A larger result is a negative saving, marked as an increase.
    expect(document.querySelector(".compare-saving")!.textContent).toContain("-25%");
    expect(document.querySelector(".compare-saving")!.classList.contains("compare-increase")).toBe(true);
    expect(document.querySelector(".compare-footnote")!.textContent).toBe("Wynik: 320 × 240 px · podgląd do 1400 px");

    const s = slider();
    expect(s.getAttribute("aria-valuenow")).toBe("50");
    const keys: Array<[string, string]> = [
      ["ArrowLeft", "48"],
      ["Home", "0"],
      ["ArrowLeft", "0"],
      ["ArrowRight", "2"],
      ["End", "100"],
      ["ArrowRight", "100"],
    ];
    for (const [key, value] of keys) {
      fireEvent.keyDown(s, { key });
      expect([key, s.getAttribute("aria-valuenow")]).toEqual([key, value]);
    }

    s.getBoundingClientRect = () => ({ left: 100, width: 200, top: 0, height: 100, right: 300, bottom: 100, x: 100, y: 0, toJSON: () => ({}) });
    fireEvent.pointerMove(s, { clientX: 150, pointerId: 1 });
    expect(s.getAttribute("aria-valuenow")).toBe("100");
    fireEvent.pointerDown(s, { clientX: 150, pointerId: 1 });
    expect(s.getAttribute("aria-valuenow")).toBe("25");
    expect((document.querySelector(".compare-before") as HTMLElement).style.clipPath).toBe("inset(0 75% 0 0)");
    fireEvent.pointerMove(s, { clientX: 251, pointerId: 1 });
    expect(s.getAttribute("aria-valuenow")).toBe("76");
    fireEvent.pointerMove(s, { clientX: 20, pointerId: 1 });
    expect(s.getAttribute("aria-valuenow")).toBe("0");
    fireEvent.pointerUp(s, { clientX: 20, pointerId: 1 });
    fireEvent.pointerMove(s, { clientX: 300, pointerId: 1 });
    expect(s.getAttribute("aria-valuenow")).toBe("0");
  });

  it("while a job runs shows its paused text and asks nothing", async () => {
    bridge = installFakeBridge(() => comparison);
    render(<ComparePanel row={row} config={config()} busy onDetails={() => {}} />);
    await advance(1000);
    expect(screen.getByText("Podgląd wstrzymany podczas eksportu")).toBeTruthy();
    expect(bridge.calls).toHaveLength(0);
  });

  it("drops a result of older inputs, and releases every object URL it made", async () => {
    const created: string[] = [];
    const revoked: string[] = [];
    URL.createObjectURL = () => {
      created.push(`blob:${created.length}`);
      return created[created.length - 1];
    };
    URL.revokeObjectURL = (url: string) => void revoked.push(url);
    const runs: Array<ReturnType<typeof deferred<Awaited<ReturnType<typeof runBrowserPipeline>>>>> = [];
    vi.mocked(runBrowserPipeline).mockImplementation(() => {
      runs.push(deferred());
      return runs[runs.length - 1].promise;
    });
    const file = new File([new Uint8Array(1000)], "a.png", { type: "image/png" });
    const result = { blob: new Blob([new Uint8Array(500)]), size: 500, format: "png", width: 640, height: 480 };
    const panel = (quality: number) => <ComparePanel row={row} file={file} config={config({ quality })} busy={false} onDetails={() => {}} />;

    const { rerender } = render(panel(80));
    await advance(400);
    rerender(panel(70));
    await act(async () => {
      runs[0].resolve(result);
      await vi.advanceTimersByTimeAsync(0);
    });
    // The first result came for older inputs: released at once, never shown.
    expect(screen.queryByRole("slider")).toBeNull();
    expect(revoked).toEqual(["blob:0", "blob:1"]);

    await advance(400);
    await act(async () => {
      runs[1].resolve(result);
      await vi.advanceTimersByTimeAsync(0);
    });
    expect(screen.getByRole("img", { name: "Oryginał" }).getAttribute("src")).toBe("blob:2");
    expect(screen.getByRole("img", { name: "Po przetworzeniu" }).getAttribute("src")).toBe("blob:3");
    expect(document.querySelector(".compare-saving")!.textContent).toContain("50%");
    expect(document.querySelector(".compare-footnote")!.textContent).toContain("podgląd przeglądarkowy; silnik desktopowy może dać inny rozmiar");
    cleanup();
    expect(revoked).toEqual(["blob:0", "blob:1", "blob:2", "blob:3"]);
  });

  it("outside the shell and without the file fails with its text", async () => {
    render(<ComparePanel row={row} config={config()} busy={false} onDetails={() => {}} />);
    await advance(400);
    expect(screen.getByText("Nie udało się wygenerować podglądu")).toBeTruthy();
    expect(screen.getByText("Brak pliku")).toBeTruthy();
  });
});
