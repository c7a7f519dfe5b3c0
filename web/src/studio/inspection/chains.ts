// Serial chains for the page's analyses: the native side runs one analysis at a
// time anyway, so the page keeps at most one request of each kind outstanding
// instead of piling up requests that would only wait at the native gate.

export interface SerialChain {
  /** Runs the task once every earlier task of this chain has ended, however it ended. */
  run<T>(task: () => T | Promise<T>): Promise<T>;
}

export function createSerialChain(): SerialChain {
  let tail: Promise<unknown> = Promise.resolve();
  return {
    run<T>(task: () => T | Promise<T>): Promise<T> {
      const result = tail.then(task);
      tail = result.then(
        () => undefined,
        () => undefined,
      );
      return result;
    },
  };
}

/** Thumbnails and the details dialog. */
export const inspectionChain = createSerialChain();
/** Output-size estimates of the queue rows. */
export const estimateChain = createSerialChain();
/** The before-and-after comparison. */
export const comparisonChain = createSerialChain();

/** A failure as the text shown: an Error's message, a command's error text as it came. */
export function failureText(error: unknown): string {
  if (error instanceof Error) return error.message;
  return typeof error === "string" ? error : String(error);
}
