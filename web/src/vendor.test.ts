// @vitest-environment node
import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import { describe, expect, it } from "vitest";
import { GATEWAY_ORIGIN, UPDATE_GATEWAY_HOST, VENDOR_WEB_HOST, VENDOR_WEBSITE } from "./vendor";

// The page and the native side must name the same hosts (tests run in web/).
describe("vendor hosts", () => {
  it("match the native constants", () => {
    const header = readFileSync(resolve(process.cwd(), "../app/context/vendor.hpp"), "utf8");
    const constant = (name: string) => new RegExp(`${name}\\s*=\\s*"([^"]*)"`).exec(header)?.[1];
    expect(constant("kVendorWebHost")).toBe(VENDOR_WEB_HOST);
    expect(constant("kVendorWebsite")).toBe(VENDOR_WEBSITE);
    expect(constant("kGatewayOrigin")).toBe(GATEWAY_ORIGIN);
    expect(new URL(GATEWAY_ORIGIN).host).toBe(UPDATE_GATEWAY_HOST);
  });
});
