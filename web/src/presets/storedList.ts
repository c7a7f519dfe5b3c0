import { layOverBase } from "../studio/presets";
import type { NamedConfig } from "../studio/settings";

/**
 * Splits the stored `presets` list into the entries a component understands
 * (laid over the base configuration) and the others. A component writes the
 * others back unchanged, so that one component's stricter or looser validator
 * never silently deletes presets another component accepts.
 */
export function splitStoredPresets(value: unknown, accept: (entry: unknown) => entry is NamedConfig): { kept: NamedConfig[]; others: unknown[] } {
  if (!Array.isArray(value)) return { kept: [], others: [] };
  const kept: NamedConfig[] = [];
  const others: unknown[] = [];
  for (const entry of value) {
    if (accept(entry)) kept.push({ name: entry.name, config: layOverBase(entry.config) });
    else others.push(entry);
  }
  return { kept, others };
}

/** The names of the entries of a stored list that carry one. */
export function storedNames(entries: readonly unknown[]): string[] {
  return entries.flatMap((p) => {
    const name = (p as { name?: unknown } | null)?.name;
    return typeof name === "string" ? [name] : [];
  });
}
