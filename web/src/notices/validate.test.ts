import { beforeEach, describe, expect, it } from "vitest";
import { NOTIFICATIONS_READ_KEY } from "../platform/storage";
import { VENDOR_WEB_HOST } from "../vendor";
import { filterNotices, guardVendorUrl, markRead, readMarks, validateNoticeBlock, validateNotices, visibleNotices, withMarks } from "./validate";
import { parseInline, parseMarkdown } from "./markdown";

const HOST = `https://${VENDOR_WEB_HOST}`;
const NOW = Date.parse("2026-06-01T12:00:00Z");

function notice(id: string, extra: Record<string, unknown> = {}) {
  return { id, title: `T ${id}`, body: "B", published_at: "2026-05-01T00:00:00Z", expires_at: "2026-07-01T00:00:00Z", ...extra };
}

describe("the vendor URL guard", () => {
  it.each([
    [`${HOST}/apps/quarvel/help/start`, false, `${HOST}/apps/quarvel/help/start`],
    [`${HOST}/apps/quarvel/docs/`, false, `${HOST}/apps/quarvel/docs/`],
    [`${HOST}/apps/quarvel/help/a/../../docs/x`, false, `${HOST}/apps/quarvel/docs/x`],
    [`${HOST}/apps/quarvel/help/%2e%2e/%2e%2e/terms`, false, null],
    [`${HOST}/apps/quarvel/help/page.html`, false, null],
    [`${HOST}/apps/quarvel/help/x?a=1`, false, null],
    [`${HOST}/apps/quarvel/help/x?`, false, null],
    [`${HOST}/apps/quarvel/help/x#top`, false, null],
    [`${HOST}:8443/apps/quarvel/help/x`, false, null],
    [`https://user:pw@${VENDOR_WEB_HOST}/apps/quarvel/help/x`, false, null],
    [`http://${VENDOR_WEB_HOST}/apps/quarvel/help/x`, false, null],
    [`https://evil.example/apps/quarvel/help/x`, false, null],
    [`https://${VENDOR_WEB_HOST}.evil.example/apps/quarvel/help/x`, false, null],
    ["/apps/quarvel/help/x", false, null],
    [`${HOST}/media/quarvel/a/b-1.png`, true, `${HOST}/media/quarvel/a/b-1.png`],
    [`${HOST}/media/quarvel/x.webp`, true, `${HOST}/media/quarvel/x.webp`],
    [`${HOST}/media/quarvel/x.gif`, true, null],
    [`${HOST}/media/quarvel/x.PNG`, true, null],
    [`${HOST}/media/quarvel/.png`, true, null],
    [`${HOST}/media/quarvel/x.png`, false, null],
    [`${HOST}/apps/quarvel/help/x`, true, null],
    [`data:image/png;base64,AAAA`, true, null],
  ])("%s (image %s) gives %s", (url, image, expected) => expect(guardVendorUrl(url, image)).toBe(expected));
});

describe("notice blocks", () => {
  it.each([
    [{ type: "markdown", text: "x".repeat(8000) }, true],
    [{ type: "markdown", text: "x".repeat(8001) }, false],
    [{ type: "paragraph", text: "", emphasis: "strong" }, true],
    [{ type: "callout", text: "x", tone: "warning" }, true],
    [{ type: "callout", text: "x", tone: "danger" }, false],
    [{ type: "list", items: Array(30).fill("a") }, true],
    [{ type: "list", items: Array(31).fill("a") }, false],
    [{ type: "list", items: ["a", 1] }, false],
    [{ type: "image", src: `${HOST}/media/quarvel/a.jpg`, alt: "A", caption: "C" }, true],
    [{ type: "image", src: `${HOST}/media/quarvel/a.gif`, alt: "A" }, false],
    [{ type: "image", src: `http://${VENDOR_WEB_HOST}/media/quarvel/a.jpg`, alt: "A" }, false],
    [{ type: "image", src: `${HOST}/media/quarvel/a.jpg`, alt: "x".repeat(301) }, false],
    [{ type: "cta", label: "Go", url: `${HOST}/apps/quarvel/docs/x` }, true],
    [{ type: "link", label: "Go", url: "https://evil.example/apps/quarvel/docs/x" }, false],
    [{ type: "video", src: "x" }, false],
    ["markdown", false],
  ])("%j accepted: %s", (block, ok) => expect(validateNoticeBlock(block)).toBe(ok));
});

