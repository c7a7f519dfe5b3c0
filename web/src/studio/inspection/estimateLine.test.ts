import { beforeEach, describe, expect, it } from "vitest";
import { applyLanguage } from "../../i18n/language";
import type { QueueEntry } from "../queue";
import { anyEstimatePending, estimateLine } from "./estimateLine";
import type { SizeEstimate } from "./useSizeEstimates";

const row: QueueEntry = { path: "/q/a.jpg", name: "a.jpg", size: 2048, width: 10, height: 10 };

beforeEach(() => applyLanguage("pl"));

describe("estimateLine", () => {
  it.each<[string, SizeEstimate | undefined, boolean, boolean, ReturnType<typeof estimateLine>]>([
    ["a saving", { status: "done", size: 512 }, false, true, { text: "75% · → 512 B", tone: "saving" }],
    ["a growth is negative and marked", { status: "done", size: 3072 }, false, false, { text: "-50% · → 3.0 KB", tone: "increase" }],
    ["the same size", { status: "done", size: 2048 }, false, false, { text: "0% · → 2.0 KB", tone: "saving" }],
    [
      "a failure, its text as tooltip",
      { status: "error", error: "Nieprawidłowe wymiary" },
      false,
      false,
      { text: "Błąd analizy", tone: "failed", title: "Nieprawidłowe wymiary" },
    ],
    ["nothing while a job runs", { status: "done", size: 512 }, true, true, null],
    ["being computed", { status: "processing" }, false, true, { text: "Obliczanie…", tone: "waiting" }],
    ["queued while others wait", { status: "queued" }, false, true, { text: "Oczekuje na analizę", tone: "waiting" }],
    ["no estimate and nothing waits", undefined, false, false, { text: "Brak szacunku", tone: "waiting" }],
    ["done without a size is no saving", { status: "done" }, false, false, { text: "Brak szacunku", tone: "waiting" }],
  ])("%s", (_, estimate, busy, anyWaiting, expected) => {
    expect(estimateLine(row, estimate, busy, anyWaiting)).toEqual(expected);
  });

  it("counts queued and processing rows as pending", () => {
    const settled = new Map<string, SizeEstimate>([
      ["a", { status: "done", size: 1 }],
      ["b", { status: "error", error: "x" }],
    ]);
    expect(anyEstimatePending(settled)).toBe(false);
    expect(anyEstimatePending(new Map([...settled, ["c", { status: "queued" }]]))).toBe(true);
    expect(anyEstimatePending(new Map([...settled, ["c", { status: "processing" }]]))).toBe(true);
  });
});
