import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, cleanup, render, screen } from "@testing-library/react";
import { applyLanguage } from "../../i18n/language";
import { deferred, flush, installFakeBridge, type FakeBridge } from "../../test/fakeBridge";
import type { QueueEntry } from "../queue";
import { ThumbnailButton, clearThumbnailCache } from "./ThumbnailButton";

// jsdom has no IntersectionObserver: this one reports intersections when the test says so.
class FakeObserver {
  static all: FakeObserver[] = [];
  watched = new Set<Element>();
  constructor(
    readonly callback: IntersectionObserverCallback,
    readonly options?: IntersectionObserverInit,
  ) {
    FakeObserver.all.push(this);
  }
  observe(element: Element) {
    this.watched.add(element);
  }
  unobserve(element: Element) {
    this.watched.delete(element);
  }
  disconnect() {
    this.watched.clear();
  }
  takeRecords() {
    return [];
  }
}

async function scrollIntoView(element: Element) {
  await act(async () => {
    for (const observer of FakeObserver.all) {
      if (observer.watched.has(element)) {
        observer.callback([{ isIntersecting: true, target: element } as IntersectionObserverEntry], observer as unknown as IntersectionObserver);
      }
    }
    await flush();
  });
}

const row = (name: string, width: number, height: number): QueueEntry => ({ path: `/q/${name}`, name, size: 1, width, height });
const button = (name: string) => screen.getByRole("button", { name: `Podgląd: ${name}` });

let bridge: FakeBridge;
const answers = new Map<string, ReturnType<typeof deferred<unknown>>>();

beforeEach(() => {
  applyLanguage("pl");
  // Not emptied: the thumbnails share one observer for the page's lifetime.
  answers.clear();
  vi.stubGlobal("IntersectionObserver", FakeObserver);
  vi.stubGlobal("devicePixelRatio", 3);
  bridge = installFakeBridge((_, args) => {
    const answer = deferred<unknown>();
    answers.set(args.path as string, answer);
    return answer.promise;
  });
});

afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
  bridge.uninstall();
});

