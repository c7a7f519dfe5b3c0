// The root component: the shell every page shares (navigation, heading, error
// banner), the page switch with its launch rule, and what the Studio keeps
// across visits to other pages (its queue store, view and settings).
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { FolderPlus, ImagePlus, Settings, X } from "lucide-react";
import { translate, useLanguage } from "./i18n/language";
import { currentPreferences, ensurePreferencesLoaded, preferencesLoadFailed, usePreferences } from "./preferences/store";
import { createSettingsSaver, loadStudioSettings } from "./studio/persistence";
import {
  applyBuiltInPreset,
  applyPipeline,
  pipelineExtrasDefaults,
  studioConfig,
  studioSettingsDefaults,
  updateConfig,
  type BuiltInPresetEntry,
  type NamedConfig,
  type StudioSettings,
} from "./studio/settings";
import { SideBar } from "./SideBar";
import { PAGE_TEXTS } from "./pages";
import { SavePresetDialog } from "./presets/SavePresetDialog";
import { PresetLibrary } from "./presets/PresetLibrary";
import { isDesktop, openDialog } from "./platform/bridge";
import { LAST_PAGE_KEY, PAGES, readLocal, writeLocal, type PageId } from "./platform/storage";
import { useAppearance } from "./appearance";
import { errorText } from "./util";
import { AboutWorkspace } from "./about/AboutWorkspace";
import { SettingsWorkspace } from "./settings/SettingsWorkspace";
import { LanguageSettings } from "./settings/LanguageSettings";
import { ProcessingSettings } from "./settings/ProcessingSettings";
import { FilenameBuilder } from "./settings/FilenameBuilder";
import { WatchFolderSettings } from "./settings/WatchFolderSettings";
import { UpdateSettings } from "./settings/UpdateSettings";
import { DiagnosticsSettings } from "./settings/DiagnosticsSettings";
import { PrivacySettings } from "./settings/PrivacySettings";
import { resetStudioSettings } from "./settings/restore";
import { currentRow, EstimatingStudioPage, STUDIO_VIEW_START, type StudioView } from "./studio/StudioPage";
import type { QueueEntry } from "./studio/queue";
import { asPaths, useQueueImport } from "./studio/useQueueImport";
import { useRunStore } from "./studio/runStore";
import { progress } from "./studio/jobRun";
import { useJobRun } from "./studio/useJobRun";
import { ActionBar, jobControl } from "./studio/ActionBar";
import { ExportPanel } from "./studio/ExportPanel";
import { EXPANDED_AT_START, OperationsPanel } from "./studio/editor/OperationsPanel";
import { ConflictDialog } from "./studio/ConflictDialog";
import { clearThumbnailCache, ThumbnailButton } from "./studio/inspection/ThumbnailButton";
import { PreviewDialog } from "./studio/inspection/PreviewDialog";
import { ComparePanel } from "./studio/inspection/ComparePanel";
import { pipelineDescription } from "./studio/inspection/pipelineDescription";
import { HistoryDashboard } from "./history/HistoryDashboard";
import { historyPipeline, loadHistoryPipeline } from "./history/pipeline";
import { NoticeDialog } from "./notices/NoticeDialog";
import { IconButton } from "./components/IconButton";
import { dismissTooltips } from "./components/Tooltip";
import { useBrowserImport } from "./browser/useBrowserImport";

/** A banner message kept as its Polish template and arguments, translated once when drawn. */
export interface BannerMessage {
  text: string;
  args: unknown[];
}

const BROWSER_OUTPUT = "W podglądzie przeglądarkowym wyniki pobierzesz pojedynczo.";
const BROWSER_WATERMARK = "Znak wodny jest dostępny w aplikacji desktopowej.";

function isPageId(value: unknown): value is PageId {
  return typeof value === "string" && (PAGES as readonly string[]).includes(value);
}

/** The page shown before the preferences arrive: the last page only when the snapshot already asks for it. */
export function initialPage(): PageId {
  if (currentPreferences().launch !== "last") return "studio";
  const last = readLocal(LAST_PAGE_KEY);
  return isPageId(last) ? last : "studio";
}

/** The page once the stored preferences are known; the welcome page wins over the last page. */
export function launchPage(prefs: { launch?: unknown; showWelcome?: unknown }, lastPage: string | null, shown: PageId): PageId {
  if (prefs.showWelcome === true) return "about";
  if (prefs.launch === "last" && isPageId(lastPage)) return lastPage;
  return shown;
}

