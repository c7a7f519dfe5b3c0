// The job run as a user drives it in the window, against a scripted native side.
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { act, cleanup, fireEvent, render, renderHook, screen, within } from "@testing-library/react";
import { App } from "../App";
import { applyLanguage } from "../i18n/language";
import { resetPreferencesStore } from "../preferences/store";
import { createRunStore } from "./runStore";
import { useJobRun } from "./useJobRun";
import { deferred, flush, installFakeBridge, savedValueHandler, type FakeBridge } from "../test/fakeBridge";
import { emulateFocusFixup } from "../test/focusFixup";

afterEach(() => {
  cleanup();
  resetPreferencesStore();
  delete (globalThis as { __QUARVEL__?: unknown }).__QUARVEL__;
  localStorage.clear();
});
beforeEach(() => act(() => applyLanguage("pl")));

const PATHS = ["/d/a.png", "/d/sub/b.png", "/d/sub/c.png"];
const entry = (path: string) => ({ path, name: path.slice(path.lastIndexOf("/") + 1), format: "Png", size: 2048, width: 40, height: 30 });
const FAILED = "3 image operations failed; details are in processing history";
const CONFLICT = "Filename conflict: choose overwrite, skip or suffix before retrying";

interface Native {
  fake: FakeBridge;
  jobs: Array<ReturnType<typeof deferred<null>>>;
  store: Map<string, unknown>;
}

async function start(prefs: Record<string, unknown> = {}, refusals: Record<string, string> = {}): Promise<Native> {
  const store = new Map<string, unknown>([
    ["preferences", { schemaVersion: 1, ...prefs }],
    ["settings", { output: "/out" }],
  ]);
  const saved = savedValueHandler(store);
  const jobs: Native["jobs"] = [];
  const fake = installFakeBridge((command, args) => {
    if (command in refusals) throw refusals[command];
    if (command === "import_images") return PATHS.map(entry);
    if (command === "process_images") {
      const job = deferred<null>();
      jobs.push(job);
      return job.promise;
    }
    if (command === "control_job") return null;
    if (command === "plugin:dialog|open") return (args.options as { directory?: boolean }).directory ? "/chosen" : null;
    return saved(command, args);
  });
  render(<App />);
  await act(() => flush(20));
  act(() => fake.emit("drag-drop", { type: "drop", paths: ["/d"], position: { x: 0, y: 0 } }));
  await act(() => flush(20));
  return { fake, jobs, store };
}

const statuses = () => [...document.querySelectorAll(".queue-row")].map((r) => r.getAttribute("data-status"));
const processButton = () => screen.getByRole("button", { name: /^Przetwórz|^Przetwarzanie…/ });
const result = (path: string, fields: { output?: string; error?: string }) => ({
  path,
  output: fields.output ?? null,
  size: fields.output ? 900 : 0,
  error: fields.error ?? null,
  outputs: null,
});

async function emit(native: Native, event: string, payload: unknown) {
  await act(async () => {
    native.fake.emit(event, payload);
    await flush();
  });
}

