// A scrolling list inside a dialog that a keyboard user can read. WebKitGTK does
// not let a scrolling area take the focus by itself, so the keys had nothing to
// scroll: the area takes it (Tab reaches it, a ring shows it) and is named for
// assistive technology; once focused, the engine scrolls it by the arrow, page,
// Home and End keys on its own.
import type { ReactNode } from "react";

export interface ScrollAreaProps {
  /** The area's accessible name. */
  label: string;
  className?: string;
  children: ReactNode;
}

export function ScrollArea({ label, className, children }: ScrollAreaProps) {
  return (
    <div role="region" aria-label={label} tabIndex={0} className={className ? `scroll-area ${className}` : "scroll-area"}>
      {children}
    </div>
  );
}
