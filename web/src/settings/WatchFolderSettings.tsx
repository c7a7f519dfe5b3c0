// The automation category: folder watching on and off, the watched folders
// with their options, their live status and history, and the command-line
// pipeline file.
import { useEffect, useMemo, useRef, useState } from "react";
import { FolderPlus, Download, History, Trash2 } from "lucide-react";
import { translate } from "../i18n/language";
import { invoke, isDesktop, openDialog } from "../platform/bridge";
import { useNativeEvent } from "../platform/useNativeEvent";
import { downloadMessage, offerDownload } from "../platform/download";
import { loadValue } from "../platform/storage";
import { PreferenceFields } from "../preferences/PreferenceFields";
import { savePreferences, usePreferences } from "../preferences/store";
import { SettingSelect, type SelectOption } from "../preferences/SettingSelect";
import { ToggleSwitch } from "../components/ToggleSwitch";
import { NumberField } from "../components/NumberField";
import { TooltipText } from "../components/Tooltip";
import { builtInPresets, presetLabel } from "../studio/presets";
import { failure, messageText, type SectionMessage } from "./message";
import {
  CLI_PIPELINE_FILE_NAME,
  CURRENT_PIPELINE,
  INTERVAL_BOUNDS,
  assignCurrentPipeline,
  assignPreset,
  assignablePresets,
  changeFolder,
  cliPipelineText,
  createWatchListStore,
  folderView,
  historyLine,
  newWatchFolder,
  parseInterval,
  watchStatusText,
  type WatchFolder,
  type WatchListState,
  type WatchStatusPayload,
} from "./watchFolders";

export interface WatchFolderSettingsProps {
  /** The Studio's current configuration. */
  config: Record<string, unknown>;
  /** The Studio's output folder. */
  output: string;
  /** A job is running. */
  busy: boolean;
  /** A new folder's id (a random UUID). */
  newId?: () => string;
}

const DETECTION: readonly SelectOption[] = [
  ["events", "Zdarzenia systemu plików"],
  ["polling", "Polling"],
];
const NOTIFICATIONS: readonly SelectOption[] = [
  ["all", "Wszystkie"],
  ["errors", "Tylko błędy"],
  ["off", "Wyłączone"],
];
const SWITCHES = [
  ["processExisting", "Przetwarzaj istniejące pliki"],
  ["includeSubfolders", "Uwzględnij podfoldery"],
  ["processModified", "Przetwarzaj zmienione pliki"],
  ["continueOnError", "Kontynuuj po błędzie"],
] as const;

// Draft-then-commit: applied on Enter or leaving the field, and only when the
// whole text is a whole number within the bounds; anything else is dropped.
function IntervalField({ label, value, bounds, onValue }: { label: string; value: number; bounds: readonly [number, number]; onValue: (n: number) => void }) {
  return <NumberField label={label} value={value} integer parse={(text) => parseInterval(text.trim(), bounds)} onCommit={onValue} />;
}

