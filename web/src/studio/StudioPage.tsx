// The Studio page's queue panel and idle action bar. The pipeline editor, the
// export panel, the comparison panel and the job run plug in where marked.
import { useState, type ReactNode } from "react";
import { translate } from "../i18n/language";
import {
  allVisibleSelected,
  formatLabel,
  formatSize,
  statusText,
  toggleVisible,
  visibleRows,
  VISIBLE_ROW_LIMIT,
  type QueueEntry,
  type StatusFilter,
} from "./queue";

const FILTERS: ReadonlyArray<readonly [StatusFilter, string]> = [
  ["all", "Wszystkie"],
  ["ready", "Nowe"],
  ["done", "Gotowe"],
  ["error", "Błędy"],
];

export interface StudioPageProps {
  queue: readonly QueueEntry[];
  selection: ReadonlySet<string>;
  onSelectionChange: (next: Set<string>) => void;
  importing: boolean;
  dragging: boolean;
  busy: boolean;
  deleteOriginal: boolean;
  onBrowse: () => void;
  onClear: () => void;
  /** The pipeline editor and the export panel, drawn in the right-hand rail. */
  rail?: ReactNode;
  /** Starts a job from the selection; without it the process button stays disabled. */
  onProcess?: () => void;
  /** Whether the Studio settings allow a run (loaded, width and height at least 1). */
  canProcess: boolean;
}

export function StudioPage(props: StudioPageProps) {
  const { queue, selection, onSelectionChange, importing, dragging, busy } = props;
  const [search, setSearch] = useState("");
  const [filter, setFilter] = useState<StatusFilter>("all");
  const [view, setView] = useState<"grid" | "table">("grid");
  const [toolsShown, setToolsShown] = useState(false);
  const [focused, setFocused] = useState<string | null>(null);

  const visible = visibleRows(queue, search, filter);
  const allSelected = allVisibleSelected(visible, selection);
  const locked = busy || importing;
  const selectedRows = queue.filter((row) => selection.has(row.path));
  const selectedBytes = selectedRows.reduce((sum, row) => sum + row.size, 0);
  const current = queue.find((row) => row.path === focused) ?? queue[0];

  const toggle = (path: string) => {
    const next = new Set(selection);
    if (next.has(path)) next.delete(path);
    else next.add(path);
    onSelectionChange(next);
  };

  return (
    <>
      <div className="studio-grid">
        <section className="queue-panel">
          <header className="queue-heading">
            <h2>{translate("{0} zdjęć", queue.length)}</h2>
            <button type="button" aria-pressed={toolsShown} onClick={() => setToolsShown((v) => !v)}>
              {translate("Opcje kolejki")}
            </button>
            <button type="button" disabled={locked} onClick={props.onClear}>
              {translate("Wyczyść")}
            </button>
          </header>
          <div
            className={`drop-zone${dragging ? " dragging" : ""}`}
            role="button"
            tabIndex={0}
            aria-disabled={locked}
            onClick={() => !locked && props.onBrowse()}
            onKeyDown={(e) => {
              if (locked || (e.key !== "Enter" && e.key !== " ")) return;
              e.preventDefault();
              props.onBrowse();
            }}
          >
            <span aria-hidden="true">⇪</span>
            <strong>{importing ? translate("Analizuję zdjęcia…") : translate("Upuść tutaj zdjęcia lub foldery")}</strong>
            <span>{translate("lub wybierz pliki z komputera")}</span>
            {queue.length === 0 && <small>JPEG, PNG, WebP, TIFF · {translate("Wszystko pozostaje na Twoim urządzeniu")}</small>}
            <button
              type="button"
              disabled={locked}
              onClick={(e) => {
                e.stopPropagation();
                props.onBrowse();
              }}
            >
              {translate("Przeglądaj pliki")}
            </button>
          </div>
          {queue.length > 0 && toolsShown && (
            <div className="queue-tools">
              <input type="search" value={search} placeholder={translate("Szukaj pliku…")} onChange={(e) => setSearch(e.target.value)} />
              <label>
                <input
                  type="checkbox"
                  aria-label={translate("Zaznacz pliki w bieżącym filtrze")}
                  checked={allSelected}
                  disabled={busy}
                  onChange={() => onSelectionChange(toggleVisible(visible, selection))}
                />
                {selection.size} {translate("zaznaczonych")}
              </label>
              {FILTERS.map(([id, label]) => (
                <button key={id} type="button" aria-pressed={filter === id} onClick={() => setFilter(id)}>
                  {translate(label)}
                </button>
              ))}
              <button type="button" aria-pressed={view === "table"} onClick={() => setView("table")}>
                {translate("Widok tabeli")}
              </button>
              <button type="button" aria-pressed={view === "grid"} onClick={() => setView("grid")}>
                {translate("Widok siatki")}
              </button>
            </div>
          )}
          {queue.length > 0 && (
            <ul className={`queue-list queue-${view}`}>
              {visible.slice(0, VISIBLE_ROW_LIMIT).map((row) => (
                <li key={row.path} className={`queue-row${row.path === current?.path ? " focused" : ""}`} data-status={row.status ?? "ready"}>
                  <input
                    type="checkbox"
                    aria-label={translate("Zaznacz {0}", row.name)}
                    checked={selection.has(row.path)}
                    disabled={busy}
                    onChange={() => toggle(row.path)}
                  />
                  <button type="button" className="queue-name" title={row.path} onClick={() => setFocused(row.path)}>
                    {row.name}
                  </button>
                  {view === "table" && <small className="queue-format">{formatLabel(row)}</small>}
                  <span className="queue-dimensions">
                    {row.width} × {row.height}
                  </span>
                  <span className="queue-size">{formatSize(row.size)}</span>
                  {(view === "table" || row.status !== undefined) && (
                    <span className={`queue-status status-${row.status ?? "ready"}`} title={row.status === "error" ? row.error : undefined}>
                      {row.status === "done" && "✓ "}
                      {translate(statusText(row.status))}
                    </span>
                  )}
                </li>
              ))}
            </ul>
          )}
          {visible.length > VISIBLE_ROW_LIMIT && (
            <p className="queue-note">{translate("Wyświetlono pierwszych 500 plików. Przetwarzanie obejmuje całą kolejkę.")}</p>
          )}
          {queue.length > 0 && visible.length === 0 && (
            <div className="queue-empty">
              <strong>{translate("Brak plików w kolejce")}</strong>
              <span>{translate("Dodaj zdjęcia, aby rozpocząć.")}</span>
            </div>
          )}
        </section>
        <aside className="studio-rail">{props.rail}</aside>
      </div>
      <footer className="action-bar">
        <div>
          <strong>{translate("{0} zdjęć wybranych", selection.size)}</strong>
          <span>
            {props.deleteOriginal
              ? translate("Oryginały zostaną usunięte po eksporcie")
              : `${formatSize(selectedBytes)} · ${translate("Gotowe do przetwarzania")}`}
          </span>
        </div>
        <button
          type="button"
          className="primary"
          disabled={!props.onProcess || selection.size === 0 || busy || !props.canProcess}
          onClick={props.onProcess}
        >
          {translate("Przetwórz {0} zdjęć", selection.size)}
        </button>
      </footer>
    </>
  );
}
