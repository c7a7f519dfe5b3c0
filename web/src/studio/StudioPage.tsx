// The Studio page's queue panel beside the rail of the pipeline editor and the
// export panel. What the queue shows (search, filter, view, tools, focus,
// comparison) is held by the shell, so that it survives a visit to another page.
import { memo, useCallback, useId, useLayoutEffect, useRef, type ReactNode } from "react";
import { useRowWindow } from "./queueWindow";
import { Check, Columns2, Grid2x2, Image as ImageIcon, List, Search, SlidersHorizontal, Trash2, Upload } from "lucide-react";
import { currentLanguage, translate, translateCount } from "../i18n/language";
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
import { ThumbnailButton } from "./inspection/ThumbnailButton";
import { anyEstimatePending, estimateLine } from "./inspection/estimateLine";
import { useSizeEstimates, type SizeEstimate } from "./inspection/useSizeEstimates";
import { useFileDrop } from "../browser/useFileDrop";
import { IconButton } from "../components/IconButton";
import { TooltipButton, TooltipText } from "../components/Tooltip";
import { revealWhole } from "../components/reveal";
import { ResultLink } from "../browser/ResultLink";

const FILTERS: ReadonlyArray<readonly [StatusFilter, string]> = [
  ["all", "Wszystkie"],
  ["ready", "Nowe"],
  ["done", "Gotowe"],
  ["error", "Błędy"],
];

/** The queue's view state, kept by the shell. */
export interface StudioView {
  search: string;
  filter: StatusFilter;
  view: "grid" | "table";
  toolsShown: boolean;
  focused: string | null;
  compareShown: boolean;
}

export const STUDIO_VIEW_START: StudioView = {
  search: "",
  filter: "all",
  view: "grid",
  toolsShown: false,
  focused: null,
  compareShown: false,
};

/** The row the comparison, the action bar's thumbnail and the live preview show. */
export function currentRow(queue: readonly QueueEntry[], focused: string | null): QueueEntry | undefined {
  return (focused !== null ? queue.find((row) => row.path === focused) : undefined) ?? queue[0];
}

export interface StudioPageProps {
  queue: readonly QueueEntry[];
  selection: ReadonlySet<string>;
  onSelectionChange: (next: Set<string>) => void;
  importing: boolean;
  dragging: boolean;
  busy: boolean;
  onBrowse: () => void;
  onClear: () => void;
  ui: StudioView;
  onUi: (patch: Partial<StudioView>) => void;
  /** The pipeline editor and the export panel, drawn in the right-hand rail. */
  rail?: ReactNode;
  /** The before-and-after panel, drawn under the queue while it is shown. */
  comparison?: ReactNode;
  /** Files read in the page (browser preview), by path. */
  files?: ReadonlyMap<string, File>;
  /** The size estimates, shown in table view. */
  estimates?: ReadonlyMap<string, SizeEstimate>;
  /** Opens the details dialog of a row. */
  onDetails?: (row: QueueEntry) => void;
  /** The format a row's inspection found, for a row made without one (from a history report). */
  onFormat?: (path: string, format: string) => void;
  /** Files dropped on the drop zone, read in the page (browser preview only). */
  onDropFiles?: (files: File[]) => void;
}