describe("validateNotices", () => {
  it("takes the first 100 items and keeps the first of equal ids", () => {
    const items = Array.from({ length: 150 }, (_, i) => notice(`n${i}`, { published_at: `2026-05-01T00:00:${String(i % 60).padStart(2, "0")}Z` }));
    expect(validateNotices(items, NOW)).toHaveLength(100);
    const dup = validateNotices([notice("a", { title: "first" }), notice("a", { title: "second" })], NOW);
    expect(dup.map((n) => n.title)).toEqual(["first"]);
  });

  it.each([
    ["published in the future", { published_at: "2026-06-02T00:00:00Z" }],
    ["already expired", { expires_at: "2026-06-01T12:00:00Z" }],
    ["of version 2", { version: 2 }],
    ["with a date not in RFC 3339 form", { published_at: "2026-05-01 00:00:00" }],
    ["with an impossible date", { published_at: "2026-02-30T00:00:00Z" }],
    ["with an empty id", { id: "" }],
    ["with an id of 129 characters", { id: "x".repeat(129) }],
    ["with a title of 201 characters", { title: "x".repeat(201) }],
    ["with a body that is not text", { body: 3 }],
  ])("drops a notice %s", (_, extra) => expect(validateNotices([notice("a", extra)], NOW)).toEqual([]));

  it("keeps versions 0, 1 and null, reads unknown categories as news and filters blocks", () => {
    const shown = validateNotices(
      [
        notice("a", { version: 0, category: "weird", blocks: [{ type: "markdown", text: "x" }, { type: "nope" }] }),
        notice("b", { version: null, blocks: "x" }),
        notice("c", { version: 1, category: "tip" }),
      ],
      NOW,
    );
    expect(shown.map((n) => [n.id, n.category, n.blocks.length])).toEqual([
      ["a", "news", 1],
      ["b", "news", 0],
      ["c", "tip", 0],
    ]);
    expect(validateNotices({ items: [] }, NOW)).toEqual([]);
  });

  it("puts security first, then the newest, equal dates in their order", () => {
    const shown = validateNotices(
      [
        notice("today", { published_at: "2026-06-01T08:00:00Z" }),
        notice("old-security", { category: "security", published_at: "2025-06-01T08:00:00+02:00" }),
        notice("same-1", { published_at: "2026-05-10T00:00:00Z" }),
        notice("same-2", { published_at: "2026-05-10T00:00:00Z" }),
      ],
      NOW,
    );
    expect(shown.map((n) => n.id)).toEqual(["old-security", "today", "same-1", "same-2"]);
  });

  it("hides promotions while announcements are off and filters by group", () => {
    const shown = validateNotices(
      ["news", "update", "tip", "important", "system", "security", "promotion"].map((category) => notice(category, { category })),
      NOW,
    );
    expect(visibleNotices(shown, false).map((n) => n.id)).not.toContain("promotion");
    expect(visibleNotices(shown, true).map((n) => n.id)).toContain("promotion");
    const visible = visibleNotices(shown, false);
    const ids = (f: Parameters<typeof filterNotices>[1], marks: string[] = []) =>
      filterNotices(visible, f, new Set(marks))
        .map((n) => n.id)
        .sort();
    expect(ids("news")).toEqual(["news", "update"]);
    expect(ids("tip")).toEqual(["tip"]);
    expect(ids("important")).toEqual(["important", "security", "system"]);
    expect(ids("unread", ["news", "tip", "important", "system", "security"])).toEqual(["update"]);
  });
});

describe("read marks", () => {
  beforeEach(() => localStorage.clear());

  it("keeps the newest 500, oldest first, and never marks an id twice", () => {
    const marks = Array.from({ length: 500 }, (_, i) => `m${i}`);
    const next = markRead(marks, ["m3", "new"]);
    expect(next).toHaveLength(500);
    expect(next[0]).toBe("m1");
    expect(next.at(-1)).toBe("new");
    expect(JSON.parse(localStorage.getItem(NOTIFICATIONS_READ_KEY)!)).toEqual(next);
    expect(
      withMarks(
        [],
        Array.from({ length: 501 }, (_, i) => `k${i}`),
      )[0],
    ).toBe("k1");
  });

  it.each([
    ["not JSON", "{x", []],
    ["not a list", '{"a":1}', []],
    ["with other entries", '["a", 3, null, "b"]', ["a", "b"]],
  ])("reads stored marks %s", (_, text, marks) => {
    localStorage.setItem(NOTIFICATIONS_READ_KEY, text);
    expect(readMarks()).toEqual(marks);
  });
});

describe("the notice markdown", () => {
  it.each([
    ["# Tytuł", { kind: "heading", level: 3 }],
    ["## Tytuł", { kind: "heading", level: 4 }],
    ["### Tytuł", { kind: "heading", level: 4 }],
    ["#### Tytuł", { kind: "paragraph" }],
    ["# Tytuł\ndalej", { kind: "paragraph" }],
    ["- a\n* b", { kind: "bullets" }],
    ["- a\nb", { kind: "paragraph" }],
    ["1. a\n22. b", { kind: "numbers" }],
    ["> a\n> b", { kind: "quote" }],
  ])("%j is a %o", (text, shape) => expect(parseMarkdown(text)[0]).toMatchObject(shape));

  it("splits paragraphs at blank lines and keeps at most 100", () => {
    expect(parseMarkdown("a\n  \nb\n\nc")).toHaveLength(3);
    expect(parseMarkdown(Array(150).fill("p").join("\n\n"))).toHaveLength(100);
  });

  it("marks bold, code and guarded links, one level only", () => {
    const link = `[Pomoc](${HOST}/apps/quarvel/help/start)`;
    expect(parseInline(`a **b** \`c\` ${link}`)).toEqual([
      { kind: "text", text: "a " },
      { kind: "strong", text: "b" },
      { kind: "text", text: " " },
      { kind: "code", text: "c" },
      { kind: "text", text: " " },
      { kind: "link", text: "Pomoc", url: `${HOST}/apps/quarvel/help/start` },
    ]);
    for (const bad of [`[Pomoc](${HOST}/apps/quarvel/help/start?x=1)`, "[Pomoc](https://evil.example/apps/quarvel/help/start)"]) {
      expect(parseInline(bad)).toEqual([{ kind: "text", text: bad }]);
    }
    expect(parseInline("**a `b` c**")).toEqual([{ kind: "strong", text: "a `b` c" }]);
  });
});
