/// <reference types="vitest/config" />
import { defineConfig } from "vite";

// One script and one stylesheet, without a module-preload helper: the shell
// serves the built files from a fixed table and allows exactly that script.
export default defineConfig({
  base: "/",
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
