// A stand-in for the desktop shell, injected before the page's scripts as the
// real one is: `window.__QUARVEL__` answers commands from a scripted table, and
// `window.__fakeShell` lets a test emit events and settle the calls it holds.

/**
 * Runs inside the page (serialised by page.addInitScript, so it must not use
 * anything from this module). `setup`:
 *   values         saved values by key (load_value / save_value)
 *   imports        path → import entries; import_images answers those of the given paths
 *   dialogAnswers  answers of plugin:dialog|open, oldest first (null once used up)
 *   held           commands answered only through resolve / reject (default process_images)
 *   inspectDelayMs how long an inspect_image answer takes
 *   details        what inspect_image answers for every path (its preview defaults to a 1×1 PNG)
 *   answers        command → its answer, for commands the table does not know
 *   keyed          command → [argument name, {argument value → answer}]
 */
export function installFakeShell(setup) {
  const store = new Map(Object.entries(setup.values ?? {}));
  const imports = setup.imports ?? {};
  const dialogAnswers = [...(setup.dialogAnswers ?? [])];
  const held = new Set(setup.held ?? ["process_images"]);
  const inspectDelayMs = setup.inspectDelayMs ?? 5;
  const details = setup.details;
  const answers = setup.answers ?? {};
  const keyed = setup.keyed ?? {};
  const calls = [];
  const pending = [];
  const inspections = { made: 0, outstanding: 0, maxOutstanding: 0 };
  // A 1×1 PNG: enough for a thumbnail's <img>, and allowed by the page's img-src.
  const PIXEL = "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==";

  // Answers and events reach the page through one FIFO, drained later on the
  // main loop, as the shell delivers them: never inside the page's own call.
  const outbox = [];
  let scheduled = false;
  const drain = () => {
    scheduled = false;
    while (outbox.length > 0) {
      const message = outbox.shift();
      try {
        bridge.receive?.(message);
      } catch (error) {
        console.error(error);
      }
    }
  };
  const deliver = (message) => {
    outbox.push(JSON.stringify(message));
    if (!scheduled) {
      scheduled = true;
      setTimeout(drain, 0);
    }
  };
  const reply = (id, ok, value) =>
    deliver(ok ? { kind: "reply", id, ok: true, result: value ?? null } : { kind: "reply", id, ok: false, error: String(value) });

  const table = {
    load_value: ({ key }) => (store.has(key) ? store.get(key) : null),
    save_value: ({ key, value }) => {
      store.set(key, value);
      return null;
    },
    import_images: ({ paths }) => paths.flatMap((path) => imports[path] ?? []),
    "plugin:dialog|open": () => (dialogAnswers.length > 0 ? dialogAnswers.shift() : null),
    control_job: () => null,
    inspect_image: ({ path }) => {
      inspections.made += 1;
      inspections.outstanding += 1;
      inspections.maxOutstanding = Math.max(inspections.maxOutstanding, inspections.outstanding);
      return new Promise((resolve) =>
        setTimeout(() => {
          inspections.outstanding -= 1;
          resolve(details ? { preview: PIXEL, ...details } : { preview: PIXEL, format: "Png", width: 1, height: 1, color: "RGB", metadata: [["Path", path]] });
        }, inspectDelayMs),
      );
    },
  };

  const bridge = {
    desktop: true,
    postMessage(text) {
      const { id, command, args } = JSON.parse(text);
      calls.push({ command, args });
      if (held.has(command)) {
        pending.push({ id, command });
        return;
      }
      let answer = table[command];
      if (!answer && Object.hasOwn(answers, command)) answer = () => answers[command];
      if (!answer && Object.hasOwn(keyed, command)) {
        const [name, values] = keyed[command];
        answer = (a) => {
          const key = String(a[name]);
          if (!Object.hasOwn(values, key)) throw `no answer for ${name} ${key}`;
          return values[key];
        };
      }
      if (!answer) {
        reply(id, false, `Command ${command} not found`);
        return;
      }
      Promise.resolve()
        .then(() => answer(args))
        .then(
          (value) => reply(id, true, value),
          (error) => reply(id, false, error),
        );
    },
  };

  const settle = (command, ok, value) => {
    const at = pending.findIndex((p) => p.command === command);
    if (at < 0) throw new Error(`no ${command} call is waiting for an answer`);
    const [call] = pending.splice(at, 1);
    reply(call.id, ok, value);
  };

  window.__QUARVEL__ = bridge;
  window.__fakeShell = {
    calls,
    inspections,
    store,
    emit: (event, payload) => deliver({ kind: "event", event, payload }),
    resolve: (command, value = null) => settle(command, true, value),
    reject: (command, text) => settle(command, false, text),
    queueDialog: (answer) => void dialogAnswers.push(answer),
    // What the shell answers from now on, as after a command that changed its data.
    answer: (command, value) => void (answers[command] = value),
    pending: () => pending.map((p) => p.command),
  };
}

/** The test's handle on the fake inside a page. */
export function fakeShell(page) {
  return {
    emit: (event, payload) => page.evaluate(([e, p]) => window.__fakeShell.emit(e, p), [event, payload]),
    resolve: (command, value = null) => page.evaluate(([c, v]) => window.__fakeShell.resolve(c, v), [command, value]),
    reject: (command, text) => page.evaluate(([c, t]) => window.__fakeShell.reject(c, t), [command, text]),
    queueDialog: (answer) => page.evaluate((a) => window.__fakeShell.queueDialog(a), answer),
    answer: (command, value) => page.evaluate(([c, v]) => window.__fakeShell.answer(c, v), [command, value]),
    calls: (command) => page.evaluate((c) => window.__fakeShell.calls.filter((call) => c === undefined || call.command === c), command),
    inspections: () => page.evaluate(() => ({ ...window.__fakeShell.inspections })),
  };
}

/** Import entries of `count` PNG files in `folder`, as import_images lists them. */
export function imageEntries(folder, count, { size = 2048, width = 40, height = 30 } = {}) {
  return Array.from({ length: count }, (_, i) => {
    const name = `img-${String(i + 1).padStart(4, "0")}.png`;
    return { path: `${folder}/${name}`, name, format: "Png", size, width, height };
  });
}

/** One import entry for a path. */
export function entryFor(path, { size = 2048, width = 40, height = 30 } = {}) {
  return { path, name: path.slice(path.lastIndexOf("/") + 1), format: "Png", size, width, height };
}
