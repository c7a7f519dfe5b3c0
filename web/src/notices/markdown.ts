// The small markdown subset of notice blocks, parsed into plain data that the
// dialog renders as React elements (never as HTML text).
import { guardVendorUrl } from "./validate";

export type Inline =
  { kind: "text"; text: string } | { kind: "strong"; text: string } | { kind: "code"; text: string } | { kind: "link"; text: string; url: string };

export type MarkdownBlock =
  | { kind: "heading"; level: 3 | 4; content: Inline[] }
  | { kind: "bullets" | "numbers"; items: Inline[][] }
  | { kind: "quote"; content: Inline[][] }
  | { kind: "paragraph"; content: Inline[][] };

export const PARAGRAPH_LIMIT = 100;

// One mark at a time, left to right; the inner text of each is not empty.
const INLINE = /\*\*([^*]+)\*\*|`([^`]+)`|\[([^\]]+)\]\((https:\/\/[^\s)]+)\)/g;

export function parseInline(text: string): Inline[] {
  const out: Inline[] = [];
  let plain = "";
  let at = 0;
  const flush = () => {
    if (plain) out.push({ kind: "text", text: plain });
    plain = "";
  };
  for (const m of text.matchAll(INLINE)) {
    plain += text.slice(at, m.index);
    at = m.index + m[0].length;
    if (m[1] !== undefined) {
      flush();
      out.push({ kind: "strong", text: m[1] });
    } else if (m[2] !== undefined) {
      flush();
      out.push({ kind: "code", text: m[2] });
    } else {
      const url = guardVendorUrl(m[4], false);
      if (url === null) {
        plain += m[0];
      } else {
        flush();
        out.push({ kind: "link", text: m[3], url });
      }
    }
  }
  plain += text.slice(at);
  flush();
  return out;
}

const HEADING = /^(#{1,3}) (.+)$/;
const BULLET = /^[-*] /;
const NUMBERED = /^\d+\. /;

export function parseMarkdown(text: string): MarkdownBlock[] {
  const paragraphs = text
    .split(/\n\s*\n/)
    .filter((p) => p.trim() !== "")
    .slice(0, PARAGRAPH_LIMIT);
  return paragraphs.map((paragraph): MarkdownBlock => {
    const lines = paragraph.split("\n");
    const heading = lines.length === 1 ? HEADING.exec(lines[0]) : null;
    if (heading) return { kind: "heading", level: heading[1].length === 1 ? 3 : 4, content: parseInline(heading[2]) };
    if (lines.every((l) => BULLET.test(l))) return { kind: "bullets", items: lines.map((l) => parseInline(l.slice(2))) };
    if (lines.every((l) => NUMBERED.test(l))) return { kind: "numbers", items: lines.map((l) => parseInline(l.replace(NUMBERED, ""))) };
    if (paragraph.startsWith("> ")) return { kind: "quote", content: lines.map((l) => parseInline(l.startsWith("> ") ? l.slice(2) : l)) };
    return { kind: "paragraph", content: lines.map(parseInline) };
  });
}
