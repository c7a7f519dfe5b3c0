// The question before the history, or one entry of it, is deleted.
import { useEffect, useRef, useState } from "react";
import { translate } from "../i18n/language";
import { cycleFocus, focusableIn } from "../components/focusTrap";

export interface ConfirmDialogProps {
  all: boolean;
  error: string;
  disabled: boolean;
  onCancel: () => void;
  onConfirm: () => void;
}

export function ConfirmDialog({ all, error, disabled, onCancel, onConfirm }: ConfirmDialogProps) {
  const ref = useRef<HTMLDivElement>(null);
  const [opener] = useState(() => (typeof document === "undefined" ? null : (document.activeElement as HTMLElement | null)));
  const heading = translate(all ? "Wyczyścić historię?" : "Usunąć sesję z historii?");

  useEffect(() => {
    const root = ref.current;
    if (root && !root.contains(document.activeElement)) focusableIn(root)[0]?.focus();
    return () => {
      if (opener && opener !== document.body && opener.isConnected) opener.focus();
    };
  }, [opener]);

  return (
    <div
      className="dialog-backdrop"
      onMouseDown={(e) => {
        if (e.target === e.currentTarget && !disabled) onCancel();
      }}
    >
      <div
        ref={ref}
        className="dialog history-confirm"
        role="alertdialog"
        aria-modal="true"
        aria-label={heading}
        onKeyDown={(e) => {
          if (e.key === "Escape") {
            e.stopPropagation();
            if (!disabled) onCancel();
          } else if (ref.current) {
            cycleFocus(ref.current, e);
          }
        }}
      >
        {error && (
          <div className="history-error" role="alert">
            {error}
          </div>
        )}
        <h2>{heading}</h2>
        <p>{translate("Wyczyszczenie historii nie usuwa zdjęć ani plików wynikowych.")}</p>
        <div className="history-confirm-actions">
          <button type="button" onClick={onCancel}>
            {translate("Anuluj")}
          </button>
          <button type="button" className="danger" disabled={disabled} onClick={onConfirm}>
            {translate("Usuń")}
          </button>
        </div>
      </div>
    </div>
  );
}
