// The vendor's notices as the page accepts them: the URL guard, the notice and
// block validators, and the read marks kept in local storage.
import { VENDOR_WEB_HOST } from "../vendor";
import { NOTIFICATIONS_READ_KEY, readLocal, writeLocal } from "../platform/storage";
import { isPlainObject } from "../util";

export const CATEGORIES = ["news", "tip", "important", "system", "update", "promotion", "security"] as const;
export type NoticeCategory = (typeof CATEGORIES)[number];

export type NoticeBlock =
  | { type: "markdown" | "heading" | "quote"; text: string }
  | { type: "paragraph"; text: string; emphasis?: unknown }
  | { type: "callout"; text: string; tone: "info" | "success" | "warning" }
  | { type: "list"; items: string[] }
  | { type: "image"; src: string; alt: string; caption?: string }
  | { type: "cta" | "link"; label: string; url: string };

export interface Notice {
  id: string;
  title: string;
  body: string;
  published_at: string;
  expires_at: string;
  publishedMs: number;
  category: NoticeCategory;
  blocks: NoticeBlock[];
}

const IMAGE_PATH = /^\/media\/quarvel\/[A-Za-z0-9/_-]+\.(png|jpg|jpeg|webp)$/;
const LINK_PATH = /^\/apps\/quarvel\/(help|docs)\/[A-Za-z0-9/_-]*$/;

/** The URL in normalised form when it is one of the vendor's pages (or, for images, media files); else null. */
export function guardVendorUrl(raw: unknown, image: boolean): string | null {
  if (typeof raw !== "string") return null;
  // A bare "?" or "#" parses to an empty query or fragment but stays in the address.
  if (raw.includes("?") || raw.includes("#")) return null;
  let url: URL;
  try {
    url = new URL(raw);
  } catch {
    return null;
  }
  if (url.protocol !== "https:" || url.hostname !== VENDOR_WEB_HOST || url.host !== VENDOR_WEB_HOST) return null;
  if (url.port !== "" || url.username !== "" || url.password !== "" || url.search !== "" || url.hash !== "") return null;
  return (image ? IMAGE_PATH : LINK_PATH).test(url.pathname) ? url.href : null;
}

const isText = (v: unknown, max: number): v is string => typeof v === "string" && v.length <= max;

export function validateNoticeBlock(block: unknown): block is NoticeBlock {
  if (!isPlainObject(block)) return false;
  switch (block.type) {
    case "markdown":
    case "heading":
    case "paragraph":
    case "quote":
      return isText(block.text, 8000);
    case "callout":
      return isText(block.text, 8000) && (block.tone === "info" || block.tone === "success" || block.tone === "warning");
    case "list":
      return Array.isArray(block.items) && block.items.length <= 30 && block.items.every((i) => isText(i, 1000));
    case "image":
      return (
        isText(block.src, 2048) &&
        guardVendorUrl(block.src, true) !== null &&
        isText(block.alt, 300) &&
        (block.caption === undefined || block.caption === null || isText(block.caption, 500))
      );
    case "cta":
    case "link":
      return isText(block.label, 200) && isText(block.url, 2048) && guardVendorUrl(block.url, false) !== null;
    default:
      return false;
  }
}

// RFC 3339 date-time: a "T" (or "t") between date and time, seconds required,
// an optional fraction, and "Z" or a numeric offset. Anything looser is refused
// rather than left to the engine's own reading.
const DATE_TIME = /^(\d{4})-(\d{2})-(\d{2})[Tt](\d{2}):(\d{2}):(\d{2})(\.\d+)?([Zz]|[+-](\d{2}):(\d{2}))$/;

