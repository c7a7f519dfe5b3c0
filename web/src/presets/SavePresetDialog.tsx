// The dialog "Zapisz jako preset": the focus stays inside while it is open
// (Tab and Shift+Tab go round its fields and enabled buttons) and returns to
// where it was when it closes.
import { translate } from "../i18n/language";
import { Dialog, DialogHeader } from "../components/Dialog";
import { SavedPresets } from "./SavedPresets";

export interface SavePresetDialogProps {
  config: Record<string, unknown>;
  busy: boolean;
  saveRequest: number;
  onClose: () => void;
}

export function SavePresetDialog({ config, busy, saveRequest, onClose }: SavePresetDialogProps) {
  const title = translate("Zapisz jako preset");
  return (
    <Dialog label={title} onCancel={onClose}>
      <DialogHeader title={title} onClose={onClose} />
      <SavedPresets config={config} busy={busy} saveRequest={saveRequest} onClose={onClose} />
    </Dialog>
  );
}
