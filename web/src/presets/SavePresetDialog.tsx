// The dialog "Zapisz jako preset": the focus stays inside while it is open
// (Tab and Shift+Tab go round its fields and enabled buttons) and returns to
// where it was when it closes.
import { useEffect, useRef, useState } from "react";
import { X } from "lucide-react";
import { translate } from "../i18n/language";
import { cycleFocus, focusableIn } from "../components/focusTrap";
import { SavedPresets } from "./SavedPresets";

export interface SavePresetDialogProps {
  config: Record<string, unknown>;
  busy: boolean;
  saveRequest: number;
  onClose: () => void;
}

export function SavePresetDialog({ config, busy, saveRequest, onClose }: SavePresetDialogProps) {
  const ref = useRef<HTMLDivElement>(null);
  // Read while rendering the first time, before any field inside takes the focus.
  const [opener] = useState(() => (typeof document === "undefined" ? null : (document.activeElement as HTMLElement | null)));

  useEffect(() => {
    const root = ref.current;
    if (root && !root.contains(document.activeElement)) focusableIn(root)[0]?.focus();
    return () => {
      if (opener && opener !== document.body && opener.isConnected) opener.focus();
    };
  }, [opener]);

  const title = translate("Zapisz jako preset");
  return (
    <div
      className="dialog-backdrop"
      onMouseDown={(e) => {
        if (e.target === e.currentTarget) onClose();
      }}
    >
      <div
        ref={ref}
        className="dialog"
        role="dialog"
        aria-modal="true"
        aria-label={title}
        onKeyDown={(e) => {
          if (e.key === "Escape") {
            e.stopPropagation();
            onClose();
          } else if (ref.current) {
            cycleFocus(ref.current, e);
          }
        }}
      >
        <header>
          <h2>{title}</h2>
          <button type="button" className="icon-button" aria-label={translate("Zamknij")} title={translate("Zamknij")} onClick={onClose}>
            <X size={16} aria-hidden="true" />
          </button>
        </header>
        <SavedPresets config={config} busy={busy} saveRequest={saveRequest} onClose={onClose} />
      </div>
    </div>
  );
}