/** Milliseconds since the epoch of an RFC 3339 date-time, or null. */
export function parseDateTime(v: unknown): number | null {
  if (typeof v !== "string") return null;
  const m = DATE_TIME.exec(v);
  if (!m) return null;
  const [year, month, day, hour, minute, second] = m.slice(1, 7).map(Number);
  const days = new Date(Date.UTC(year, month, 0)).getUTCDate();
  if (month < 1 || month > 12 || day < 1 || day > days || hour > 23 || minute > 59 || second > 60) return null;
  if (m[9] !== undefined && (Number(m[9]) > 23 || Number(m[10]) > 59)) return null;
  const ms = Date.parse(v.toUpperCase());
  return Number.isFinite(ms) ? ms : null;
}

/** The answered items as the list shows them. */
export function validateNotices(items: unknown, now: number): Notice[] {
  if (!Array.isArray(items)) return [];
  const seen = new Set<string>();
  const out: Notice[] = [];
  for (const item of items.slice(0, 100)) {
    if (!isPlainObject(item)) continue;
    const { id, title, body } = item;
    if (typeof id !== "string" || id.length < 1 || id.length > 128 || !isText(title, 200) || !isText(body, 8000)) continue;
    const published = parseDateTime(item.published_at);
    const expires = parseDateTime(item.expires_at);
    if (published === null || expires === null || published > now || expires <= now) continue;
    const version = item.version;
    if (!(version === undefined || version === null || version === 0 || version === 1)) continue;
    if (seen.has(id)) continue;
    seen.add(id);
    const category = (CATEGORIES as readonly unknown[]).includes(item.category) ? (item.category as NoticeCategory) : "news";
    const blocks = Array.isArray(item.blocks) ? item.blocks.slice(0, 40).filter(validateNoticeBlock) : [];
    out.push({
      id,
      title,
      body,
      published_at: item.published_at as string,
      expires_at: item.expires_at as string,
      publishedMs: published,
      category,
      blocks,
    });
  }
  // A stable sort: equal dates keep their order.
  const rank = (n: Notice) => (n.category === "security" ? 0 : 1);
  return out.sort((a, b) => rank(a) - rank(b) || b.publishedMs - a.publishedMs);
}

export const READ_MARK_LIMIT = 500;

/** The read marks, oldest first; an unreadable entry counts as none. */
export function readMarks(): string[] {
  const text = readLocal(NOTIFICATIONS_READ_KEY);
  if (text === null) return [];
  try {
    const list: unknown = JSON.parse(text);
    return Array.isArray(list) ? list.filter((id): id is string => typeof id === "string") : [];
  } catch {
    return [];
  }
}

/** The marks with `ids` appended (those not yet there), the newest 500 kept. */
export function withMarks(marks: readonly string[], ids: readonly string[]): string[] {
  const known = new Set(marks);
  const next = [...marks];
  for (const id of ids) {
    if (known.has(id)) continue;
    known.add(id);
    next.push(id);
  }
  return next.slice(Math.max(0, next.length - READ_MARK_LIMIT));
}

/** Marks ids read and stores the marks (a refused write is ignored). */
export function markRead(marks: readonly string[], ids: readonly string[]): string[] {
  const next = withMarks(marks, ids);
  if (next.length !== marks.length || next.some((id, i) => id !== marks[i])) writeLocal(NOTIFICATIONS_READ_KEY, JSON.stringify(next));
  return next;
}

export type NoticeFilter = "all" | "unread" | "news" | "tip" | "important";

const FILTER_CATEGORIES: Readonly<Record<Exclude<NoticeFilter, "all" | "unread">, readonly NoticeCategory[]>> = {
  news: ["news", "update"],
  tip: ["tip"],
  important: ["important", "system", "security"],
};

/** The notices shown: promotions only while announcements are on. */
export function visibleNotices(notices: readonly Notice[], announcements: boolean): Notice[] {
  return notices.filter((n) => announcements || n.category !== "promotion");
}

export function filterNotices(visible: readonly Notice[], filter: NoticeFilter, marks: ReadonlySet<string>): Notice[] {
  if (filter === "all") return [...visible];
  if (filter === "unread") return visible.filter((n) => !marks.has(n.id));
  return visible.filter((n) => FILTER_CATEGORIES[filter].includes(n.category));
}
