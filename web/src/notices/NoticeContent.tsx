// A notice's content blocks drawn as elements: the markdown subset, images and
// links, every address already through the vendor guard.
import { useState, type ReactNode } from "react";
import { ExternalLink } from "lucide-react";
import { isDesktop, openUrl } from "../platform/bridge";
import { parseMarkdown, type Inline } from "./markdown";
import { guardVendorUrl, type NoticeBlock } from "./validate";

/** A link to a vendor page: in the shell the desktop opens it, elsewhere a new browsing context without opener or referrer. */
export function VendorLink({ url, className, children }: { url: string; className?: string; children: ReactNode }) {
  return (
    <a
      href={url}
      className={className}
      target="_blank"
      rel="noopener noreferrer"
      referrerPolicy="no-referrer"
      onClick={(e) => {
        if (!isDesktop()) return;
        e.preventDefault();
        openUrl(url).catch(() => undefined);
      }}
    >
      {children}
    </a>
  );
}

function inlines(parts: readonly Inline[]): ReactNode[] {
  return parts.map((part, i) => {
    if (part.kind === "strong") return <strong key={i}>{part.text}</strong>;
    if (part.kind === "code") return <code key={i}>{part.text}</code>;
    if (part.kind === "link")
      return (
        <VendorLink key={i} url={part.url} className="notice-text-link">
          {part.text}
        </VendorLink>
      );
    return <span key={i}>{part.text}</span>;
  });
}

function lines(parts: readonly Inline[][]): ReactNode[] {
  return parts.flatMap((line, i) => (i === 0 ? inlines(line) : [<br key={`br${i}`} />, ...inlines(line)]));
}

function Markdown({ text }: { text: string }) {
  return (
    <>
      {parseMarkdown(text).map((block, i) => {
        switch (block.kind) {
          case "heading":
            return block.level === 3 ? <h3 key={i}>{inlines(block.content)}</h3> : <h4 key={i}>{inlines(block.content)}</h4>;
          case "bullets":
            return (
              <ul key={i}>
                {block.items.map((item, j) => (
                  <li key={j}>{inlines(item)}</li>
                ))}
              </ul>
            );
          case "numbers":
            return (
              <ol key={i}>
                {block.items.map((item, j) => (
                  <li key={j}>{inlines(item)}</li>
                ))}
              </ol>
            );
          case "quote":
            return <blockquote key={i}>{lines(block.content)}</blockquote>;
          default:
            return <p key={i}>{lines(block.content)}</p>;
        }
      })}
    </>
  );
}

function NoticeImage({ src, alt, caption }: { src: string; alt: string; caption?: string }) {
  const [failed, setFailed] = useState(false);
  const url = guardVendorUrl(src, true);
  if (url === null) return null;
  return (
    <figure className="notice-figure" hidden={failed}>
      <img src={url} alt={alt} loading="lazy" referrerPolicy="no-referrer" onError={() => setFailed(true)} />
      {caption ? <figcaption>{caption}</figcaption> : null}
    </figure>
  );
}

export function NoticeBlocks({ blocks }: { blocks: readonly NoticeBlock[] }) {
  return (
    <div className="notice-blocks">
      {blocks.map((block, i) => {
        switch (block.type) {
          case "markdown":
            return <Markdown key={i} text={block.text} />;
          case "heading":
            return <h3 key={i}>{block.text}</h3>;
          case "paragraph":
            return block.emphasis === "strong" ? (
              <p key={i}>
                <strong>{block.text}</strong>
              </p>
            ) : (
              <p key={i}>{block.text}</p>
            );
          case "quote":
            return <blockquote key={i}>{block.text}</blockquote>;
          case "callout":
            return (
              <aside key={i} className={`notice-callout ${block.tone}`}>
                {block.text}
              </aside>
            );
          case "list":
            return (
              <ul key={i}>
                {block.items.map((item, j) => (
                  <li key={j}>{item}</li>
                ))}
              </ul>
            );
          case "image":
            return <NoticeImage key={i} src={block.src} alt={block.alt} caption={block.caption ?? undefined} />;
          case "cta":
          case "link": {
            const url = guardVendorUrl(block.url, false);
            if (url === null) return null;
            return (
              <VendorLink key={i} url={url} className={block.type === "cta" ? "notice-cta" : "notice-text-link"}>
                {block.label}
                <ExternalLink size={14} aria-hidden="true" />
              </VendorLink>
            );
          }
          default:
            return null;
        }
      })}
    </div>
  );
}
