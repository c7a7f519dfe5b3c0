/// <reference types="vitest/config" />
import { readFileSync } from "node:fs";
import { defineConfig } from "vite";

// The application's version has one place, the project line of the top
// CMakeLists.txt; the program gets the same value from CMake.
function projectVersion(): string {
  const text = readFileSync(new URL("../CMakeLists.txt", import.meta.url), "utf8");
  const found = /^project\(\s*quarvel\s+VERSION\s+(\d+\.\d+\.\d+)\b/m.exec(text);
  if (!found) throw new Error("no project(quarvel VERSION x.y.z) line in CMakeLists.txt");
  return found[1];
}

// One script and one stylesheet, without a module-preload helper: the shell
// serves the built files from a fixed table and allows exactly that script.
export default defineConfig({
  base: "/",
  define: { __QUARVEL_VERSION__: JSON.stringify(projectVersion()) },
  build: {
    outDir: "dist",
    emptyOutDir: true,
    modulePreload: false,
    cssCodeSplit: false,
    rolldownOptions: { output: { codeSplitting: false } },
  },
  test: {
    environment: "jsdom",
    globals: true,
    include: ["src/**/*.test.{ts,tsx}"],
    // Generous: the machine is shared with native builds.
    testTimeout: 30000,
    maxWorkers: 3,
    // A zone far from UTC, so that date handling is really tested against UTC.
    env: { TZ: "Pacific/Kiritimati" },
  },
});
