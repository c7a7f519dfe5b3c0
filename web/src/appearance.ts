// The root element's appearance attributes, which the stylesheet reads.
import { useEffect, useState } from "react";

const DARK_QUERY = "(prefers-color-scheme: dark)";

/** The appearance the stylesheet gets: "system" follows the desktop's colour scheme. */
export function resolvedAppearance(appearance: unknown, desktopPrefersDark: boolean): string {
  if (appearance === "system") return desktopPrefersDark ? "dark" : "light";
  return String(appearance);
}

function prefersDarkQuery(): MediaQueryList | null {
  return typeof window.matchMedia === "function" ? window.matchMedia(DARK_QUERY) : null;
}

/** Keeps `data-appearance` and `data-accent` on the root element in step with the preferences and the desktop. */
export function useAppearance(appearance: unknown, accent: unknown): void {
  const [prefersDark, setPrefersDark] = useState(() => prefersDarkQuery()?.matches ?? false);
  useEffect(() => {
    const query = prefersDarkQuery();
    if (!query) return;
    const changed = (e: MediaQueryListEvent) => setPrefersDark(e.matches);
    query.addEventListener("change", changed);
    return () => query.removeEventListener("change", changed);
  }, []);
  useEffect(() => {
    const root = document.documentElement;
    root.setAttribute("data-appearance", resolvedAppearance(appearance, prefersDark));
    root.setAttribute("data-accent", String(accent));
  }, [appearance, accent, prefersDark]);
}