export function StudioPage(props: StudioPageProps) {
  const { queue, selection, onSelectionChange, importing, dragging, busy, ui, onUi } = props;
  const visible = visibleRows(queue, ui.search, ui.filter);
  const allSelected = allVisibleSelected(visible, selection);
  // Some but not all of the rows in view: the box shows a mixed state.
  const someSelected = !allSelected && visible.some((row) => selection.has(row.path));
  const locked = busy || importing;
  const current = currentRow(queue, ui.focused);
  const drop = useFileDrop(props.onDropFiles);
  const dropLine = useId();

  // Rows are drawn by a memoised component with stable handlers, so that a key
  // typed in the search or a press of the select-all box redraws only the rows
  // that changed, not all five hundred. The shell passes new handler functions
  // with every drawing, so the rows' handlers call the latest through a ref.
  const latest = useLatest({ selection, onSelectionChange, onUi, onFormat: props.onFormat });
  const toggle = useCallback(
    (path: string) => {
      const next = new Set(latest.current.selection);
      if (next.has(path)) next.delete(path);
      else next.add(path);
      latest.current.onSelectionChange(next);
    },
    [latest],
  );
  const focus = useCallback((path: string) => latest.current.onUi({ focused: path }), [latest]);
  const learnFormat = useCallback((path: string, format: string) => latest.current.onFormat?.(path, format), [latest]);
  const estimates = props.estimates;
  const pending = estimates ? anyEstimatePending(estimates) : false;
  const drawable = Math.min(visible.length, VISIBLE_ROW_LIMIT);
  const { rows: win, listRef } = useRowWindow(drawable, ".queue-row", ui.view);
  // The comparison opens under the queue, often below the fold: opening it brings it into view, so that the press
  // visibly does something. One shown when the page opens stays where the page puts it.
  const mainRef = useRef<HTMLDivElement>(null);
  const revealCompare = useRef(false);
  useLayoutEffect(() => {
    if (!ui.compareShown || !revealCompare.current) return;
    revealCompare.current = false;
    const panel = mainRef.current?.querySelector(".compare-panel");
    if (panel) revealWhole(panel);
  }, [ui.compareShown]);

  return (
    <div className="studio-grid">
      <div className="studio-main" ref={mainRef}>
        <section className="queue-panel">
          <header className="queue-heading">
            <h2>{translateCount("{0} zdjęć", queue.length)}</h2>
            <span className="queue-heading-actions">
              <button type="button" aria-pressed={ui.toolsShown} onClick={() => onUi({ toolsShown: !ui.toolsShown })}>
                <SlidersHorizontal size={14} aria-hidden="true" />
                {translate("Opcje kolejki")}
              </button>
              <button type="button" disabled={locked} onClick={props.onClear}>
                <Trash2 size={14} aria-hidden="true" />
                {translate("Wyczyść")}
              </button>
            </span>
          </header>
          {/* One control: a click anywhere on the zone, Enter or Space browse. Its
              "Przeglądaj pliki" is drawn like a button but is only its picture,
              as a button may hold no other. It keeps the focus while locked, so
              an import started from it leaves the focus where it was. */}
          <div
            className={`drop-zone${dragging || drop.over ? " dragging" : ""}${locked ? " is-locked" : ""}`}
            {...drop.handlers}
            role="button"
            tabIndex={0}
            aria-label={translate("Przeglądaj pliki")}
            aria-describedby={dropLine}
            aria-disabled={locked || undefined}
            onClick={() => !locked && props.onBrowse()}
            onKeyDown={(e) => {
              if (e.key !== "Enter" && e.key !== " ") return;
              e.preventDefault();
              if (!locked && !e.repeat) props.onBrowse();
            }}
          >
            <span className="drop-zone-icon" aria-hidden="true">
              <Upload size={22} />
            </span>
            <strong id={dropLine}>{importing ? translate("Analizuję zdjęcia…") : translate("Upuść tutaj zdjęcia lub foldery")}</strong>
            <span>{translate("lub wybierz pliki z komputera")}</span>
            {queue.length === 0 && <small>JPEG, PNG, WebP, TIFF · {translate("Wszystko pozostaje na Twoim urządzeniu")}</small>}
            <span className="drop-zone-browse" aria-hidden="true">
              {translate("Przeglądaj pliki")}
            </span>
          </div>
          {queue.length > 0 && ui.toolsShown && (
            <div className="queue-tools">
              <span className="queue-search">
                <Search size={14} aria-hidden="true" />
                <input type="search" value={ui.search} placeholder={translate("Szukaj pliku…")} onChange={(e) => onUi({ search: e.target.value })} />
              </span>
              <button
                type="button"
                aria-pressed={ui.compareShown}
                onClick={() => {
                  revealCompare.current = !ui.compareShown;
                  onUi({ compareShown: !ui.compareShown });
                }}
              >
                <Columns2 size={14} aria-hidden="true" />
                {translate("Przed / Po")}
              </button>
              <label className="queue-select-all">
                <input
                  type="checkbox"
                  aria-label={translate("Zaznacz pliki w bieżącym filtrze")}
                  checked={allSelected}
                  ref={(box) => {
                    if (box) box.indeterminate = someSelected;
                  }}
                  disabled={busy}
                  onChange={() => onSelectionChange(toggleVisible(visible, selection))}
                />
                <span>
                  {selection.size} {translateCount("zaznaczonych", selection.size)}
                </span>
              </label>
              <span className="segmented" role="group">
                {FILTERS.map(([id, label]) => (
                  <button key={id} type="button" aria-pressed={ui.filter === id} onClick={() => onUi({ filter: id })}>
                    {translate(label)}
                  </button>
                ))}
              </span>
              <span className="segmented" role="group">
                <IconButton
                  label={translate("Widok tabeli")}
                  className="icon-button"
                  aria-pressed={ui.view === "table"}
                  onClick={() => onUi({ view: "table" })}
                >
                  <List size={15} aria-hidden="true" />
                </IconButton>
                <IconButton label={translate("Widok siatki")} className="icon-button" aria-pressed={ui.view === "grid"} onClick={() => onUi({ view: "grid" })}>
                  <Grid2x2 size={15} aria-hidden="true" />
                </IconButton>
              </span>
            </div>
          )}
          {queue.length > 0 && (
            <ul ref={listRef} className={`queue-list queue-${ui.view}`}>
              {win.before > 0 && <li className="queue-spacer" aria-hidden="true" style={{ height: win.before }} />}
              {visible.slice(win.start, win.end).map((row, i) => (
                <QueueRow
                  key={row.path}
                  row={row}
                  position={win.start + i + 1}
                  of={drawable}
                  file={props.files?.get(row.path)}
                  selected={selection.has(row.path)}
                  focused={row.path === current?.path}
                  table={ui.view === "table"}
                  busy={busy}
                  estimate={ui.view === "table" ? estimates?.get(row.path) : undefined}
                  pending={ui.view === "table" && pending}
                  withEstimate={ui.view === "table" && estimates !== undefined}
                  onToggle={toggle}
                  onFocus={focus}
                  onDetails={props.onDetails}
                  onFormat={learnFormat}
                  language={currentLanguage()}
                />
              ))}
              {win.after > 0 && <li className="queue-spacer" aria-hidden="true" style={{ height: win.after }} />}
            </ul>
          )}
          {visible.length > VISIBLE_ROW_LIMIT && (
            <p className="queue-note">{translate("Wyświetlono pierwszych 500 plików. Przetwarzanie obejmuje całą kolejkę.")}</p>
          )}
          {/* The queue has rows here: a filter or the search hides them all. */}
          {queue.length > 0 && visible.length === 0 && (
            <div className="queue-empty">
              <ImageIcon size={28} aria-hidden="true" />
              <strong>{translate("Brak pasujących plików")}</strong>
              <span>{translate("Żaden plik w kolejce nie pasuje do filtra ani wyszukiwania.")}</span>
            </div>
          )}
        </section>
        {ui.compareShown && props.comparison}
      </div>
      <aside className="studio-rail">{props.rail}</aside>
    </div>
  );
}