describe("a job from the Studio", () => {
  // Where the focus is once a job started from the keyboard has ended: the
  // process button was disabled and the job's controls are gone meanwhile.
  it.each<[ending: string, settle: (native: Native) => void, focused: () => HTMLElement]>([
    ["a failed job on the Studio", (native) => native.jobs[0].reject(FAILED), () => processButton()],
    ["a finished job on History", (native) => native.jobs[0].resolve(null), () => screen.getByRole("heading", { level: 1, name: "Historia" })],
  ])("gives the focus back after %s", async (_, settle, focused) => {
    const native = await start();
    const stop = emulateFocusFixup();
    try {
      processButton().focus();
      fireEvent.click(processButton());
      await act(() => flush());
      // Moved to the pause button while the job runs, which then goes away.
      screen.getByRole("button", { name: "Wstrzymaj" }).focus();
      await act(async () => {
        settle(native);
        await flush(20);
      });
      expect(screen.queryByRole("button", { name: "Wstrzymaj" })).toBeNull();
      expect(document.activeElement).toBe(focused());
    } finally {
      stop();
    }
  });

  it("runs the selection, follows the rows and their progress, then shows History", async () => {
    const native = await start({ removeCompleted: true });
    fireEvent.click(processButton());
    await act(() => flush());
    const call = native.fake.calls.find((c) => c.command === "process_images")!;
    expect(call.args.paths).toEqual(PATHS);
    expect(call.args.pipeline).toMatchObject({ output: "/out", format: "webp", maxWidth: 1920 });
    expect((call.args.pipeline as Record<string, unknown>).runtime).toBeUndefined();
    expect(statuses()).toEqual(["queued", "queued", "queued"]);
    expect(processButton().textContent).toBe("Przetwarzanie…");

    await emit(native, "job-started", { paths: PATHS, pipeline: { ...(call.args.pipeline as object), runtime: { counterOffset: 0 } } });
    await emit(native, "image-result", result(PATHS[0], {}));
    await emit(native, "image-result", result(PATHS[0], { output: "/out/a.webp" }));
    expect(statuses()).toEqual(["done", "queued", "queued"]);
    expect(screen.getByText("Przetwarzanie · 1/3")).toBeTruthy();
    expect(screen.getByRole("progressbar", { name: "Postęp przetwarzania" }).getAttribute("aria-valuenow")).toBe("1");
    for (const p of PATHS.slice(1)) await emit(native, "image-result", result(p, { output: p.replace("/d", "/out") }));

    await act(async () => {
      native.jobs[0].resolve(null);
      await flush();
    });
    // removeCompleted took every finished row, and the page moved to History.
    expect(document.querySelectorAll(".queue-row")).toHaveLength(0);
    expect(screen.getByRole("heading", { level: 1 }).textContent).toBe("Historia");
    // Without openOutput nothing asks for the output folder.
    expect(native.fake.calls.some((c) => c.command === "open_local_folder")).toBe(false);
  });

  it("with openOutput asks for the folder the job ran into, and shows the desktop's refusal in the banner", async () => {
    const refused = "System nie otworzył tego elementu. Sprawdź, czy jest zainstalowany menedżer plików lub przeglądarka.";
    const native = await start({ openOutput: true }, { open_local_folder: refused });
    fireEvent.click(processButton());
    await act(() => flush());
    const pipeline = native.fake.calls.find((c) => c.command === "process_images")!.args.pipeline as Record<string, unknown>;
    await emit(native, "job-started", { paths: PATHS, pipeline: { ...pipeline, output: "/out/resolved", runtime: { counterOffset: 0 } } });
    await act(async () => {
      native.jobs[0].resolve(null);
      await flush();
    });
    expect(native.fake.calls.filter((c) => c.command === "open_local_folder").map((c) => c.args)).toEqual([{ path: "/out/resolved", kind: null }]);
    expect(screen.getByRole("heading", { level: 1 }).textContent).toBe("Historia");
    expect(screen.getByRole("alert").textContent).toBe(refused);
    act(() => applyLanguage("en"));
    expect(screen.getByRole("alert").textContent).toBe("The system could not open it. Check that a file manager or web browser is installed.");
  });

  it("pauses, resumes and cancels through the native control; a cancelled job leaves unstarted rows cancelled", async () => {
    const native = await start();
    fireEvent.click(processButton());
    await act(() => flush());
    fireEvent.click(screen.getByRole("button", { name: "Wstrzymaj" }));
    await act(() => flush());
    expect(screen.getByText("Wstrzymano · 0/3")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Wznów" }));
    await act(() => flush());
    await emit(native, "image-result", result(PATHS[0], { output: "/out/a.webp" }));
    fireEvent.click(screen.getByRole("button", { name: "Anuluj" }));
    await act(() => flush());
    expect(native.fake.calls.filter((c) => c.command === "control_job").map((c) => c.args.action)).toEqual(["pause", "resume", "cancel"]);
    await act(async () => {
      native.jobs[0].resolve(null);
      await flush();
    });
    fireEvent.click(screen.getByRole("button", { name: "Studio" }));
    expect(statuses()).toEqual(["done", "cancelled", "cancelled"]);
  });

  it("asks about each name conflict in turn and runs the chosen retry for that path alone", async () => {
    const native = await start({ collision: "ask" });
    fireEvent.click(processButton());
    await act(() => flush());
    const pipeline = native.fake.calls.find((c) => c.command === "process_images")!.args.pipeline as Record<string, unknown>;
    await emit(native, "job-started", { paths: PATHS, pipeline: { ...pipeline, runtime: { counterOffset: 0, collision: "ask", preserveFolders: true } } });
    for (const p of PATHS) await emit(native, "image-result", result(p, { error: CONFLICT }));
    await act(async () => {
      native.jobs[0].reject(FAILED);
      await flush();
    });
    // A failed job keeps the Studio and says how many failed, in the page's language.
    expect(screen.getByRole("alert").textContent).toContain("Nie udało się przetworzyć 3 zdjęć; szczegóły są w historii przetwarzania");
    expect(screen.getByRole("heading", { level: 1 }).textContent).toBe("Processing Studio");

    const dialog = () => screen.getByRole("alertdialog", { name: "Konflikt nazw" });
    expect(within(dialog()).getByText("a.png")).toBeTruthy();
    // The question arrived while the job ran; once it ended, the focus moved in.
    expect(dialog().contains(document.activeElement)).toBe(true);
    fireEvent.click(within(dialog()).getByRole("button", { name: "Dodaj sufiks" }));
    await act(() => flush());
    const retry = native.fake.calls.filter((c) => c.command === "process_images")[1].args;
    expect(retry.paths).toEqual([PATHS[0]]);
    expect(retry.pipeline).toMatchObject({ overwrite: false, output: "/out", runtime: { collision: "suffix", counterOffset: 0, inputRoot: "/d" } });
    // While the retry runs the question cannot be answered, not even with Escape.
    expect(within(dialog()).getByRole("button", { name: "Pomiń" }).hasAttribute("disabled")).toBe(true);
    fireEvent.keyDown(dialog(), { key: "Escape" });
    await emit(native, "image-result", result(PATHS[0], { output: "/out/a-1.webp" }));
    await act(async () => {
      native.jobs[1].resolve(null);
      await flush();
    });
    expect(within(dialog()).getByText("b.png")).toBeTruthy();
    // The button that held the focus, disabled while the retry ran, has it back; Escape
    // skips: the row is cancelled and nothing runs.
    expect(document.activeElement).toBe(within(dialog()).getByRole("button", { name: "Zamknij" }));
    fireEvent.keyDown(document.activeElement!, { key: "Escape" });
    await act(() => flush());
    expect(within(dialog()).getByText("c.png")).toBeTruthy();
    fireEvent.click(within(dialog()).getByRole("button", { name: "Zastąp" }));
    await act(() => flush());
    const third = native.fake.calls.filter((c) => c.command === "process_images")[2].args;
    expect(third.pipeline).toMatchObject({ overwrite: true, runtime: { collision: "overwrite", counterOffset: 2 } });
    await act(async () => {
      native.jobs[2].resolve(null);
      await flush();
    });
    expect(screen.queryByRole("alertdialog")).toBeNull();
    expect(native.fake.calls.filter((c) => c.command === "process_images")).toHaveLength(3);
    expect(statuses()).toEqual(["done", "cancelled", "error"]);
    // The last question came from a dialog gone before it: the job's own control has the focus.
    expect(document.activeElement).toBe(processButton());
  });
});

describe("the export panel", () => {
  it("chooses the output folder through the folder dialog and sends it with the next job", async () => {
    const native = await start();
    fireEvent.click(screen.getByRole("button", { name: "/out" }));
    await act(() => flush());
    const dialogCall = native.fake.calls.find((c) => c.command === "plugin:dialog|open")!;
    expect(dialogCall.args.options).toMatchObject({ directory: true, multiple: false, defaultPath: "/out" });
    expect(screen.getByRole("button", { name: "/chosen" })).toBeTruthy();
    fireEvent.click(processButton());
    await act(() => flush());
    expect(native.fake.calls.find((c) => c.command === "process_images")!.args.pipeline).toMatchObject({ output: "/chosen" });
  });

  it("toggles further formats in press order, and locks the template while overwriting", async () => {
    await start();
    fireEvent.click(screen.getByRole("button", { name: "Opcje eksportu" }));
    // The pipeline editor above has format buttons of the same names.
    const format = (name: string) => within(screen.getByRole("region", { name: "Eksport" })).getByRole("button", { name });
    fireEvent.click(format("WEBP"));
    fireEvent.click(format("PNG"));
    expect([format("JPEG"), format("WEBP"), format("PNG")].map((b) => b.getAttribute("aria-pressed"))).toEqual(["false", "true", "true"]);
    const template = screen.getByPlaceholderText("{name}") as HTMLInputElement;
    fireEvent.change(template, { target: { value: "{name}-{date}" } });
    fireEvent.click(screen.getByRole("switch", { name: "Zastępuj istniejące wyniki" }));
    expect(template.disabled).toBe(true);
    expect(template.value).toBe("{name}-{date}");
    fireEvent.click(screen.getByRole("switch", { name: "Usuń oryginały po eksporcie" }));
    expect(screen.getByText("Po poprawnym zapisie wyników oryginały zostaną usunięte.")).toBeTruthy();
    expect(screen.getByText("Oryginały zostaną usunięte po eksporcie")).toBeTruthy();
  });
});

describe("re-running a history job", () => {
  it("replaces the queue, runs the job natively, settles the rows and passes a failure on", async () => {
    const job = deferred<null>();
    const fake = installFakeBridge((command) => (command === "rerun_history" ? job.promise : null));
    const store = createRunStore();
    store.dispatch({ type: "import", rows: [entry("/old/x.png")] });
    let shown = 0;
    const { result: hook } = renderHook(() =>
      useJobRun({
        store,
        busy: store.get().busy,
        settings: () => ({}) as never,
        settingsLoaded: () => true,
        banner: () => {},
        showHistory: () => (shown += 1),
      }),
    );
    const files = PATHS.slice(0, 2).map((path) => ({ original: { ...entry(path) } }));
    let outcome: Promise<void> | undefined;
    act(() => {
      outcome = hook.current.rerun({ jobId: 7, files });
    });
    expect(store.get().queue.map((r) => [r.path, r.status])).toEqual([
      [PATHS[0], "queued"],
      [PATHS[1], "queued"],
    ]);
    await act(() => flush());
    expect(fake.calls.at(-1)).toEqual({ command: "rerun_history", args: { id: 7 } });
    act(() => fake.emit("image-result", result(PATHS[0], { output: "/out/a.webp" })));
    job.reject("Nie znaleziono zadania");
    await expect(outcome).rejects.toBe("Nie znaleziono zadania");
    expect(store.get().queue.map((r) => r.status)).toEqual(["done", "cancelled"]);
    expect(store.get().busy).toBe(false);
    expect(shown).toBe(1);
  });
});

// The page loaded again while a job runs (its web process ended): the Studio
// takes the job up from the native side instead of offering a second one.
describe("a page loaded while a job runs", () => {
  const file = (path: string, status: string, output: string | null) => ({
    original: entry(path),
    result: status === "queued" ? null : result(path, output ? { output } : {}),
    status,
  });

  async function mount(running: Record<string, unknown>) {
    const state = { running: running as Record<string, unknown> | null };
    const fake = installFakeBridge((command, args) => {
      if (command === "job_status") return state.running;
      if (command === "load_report") {
        // Ordered by path, not in the job's order.
        return { jobId: args.id, files: [file(PATHS[2], "queued", null), file(PATHS[1], "processing", null), file(PATHS[0], "done", "/out/a.webp")] };
      }
      if (command === "control_job") return null;
      return savedValueHandler(new Map([["settings", { output: "/out" }]]))(command, args);
    });
    render(<App />);
    await act(() => flush(40));
    return { fake, state };
  }

  it("shows the job's rows and its pause, offers no second job, and shows History once the job has ended", async () => {
    const { fake, state } = await mount({ job: 5, paths: PATHS, paused: true, pipeline: { format: "webp", runtime: { counterOffset: 0 } } });
    expect(fake.calls.find((c) => c.command === "load_report")?.args).toEqual({ id: 5 });
    expect(statuses()).toEqual(["done", "processing", "queued"]);
    expect(processButton().textContent).toBe("Przetwarzanie…");
    expect(processButton().hasAttribute("disabled")).toBe(true);
    expect(screen.getByText("Wstrzymano · 1/3")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Wznów" }));
    await act(() => flush());
    expect(fake.calls.filter((c) => c.command === "control_job").map((c) => c.args.action)).toEqual(["resume"]);
    fake.emit("image-result", result(PATHS[1], { output: "/out/sub/b.webp" }));
    await act(() => flush());
    expect(screen.getByText("Przetwarzanie · 2/3")).toBeTruthy();

    // The slot empties: the next question finds no job, and the page follows.
    state.running = null;
    await act(() => new Promise((resolve) => setTimeout(resolve, 1100)));
    await act(() => flush(20));
    expect(screen.getByRole("heading", { level: 1 }).textContent).toBe("Historia");
    fireEvent.click(screen.getByRole("button", { name: "Studio" }));
    expect(statuses()).toEqual(["done", "done", "cancelled"]);
    expect(processButton().textContent).toBe("Przetwórz 3 zdjęcia");
  });

  it("estimates the time left from the job's own start: 1 of 3 done in a minute leaves two", async () => {
    await mount({ job: 5, paths: PATHS, paused: false, elapsedMs: 60_000, pipeline: { format: "webp" } });
    expect(screen.getByText("Przetwarzanie · 1/3")).toBeTruthy();
    const left = /ETA: (\d+) s/.exec(document.querySelector(".action-counts")?.textContent ?? "");
    // The time the page took to take the job up adds a little.
    expect(Number(left?.[1])).toBeGreaterThanOrEqual(120);
    expect(Number(left?.[1])).toBeLessThan(130);
  });

  it("leaves a watched folder's job to its events and stays ready", async () => {
    const { fake } = await mount({ job: 6, paths: PATHS, paused: false, pipeline: { runtime: { watchId: "w1" } } });
    expect(fake.calls.some((c) => c.command === "load_report")).toBe(false);
    expect(document.querySelectorAll(".queue-row")).toHaveLength(0);
    expect(screen.queryByRole("button", { name: "Wstrzymaj" })).toBeNull();
  });
});
