// A scrolling list inside a dialog that a keyboard user can read. WebKitGTK does
// not let a scrolling area take the focus by itself, so the keys had nothing to
// scroll: the area takes it (Tab reaches it, a ring shows it) and is named for
// assistive technology; once focused, the engine scrolls it by the arrow, page,
// Home and End keys on its own.
import { useEffect, useRef, type ReactNode } from "react";

export interface ScrollAreaProps {
  /** The area's accessible name. */
  label: string;
  className?: string;
  children: ReactNode;
  /** What the area shows; when it changes (the next notice), the area starts again at its top. */
  contentKey?: string;
}

export function ScrollArea({ label, className, children, contentKey }: ScrollAreaProps) {
  const area = useRef<HTMLDivElement>(null);
  // Kept mounted, so that the focus on a button inside stays, but read from the top.
  useEffect(() => {
    if (area.current) area.current.scrollTop = 0;
  }, [contentKey]);
  return (
    <div ref={area} role="region" aria-label={label} tabIndex={0} className={className ? `scroll-area ${className}` : "scroll-area"}>
      {children}
    </div>
  );
}
