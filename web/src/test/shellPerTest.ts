// The set-up of the page's component tests around each test: a fresh
// preferences store and saved values in a new map, the fake shell over
// them when asked for, and afterwards the rendered tree unmounted and the fake
// taken away.
import { afterEach, beforeEach } from "vitest";
import { cleanup } from "@testing-library/react";
import { resetPreferencesStore } from "../preferences/store";
import { installFakeBridge, type CommandHandler, type FakeBridge } from "./fakeBridge";

export interface TestShell {
  /** The saved values, a new map in each test (a late write of the test before lands in its own). */
  store: Map<string, unknown>;
  /** The fake installed in this test, if any. */
  fake: FakeBridge | undefined;
  /** Installs the fake with a handler (commonly one over `store`). */
  install(handler: CommandHandler): FakeBridge;
}

export interface ShellPerTestOptions {
  /** More set-up before each test, run after the preferences are reset. */
  before?: () => void;
  /** A handler to install before each test; without one the test installs its own, or none. */
  handler?: (store: Map<string, unknown>) => CommandHandler;
}

export function shellPerTest({ before, handler }: ShellPerTestOptions = {}): TestShell {
  const shell: TestShell = {
    store: new Map(),
    fake: undefined,
    install(h) {
      shell.fake = installFakeBridge(h);
      return shell.fake;
    },
  };
  beforeEach(() => {
    resetPreferencesStore();
    before?.();
    shell.store = new Map();
    if (handler) shell.install(handler(shell.store));
  });
  afterEach(() => {
    cleanup();
    shell.fake?.uninstall();
    shell.fake = undefined;
  });
  return shell;
}
