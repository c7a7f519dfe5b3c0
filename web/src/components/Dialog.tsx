// The shell of a modal dialog: the backdrop, the named box, the focus moved in
// when it opens, kept inside (Tab and Shift+Tab go round what can take it) and
// given back where it was when it closes, and Escape or a press on the backdrop
// to cancel.
import { useEffect, useRef, useState, type ReactNode, type RefObject } from "react";
import { X } from "lucide-react";
import { translate } from "../i18n/language";
import { cycleFocus, focusableIn } from "./focusTrap";
import { IconButton } from "./IconButton";
import { dismissTooltips } from "./Tooltip";

export interface DialogProps {
  /** The box's accessible name. */
  label: string;
  role?: "dialog" | "alertdialog";
  /** Classes of the box beside `dialog`. */
  className?: string;
  /** Classes of the backdrop beside `dialog-backdrop`. */
  backdropClassName?: string;
  /** Escape and a press on the backdrop. Without it neither cancels, and Escape goes on to the document. */
  onCancel?: () => void;
  /** While true, Escape and the backdrop do nothing. */
  cancelDisabled?: boolean;
  /** The box, for a dialog that moves the focus in again later. */
  boxRef?: RefObject<HTMLDivElement | null>;
  children: ReactNode;
}

export function Dialog({ label, role = "dialog", className, backdropClassName, onCancel, cancelDisabled = false, boxRef, children }: DialogProps) {
  const own = useRef<HTMLDivElement>(null);
  const ref = boxRef ?? own;
  // Read while rendering the first time, before any field inside takes the focus.
  const [opener] = useState(() => (typeof document === "undefined" ? null : (document.activeElement as HTMLElement | null)));

  useEffect(() => {
    // A tooltip of what the dialog now covers would stand over it.
    dismissTooltips();
    const root = ref.current;
    if (root && !root.contains(document.activeElement)) focusableIn(root)[0]?.focus();
    return () => {
      if (opener && opener !== document.body && opener.isConnected) opener.focus();
    };
  }, [opener, ref]);

  const cancel = () => {
    if (!cancelDisabled) onCancel?.();
  };
  return (
    <div
      className={backdropClassName ? `dialog-backdrop ${backdropClassName}` : "dialog-backdrop"}
      onMouseDown={(e) => {
        if (e.target === e.currentTarget) cancel();
      }}
    >
      <div
        ref={ref}
        className={className ? `dialog ${className}` : "dialog"}
        role={role}
        aria-modal="true"
        aria-label={label}
        onKeyDown={(e) => {
          if (e.key === "Escape") {
            if (!onCancel) return;
            e.stopPropagation();
            cancel();
          } else if (ref.current) {
            cycleFocus(ref.current, e);
          }
        }}
      >
        {children}
      </div>
    </div>
  );
}

/** A dialog's heading with its close button. */
export function DialogHeader({ title, onClose }: { title: string; onClose: () => void }) {
  return (
    <header>
      <h2>{title}</h2>
      <IconButton label={translate("Zamknij")} className="icon-button" onClick={onClose}>
        <X size={16} aria-hidden="true" />
      </IconButton>
    </header>
  );
}
