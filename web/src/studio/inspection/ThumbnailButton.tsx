// A queue row's thumbnail: made only once the button comes near the visible
// area, at the size the button needs on this screen, one at a time.
import { useEffect, useRef, useState } from "react";
import { translate } from "../../i18n/language";
import type { QueueEntry } from "../queue";
import { inspectionChain } from "./chains";
import { loadImageDetails } from "./details";
import { ImageIcon } from "./ImageIcon";

export interface ThumbnailButtonProps {
  row: QueueEntry;
  file?: File;
  onOpen: () => void;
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

export function ThumbnailButton({ row, file, onOpen }: ThumbnailButtonProps) {
  const buttonRef = useRef<HTMLButtonElement>(null);
  const rowRef = useRef(row);
  rowRef.current = row;
  const [thumb, setThumb] = useState<{ src?: string; failed: boolean }>({ failed: false });

  useEffect(() => {
    const button = buttonRef.current;
    if (!button) return;
    let alive = true;
    setThumb({ failed: false });

    const start = () => {
      inspectionChain
        .run(async () => {
          if (!alive || !buttonRef.current) return undefined;
          const rect = buttonRef.current.getBoundingClientRect();
          const current = rowRef.current;
          const edge = thumbnailEdge(rect, current, window.devicePixelRatio || 1);
          return loadImageDetails(current, file, edge);
        })
        .then(
          (details) => {
            if (alive && details) setThumb({ src: details.preview, failed: false });
          },
          () => {
            if (alive) setThumb({ failed: true });
          },
        );
    };

    if (typeof IntersectionObserver !== "function") {
      start();
      return () => {
        alive = false;
      };
    }
    const observer = new IntersectionObserver(
      (entries) => {
        if (!entries.some((entry) => entry.isIntersecting)) return;
        observer.disconnect();
        start();
      },
      { rootMargin: "80px" },
    );
    observer.observe(button);
    return () => {
      alive = false;
      observer.disconnect();
    };
  }, [row.path, file]);

  return (
    <button
      ref={buttonRef}
      type="button"
      className="thumb-button"
      data-state={thumb.src ? "ready" : thumb.failed ? "failed" : "waiting"}
      aria-label={translate("Podgląd: {0}", row.name)}
      title={thumb.failed ? translate("Nie udało się utworzyć miniatury — otwórz szczegóły") : row.name}
      onClick={onOpen}
    >
      {thumb.src ? (
        <img className="thumb-image" src={thumb.src} alt="" width={THUMB_SIDE} height={THUMB_SIDE} style={{ width: THUMB_SIDE, height: THUMB_SIDE }} />
      ) : (
        <ImageIcon className="thumb-placeholder" />
      )}
    </button>
  );
}