export function WatchFolderSettings({ config, output, busy, newId = () => crypto.randomUUID() }: WatchFolderSettingsProps) {
  const prefs = usePreferences();
  const desktop = isDesktop();
  const [state, setState] = useState<WatchListState>({ list: [], saving: false, error: null });
  const [message, setMessage] = useState<SectionMessage | null>(null);
  const [stored, setStored] = useState<unknown>(undefined);
  const [statuses, setStatuses] = useState<ReadonlyMap<string, string>>(new Map());
  const [histories, setHistories] = useState<ReadonlyMap<string, string[]>>(new Map());
  const configRef = useRef(config);
  configRef.current = config;

  const store = useMemo(
    () =>
      createWatchListStore(
        (folders) => invoke("set_watch_folders", { folders }).then(() => undefined),
        (next) => setState(next),
      ),
    [],
  );
  const custom = useMemo(() => assignablePresets(stored), [stored]);

  useEffect(() => {
    let shown = true;
    loadValue<unknown>("presets").then(
      (value) => shown && setStored(value),
      () => undefined,
    );
    loadValue<unknown>("watchFolders").then(
      (value) => {
        if (!shown) return;
        const list = Array.isArray(value)
          ? value.filter((f): f is WatchFolder => typeof f === "object" && f !== null && typeof (f as WatchFolder).id === "string")
          : [];
        store.reset(list);
      },
      (error) => shown && setMessage(failure(error)),
    );
    return () => {
      shown = false;
    };
  }, [store]);

  useNativeEvent<WatchStatusPayload>("watch-status", ({ payload }) => {
    if (!payload || typeof payload.id !== "string") return;
    const id = payload.id;
    setStatuses((m) => new Map(m).set(id, watchStatusText(payload)));
  });

  const errorShown: SectionMessage | null = state.error !== null ? { text: state.error } : message;
  const change = (edit: (list: WatchFolder[]) => WatchFolder[]) => {
    setMessage(null);
    void store.apply(edit);
  };
  const edit = (id: string, fn: (record: WatchFolder) => WatchFolder) => change(changeFolder(id, fn));

  const switchWatching = async (enabled: boolean) => {
    setMessage(null);
    try {
      await invoke("set_automation_running", { enabled });
    } catch (error) {
      setMessage(failure(error));
      return;
    }
    await savePreferences({ automationEnabled: enabled }).catch((error) => setMessage(failure(error)));
  };

  const addFolder = async () => {
    if (!desktop) {
      setMessage({ text: "Ta operacja wymaga aplikacji desktopowej." });
      return;
    }
    setMessage(null);
    try {
      const folder = await openDialog({ directory: true, multiple: false });
      if (typeof folder !== "string") return;
      const target = await openDialog({ directory: true, multiple: false, title: translate("Folder docelowy") });
      if (typeof target !== "string") return;
      const record = newWatchFolder(newId(), folder, target, configRef.current);
      change((list) => [...list, record]);
    } catch (error) {
      setMessage(failure(error));
    }
  };

  const loadHistory = async (id: string) => {
    try {
      const rows = await invoke<unknown>("load_watch_history", { id });
      setHistories((m) => new Map(m).set(id, (Array.isArray(rows) ? rows : []).map(historyLine)));
    } catch (error) {
      setMessage(failure(error));
    }
  };

  const exportCli = async () => {
    setMessage(null);
    const outcome = await offerDownload(CLI_PIPELINE_FILE_NAME, cliPipelineText(configRef.current, output));
    const text = downloadMessage(outcome);
    if (text) setMessage(text);
  };

  const presetOptions: SelectOption[] = [
    [CURRENT_PIPELINE, "Bieżący pipeline"],
    ...[...builtInPresets().map((p) => p.name), ...custom.map((p) => p.name)].map((name) => [name, name] as const),
  ];
  const presetOptionLabel = ([value, label]: SelectOption) => (value === CURRENT_PIPELINE ? translate(label) : presetLabel(value));

  return (
    <div className="watch-folders">
      <div className="watch-master">
        <strong>{translate("Włącz obserwowanie folderów")}</strong>
        <ToggleSwitch
          label={translate("Włącz obserwowanie folderów")}
          value={prefs.automationEnabled}
          disabled={!desktop}
          onChange={(v) => void switchWatching(v)}
        />
      </div>
      <PreferenceFields fields={[{ key: "automationOnStartup", label: "Uruchamiaj automatyzację przy starcie" }]} />
      <div className="watch-intro">
        <h3>{translate("Automatyzacja")}</h3>
        <p>{translate("Nowe pliki są przetwarzane, gdy aplikacja jest uruchomiona. Podfoldery nie są obserwowane. Oryginały pozostają bez zmian.")}</p>
      </div>
      <div className="preset-transfer">
        <button type="button" disabled={busy || state.saving} onClick={() => void addFolder()}>
          <FolderPlus size={15} aria-hidden="true" />
          {translate("Obserwuj folder")}
        </button>
        <button type="button" disabled={busy || output === ""} onClick={() => void exportCli()}>
          <Download size={15} aria-hidden="true" />
          {translate("Eksportuj pipeline dla CLI")}
        </button>
      </div>
      {state.list.map((record) => {
        const view = folderView(record);
        const status = statuses.get(record.id);
        const history = histories.get(record.id);
        return (
          <div className="watch-folder-config" key={record.id}>
            <div className="watch-folder">
              <div className="watch-folder-text">
                <TooltipText as="strong" tooltip={record.folder}>
                  {record.folder}
                </TooltipText>
                <TooltipText as="small" tooltip={`${view.output} · ${view.format.toUpperCase()}`}>
                  {view.output} · {view.format.toUpperCase()}
                </TooltipText>
                {status !== undefined && (
                  <small className="watch-status" role="status">
                    {translate(status)}
                  </small>
                )}
              </div>
              <ToggleSwitch label={record.folder} value={view.enabled} onChange={(enabled) => edit(record.id, (r) => ({ ...r, enabled }))} />
              <button type="button" disabled={busy || state.saving} onClick={() => change((list) => list.filter((r) => r.id !== record.id))}>
                <Trash2 size={14} aria-hidden="true" />
                {translate("Usuń")}
              </button>
            </div>
            <div className="watch-options">
              <div className="watch-option">
                <strong>{translate("Przypisany preset")}</strong>
                <SettingSelect
                  label={translate("Przypisany preset")}
                  value={view.preset}
                  options={presetOptions}
                  labelOf={presetOptionLabel}
                  onChange={(choice) => edit(record.id, (r) => assignPreset(r, choice, configRef.current, custom))}
                />
              </div>
              <div className="watch-option">
                <strong>{translate("Wykrywanie plików")}</strong>
                <SettingSelect
                  label={translate("Wykrywanie plików")}
                  value={view.detection}
                  options={DETECTION}
                  onChange={(detection) => edit(record.id, (r) => ({ ...r, detection }))}
                />
              </div>
              {SWITCHES.map(([key, label]) => (
                <div className="watch-option" key={key}>
                  <strong>{translate(label)}</strong>
                  <ToggleSwitch label={translate(label)} value={view[key]} onChange={(value) => edit(record.id, (r) => ({ ...r, [key]: value }))} />
                </div>
              ))}
              <div className="watch-option">
                <strong>{translate("Odstęp sprawdzania (s)")}</strong>
                <IntervalField
                  label={translate("Odstęp sprawdzania (s)")}
                  value={view.pollingInterval}
                  bounds={INTERVAL_BOUNDS.pollingInterval}
                  onValue={(pollingInterval) => edit(record.id, (r) => ({ ...r, pollingInterval }))}
                />
              </div>
              <div className="watch-option">
                <strong>{translate("Opóźnienie stabilności (s)")}</strong>
                <IntervalField
                  label={translate("Opóźnienie stabilności (s)")}
                  value={view.stabilityDelay}
                  bounds={INTERVAL_BOUNDS.stabilityDelay}
                  onValue={(stabilityDelay) => edit(record.id, (r) => ({ ...r, stabilityDelay }))}
                />
              </div>
              <div className="watch-option">
                <strong>{translate("Powiadomienia")}</strong>
                <SettingSelect
                  label={translate("Powiadomienia automatyzacji")}
                  value={view.notifications}
                  options={NOTIFICATIONS}
                  onChange={(notifications) => edit(record.id, (r) => ({ ...r, notifications }))}
                />
              </div>
              <div className="watch-actions">
                <button type="button" onClick={() => edit(record.id, (r) => assignCurrentPipeline(r, configRef.current))}>
                  {translate("Przypisz bieżący pipeline")}
                </button>
                <button type="button" disabled={!desktop} onClick={() => void loadHistory(record.id)}>
                  <History size={14} aria-hidden="true" />
                  {translate("Historia folderu")}
                </button>
              </div>
              {history && (
                <ul className="watch-history">
                  {history.map((line, i) => (
                    <li key={i}>{line}</li>
                  ))}
                </ul>
              )}
            </div>
          </div>
        );
      })}
      {errorShown && (
        <p className="preference-error" role="alert">
          {messageText(errorShown)}
        </p>
      )}
    </div>
  );
}