const NO_FILES: ReadonlyMap<string, File> = new Map();

/**
 * The Studio page with its rows' size estimates, which only this page shows:
 * held here, each estimate that arrives redraws the page, not the whole window.
 * `estimateConfig` is the pipeline the estimates are made for.
 */
export function EstimatingStudioPage({ estimateConfig, ...props }: Omit<StudioPageProps, "estimates"> & { estimateConfig: Record<string, unknown> }) {
  const estimates = useSizeEstimates(props.queue, props.files ?? NO_FILES, estimateConfig, props.busy);
  // Only the table view shows them: in the grid an arriving estimate changes
  // none of the page's props, and the page is not drawn for it.
  return <QuietStudioPage {...props} estimates={props.ui.view === "table" ? estimates : undefined} />;
}

const QuietStudioPage = memo(StudioPage);

/** A ref that always holds the latest value, for handlers that must stay the same function. */
function useLatest<T>(value: T): { readonly current: T } {
  const ref = useRef(value);
  ref.current = value;
  return ref;
}

interface QueueRowProps {
  row: QueueEntry;
  /** The row's place among the rows the list can show, for assistive technology (most are not drawn). */
  position: number;
  of: number;
  file?: File;
  selected: boolean;
  focused: boolean;
  table: boolean;
  busy: boolean;
  estimate?: SizeEstimate;
  pending: boolean;
  withEstimate: boolean;
  onToggle: (path: string) => void;
  onFocus: (path: string) => void;
  onDetails?: (row: QueueEntry) => void;
  onFormat: (path: string, format: string) => void;
  /** Redraws the row's texts when the interface language changes. */
  language: string;
}

