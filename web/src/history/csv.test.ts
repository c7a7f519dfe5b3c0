// @vitest-environment node
import { describe, expect, it } from "vitest";
import { csvCell, historyCsv } from "./csv";
import { historyRow } from "./format";

describe("CSV cells", () => {
  it.each([
    ["plain", '"plain"'],
    ["=SUM(A1)", `"'=SUM(A1)"`],
    ["-5", `"'-5"`],
    ["+1", `"'+1"`],
    ["@cmd", `"'@cmd"`],
    ["\tx", `"'\tx"`],
    ["\rx", `"'\rx"`],
    ['say "hi"', '"say ""hi"""'],
    ['="x"', `"'=""x"""`],
    ["a,b\r\nc", '"a,b\r\nc"'],
    [-5, '"-5"'],
    [0.25, '"0.25"'],
    [null, '""'],
    [undefined, '""'],
  ])("%j is written %s", (value, cell) => expect(csvCell(value)).toBe(cell));
});

describe("the history file", () => {
  const rows = [
    historyRow({
      id: 3,
      title: "=SUM(A1)",
      createdAt: "2026-01-02 10:00:00",
      status: "completed",
      pipeline: { presetName: "", format: "webp" },
      total: 2,
      inputSize: 100,
      outputSize: 80,
      saved: 20,
      duration: 1.5,
      errors: 0,
    })!,
    historyRow({
      id: 2,
      title: 'a "b"',
      createdAt: "2026-01-01 09:00:00",
      status: "error",
      pipeline: { format: "png" },
      total: 1,
      inputSize: 10,
      outputSize: 12,
      saved: -2,
      duration: 3,
      errors: 1,
    })!,
    historyRow({ id: 1, status: "draft", pipeline: {} })!,
  ];

  it("has the byte-order mark, the header, CR LF between lines, page order and no line break at the end", () => {
    const text = historyCsv(rows, [2, 3]);
    expect(text).toBe(
      "\uFEFF" +
        '"id","session","created_at","preset","files","input_bytes","output_bytes","saved_bytes","duration_seconds","status","errors"\r\n' +
        `"3","'=SUM(A1)","2026-01-02 10:00:00","","2","100","80","20","1.5","completed","0"\r\n` +
        '"2","a ""b""","2026-01-01 09:00:00","png","1","10","12","-2","3","error","1"',
    );
    expect(new TextEncoder().encode(text).slice(0, 3)).toEqual(new Uint8Array([0xef, 0xbb, 0xbf]));
  });

  it("leaves the preset empty when the pipeline has neither name nor format", () => {
    expect(historyCsv(rows, [1]).split("\r\n")[1]).toBe('"1","","","","0","0","0","0","0","draft","0"');
  });
});
