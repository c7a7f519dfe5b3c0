// The History page: totals, filters and a paged table of the jobs the native
// side recorded, with a report per job, exports, deletion and re-runs. Loads
// wait 180 ms for the filters to settle and only the latest answer counts.
import { useCallback, useEffect, useRef, useState, type KeyboardEvent } from "react";
import { Check, Clock, Download, Ellipsis, ImageIcon, Leaf, Plus, Trash2 } from "lucide-react";
import { SearchField } from "../components/SearchField";
import { TooltipText } from "../components/Tooltip";
import { usePlacement } from "../components/usePlacement";
import { usePopupKeys } from "../components/popupKeys";
import { EDGE, type Box, type Size } from "../components/placement";
import { localeTag, translate, translateCount } from "../i18n/language";
import { invoke, isDesktop } from "../platform/bridge";
import { downloadMessage, offerDownload } from "../platform/download";
import { useNativeEvent } from "../platform/useNativeEvent";
import { SettingSelect, type SelectOption } from "../preferences/SettingSelect";
import { ThumbnailButton } from "../studio/inspection/ThumbnailButton";
import { keepWhole } from "../components/keepWhole";
import { errorText, isPlainObject } from "../util";
import { CSV_FILE_NAME, CSV_TYPE, historyCsv, JSON_FILE_NAME } from "./csv";
import {
  byteSize,
  clampedPage,
  clockText,
  dashboardOf,
  emptyDashboard,
  entryTitle,
  exportedIds,
  menuPosition,
  operationsText,
  pageCount,
  pageWindow,
  presetText,
  savingPercent,
  statDuration,
  statusBadge,
  successRateText,
  type Dashboard,
  type HistoryRow,
} from "./format";
import { ConfirmDialog } from "./ConfirmDialog";
import { ReportDialog, type Report } from "./ReportDialog";

export const LOAD_DELAY_MS = 180;

const PERIODS: readonly SelectOption[] = [
  ["30", "Ostatnie 30 dni"],
  ["7", "Ostatnie 7 dni"],
  ["1", "Ostatnie 24 godziny"],
  ["0", "Cała historia"],
];
const STATUSES: readonly SelectOption[] = [
  ["", "Wszystkie statusy"],
  ["completed", "Zakończono"],
  ["errors", "Błędy"],
  ["error", "Błąd"],
  ["running", "W toku"],
  ["draft", "Szkic"],
  ["cancelled", "Anulowano"],
  ["interrupted", "Przerwano"],
];
const PAGE_SIZES: readonly SelectOption[] = [
  ["10", "10 na stronie"],
  ["25", "25 na stronie"],
  ["50", "50 na stronie"],
];

export interface HistoryDashboardProps {
  /** The paths of the Studio's queue, for a new draft. */
  queuePaths: () => string[];
  /** The Studio's current pipeline, for a new draft or a draft's update. */
  currentPipeline: () => Record<string, unknown>;
  /** A job runs. */
  busy: boolean;
  /** Loads a pipeline into the Studio and shows it. */
  onLoadPipeline: (pipeline: Record<string, unknown>) => void;
  /** Runs a report's files again; rejects with the failure. */
  onRerun: (report: Report) => Promise<void>;
  /**
   * The page's main heading, which takes the focus when a dialog closes with
   * nothing of the page left to stand for its opener: the history just cleared,
   * the page's last row deleted, or the Studio shown in place of the page.
   */
  pageHeading?: () => HTMLElement | null;
}

type Target = "all" | number;

// A failure kept as its Polish template and arguments (a command's error text
// as it came), translated when drawn, so it follows a change of language.
interface Failure {
  text: string;
  args: readonly unknown[];
}
class PageFailure {
  constructor(readonly failure: Failure) {}
}
const failureOf = (thrown: unknown): Failure => (thrown instanceof PageFailure ? thrown.failure : { text: errorText(thrown), args: [] });

function createdText(stamp: string): string {
  const ms = Date.parse(stamp);
  if (!Number.isFinite(ms)) return stamp;
  const when = new Date(ms);
  return `${when.toLocaleDateString(localeTag(), { dateStyle: "medium" })} ${when.toLocaleTimeString(localeTag(), { timeStyle: "short" })}`;
}

