// The question before the history, or one entry of it, is deleted.
import { translate } from "../i18n/language";
import { Dialog } from "../components/Dialog";

export interface ConfirmDialogProps {
  all: boolean;
  error: string;
  disabled: boolean;
  onCancel: () => void;
  /** Where the focus goes on closing when the control that asked is gone or disabled. */
  standIn?: () => HTMLElement | null;
  onConfirm: () => void;
}

export function ConfirmDialog({ all, error, disabled, onCancel, standIn, onConfirm }: ConfirmDialogProps) {
  const heading = translate(all ? "Wyczyścić historię?" : "Usunąć sesję z historii?");
  return (
    <Dialog label={heading} role="alertdialog" className="dialog history-confirm" onCancel={onCancel} cancelDisabled={disabled} standIn={standIn}>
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
    </Dialog>
  );
}