export function App() {
  useLanguage();
  const prefs = usePreferences();
  useAppearance(prefs.appearance, prefs.accent);
  const [page, setPage] = useState<PageId>(initialPage);
  const [pageSettled, setPageSettled] = useState(false);
  const [banner, setBanner] = useState<BannerMessage | null>(null);
  const [settings, setSettings] = useState<StudioSettings>(() => studioSettingsDefaults());
  const [loaded, setLoaded] = useState(false);
  // The queue, the selection and the job run share one store (see runStore).
  const [run, store] = useRunStore();
  const { queue, selection, busy } = run;
  const [ui, setUi] = useState<StudioView>(STUDIO_VIEW_START);
  const [details, setDetails] = useState<QueueEntry | null>(null);
  const [expandedStages, setExpandedStages] = useState(EXPANDED_AT_START);
  // Files read in the page: only the browser preview fills this.
  const showBanner = useCallback((text: string | null, args: unknown[] = []) => setBanner(text === null ? null : { text, args }), []);
  const preview = useBrowserImport(store, showBanner);
  const { importing, dragging, browse } = useQueueImport(store, showBanner, preview.open);
  const files = preview.files;
  const filesRef = useRef(files);
  filesRef.current = files;
  const [saveDialog, setSaveDialog] = useState({ open: false, request: 0 });
  const saver = useMemo(() => createSettingsSaver((error) => setBanner({ text: "Nie udało się zapisać ustawień: {0}", args: [errorText(error)] })), []);
  const started = useRef(false);

  useEffect(() => {
    if (started.current) return;
    started.current = true;
    ensurePreferencesLoaded().then(() => {
      if (preferencesLoadFailed()) return;
      setPage((shown) => launchPage(currentPreferences(), readLocal(LAST_PAGE_KEY), shown));
      setPageSettled(true);
    });
    loadStudioSettings().then(
      (next) => {
        setSettings(next);
        setLoaded(true);
      },
      (error) => setBanner({ text: "Nie udało się odczytać ustawień: {0}", args: [errorText(error)] }),
    );
  }, []);

  useEffect(() => {
    if (pageSettled) writeLocal(LAST_PAGE_KEY, page);
  }, [page, pageSettled]);
  // A page kept while hidden (the Studio behind History) gives its controls no leave event.
  useEffect(() => dismissTooltips(), [page]);

  const firstSave = useRef(true);
  useEffect(() => {
    if (!loaded) return;
    // The record just loaded needs no write; every later change does.
    if (firstSave.current) {
      firstSave.current = false;
      return;
    }
    saver.schedule(settings);
  }, [settings, loaded, saver]);
  useEffect(() => () => saver.cancel(), [saver]);

  const showError = useCallback((text: string) => setBanner({ text, args: [] }), []);
  const settingsRef = useRef(settings);
  settingsRef.current = settings;
  const headingRef = useRef<HTMLHeadingElement>(null);
  // Takes the focus where nothing of the page is left to stand for the control that had it.
  const pageHeading = useCallback(() => headingRef.current, []);
  // Each page opens at its top, not where the page before was scrolled to.
  const contentRef = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (contentRef.current) contentRef.current.scrollTop = 0;
  }, [page]);
  const loadedRef = useRef(loaded);
  loadedRef.current = loaded;
  const jobRun = useJobRun({
    store,
    busy,
    settings: useCallback(() => settingsRef.current, []),
    settingsLoaded: useCallback(() => loadedRef.current, []),
    banner: useCallback((text: string | null) => setBanner(text === null ? null : { text, args: [] }), []),
    showHistory: useCallback(() => setPage("results"), []),
    browserFiles: useCallback(() => filesRef.current, []),
    focusFallback: pageHeading,
  });
  // After the last name conflict the question came from a dialog gone before it,
  // or from a process button that is disabled now: the job's controls stand for it.
  const conflictStandIn = useCallback(() => jobControl() ?? headingRef.current, []);

  const chooseOutput = useCallback(async () => {
    if (!isDesktop()) {
      setBanner({ text: BROWSER_OUTPUT, args: [] });
      return;
    }
    try {
      const current = settingsRef.current.output;
      const chosen = await openDialog({ directory: true, multiple: false, ...(current ? { defaultPath: current } : {}) });
      const folder = asPaths(chosen)[0];
      if (folder) setSettings((s) => ({ ...s, output: folder }));
    } catch (error) {
      setBanner({ text: errorText(error), args: [] });
    }
  }, []);

  const chooseWatermark = useCallback(async () => {
    if (!isDesktop()) {
      setBanner({ text: BROWSER_WATERMARK, args: [] });
      return;
    }
    try {
      // The native chooser shows the filter's name as the page gives it.
      const chosen = await openDialog({ multiple: false, filters: [{ name: translate("Obraz"), extensions: ["png", "jpeg", "jpg", "webp"] }] });
      const path = asPaths(chosen)[0];
      if (path) setSettings((s) => updateConfig(s, { watermarkPath: path }));
    } catch (error) {
      setBanner({ text: errorText(error), args: [] });
    }
  }, []);

  const [, title, line] = PAGE_TEXTS[page];
  const canImport = !busy && !importing && !preview.importing;
  const config = useMemo(() => studioConfig(settings), [settings]);
  const estimateConfig = useMemo(() => ({ ...config, maxWidth: settings.width, maxHeight: settings.height }), [config, settings.width, settings.height]);
  const current = currentRow(queue, ui.focused);
  const currentFile = current ? files.get(current.path) : undefined;
  const changeConfig = useCallback((patch: Record<string, unknown>) => setSettings((s) => updateConfig(s, patch)), []);
  // The panels are built only when their inputs change, so that typing in the
  // queue's search does not redraw the editor, its preview and the export panel.
  const comparison = useMemo(
    () => <ComparePanel row={current} file={currentFile} config={config} busy={busy} onDetails={() => current && setDetails(current)} />,
    [current, currentFile, config, busy],
  );
  // The side bar's handlers stay the same functions, so that the side bar is
  // drawn again only when what it shows changes, not with every queue change.
  const toggleCollapsed = useCallback(() => setSettings((s) => ({ ...s, collapsed: !s.collapsed })), []);
  const applyBuiltIn = useCallback((entry: BuiltInPresetEntry) => {
    setSettings((s) => applyBuiltInPreset(s, entry, currentPreferences()));
    setPage("studio");
  }, []);
  const applyCustom = useCallback((preset: NamedConfig) => {
    setSettings((s) => applyPipeline(s, { ...pipelineExtrasDefaults(), ...preset.config }, preset.name));
    setPage("studio");
  }, []);
  const openSavePreset = useCallback(() => {
    setPage("studio");
    setSaveDialog((d) => ({ open: true, request: d.request + 1 }));
  }, []);
  const rail = useMemo(
    () => (
      <>
        <OperationsPanel
          current={current}
          file={currentFile}
          config={config}
          updateConfig={changeConfig}
          busy={busy}
          onSave={openSavePreset}
          onChooseWatermark={() => void chooseWatermark()}
          expanded={expandedStages}
          onExpandedChange={setExpandedStages}
        />
        <ExportPanel
          config={config}
          updateConfig={changeConfig}
          busy={busy}
          onChooseOutput={() => void chooseOutput()}
          output={settings.output}
          overwrite={settings.overwrite}
          onOverwrite={(overwrite) => setSettings((s) => ({ ...s, overwrite }))}
          deleteOriginal={settings.deleteOriginal}
          onDeleteOriginal={(deleteOriginal) => setSettings((s) => ({ ...s, deleteOriginal }))}
        />
      </>
    ),
    [
      current,
      currentFile,
      config,
      changeConfig,
      busy,
      openSavePreset,
      chooseWatermark,
      expandedStages,
      chooseOutput,
      settings.output,
      settings.overwrite,
      settings.deleteOriginal,
    ],
  );
  const selectedBytes = useMemo(() => queue.reduce((sum, row) => (selection.has(row.path) ? sum + row.size : sum), 0), [queue, selection]);

  return (
    <div
      className={`app-shell desktop-studio${settings.collapsed ? " sidebar-collapsed" : ""}`}
      data-desktop={isDesktop() ? "true" : "false"}
      onContextMenu={(e) => e.preventDefault()}
    >
      <SideBar
        page={page}
        collapsed={settings.collapsed}
        busy={busy}
        settingsLoaded={loaded}
        onPage={setPage}
        onToggleCollapsed={toggleCollapsed}
        onBuiltIn={applyBuiltIn}
        onCustom={applyCustom}
        onSavePreset={openSavePreset}
        onError={showError}
      />
      <main className="app-main">
        <div className="app-header">
          <div className="breadcrumb">
            {translate("Workspace")} / {translate(PAGE_TEXTS[page][3])}
          </div>
          <div className="header-actions">
            <NoticeDialog />
            <IconButton label={translate("Ustawienia")} className="icon-button header-settings" onClick={() => setPage("settings")}>
              <Settings size={17} aria-hidden="true" />
            </IconButton>
          </div>
        </div>
        <div className="app-content" ref={contentRef}>
          <header className="page-heading">
            <div className="page-title">
              {/* Takes the focus when a run that ends on another page leaves it nowhere. */}
              <h1 ref={headingRef} tabIndex={-1}>
                {translate(title)}
              </h1>
              <p>{translate(line)}</p>
            </div>
            {page === "studio" && (
              <div className="page-actions">
                <button type="button" disabled={!canImport} onClick={() => void browse(false)}>
                  <ImagePlus size={15} aria-hidden="true" />
                  {translate("Dodaj zdjęcia")}
                </button>
                <button type="button" disabled={!canImport} onClick={() => void browse(true)}>
                  <FolderPlus size={15} aria-hidden="true" />
                  {translate("Dodaj folder")}
                </button>
              </div>
            )}
          </header>
          {banner && (
            <div className="error-banner" role="alert">
              <span>{translate(banner.text, ...banner.args)}</span>
              <button type="button" className="icon-button" aria-label={translate("Zamknij")} onClick={() => setBanner(null)}>
                <X size={15} aria-hidden="true" />
              </button>
            </div>
          )}
          {page === "results" && (
            <HistoryDashboard
              queuePaths={() => store.get().queue.map((row) => row.path)}
              currentPipeline={() => historyPipeline(settingsRef.current)}
              busy={busy}
              onLoadPipeline={(pipeline) => {
                setSettings((s) => loadHistoryPipeline(s, pipeline));
                setPage("studio");
              }}
              onRerun={jobRun.rerun}
              pageHeading={pageHeading}
            />
          )}
          {(page === "studio" || page === "results") && (
            <div className="studio-page" hidden={page === "results"}>
              <EstimatingStudioPage
                queue={queue}
                selection={selection}
                onSelectionChange={(next) => store.dispatch({ type: "select", selection: next })}
                importing={importing || preview.importing}
                dragging={dragging}
                onDropFiles={isDesktop() ? undefined : preview.read}
                busy={busy}
                onBrowse={() => void browse(false)}
                onClear={() => {
                  preview.clear();
                  clearThumbnailCache();
                  store.dispatch({ type: "clear" });
                }}
                ui={ui}
                onUi={(patch) => setUi((v) => ({ ...v, ...patch }))}
                files={files}
                estimateConfig={estimateConfig}
                onDetails={setDetails}
                onFormat={(path, format) => store.dispatch({ type: "format", path, format })}
                comparison={comparison}
                rail={rail}
              />
            </div>
          )}
          {page === "settings" && (
            <SettingsWorkspace
              onResetStudio={() => setSettings(resetStudioSettings)}
              sections={{
                general: <LanguageSettings />,
                processing: <ProcessingSettings />,
                files: <FilenameBuilder />,
                automation: <WatchFolderSettings config={config} output={settings.output} busy={busy} />,
                presets: (
                  <PresetLibrary
                    config={config}
                    onSelect={(name, preset) => {
                      setSettings((s) => applyPipeline(s, preset, name));
                      setPage("studio");
                    }}
                  />
                ),
                updates: <UpdateSettings />,
                diagnostics: <DiagnosticsSettings />,
                privacy: <PrivacySettings />,
              }}
            />
          )}
          {page === "about" && <AboutWorkspace onOpenStudio={() => setPage("studio")} />}
        </div>
        {(page === "studio" || (page === "results" && busy)) && (
          <ActionBar
            selected={selection.size}
            selectedBytes={selectedBytes}
            deleteOriginal={settings.deleteOriginal}
            busy={busy}
            paused={run.paused}
            progress={progress(run)}
            canProcess={loaded && settings.width >= 1 && settings.height >= 1}
            desktop={isDesktop()}
            thumbnail={current && <ThumbnailButton row={current} file={currentFile} onOpen={() => setDetails(current)} />}
            onProcess={() => void jobRun.start()}
            onControl={(action) => void jobRun.control(action)}
          />
        )}
      </main>
      {details && (
        <PreviewDialog
          key={details.path}
          row={details}
          file={files.get(details.path)}
          description={pipelineDescription(config, isDesktop())}
          onClose={() => setDetails(null)}
        />
      )}
      {run.conflictPaths.length > 0 && (
        <ConflictDialog key={run.conflictPaths[0]} path={run.conflictPaths[0]} busy={busy} onResolve={jobRun.resolve} standIn={conflictStandIn} />
      )}
      {!isDesktop() && preview.input}
      {saveDialog.open && (
        <SavePresetDialog config={config} busy={busy} saveRequest={saveDialog.request} onClose={() => setSaveDialog((d) => ({ ...d, open: false }))} />
      )}
    </div>
  );
}
