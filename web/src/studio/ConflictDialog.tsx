// The question asked when a result was not written because its name is taken:
// one path at a time, answered with skip, overwrite or suffix.
import { useEffect, useRef } from "react";
import { TriangleAlert, X } from "lucide-react";
import { translate } from "../i18n/language";
import { Dialog } from "../components/Dialog";
import { TooltipText } from "../components/Tooltip";
import type { ConflictChoice } from "./jobRun";

export interface ConflictDialogProps {
  path: string;
  busy: boolean;
  onResolve: (choice: ConflictChoice) => void;
}

export function baseName(path: string): string {
  return path.slice(Math.max(path.lastIndexOf("/"), path.lastIndexOf("\\")) + 1);
}

export function ConflictDialog({ path, busy, onResolve }: ConflictDialogProps) {
  const ref = useRef<HTMLDivElement>(null);
  // The question often arrives while its job still runs, with every button
  // disabled: once they are enabled the focus moves in, and Escape is heard
  // wherever the focus was left.
  useEffect(() => {
    if (busy) return;
    const root = ref.current;
    if (root && !root.contains(document.activeElement)) root.querySelector<HTMLButtonElement>("button:not(:disabled)")?.focus();
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== "Escape" || e.defaultPrevented) return;
      e.preventDefault();
      onResolve("skip");
    };
    document.addEventListener("keydown", onKey);
    return () => document.removeEventListener("keydown", onKey);
  }, [busy, onResolve]);
  const title = translate("Konflikt nazw");
  return (
    // A click on the backdrop decides nothing: the question needs an answer.
    // Escape is heard by the document listener above.
    <Dialog label={title} role="alertdialog" className="conflict-dialog" backdropClassName="conflict-backdrop" boxRef={ref}>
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
