// A stand-in for the desktop shell's injected bridge: answers commands from a
// handler and delivers events through the same ordered channel.
import type { ShellBridge } from "../platform/bridge";

export type CommandHandler = (command: string, args: Record<string, unknown>) => unknown;

export interface FakeBridge {
  bridge: ShellBridge;
  calls: Array<{ command: string; args: Record<string, unknown> }>;
  emit(event: string, payload: unknown): void;
  uninstall(): void;
}

/** Installs the fake on the global object. A handler that throws or rejects answers with an error text. */
export function installFakeBridge(handler: CommandHandler = () => null): FakeBridge {
  const calls: FakeBridge["calls"] = [];
  const bridge: ShellBridge = {
    desktop: true,
    postMessage(text: string) {
      const message = JSON.parse(text) as { kind: string; id: string; command: string; args: Record<string, unknown> };
      calls.push({ command: message.command, args: message.args });
      Promise.resolve()
        .then(() => handler(message.command, message.args))
        .then(
          (result) => bridge.receive?.(JSON.stringify({ kind: "reply", id: message.id, ok: true, result: result ?? null })),
          (error) => bridge.receive?.({ kind: "reply", id: message.id, ok: false, error: String(error) }),
        );
    },
  };
  (globalThis as { __QUARVEL__?: ShellBridge }).__QUARVEL__ = bridge;
  return {
    bridge,
    calls,
    emit(event, payload) {
      bridge.receive?.({ kind: "event", event, payload });
    },
    uninstall() {
      delete (globalThis as { __QUARVEL__?: ShellBridge }).__QUARVEL__;
    },
  };
}

/** A native saved-value store behind the fake bridge. */
export function savedValueHandler(store: Map<string, unknown>, refuse?: (key: string, value: unknown) => string | undefined): CommandHandler {
  return (command, args) => {
    const key = args.key as string;
    if (command === "load_value") return store.has(key) ? store.get(key) : null;
    if (command === "save_value") {
      const refusal = refuse?.(key, args.value);
      if (refusal !== undefined) throw refusal;
      store.set(key, args.value);
      return null;
    }
    throw `Command ${command} not found`;
  };
}

/** A promise whose settling the test controls. */
export function deferred<T = void>() {
  let resolve!: (value: T) => void;
  let reject!: (reason: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

/** Lets every queued promise callback run. */
export async function flush(rounds = 10): Promise<void> {
  for (let i = 0; i < rounds; i++) await Promise.resolve();
}
