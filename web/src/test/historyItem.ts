// One row of the history dashboard as the native side answers it.
export function historyItem(id: number, extra: Record<string, unknown> = {}) {
  return {
    id,
    createdAt: "2026-03-01T10:00:00.000Z",
    status: "completed",
    pipeline: { presetName: "", format: "webp", output: "/out", operationOrder: ["resize", "convert"] },
    title: "",
    notes: "",
    finishedAt: "2026-03-01T10:01:05.000Z",
    total: 2,
    done: 2,
    errors: 0,
    inputSize: 4096,
    outputSize: 1024,
    saved: 3072,
    thumbnail: null,
    duration: 65,
    ...extra,
  };
}