function reportOf(answer: unknown): Report {
  if (!isPlainObject(answer)) throw new Error("Invalid report");
  return answer as unknown as Report;
}

/**
 * The row menu's own place beside its button (it is 205 px wide and some 200 px high), kept under the window's top
 * too: a button scrolled above the window would take the menu out of it.
 */
const besideMenuButton = (anchor: Box, menu: Size, view: Size) => {
  const at = menuPosition(anchor, view);
  const top = Math.max(EDGE, at.top);
  return { left: at.left, top, width: menu.width, maxHeight: Math.max(0, view.height - top - EDGE) };
};

export function HistoryDashboard({ queuePaths, currentPipeline, busy, onLoadPipeline, onRerun, pageHeading }: HistoryDashboardProps) {
  const desktop = isDesktop();
  const [dashboard, setDashboard] = useState<Dashboard>(emptyDashboard);
  const [report, setReport] = useState<Report | null>(null);
  const [error, setError] = useState<Failure | null>(null);
  const [confirm, setConfirm] = useState<Target | null>(null);
  const [action, setAction] = useState(false);
  const [loading, setLoading] = useState(true);
  const [pageIndex, setPageIndex] = useState(0);
  const [pageSize, setPageSize] = useState(10);
  const [search, setSearch] = useState("");
  const [period, setPeriod] = useState("30");
  const [preset, setPreset] = useState("");
  const [status, setStatus] = useState("");
  const [selection, setSelection] = useState<number[]>([]);
  const [reload, setReload] = useState(0);
  // The id of the row whose menu is open.
  const [menu, setMenu] = useState<number | null>(null);
  const [exportOpen, setExportOpen] = useState(false);
  const loadNumber = useRef(0);
  // The button a row's menu was opened from: the menu follows it when the window or the page moves it, and closes
  // when a reload takes the row away.
  const menuAnchor = useRef<HTMLElement | null>(null);
  const menuBox = useRef<HTMLDivElement>(null);
  usePlacement(menu !== null, menuAnchor, menuBox, { onLost: () => setMenu(null), rule: besideMenuButton });
  const menuKeys = usePopupKeys(menu, menuAnchor, menuBox, () => setMenu(null));
  const exportButton = useRef<HTMLButtonElement>(null);
  const exportPanel = useRef<HTMLDivElement>(null);
  usePlacement(exportOpen, exportButton, exportPanel);
  // A dialog chosen from a row's menu stands for that row: closing, it gives the
  // focus to the row's menu button, as the menu's item it came from is gone. A
  // deleted row's button goes with the reload: the next row's (else the one
  // before), which stays, has it then. With no such row (the page's only row
  // deleted, the page left for the Studio) the page's heading has it, so the
  // next Tab goes on from the top of what is shown.
  const dashboardRef = useRef<HTMLDivElement>(null);
  const deleted = useRef<number | null>(null);
  const headingRef = useRef(pageHeading);
  headingRef.current = pageHeading;
  const heading = useCallback(() => headingRef.current?.() ?? null, []);
  const menuButtonOf = useCallback(
    (id: number) => () => {
      const buttons = [...(dashboardRef.current?.querySelectorAll<HTMLElement>(".history-row-actions button[data-session]") ?? [])];
      const at = buttons.findIndex((b) => b.dataset.session === String(id));
      const button = at < 0 ? null : deleted.current === id ? (buttons[at + 1] ?? buttons[at - 1] ?? null) : buttons[at];
      return button ?? heading();
    },
    [heading],
  );

  useEffect(() => {
    const number = ++loadNumber.current;
    setLoading(true);
    if (!desktop) {
      setDashboard(emptyDashboard());
      setLoading(false);
      return;
    }
    const timer = setTimeout(() => {
      invoke<unknown>("load_history_dashboard", { search, days: Number(period), preset, status, offset: pageIndex * pageSize, limit: pageSize }).then(
        (answer) => {
          if (number !== loadNumber.current) return;
          const next = dashboardOf(answer);
          setDashboard(next);
          const clamped = clampedPage(pageIndex, next.total, pageSize);
          if (clamped !== pageIndex) setPageIndex(clamped);
          else setLoading(false);
        },
        (failure) => {
          if (number !== loadNumber.current) return;
          setError(failureOf(failure));
          setLoading(false);
        },
      );
    }, LOAD_DELAY_MS);
    return () => clearTimeout(timer);
  }, [desktop, search, period, preset, status, pageIndex, pageSize, reload]);

  // The selection never spans pages or filters.
  useEffect(() => setSelection([]), [search, period, preset, status, pageIndex, pageSize]);

  useNativeEvent("history-changed", () => {
    if (isDesktop()) setReload((r) => r + 1);
  });

  useEffect(() => {
    if (menu === null) return;
    const onPointer = (event: PointerEvent) => {
      if (!(event.target as Element | null)?.closest?.(".history-row-actions, .history-menu")) setMenu(null);
    };
    document.addEventListener("pointerdown", onPointer);
    return () => document.removeEventListener("pointerdown", onPointer);
  }, [menu]);

  const blocked = busy || action || loading;
  const rows = dashboard.items;
  const pages = pageCount(dashboard.total, pageSize);

  const runAction = useCallback(async (body: () => Promise<void>) => {
    setAction(true);
    setError(null);
    try {
      await body();
      setReload((r) => r + 1);
    } catch (failure) {
      setError(failureOf(failure));
    } finally {
      setAction(false);
      setMenu(null);
    }
  }, []);

  const loadReport = useCallback(async (id: number) => reportOf(await invoke<unknown>("load_report", { id })), []);

  const openReport = useCallback(
    async (id: number) => {
      setMenu(null);
      setError(null);
      try {
        setReport(await loadReport(id));
      } catch (failure) {
        setError(failureOf(failure));
      }
    },
    [loadReport],
  );

  const offer = async (name: string, text: string, type: string) => {
    const message = downloadMessage(await offerDownload(name, text, type));
    if (message) throw new PageFailure(message);
  };

  const exportCsv = (given: number | null) => runAction(() => offer(CSV_FILE_NAME, historyCsv(rows, exportedIds(given, selection, rows)), CSV_TYPE));

  const exportJson = (given: number | null) =>
    runAction(async () => {
      const ids = exportedIds(given, selection, rows);
      const reports = await Promise.all(ids.map((id) => invoke<unknown>("load_report", { id })));
      await offer(JSON_FILE_NAME, JSON.stringify(reports, null, 2), "application/json");
    });

  const createEntry = () =>
    runAction(async () => {
      const answer = await invoke<unknown>("create_history", {
        paths: queuePaths(),
        pipeline: currentPipeline(),
        title: translate("Nowe zadanie"),
        notes: "",
      });
      setReport(await loadReport(Number(answer)));
    });

  const rerunEntry = (id: number) =>
    runAction(async () => {
      await onRerun(await loadReport(id));
    });

  const changeFilter = (set: (value: string) => void) => (value: string) => {
    setPageIndex(0);
    set(value);
  };

  const allSelected = rows.length > 0 && rows.every((r) => selection.includes(r.id));
  const toggle = (id: number) => setSelection((s) => (s.includes(id) ? s.filter((x) => x !== id) : [...s, id]));
  const menuRow = menu === null ? undefined : rows.find((r) => r.id === menu);
  const canClear = !blocked && dashboard.total > 0;
  const stats = dashboard.stats;
  const errorShown = error ? translate(error.text, ...error.args) : "";

  const clearButton = (
    <button type="button" className="history-clear" disabled={!canClear} onClick={() => setConfirm("all")}>
      <Trash2 size={15} aria-hidden="true" />
      {translate("Wyczyść historię")}
    </button>
  );

  return (
    <div
      ref={dashboardRef}
      className="history-dashboard"
      onKeyDown={(e) => {
        if (e.key === "Escape" && menu !== null) setMenu(null);
      }}
    >
      <div className="history-top-actions">
        <button type="button" className="primary" disabled={blocked || !desktop} onClick={() => void createEntry()}>
          <Plus size={15} aria-hidden="true" />
          {translate("Nowy wpis")}
        </button>
        <div className="history-export">
          <button type="button" ref={exportButton} aria-expanded={exportOpen} onClick={() => setExportOpen((o) => !o)}>
            <Download size={15} aria-hidden="true" />
            {translate("Eksportuj raport")}
          </button>
          {exportOpen && (
            <div className="history-export-panel" ref={exportPanel}>
              <div className="history-export-buttons">
                <button
                  type="button"
                  disabled={blocked || rows.length === 0}
                  onClick={() => {
                    setExportOpen(false);
                    void exportCsv(null);
                  }}
                >
                  CSV
                </button>
                <button
                  type="button"
                  disabled={blocked || rows.length === 0}
                  onClick={() => {
                    setExportOpen(false);
                    void exportJson(null);
                  }}
                >
                  JSON
                </button>
              </div>
              <small>{translate("Zaznaczone sesje lub bieżąca strona")}</small>
            </div>
          )}
        </div>
        {clearButton}
      </div>

      <div className="history-stats">
        <div>
          <strong>{stats.processed}</strong>
          <span>{translate("Przetworzone zdjęcia")}</span>
        </div>
        <div>
          <strong>{byteSize(stats.saved)}</strong>
          <span>{translate("Zaoszczędzone miejsce")}</span>
        </div>
        <div>
          <strong>{statDuration(stats.duration)}</strong>
          <span>{translate("Czas przetwarzania")}</span>
        </div>
        <div>
          <strong>{successRateText(stats.successRate)}</strong>
          <span>{translate("Skuteczność")}</span>
          {stats.errors > 0 && <small className="history-stat-errors">{translate("Błędy: {0}", stats.errors)}</small>}
        </div>
      </div>

      <div className="history-filters">
        <SearchField
          className="history-search"
          label={translate("Szukaj w historii")}
          placeholder={translate("Szukaj w historii…")}
          value={search}
          onChange={changeFilter(setSearch)}
        />
        <SettingSelect label={translate("Okres")} value={period} options={PERIODS} onChange={changeFilter(setPeriod)} />
        <SettingSelect
          label={translate("Preset")}
          value={preset}
          options={[["", "Wszystkie presety"], ...dashboard.presets.filter((p) => p !== "").map((p): SelectOption => [p, p])]}
          labelOf={([value, label]) => (value === "" ? translate(label) : label)}
          onChange={changeFilter(setPreset)}
        />
        <SettingSelect label={translate("Status")} value={status} options={STATUSES} onChange={changeFilter(setStatus)} />
      </div>

      {errorShown && (
        <div className="history-error" role="alert">
          {errorShown}
        </div>
      )}

      <div className="history-table-wrap">
        <table className="history-table">
          <thead>
            <tr>
              <th className="history-check-cell">
                <button
                  type="button"
                  className={`history-check${allSelected ? " is-checked" : ""}`}
                  aria-label={translate("Zaznacz sesje na stronie")}
                  role="checkbox"
                  aria-checked={allSelected}
                  disabled={rows.length === 0}
                  onClick={() => setSelection(allSelected ? [] : rows.map((r) => r.id))}
                >
                  {allSelected && <Check size={12} aria-hidden="true" />}
                </button>
              </th>
              <th>{translate("Sesja")}</th>
              <th>{translate("Preset / Operacje")}</th>
              <th>{translate("Pliki")}</th>
              <th>{translate("Rozmiar wejściowy")}</th>
              <th>{translate("Rozmiar wynikowy")}</th>
              <th>{translate("Oszczędność")}</th>
              <th>{translate("Czas")}</th>
              <th>{translate("Status")}</th>
              <th>{translate("Akcje")}</th>
            </tr>
          </thead>
          <tbody>
            {rows.length === 0 ? (
              <tr className="history-empty">
                <td colSpan={10}>
                  <ImageIcon size={28} aria-hidden="true" />
                  <strong>{translate(loading ? "Wczytywanie…" : "Brak sesji w historii")}</strong>
                  <span>{translate(desktop ? "Zadania i wyniki są zapisywane automatycznie." : "Historia jest dostępna w aplikacji desktopowej.")}</span>
                </td>
              </tr>
            ) : (
              rows.map((row) => (
                <HistoryTableRow
                  key={row.id}
                  row={row}
                  selected={selection.includes(row.id)}
                  onToggle={() => toggle(row.id)}
                  onOpen={() => void openReport(row.id)}
                  menuOpen={menu === row.id}
                  onMenu={(button) => {
                    if (menu === row.id) {
                      setMenu(null);
                      return;
                    }
                    menuAnchor.current = button;
                    setMenu(row.id);
                  }}
                  onMenuKey={(event) =>
                    menuKeys.onButtonKeyDown(event, () => {
                      menuAnchor.current = event.currentTarget;
                      setMenu(row.id);
                    })
                  }
                />
              ))
            )}
          </tbody>
        </table>
      </div>

      {menu !== null && menuRow && (
        <div
          className="history-menu"
          role="menu"
          aria-label={translate("Akcje sesji {0}", menuRow.id)}
          ref={menuBox}
          tabIndex={-1}
          onKeyDown={menuKeys.onListKeyDown}
        >
          <button type="button" role="menuitem" tabIndex={-1} onClick={() => void openReport(menuRow.id)}>
            {translate("Zobacz pliki")}
          </button>
          <button
            type="button"
            role="menuitem"
            tabIndex={-1}
            disabled={!(typeof menuRow.pipeline.output === "string" && menuRow.pipeline.output)}
            onClick={() => void runAction(async () => void (await invoke("open_local_folder", { path: menuRow.pipeline.output, kind: null })))}
          >
            {translate("Otwórz folder")}
          </button>
          <button type="button" role="menuitem" tabIndex={-1} disabled={blocked || menuRow.status === "running"} onClick={() => void rerunEntry(menuRow.id)}>
            {translate("Uruchom ponownie")}
          </button>
          <button type="button" role="menuitem" tabIndex={-1} disabled={blocked} onClick={() => void exportJson(menuRow.id)}>
            {translate("Eksportuj raport")}
          </button>
          <button
            type="button"
            role="menuitem"
            tabIndex={-1}
            className="danger"
            disabled={blocked || menuRow.status === "running"}
            onClick={() => {
              setMenu(null);
              setConfirm(menuRow.id);
            }}
          >
            {translate("Usuń z historii")}
          </button>
        </div>
      )}

      <div className="history-pagination">
        <button type="button" disabled={pageIndex === 0 || blocked} onClick={() => setPageIndex((i) => i - 1)}>
          {translate("Poprzednia strona")}
        </button>
        <div className="history-pages">
          {pageWindow(pageIndex, pages).map((i) => (
            <button
              key={i}
              type="button"
              className={i === pageIndex ? "is-active" : undefined}
              aria-current={i === pageIndex ? "page" : undefined}
              disabled={blocked}
              onClick={() => setPageIndex(i)}
            >
              {i + 1}
            </button>
          ))}
        </div>
        <button type="button" disabled={pageIndex >= pages - 1 || blocked} onClick={() => setPageIndex((i) => i + 1)}>
          {translate("Następna strona")}
        </button>
        <span className="history-total">
          {dashboard.total} {translateCount("sesji", dashboard.total)}
        </span>
        <SettingSelect
          label={translate("Wpisy na stronie")}
          value={String(pageSize)}
          options={PAGE_SIZES}
          onChange={(value) => {
            setPageIndex(0);
            setPageSize(Number(value));
          }}
        />
      </div>

      <div className="history-bottom-note">
        <Leaf size={16} aria-hidden="true" />
        <span>{translate("Wyczyszczenie historii nie usuwa zdjęć ani plików wynikowych.")}</span>
        {clearButton}
      </div>

      {report && (
        <ReportDialog
          key={report.jobId}
          report={report}
          error={errorShown}
          busy={busy}
          action={action}
          onClose={() => setReport(null)}
          standIn={menuButtonOf(report.jobId)}
          onSave={(title, notes, pipeline) =>
            runAction(async () => {
              await invoke("update_history", { id: report.jobId, title, notes, pipeline: pipeline ?? report.pipeline });
              setReport(await loadReport(report.jobId));
            })
          }
          currentPipeline={currentPipeline}
          onLoadPipeline={() => onLoadPipeline(isPlainObject(report.pipeline) ? report.pipeline : {})}
          onRerun={() => runAction(() => onRerun(report))}
          onExport={() => exportJson(report.jobId)}
        />
      )}
      {confirm !== null && (
        <ConfirmDialog
          all={confirm === "all"}
          error={errorShown}
          disabled={busy || action}
          onCancel={() => setConfirm(null)}
          // Both clear buttons stay disabled once the history is empty: its heading stands for them.
          standIn={confirm === "all" ? heading : menuButtonOf(confirm)}
          onConfirm={() =>
            runAction(async () => {
              if (confirm === "all") {
                await invoke("clear_processing_history");
                // Empty from now on, drawn so as the question closes: the clear
                // buttons are disabled then, not first enabled and then disabled by
                // the reload, which would leave the focus on the page body.
                setDashboard(emptyDashboard());
              } else {
                await invoke("delete_history", { id: confirm });
                deleted.current = confirm;
              }
              setConfirm(null);
              setReport(null);
            })
          }
        />
      )}
    </div>
  );
}

