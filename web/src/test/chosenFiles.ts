// Chosen files that must not be read, or whose read fails, for the import tests.
// Every way of reading a File is replaced on the object and counted, and so is
// a FileReader made meanwhile (see `countReaders`).

export interface WatchedFile {
  file: File;
  /** The read methods called on it, in order. */
  reads: string[];
}

const READ_METHODS = ["text", "arrayBuffer", "bytes", "stream", "slice"] as const;

/** A file whose size reports `size`; `text()` answers with `read` (which may reject). */
export function watchedFile(size: number, read: () => Promise<string> = async () => "{}"): WatchedFile {
  const file = new File(["{}"], "chosen.json", { type: "application/json" });
  const reads: string[] = [];
  Object.defineProperty(file, "size", { value: size });
  for (const method of READ_METHODS) {
    Object.defineProperty(file, method, {
      value: (...args: unknown[]) => {
        reads.push(method);
        if (method === "text") return read();
        throw new Error(`${method}(${args.length} arguments) is not expected`);
      },
    });
  }
  return { file, reads };
}

export const GIB = 2 ** 30;

/** The error a browser gives for a file that cannot be read (Chromium's text, from a 3 GiB file). */
export function notReadable(): DOMException {
  return new DOMException(
    "The requested file could not be read, typically due to permission problems that have occurred after a reference to a file was acquired.",
    "NotReadableError",
  );
}

/** Counts the FileReaders made until `restore` is called. */
export function countReaders(): { made: () => number; restore: () => void } {
  const original = globalThis.FileReader;
  let made = 0;
  class CountedReader extends (original ?? class {}) {
    constructor() {
      super();
      made += 1;
    }
  }
  globalThis.FileReader = CountedReader as typeof FileReader;
  return {
    made: () => made,
    restore: () => {
      globalThis.FileReader = original;
    },
  };
}
