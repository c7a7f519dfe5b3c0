import { describe, expect, it } from "vitest";
import { deferred, flush } from "../../test/fakeBridge";
import { createSerialChain } from "./chains";

describe("serial chain", () => {
  it("starts a task only once the one before has ended, even by failing", async () => {
    const chain = createSerialChain();
    const first = deferred<string>();
    const started: string[] = [];
    const a = chain.run(() => {
      started.push("a");
      return first.promise;
    });
    const b = chain.run(() => {
      started.push("b");
      throw "b failed";
    });
    const c = chain.run(() => {
      started.push("c");
      return "c";
    });
    const settled = Promise.allSettled([a, b, c]);
    await flush();
    expect(started).toEqual(["a"]);
    first.reject("a failed");
    expect((await settled).map((r) => (r.status === "fulfilled" ? r.value : r.reason))).toEqual(["a failed", "b failed", "c"]);
    expect(started).toEqual(["a", "b", "c"]);
  });
});