interface RowProps {
  row: HistoryRow;
  selected: boolean;
  onToggle: () => void;
  onOpen: () => void;
  menuOpen: boolean;
  onMenu: (button: HTMLButtonElement) => void;
  onMenuKey: (event: KeyboardEvent<HTMLButtonElement>) => void;
}

function HistoryTableRow({ row, selected, onToggle, onOpen, menuOpen, onMenu, onMenuKey }: RowProps) {
  const output = typeof row.pipeline.output === "string" && row.pipeline.output ? row.pipeline.output : "";
  const percent = savingPercent(row);
  const badge = statusBadge(row);
  const thumb = row.thumbnail;
  return (
    <tr className={selected ? "is-selected" : undefined}>
      <td className="history-check-cell">
        <button
          type="button"
          className={`history-check${selected ? " is-checked" : ""}`}
          aria-label={translate("Zaznacz sesję {0}", row.id)}
          role="checkbox"
          aria-checked={selected}
          onClick={onToggle}
        >
          {selected && <Check size={12} aria-hidden="true" />}
        </button>
      </td>
      <td>
        <div className="history-entry">
          {thumb && thumb.path ? (
            <ThumbnailButton row={{ path: thumb.path, name: thumb.name, size: row.inputSize, width: thumb.width, height: thumb.height }} onOpen={onOpen} />
          ) : (
            <span className="history-entry-icon" aria-hidden="true">
              <ImageIcon size={18} />
            </span>
          )}
          <div className="history-entry-text">
            <button type="button" className="history-entry-title" onClick={onOpen}>
              <strong>{keepWhole(entryTitle(row))}</strong>
            </button>
            <small>{createdText(row.createdAt)}</small>
            <TooltipText as="small" className="history-entry-output" tooltip={output}>
              {output || "—"}
            </TooltipText>
          </div>
        </div>
      </td>
      <td>
        <strong>{keepWhole(presetText(row.pipeline))}</strong>
        <small className="history-operations">{operationsText(row.pipeline)}</small>
      </td>
      <td className="history-number">{row.total}</td>
      <td className="history-number">{byteSize(row.inputSize)}</td>
      <td className="history-number">{row.done > 0 ? byteSize(row.outputSize) : "—"}</td>
      <TooltipText as="td" className="history-saving" tooltip={row.errors > 0 ? translate("Tylko poprawnie przetworzone pliki") : ""} describe>
        {percent !== null && <span className={row.saved < 0 ? "is-increase" : undefined}>{percent}</span>}
        <strong className={row.saved < 0 ? "is-increase" : undefined}>{row.done > 0 ? byteSize(row.saved) : "—"}</strong>
      </TooltipText>
      <td className="history-time">
        <Clock size={13} aria-hidden="true" />
        {row.finishedAt ? clockText(row.duration) : "—"}
      </td>
      <td>
        <span className={`history-badge is-${badge.tone}`}>{badge.label}</span>
      </td>
      <td className="history-row-actions">
        <button
          type="button"
          className="icon-button"
          aria-label={translate("Akcje sesji {0}", row.id)}
          data-session={row.id}
          aria-haspopup="menu"
          aria-expanded={menuOpen}
          onClick={(e) => onMenu(e.currentTarget)}
          onKeyDown={onMenuKey}
        >
          <Ellipsis size={16} aria-hidden="true" />
        </button>
      </td>
    </tr>
  );
}