const QueueRow = memo(function QueueRow({
  row,
  position,
  of,
  file,
  selected,
  focused,
  table,
  busy,
  estimate,
  pending,
  withEstimate,
  onToggle,
  onFocus,
  onDetails,
  onFormat,
}: QueueRowProps) {
  const line = withEstimate ? estimateLine(row, estimate, busy, pending) : null;
  return (
    <li className={`queue-row${focused ? " focused" : ""}`} data-status={row.status ?? "ready"} aria-posinset={position} aria-setsize={of}>
      <input type="checkbox" aria-label={translate("Zaznacz {0}", row.name)} checked={selected} disabled={busy} onChange={() => onToggle(row.path)} />
      <ThumbnailButton row={row} file={file} onOpen={() => onDetails?.(row)} onFormat={row.format ? undefined : (format) => onFormat(row.path, format)} />
      <span className="queue-name-cell">
        <TooltipButton className="queue-name" tooltip={row.path} onClick={() => onFocus(row.path)} onDoubleClick={() => onDetails?.(row)}>
          {row.name}
        </TooltipButton>
        {table && <small className="queue-format">{formatLabel(row)}</small>}
      </span>
      <span className="queue-dimensions">{`${row.width} × ${row.height}`}</span>
      <span className="queue-size">
        {formatSize(row.size)}
        {line && (
          <TooltipText as="small" className={`queue-estimate is-${line.tone}`} tooltip={line.title ?? ""} describe>
            {line.text}
          </TooltipText>
        )}
      </span>
      {(table || row.status !== undefined) && <RowStatus row={row} />}
      {row.output !== undefined && <ResultLink row={row} />}
    </li>
  );
});

/**
 * A row's status. A failed row's reason is its tooltip for the pointer and its
 * description for assistive technology; the status takes the focus, and the
 * reason shows beside it while the keyboard focuses it. The reason is the
 * status's neighbour, so the status reads as the state alone.
 */
function RowStatus({ row }: { row: QueueEntry }) {
  const reasonId = useId();
  const reason = row.status === "error" && row.error !== undefined ? translate(row.error) : undefined;
  return (
    <>
      <TooltipText
        className={`queue-status status-${row.status ?? "ready"}`}
        tooltip={reason ?? ""}
        tabIndex={reason === undefined ? undefined : 0}
        aria-describedby={reason === undefined ? undefined : reasonId}
      >
        {row.status === "done" && <Check size={13} aria-hidden="true" />}
        {translate(statusText(row.status))}
      </TooltipText>
      {reason !== undefined && (
        <span id={reasonId} className="queue-status-reason" aria-hidden="true">
          {reason}
        </span>
      )}
    </>
  );
}
