// A queue row's thumbnail: made only once the button comes near the visible
// area, at the size the button needs on this screen, one at a time.
import { useEffect, useRef, useState } from "react";
import { translate } from "../../i18n/language";
import { TooltipButton } from "../../components/Tooltip";
import type { QueueEntry } from "../queue";
import { inspectionChain } from "./chains";
import { loadImageDetails } from "./details";

export interface ThumbnailButtonProps {
  row: QueueEntry;
  file?: File;
  onOpen: () => void;
  /** Told the format the inspection found (inside the shell, where it is the format's name). */
  onFormat?: (format: string) => void;
}

const THUMB_SIDE = 40;

/** The longest edge to ask for: enough pixels to cover the button on this screen, within 128..1600. */
export function thumbnailEdge(button: { width: number; height: number }, image: { width: number; height: number }, pixelRatio: number): number {
  const bw = button.width > 0 && button.height > 0 ? button.width : THUMB_SIDE;
  const bh = button.width > 0 && button.height > 0 ? button.height : THUMB_SIDE;
  const iw = Math.max(1, image.width);
  const ih = Math.max(1, image.height);
  const factor = Math.max(bw / iw, bh / ih);
  const edge = Math.ceil(Math.max(iw, ih) * factor * (pixelRatio > 0 ? pixelRatio : 1));
  return Math.min(1600, Math.max(128, edge));
}

// Thumbnails already made, with the format the inspection found, for rows that
// a filter or the scrolled list hid and shows again. The key holds the file's facts the row carries besides its path
// (size and pixel size, as the import or the history report gave them), so a
// file replaced under the same path (imported or run again from the history)
// gets a new thumbnail; the native side keys its own cache by the modification
// time as well. A file read in the page is never cached. Bounded, oldest out.
const THUMB_CACHE_LIMIT = 1000;
const thumbCache = new Map<string, { src: string; format: string }>();

function thumbKey(row: QueueEntry): string {
  return `${row.size}:${row.width}x${row.height}:${row.path}`;
}

function cachedThumb(row: QueueEntry, file: File | undefined): { src: string; format: string } | undefined {
  return file ? undefined : thumbCache.get(thumbKey(row));
}

function keepThumb(row: QueueEntry, file: File | undefined, src: string, format: string): void {
  if (file) return;
  const key = thumbKey(row);
  thumbCache.delete(key);
  thumbCache.set(key, { src, format });
  if (thumbCache.size > THUMB_CACHE_LIMIT) thumbCache.delete(thumbCache.keys().next().value as string);
}

/** Forgets every kept thumbnail (a new queue, a test). */
export function clearThumbnailCache(): void {
  thumbCache.clear();
}

// One observer for every thumbnail: hundreds of rows mount at once, and an
// observer each costs more than the rows themselves.
type NearView = () => void;
const waiting = new Map<Element, NearView>();
let sharedObserver: IntersectionObserver | null = null;

function watchNearView(element: Element, onNear: NearView): () => void {
  if (typeof IntersectionObserver !== "function") {
    onNear();
    return () => undefined;
  }
  if (sharedObserver === null) {
    sharedObserver = new IntersectionObserver(
      (entries) => {
        for (const entry of entries) {
          if (!entry.isIntersecting) continue;
          const callback = waiting.get(entry.target);
          waiting.delete(entry.target);
          sharedObserver?.unobserve(entry.target);
          callback?.();
        }
      },
      { rootMargin: "80px" },
    );
  }
  const observer = sharedObserver;
  waiting.set(element, onNear);
  observer.observe(element);
  return () => {
    if (waiting.delete(element)) observer.unobserve(element);
  };
}

// A format the native inspection named; a page-read file's details carry its media type instead.
const namedFormat = (format: string, file: File | undefined) => (file || format === "" || format === "Unknown" ? null : format);

export function ThumbnailButton({ row, file, onOpen, onFormat }: ThumbnailButtonProps) {
  const buttonRef = useRef<HTMLButtonElement>(null);
  const rowRef = useRef(row);
  rowRef.current = row;
  const onFormatRef = useRef(onFormat);
  onFormatRef.current = onFormat;
  const [thumb, setThumb] = useState<{ src?: string; failed: boolean }>(() => ({ src: cachedThumb(row, file)?.src, failed: false }));

  useEffect(() => {
    const button = buttonRef.current;
    if (!button) return;
    const cached = cachedThumb(rowRef.current, file);
    const known = cached?.src;
    // Another row's file in this button: start from its own thumbnail. A new
    // button already has it, and a new state would draw every new row twice.
    setThumb((shown) => (shown.src === known && !shown.failed ? shown : { src: known, failed: false }));
    if (cached) {
      const format = namedFormat(cached.format, file);
      if (format) onFormatRef.current?.(format);
      return;
    }
    let alive = true;

    const start = () => {
      inspectionChain
        .run(async () => {
          if (!alive || !buttonRef.current) return undefined;
          const rect = buttonRef.current.getBoundingClientRect();
          const current = rowRef.current;
          const edge = thumbnailEdge(rect, current, window.devicePixelRatio || 1);
          return { row: current, details: await loadImageDetails(current, file, edge) };
        })
        .then(
          (made) => {
            if (!made) return;
            const { details } = made;
            keepThumb(made.row, file, details.preview, details.format);
            if (!alive) return;
            setThumb({ src: details.preview, failed: false });
            const format = namedFormat(details.format, file);
            if (format) onFormatRef.current?.(format);
          },
          () => {
            if (alive) setThumb({ failed: true });
          },
        );
    };

    const stop = watchNearView(button, start);
    return () => {
      alive = false;
      stop();
    };
  }, [row.path, row.size, row.width, row.height, file]);

  return (
    <TooltipButton
      ref={buttonRef}
      className="thumb-button"
      data-state={thumb.src ? "ready" : thumb.failed ? "failed" : "waiting"}
      aria-label={translate("Podgląd: {0}", row.name)}
      tooltip={thumb.failed ? translate("Nie udało się utworzyć miniatury — otwórz szczegóły") : row.name}
      describe={thumb.failed}
      onClick={onOpen}
    >
      {/* Until then the stylesheet draws a picture glyph: an icon's elements in every new row cost a drop more than the row's own. */}
      {thumb.src && <img className="thumb-image" src={thumb.src} alt="" width={THUMB_SIDE} height={THUMB_SIDE} style={{ width: "100%", height: "100%" }} />}
    </TooltipButton>
  );
}
