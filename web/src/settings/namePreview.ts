// The name builder of the files category: the tokens and the preview of a template.
import { utcDate } from "../studio/settings";

export const NAME_TOKENS = ["{name}", "{operation}", "{width}", "{height}", "{format}", "{date}", "{counter}"] as const;

const SAMPLE: Readonly<Record<Exclude<(typeof NAME_TOKENS)[number], "{date}">, string>> = {
  "{name}": "photo",
  "{operation}": "processed",
  "{width}": "1200",
  "{height}": "800",
  "{format}": "webp",
  "{counter}": "1",
};

/** The template with each token's sample value (the date in UTC), as a WebP file name. */
export function namePreview(template: string, now: Date): string {
  let out = template;
  for (const token of NAME_TOKENS) {
    const value = token === "{date}" ? utcDate(now) : SAMPLE[token];
    out = out.split(token).join(value);
  }
  return `${out}.webp`;
}
