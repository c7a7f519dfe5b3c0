import { afterEach, describe, expect, it } from "vitest";
import { READ_FAILED, readImportFile } from "./importFile";
import { GIB, countReaders, notReadable, watchedFile } from "../test/chosenFiles";

let readers: ReturnType<typeof countReaders>;
afterEach(() => readers.restore());

describe("reading a chosen import file", () => {
  it.each<[string, number, boolean]>([
    ["exactly 1 MiB", 1_048_576, true],
    ["1 MiB and a byte", 1_048_577, false],
    ["3 GiB", 3 * GIB, false],
  ])("%s: read only when within the limit", async (_, size, read) => {
    readers = countReaders();
    const chosen = watchedFile(size);
    const outcome = await readImportFile(chosen.file, "Plik ustawień jest za duży.");
    expect(outcome).toEqual(read ? { ok: true, text: "{}" } : { ok: false, message: "Error: Plik ustawień jest za duży.", args: [] });
    expect(chosen.reads).toEqual(read ? ["text"] : []);
    expect(readers.made()).toBe(0);
  });

  it("a read that fails is a refusal with the browser's error", async () => {
    readers = countReaders();
    const chosen = watchedFile(2, () => Promise.reject(notReadable()));
    const outcome = await readImportFile(chosen.file, "Plik presetów jest za duży.");
    expect(outcome).toEqual({ ok: false, message: READ_FAILED, args: [String(notReadable())] });
    expect(String(notReadable())).toMatch(/^NotReadableError: /);
  });
});
