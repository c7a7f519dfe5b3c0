// Texts with a dash that reads as part of one word: a range ("0–100%",
// "0.01–1", with its brackets) and a word of one letter, a hyphen and the rest
// ("E-Commerce"). A line breaking at that dash reads as two words, so each is
// drawn in a span that does not wrap; the characters stay as written, so a
// copy of the text and a screen reader get it unchanged, as a non-breaking
// hyphen would not give it.
import type { ReactNode } from "react";

const WHOLE = /\(?\d+(?:[.,]\d+)*\s?[–-]\s?\d+(?:[.,]\d+)*(?:\s?%)?\)?|(?<![\p{L}\d])\p{L}-\p{L}+/gu;

export function keepWhole(text: string): ReactNode {
  const parts: ReactNode[] = [];
  let at = 0;
  for (const match of text.matchAll(WHOLE)) {
    if (match.index > at) parts.push(text.slice(at, match.index));
    parts.push(
      <span key={match.index} className="keep-whole">
        {match[0]}
      </span>,
    );
    at = match.index + match[0].length;
  }
  if (parts.length === 0) return text;
  if (at < text.length) parts.push(text.slice(at));
  return parts;
}