describe("ThumbnailButton", () => {
  it("asks only for rows that come into view, one at a time, at the size the screen needs", async () => {
    const rows = [row("wide.png", 100, 50), row("big.jpg", 4000, 3000), row("strip.png", 10000, 100), row("far.png", 10, 10)];
    const list = () => (
      <>
        {rows.map((r, i) => (
          <ThumbnailButton key={i} row={r} onOpen={() => {}} />
        ))}
      </>
    );
    const { rerender } = render(list());
    expect(FakeObserver.all[0].options?.rootMargin).toBe("80px");
    await scrollIntoView(button("wide.png"));
    await scrollIntoView(button("big.jpg"));
    // 40 × 40 px at pixel ratio 3: 100 × 50 needs 240; 4000 × 3000 needs 160.
    expect(bridge.calls).toEqual([{ command: "inspect_image", args: { path: "/q/wide.png", maxEdge: 240 } }]);
    await act(async () => {
      answers.get("/q/wide.png")!.resolve({ preview: "data:image/png;base64,V0lERQ==", format: "png", width: 100, height: 50, color: "RGB8", metadata: [] });
      await flush();
    });
    expect(button("wide.png").querySelector("img")?.getAttribute("src")).toBe("data:image/png;base64,V0lERQ==");
    expect(bridge.calls.map((c) => c.args)).toEqual([
      { path: "/q/wide.png", maxEdge: 240 },
      { path: "/q/big.jpg", maxEdge: 160 },
    ]);

    // Watching stopped: coming into view again asks nothing more.
    await scrollIntoView(button("wide.png"));
    await act(async () => {
      answers.get("/q/big.jpg")!.reject("Nieobsługiwany format");
      await flush();
    });
    expect(button("big.jpg").getAttribute("data-tooltip")).toBe("Nie udało się utworzyć miniatury — otwórz szczegóły");
    expect(button("big.jpg").querySelector("img")).toBeNull();

    await scrollIntoView(button("strip.png"));
    expect(bridge.calls.map((c) => c.args)).toHaveLength(3);
    expect(bridge.calls[2].args).toEqual({ path: "/q/strip.png", maxEdge: 1600 });
    expect(bridge.calls.some((c) => c.args.path === "/q/far.png")).toBe(false);
    await act(async () => {
      answers.get("/q/strip.png")!.resolve({ preview: "data:s", format: "png", width: 1, height: 1, color: "", metadata: [] });
      await flush();
    });

    // A new path in the same button is a new thumbnail, made when it comes into view; the others stay.
    rows[0] = row("other.png", 100, 50);
    rerender(list());
    const renamed = button("other.png");
    expect(renamed.querySelector("img")).toBeNull();
    expect(renamed.getAttribute("data-tooltip")).toBe("other.png");
    await scrollIntoView(renamed);
    expect(bridge.calls.map((c) => c.args.path)).toEqual(["/q/wide.png", "/q/big.jpg", "/q/strip.png", "/q/other.png"]);
    expect(button("strip.png").querySelector("img")?.getAttribute("src")).toBe("data:s");
    await act(async () => {
      answers.get("/q/other.png")!.resolve({ preview: "data:o", format: "png", width: 1, height: 1, color: "", metadata: [] });
      await flush();
    });
  });

  it("tells the format the inspection named, again from a kept thumbnail, but no unknown one", async () => {
    clearThumbnailCache();
    const told: string[] = [];
    const tell = (format: string) => told.push(format);
    const answer = async (path: string, format: string) => {
      await scrollIntoView(button(path.slice(3)));
      await act(async () => {
        answers.get(path)!.resolve({ preview: `data:${format}`, format, width: 1, height: 1, color: "", metadata: [] });
        await flush();
      });
    };
    const first = render(
      <>
        <ThumbnailButton row={row("known.jpg", 10, 10)} onOpen={() => {}} onFormat={tell} />
        <ThumbnailButton row={row("odd.jpg", 10, 10)} onOpen={() => {}} onFormat={tell} />
      </>,
    );
    await answer("/q/known.jpg", "Jpeg");
    await answer("/q/odd.jpg", "Unknown");
    expect(told).toEqual(["Jpeg"]);
    first.unmount();
    render(<ThumbnailButton row={row("known.jpg", 10, 10)} onOpen={() => {}} onFormat={tell} />);
    expect(told).toEqual(["Jpeg", "Jpeg"]);
  });

  it("keeps a made thumbnail for the same file and makes it again when the file behind the path changed", async () => {
    clearThumbnailCache();
    const path = "/q/photo.jpg";
    const photo = (size: number, width = 100): QueueEntry => ({ path, name: "photo.jpg", size, width, height: 50 });
    const shown = () => button("photo.jpg").querySelector("img")?.getAttribute("src") ?? null;
    const make = async (src: string) => {
      await scrollIntoView(button("photo.jpg"));
      await act(async () => {
        answers.get(path)!.resolve({ preview: src, format: "jpeg", width: 100, height: 50, color: "", metadata: [] });
        await flush();
      });
    };
    const view = render(<ThumbnailButton row={photo(1000)} onOpen={() => {}} />);
    await make("data:first");
    expect(shown()).toBe("data:first");

    // Drawn again (a filter or the scrolled list hid it): the same file needs no new request.
    view.unmount();
    const again = render(<ThumbnailButton row={photo(1000)} onOpen={() => {}} />);
    expect(shown()).toBe("data:first");
    await scrollIntoView(button("photo.jpg"));
    expect(bridge.calls).toHaveLength(1);

    // The same path with other facts, in the same button and in a new one, is another file.
    for (const [next, src] of [
      [photo(2000), "data:second"],
      [photo(2000, 120), "data:third"],
    ] as const) {
      again.rerender(<ThumbnailButton row={next} onOpen={() => {}} />);
      expect(shown()).toBeNull();
      await make(src);
      expect(shown()).toBe(src);
    }
    expect(bridge.calls).toHaveLength(3);
    again.unmount();
    render(<ThumbnailButton row={photo(1000)} onOpen={() => {}} />);
    expect(shown()).toBe("data:first");
  });
});
