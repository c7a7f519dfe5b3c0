// The page's side of the bridge to the desktop shell. The shell injects the
// object `window.__QUARVEL__` (see BRIDGE.md) before any page script runs; its
// presence with `desktop: true` is the desktop test. Requests go out through
// its `postMessage`; answers and native events come back, in one ordered
// stream, through `receive`, which this module installs on the same object.

export interface ShellBridge {
  desktop: true;
  postMessage(message: string): unknown;
  receive?: (message: unknown) => void;
}

export type JsonValue = null | boolean | number | string | JsonValue[] | { [key: string]: JsonValue };

export interface NativeEvent<T = unknown> {
  payload: T;
}

export type EventHandler<T = unknown> = (event: NativeEvent<T>) => void;
export type Unsubscribe = () => void;

/** Drag-and-drop notifications of the web view, as the shell reports them. */
export interface DragDropPayload {
  type: "enter" | "over" | "drop" | "leave";
  paths?: string[];
  position?: { x: number; y: number };
}

export interface DialogFilter {
  name: string;
  extensions: string[];
}

export interface DialogOptions {
  defaultPath?: string;
  directory?: boolean;
  multiple?: boolean;
  filters?: DialogFilter[];
  title?: string;
}

/** The event name under which the shell delivers drag-and-drop notifications. */
export const DRAG_DROP_EVENT = "drag-drop";

export const BRIDGE_UNAVAILABLE = "Desktop bridge unavailable";

declare global {
  interface Window {
    __QUARVEL__?: ShellBridge;
  }
}

function shell(): ShellBridge | undefined {
  const candidate = (globalThis as { __QUARVEL__?: unknown }).__QUARVEL__;
  if (typeof candidate !== "object" || candidate === null) return undefined;
  const bridge = candidate as Partial<ShellBridge>;
  return bridge.desktop === true && typeof bridge.postMessage === "function" ? (bridge as ShellBridge) : undefined;
}

/** True when the page runs inside the desktop shell. Checked afresh each time. */
export function isDesktop(): boolean {
  return shell() !== undefined;
}

interface Pending {
  resolve: (value: unknown) => void;
  reject: (reason: unknown) => void;
}

// A fresh token per page load: after a reload the shell may still answer a
// request of the old page, and that answer must not settle a new request.
const pageToken = (() => {
  const c = (globalThis as { crypto?: { randomUUID?: () => string } }).crypto;
  if (c && typeof c.randomUUID === "function") return c.randomUUID();
  return Math.random().toString(36).slice(2) + Date.now().toString(36);
})();
let nextId = 1;
const pending = new Map<string, Pending>();
const listeners = new Map<string, Set<EventHandler>>();
let installedOn: ShellBridge | undefined;

function replyErrorText(value: unknown): string {
  if (typeof value === "string") return value;
  if (value === undefined || value === null) return "Unknown error";
  return typeof value === "object" ? JSON.stringify(value) : String(value);
}

/** Handles one message from the shell: an answer or an event. Unknown or stale messages are dropped. */
export function receive(raw: unknown): void {
  let message: unknown = raw;
  if (typeof raw === "string") {
    try {
      message = JSON.parse(raw);
    } catch {
      return;
    }
  }
  if (typeof message !== "object" || message === null) return;
  const m = message as Record<string, unknown>;
  if (m.kind === "reply" && typeof m.id === "string") {
    const entry = pending.get(m.id);
    if (!entry) return;
    pending.delete(m.id);
    if (m.ok === true) entry.resolve(m.result === undefined ? null : m.result);
    else entry.reject(replyErrorText(m.error));
  } else if (m.kind === "event" && typeof m.event === "string") {
    const set = listeners.get(m.event);
    if (!set) return;
    for (const handler of [...set]) {
      try {
        handler({ payload: m.payload });
      } catch (error) {
        console.error(error);
      }
    }
  }
}

function connect(): ShellBridge | undefined {
  const bridge = shell();
  if (bridge && installedOn !== bridge) {
    bridge.receive = receive;
    installedOn = bridge;
  }
  return bridge;
}

// Install the receiver at once, so that events sent before the first request still arrive.
connect();

/**
 * Calls a native command. Resolves with its JSON result, rejects with its
 * error text (a string). Outside the shell it rejects with an Error, as there
 * is no bridge. There is no time-out: a job's answer comes when the job ends.
 */
export function invoke<T = unknown>(command: string, args: Record<string, unknown> = {}): Promise<T> {
  const bridge = connect();
  if (!bridge) return Promise.reject(new Error(BRIDGE_UNAVAILABLE));
  const id = `${pageToken}:${nextId++}`;
  return new Promise<T>((resolve, reject) => {
    pending.set(id, { resolve: resolve as (value: unknown) => void, reject });
    try {
      bridge.postMessage(JSON.stringify({ kind: "invoke", id, command, args }));
    } catch (error) {
      pending.delete(id);
      reject(error instanceof Error ? error.message : replyErrorText(error));
    }
  });
}

/**
 * Subscribes to a native event. Resolves, once the subscription stands, with
 * the operation that ends it. Events reach every subscriber, whatever their source.
 */
export function listen<T = unknown>(event: string, handler: EventHandler<T>): Promise<Unsubscribe> {
  connect();
  let set = listeners.get(event);
  if (!set) {
    set = new Set();
    listeners.set(event, set);
  }
  const wrapped: EventHandler = (e) => handler(e as NativeEvent<T>);
  set.add(wrapped);
  return Promise.resolve(() => {
    const current = listeners.get(event);
    if (!current) return;
    current.delete(wrapped);
    if (current.size === 0) listeners.delete(event);
  });
}

/**
 * Subscribes for a component's lifetime: returns a synchronous disposer for an
 * effect's clean-up. Disposing before the subscription is confirmed ends it as
 * soon as the confirmation arrives, so no handler outlives its component.
 */
export function subscribe<T = unknown>(
  event: string,
  handler: EventHandler<T>,
  listenFn: (event: string, handler: EventHandler<T>) => Promise<Unsubscribe> = listen,
): () => void {
  let disposed = false;
  let stop: Unsubscribe | undefined;
  listenFn(event, (e) => {
    if (!disposed) handler(e);
  }).then(
    (unsubscribe) => {
      if (disposed) unsubscribe();
      else stop = unsubscribe;
    },
    () => undefined,
  );
  return () => {
    if (disposed) return;
    disposed = true;
    stop?.();
  };
}

/** Subscribes to the web view's drag-and-drop notifications. */
export function onDragDrop(handler: (payload: DragDropPayload) => void): Promise<Unsubscribe> {
  return listen<DragDropPayload>(DRAG_DROP_EVENT, (e) => handler(e.payload));
}

/** Opens the shell's file dialog: a path, a list of paths, or null when cancelled. */
export function openDialog(options: DialogOptions): Promise<string | string[] | null> {
  return invoke<string | string[] | null>("plugin:dialog|open", { options });
}

/** Hands an address to the desktop's default handler. */
export function openUrl(url: string): Promise<void> {
  return invoke<unknown>("plugin:opener|open_url", { url }).then(() => undefined);
}

/** Number of requests still waiting for their answer (for tests and diagnostics). */
export function pendingRequests(): number {
  return pending.size;
}
