// Small helpers shared by the page's modules.

/** A failure as the text the page shows: a command's error text as it came, anything else in its text form. */
export function errorText(error: unknown): string {
  return typeof error === "string" ? error : String(error);
}

/** A JSON object: not null, not a list. */
export function isPlainObject(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}
