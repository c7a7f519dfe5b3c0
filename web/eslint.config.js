// Lint for the page and its browser tests: the recommended JavaScript and
// TypeScript rules and React's rules of hooks; `npm run lint` allows no warning.
import js from "@eslint/js";
import globals from "globals";
import reactHooks from "eslint-plugin-react-hooks";
import tseslint from "typescript-eslint";

export default tseslint.config(
  { ignores: ["dist/", "e2e/artifacts/", "node_modules/"] },
  js.configs.recommended,
  ...tseslint.configs.recommended,
  {
    files: ["src/**/*.{ts,tsx}"],
    languageOptions: { globals: globals.browser },
    plugins: { "react-hooks": reactHooks },
    rules: { "react-hooks/rules-of-hooks": "error", "react-hooks/exhaustive-deps": "error" },
  },
  // The browser tests run in Node and hand functions to the page.
  { files: ["e2e/**/*.mjs", "*.{js,ts}"], languageOptions: { globals: { ...globals.node, ...globals.browser } } },
  // A measurement run as a plain script inside the page, by the browser tests and the window's.
  { files: ["e2e/**/*.js"], languageOptions: { sourceType: "script", globals: globals.browser } },
);
