// The report of one history entry: its title and notes to edit, its files with
// their results, and the entry's actions. Read-only while a job or an action
// runs, or while the entry itself is running.
import { useEffect, useState } from "react";
import { translate } from "../i18n/language";
import { Dialog, DialogHeader } from "../components/Dialog";
import { ScrollArea } from "../components/ScrollArea";
import { isPlainObject } from "../util";
import { byteSize, statusLabel } from "./format";

export const TITLE_LIMIT = 500;
export const NOTES_LIMIT = 20000;

export interface ReportFileEntry {
  original: { path: string; name: string; size: number; width: number; height: number };
  result: { path?: string; output?: string | null; outputs?: string[] | null; size?: number | null; error?: string | null } | null;
  status: string;
}

export interface Report {
  jobId: number;
  title: string;
  notes: string;
  status: string;
  error?: string | null;
  workerPid?: number | null;
  finishedAt?: string | null;
  pipeline: Record<string, unknown>;
  files: ReportFileEntry[];
}

export interface ReportDialogProps {
  report: Report;
  error: string;
  busy: boolean;
  action: boolean;
  onClose: () => void;
  /** Where the focus goes on closing when the control that opened the report is gone or disabled. */
  standIn?: () => HTMLElement | null;
  /** Saves the title and notes, with the given pipeline or (undefined) the report's own. */
  onSave: (title: string, notes: string, pipeline?: Record<string, unknown>) => void;
  currentPipeline: () => Record<string, unknown>;
  onLoadPipeline: () => void;
  onRerun: () => void;
  onExport: () => void;
}

function fileLine(file: ReportFileEntry): string {
  const result = isPlainObject(file.result) ? file.result : null;
  const after = result && result.output ? byteSize(Number(result.size) || 0) : "—";
  return `${statusLabel(String(file.status ?? ""))} · ${byteSize(Number(file.original?.size) || 0)} → ${after}`;
}

function fileNote(file: ReportFileEntry): string {
  const result = isPlainObject(file.result) ? file.result : null;
  if (result?.error) return translate(result.error);
  if (Array.isArray(result?.outputs) && result.outputs.length > 0) return result.outputs.join(" · ");
  if (result?.output) return result.output;
  return String(file.original?.path ?? "");
}

export function ReportDialog({ report, error, busy, action, onClose, standIn, onSave, currentPipeline, onLoadPipeline, onRerun, onExport }: ReportDialogProps) {
  const [title, setTitle] = useState(String(report.title ?? ""));
  const [notes, setNotes] = useState(String(report.notes ?? ""));
  const readOnly = busy || action || report.status === "running";
  const heading = `${translate("Raport #")}${report.jobId}`;

  // A reloaded report brings the stored texts back.
  useEffect(() => {
    setTitle(String(report.title ?? ""));
    setNotes(String(report.notes ?? ""));
  }, [report]);

  const files = Array.isArray(report.files) ? report.files : [];
  return (
    <Dialog label={heading} className="dialog history-detail" onCancel={onClose} cancelDisabled={action} standIn={standIn}>
      <DialogHeader title={heading} onClose={onClose} />
      {error && (
        <div className="history-error" role="alert">
          {error}
        </div>
      )}
      <div className="history-detail-fields">
        <label>
          <span>{translate("Nazwa")}</span>
          <input type="text" value={title} maxLength={TITLE_LIMIT} readOnly={readOnly} onChange={(e) => setTitle(e.target.value)} />
        </label>
        <label>
          <span>{translate("Notatki")}</span>
          <textarea value={notes} maxLength={NOTES_LIMIT} rows={3} readOnly={readOnly} onChange={(e) => setNotes(e.target.value)} />
        </label>
      </div>
      <div className="history-detail-actions">
        <button type="button" className="primary" disabled={readOnly} onClick={() => onSave(title, notes)}>
          {translate("Zapisz zmiany")}
        </button>
        <button type="button" disabled={busy || action} onClick={onLoadPipeline}>
          {translate("Wczytaj pipeline do Studio")}
        </button>
        <button type="button" disabled={readOnly || report.status !== "draft"} onClick={() => onSave(title, notes, currentPipeline())}>
          {translate("Zapisz aktualny pipeline w szkicu")}
        </button>
        <button type="button" disabled={readOnly} onClick={onRerun}>
          {translate("Uruchom ponownie")}
        </button>
        <button type="button" disabled={action} onClick={onExport}>
          JSON
        </button>
      </div>
      {report.error && (
        <div className="history-error" role="alert">
          {translate(report.error)}
        </div>
      )}
      <ScrollArea label={translate("Pliki")} className="history-detail-files">
        <ul>
          {files.map((file, i) => (
            <li key={`${file.original?.path ?? ""}-${i}`}>
              <strong>{String(file.original?.name ?? "")}</strong>
              <span>{fileLine(file)}</span>
              <small>{fileNote(file)}</small>
            </li>
          ))}
        </ul>
      </ScrollArea>
    </Dialog>
  );
}
