// The shell of every modal dialog of the page: the backdrop, the named box, the
// focus moved in when it opens, kept inside (a click anywhere in the box leaves
// it there, Tab and Shift+Tab go round what can take it, a control that turns
// disabled hands it to the box) and given back where it was when it closes (or,
// when that control is gone or disabled, to the one that stands for it), and
// Escape or a press on the backdrop to cancel.
import { useEffect, useRef, useState, type CSSProperties, type ReactNode, type RefObject } from "react";
import { X } from "lucide-react";
import { translate } from "../i18n/language";
import { returnFocus } from "./focusReturn";
import { cycleFocus, focusableIn, holdFocus, keyIsFor, resumeTopModal, topModal } from "./focusTrap";
import { IconButton } from "./IconButton";
import { dismissTooltips } from "./Tooltip";

export interface DialogProps {
  /** The box's accessible name, or `labelledBy` the id of the heading that names it. */
  label?: string;
  labelledBy?: string;
  role?: "dialog" | "alertdialog";
  /** The box's classes. */
  className?: string;
  /** The backdrop's classes. */
  backdropClassName?: string;
  style?: CSSProperties;
  /** Escape and a press on the backdrop. Without it neither cancels, and Escape goes on to the document. */
  onCancel?: () => void;
  /** While true (the dialog's action runs), Escape and the backdrop do nothing. */
  cancelDisabled?: boolean;
  /** False for a question that needs an answer: a press on the backdrop then does nothing, Escape still cancels. */
  backdropCancels?: boolean;
  /** The page behind does not scroll while the dialog is open. */
  lockScroll?: boolean;
  /** Where the focus goes when the dialog closes; by default where it was when it opened. */
  returnTo?: RefObject<HTMLElement | null>;
  /**
   * Asked as the dialog closes, when that control is gone (a menu's item) or
   * cannot take the focus (disabled): the nearest control that stands for it,
   * such as the button of the menu the dialog was chosen from.
   */
  standIn?: () => HTMLElement | null;
  /** The box, for a dialog that moves the focus in again later. */
  boxRef?: RefObject<HTMLDivElement | null>;
  children: ReactNode;
}

export function Dialog({
  label,
  labelledBy,
  role = "dialog",
  className = "dialog",
  backdropClassName = "dialog-backdrop",
  style,
  onCancel,
  cancelDisabled = false,
  backdropCancels = true,
  lockScroll = false,
  returnTo,
  standIn,
  boxRef,
  children,
}: DialogProps) {
  const own = useRef<HTMLDivElement>(null);
  const ref = boxRef ?? own;
  // Read while rendering the first time, before any field inside takes the focus.
  const [opener] = useState(() => (typeof document === "undefined" ? null : (document.activeElement as HTMLElement | null)));
  const cancelRef = useRef<(() => void) | null>(null);
  cancelRef.current = onCancel ? () => (cancelDisabled ? undefined : onCancel()) : null;
  const standInRef = useRef(standIn);
  standInRef.current = standIn;

  useEffect(() => {
    // A tooltip of what the dialog now covers would stand over it.
    dismissTooltips();
    const root = ref.current;
    if (!root) return;
    const back = returnTo?.current ?? opener;
    const release = holdFocus(root);
    // A field that took the focus itself keeps it; without anything enabled the box holds it.
    if (!root.contains(document.activeElement)) (focusableIn(root)[0] ?? root).focus();
    // A key that reaches the document while nothing holds the focus (the window
    // came back without it) is this dialog's when it is on top.
    const onDocumentKey = (event: KeyboardEvent) => {
      if (event.defaultPrevented || !keyIsFor(root)) return;
      if (event.key === "Escape") {
        if (!cancelRef.current) return;
        event.preventDefault();
        cancelRef.current();
      } else {
        cycleFocus(root, event);
      }
    };
    document.addEventListener("keydown", onDocumentKey);
    const body = document.body;
    const overflow = body.style.overflow;
    if (lockScroll) body.style.overflow = "hidden";
    return () => {
      document.removeEventListener("keydown", onDocumentKey);
      release();
      if (lockScroll) body.style.overflow = overflow;
      // The stand-in is asked only now, of the page the dialog leaves. Over
      // another modal (a question asked while a report is open) the focus
      // stays in that one: what lies outside it cannot take it.
      const below = topModal();
      const within = (el: HTMLElement | null) => (el && (below === null || below.contains(el)) ? el : null);
      returnFocus(within(back), within(standInRef.current?.() ?? null));
      resumeTopModal();
    };
  }, [opener, ref, returnTo, lockScroll]);

  return (
    <div
      className={backdropClassName}
      onMouseDown={(e) => {
        if (e.target !== e.currentTarget) return;
        // The focus stays in the dialog when the press cancels nothing.
        e.preventDefault();
        if (backdropCancels) cancelRef.current?.();
      }}
    >
      <div
        ref={ref}
        className={className}
        style={style}
        role={role}
        aria-modal="true"
        aria-label={label}
        aria-labelledby={labelledBy}
        // A press on text inside leaves the focus in the box, where Escape and Tab are heard.
        tabIndex={-1}
        onKeyDown={(e) => {
          if (e.key === "Escape") {
            if (!cancelRef.current) return;
            e.stopPropagation();
            cancelRef.current();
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
