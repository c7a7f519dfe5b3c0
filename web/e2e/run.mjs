// Runs the browser tests; exits 77 (skipped) when Debian's Chromium is missing.
import { spawnSync } from "node:child_process";
import { existsSync, readdirSync } from "node:fs";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import { CHROMIUM } from "./browser.mjs";

export const SKIPPED = 77;

if (!existsSync(CHROMIUM)) {
  console.log(`${CHROMIUM} not found: browser tests skipped (scripts/install-deps installs it)`);
  process.exit(SKIPPED);
}
if (!existsSync(fileURLToPath(new URL("../dist/index.html", import.meta.url)))) {
  console.error("web/dist/index.html not found: run `npm run build` first");
  process.exit(1);
}

const folder = fileURLToPath(new URL(".", import.meta.url));
const tests = readdirSync(folder)
  .filter((name) => name.endsWith(".test.mjs"))
  .sort()
  .map((name) => join(folder, name));
const run = spawnSync(process.execPath, ["--test", "--test-concurrency=1", "--test-reporter=spec", ...tests], { stdio: "inherit" });
process.exit(run.status ?? 1);
