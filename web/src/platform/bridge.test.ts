import { afterEach, describe, expect, it, vi } from "vitest";
import { BRIDGE_UNAVAILABLE, invoke, isDesktop, listen, pendingRequests, receive, subscribe, type EventHandler, type Unsubscribe } from "./bridge";
import { deferred, flush, installFakeBridge } from "../test/fakeBridge";

afterEach(() => {
  delete (globalThis as { __QUARVEL__?: unknown }).__QUARVEL__;
});

describe("desktop test", () => {
  it("needs the shell's object with its marker and a postMessage", () => {
    expect(isDesktop()).toBe(false);
    (globalThis as { __QUARVEL__?: unknown }).__QUARVEL__ = { desktop: "yes", postMessage() {} };
    expect(isDesktop()).toBe(false);
    installFakeBridge();
    expect(isDesktop()).toBe(true);
  });
});

describe("invoke", () => {
  it("sends the command with its arguments and resolves with the answer", async () => {
    const fake = installFakeBridge((command, args) => ({ command, args }));
    await expect(invoke("load_value", { key: "settings" })).resolves.toEqual({ command: "load_value", args: { key: "settings" } });
    expect(fake.calls).toEqual([{ command: "load_value", args: { key: "settings" } }]);
  });

  it("rejects with the command's error text as a string", async () => {
    installFakeBridge(() => {
      throw "Zadanie już działa";
    });
    await expect(invoke("process_images", {})).rejects.toBe("Zadanie już działa");
  });

  it("rejects outside the shell, as there is no bridge", async () => {
    await expect(invoke("load_history", {})).rejects.toThrow(BRIDGE_UNAVAILABLE);
  });

  it("drops answers that match no request of this page", async () => {
    installFakeBridge();
    const before = pendingRequests();
    receive({ kind: "reply", id: "other-page:1", ok: true, result: 5 });
    receive("not json");
    receive(42);
    expect(pendingRequests()).toBe(before);
  });

  it("delivers events sent before an answer first, in order", async () => {
    const seen: string[] = [];
    let answer: (() => void) | undefined;
    const fake = installFakeBridge((command) => {
      if (command !== "process_images") return null;
      return new Promise<void>((resolve) => (answer = resolve));
    });
    const stop = await listen<{ path: string }>("image-result", (e) => seen.push(e.payload.path));
    const job = invoke("process_images", { paths: ["/a.png"], pipeline: {} }).then(() => seen.push("answer"));
    await flush();
    fake.emit("image-result", { path: "/a.png" });
    answer!();
    await job;
    expect(seen).toEqual(["/a.png", "answer"]);
    stop();
  });
});

describe("events", () => {
  it("reaches every subscriber until it unsubscribes", async () => {
    const fake = installFakeBridge();
    const a = vi.fn();
    const b = vi.fn();
    const stopA = await listen("history-changed", a);
    const stopB = await listen("history-changed", b);
    fake.emit("history-changed", 7);
    stopA();
    fake.emit("history-changed", 8);
    expect(a.mock.calls).toEqual([[{ payload: 7 }]]);
    expect(b.mock.calls).toEqual([[{ payload: 7 }], [{ payload: 8 }]]);
    stopB();
  });

  it("a component removed before its subscription is confirmed leaves no handler behind", async () => {
    const fake = installFakeBridge();
    const confirmation = deferred<Unsubscribe>();
    let registered: EventHandler | undefined;
    const unsubscribe = vi.fn(() => {
      registered = undefined;
    });
    const lateListen = (_: string, handler: EventHandler) => {
      registered = handler;
      return confirmation.promise;
    };
    const handler = vi.fn();
    const dispose = subscribe("watch-status", handler, lateListen);
    dispose();
    registered?.({ payload: "too early" });
    expect(handler).not.toHaveBeenCalled();
    confirmation.resolve(unsubscribe);
    await flush();
    expect(unsubscribe).toHaveBeenCalledTimes(1);
    expect(registered).toBeUndefined();

    const live = vi.fn();
    const disposeLive = subscribe("watch-status", live);
    await flush();
    fake.emit("watch-status", { id: "w" });
    disposeLive();
    fake.emit("watch-status", { id: "w" });
    expect(live).toHaveBeenCalledTimes(1);
  });
});

describe("useNativeEvent", () => {
  it("listens while the component is mounted", async () => {
    const { render, cleanup } = await import("@testing-library/react");
    const { createElement } = await import("react");
    const { useNativeEvent } = await import("./useNativeEvent");
    const fake = installFakeBridge();
    const seen: unknown[] = [];
    function Probe() {
      useNativeEvent("history-changed", (e) => seen.push(e.payload));
      return null;
    }
    const view = render(createElement(Probe));
    await flush();
    fake.emit("history-changed", 1);
    view.unmount();
    fake.emit("history-changed", 2);
    expect(seen).toEqual([1]);
    cleanup();
  });
});
