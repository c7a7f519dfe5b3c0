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
    rules: {
      "react-hooks/rules-of-hooks": "error",
      "react-hooks/exhaustive-deps": "error",
      // A `title` hands its text to the web view's native tooltip, a window of the toolkit's that stays over a
      // dialog opened under the resting pointer and where it was when the page scrolls: components/Tooltip.tsx
      // gives the page's own tooltip, which leaves with its control.
      "no-restricted-syntax": [
        "error",
        ...[
          "JSXOpeningElement[name.name=/^[a-z]/] > JSXAttribute[name.name='title']",
          "JSXOpeningElement[name.name=/^[a-z]/] > JSXSpreadAttribute > ObjectExpression > Property[key.name='title']",
          "CallExpression[callee.property.name='setAttribute'][arguments.0.value='title']",
          "AssignmentExpression[left.property.name='title'][left.object.name!='document']",
        ].map((selector) => ({ selector, message: "No `title` tooltip: use TooltipButton, TooltipText or useTooltip (components/Tooltip.tsx)." })),
      ],
    },
  },
  // The browser tests run in Node and hand functions to the page.
  { files: ["e2e/**/*.mjs", "*.{js,ts}"], languageOptions: { globals: { ...globals.node, ...globals.browser } } },
  // A measurement run as a plain script inside the page, by the browser tests and the window's.
  { files: ["e2e/**/*.js"], languageOptions: { sourceType: "script", globals: globals.browser } },
);
