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
    rollupOptions: { output: { inlineDynamicImports: true } },
  },
  test: {
    environment: "jsdom",
    globals: true,
    include: ["src/**/*.test.{ts,tsx}"],
    // A zone far from UTC, so that date handling is really tested against UTC.
    env: { TZ: "Pacific/Kiritimati" },
  },
});
