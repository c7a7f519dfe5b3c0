// The question asked when a result was not written because its name is taken:
// one path at a time, answered with skip, overwrite or suffix.
import { useEffect, useRef } from "react";
import { TriangleAlert, X } from "lucide-react";
import { translate } from "../i18n/language";
import { Dialog } from "../components/Dialog";
import { focusableIn } from "../components/focusTrap";
import { TooltipText } from "../components/Tooltip";
import type { ConflictChoice } from "./jobRun";

export interface ConflictDialogProps {
  path: string;
  busy: boolean;
  onResolve: (choice: ConflictChoice) => void;
  /** Where the focus goes once the last question is answered and the control it came from is gone or disabled. */
  standIn?: () => HTMLElement | null;
}

export function baseName(path: string): string {
  return path.slice(Math.max(path.lastIndexOf("/"), path.lastIndexOf("\\")) + 1);
}

export function ConflictDialog({ path, busy, onResolve, standIn }: ConflictDialogProps) {
  const ref = useRef<HTMLDivElement>(null);
  // The question often arrives while its job still runs, with every button
  // disabled and the box holding the focus: once they are enabled it moves to the first.
  useEffect(() => {
    const root = ref.current;
    if (busy || !root || (root.contains(document.activeElement) && document.activeElement !== root)) return;
    focusableIn(root)[0]?.focus();
  }, [busy]);
  const title = translate("Konflikt nazw");
  return (
    // A click on the backdrop decides nothing: the question needs an answer.
    <Dialog
      label={title}
      role="alertdialog"
      className="dialog conflict-dialog"
      backdropClassName="dialog-backdrop conflict-backdrop"
      boxRef={ref}
      standIn={standIn}
      onCancel={() => onResolve("skip")}
      cancelDisabled={busy}
      backdropCancels={false}
    >
      <button type="button" className="icon-button dialog-close" aria-label={translate("Zamknij")} disabled={busy} onClick={() => onResolve("skip")}>
        <X size={16} aria-hidden="true" />
      </button>
      <span className="conflict-icon" aria-hidden="true">
        <TriangleAlert size={22} />
      </span>
      <h2>{title}</h2>
      <TooltipText as="p" className="conflict-file" tooltip={path} describe>
        {baseName(path)}
      </TooltipText>
      <p>{translate("Plik wynikowy już istnieje. Wybierz sposób kontynuowania.")}</p>
      <div className="dialog-actions">
        <button type="button" disabled={busy} onClick={() => onResolve("skip")}>
          {translate("Pomiń")}
        </button>
        <button type="button" disabled={busy} onClick={() => onResolve("overwrite")}>
          {translate("Zastąp")}
        </button>
        <button type="button" className="primary" disabled={busy} onClick={() => onResolve("suffix")}>
          {translate("Dodaj sufiks")}
        </button>
      </div>
    </Dialog>
  );
}
