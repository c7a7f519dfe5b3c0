import { useEffect, useReducer } from "react";
import { localeTag, translate } from "../i18n/language";
import { invoke, isDesktop } from "../platform/bridge";
import { useNativeEvent } from "../platform/useNativeEvent";
import { loadValue } from "../platform/storage";
import { PreferenceFields, type PreferenceField } from "../preferences/PreferenceFields";
import { currentPreferences, usePreferences } from "../preferences/store";
import { APP_VERSION } from "../about/AboutWorkspace";
import { UPDATE_SOURCE_NOTE } from "../i18n/dictionary";
import { messageText } from "./message";
import { usePressedFocus } from "./pressedFocus";
import { UPDATE_START, installAction, updateReducer } from "./updateState";

const FIELDS: readonly PreferenceField[] = [
  {
    key: "updateChannel",
    label: "Kanał aktualizacji",
    options: [
      ["stable", "Stable"],
      ["beta", "Beta"],
    ],
  },
  { key: "checkUpdates", label: "Sprawdzaj automatycznie" },
  { key: "autoDownload", label: "Pobieraj automatycznie" },
  {
    key: "installBehavior",
    label: "Instalacja",
    options: [
      ["ask", "Zapytaj"],
      ["restart", "Przy następnym uruchomieniu"],
    ],
  },
];

export function UpdateSettings() {
  const prefs = usePreferences();
  const desktop = isDesktop();
  const [state, dispatch] = useReducer(updateReducer, UPDATE_START);
  const pressed = usePressedFocus();

  useEffect(() => {
    let shown = true;
    const send: typeof dispatch = (event) => shown && dispatch(event);
    if (desktop) {
      invoke<unknown>("app_update_status").then(
        (record) => send({ type: "status", record }),
        (error) => send({ type: "failed", error }),
      );
    }
    Promise.all([loadValue<unknown>("lastUpdateCheck").catch(() => undefined), loadValue<unknown>("updateHistory").catch(() => undefined)]).then(
      ([lastCheck, history]) => send({ type: "saved", lastCheck, history }),
    );
    return () => {
      shown = false;
    };
  }, [desktop]);

  useNativeEvent<{ downloaded?: unknown; total?: unknown }>("update-progress", ({ payload }) =>
    dispatch({ type: "progress", downloaded: payload?.downloaded, total: payload?.total }),
  );

  const action = async (run: () => Promise<void>) => {
    dispatch({ type: "begin" });
    try {
      await run();
    } catch (error) {
      dispatch({ type: "failed", error });
    } finally {
      dispatch({ type: "end" });
    }
  };

  const check = () =>
    action(async () => {
      const result = await invoke<unknown>("check_app_updates");
      dispatch({ type: "checked", result, now: Date.now() });
      const available = typeof result === "object" && result !== null && (result as { available?: unknown }).available === true;
      if (available && currentPreferences().autoDownload) {
        await invoke("download_app_update");
        dispatch({ type: "downloaded", announce: false });
      }
    });
  const download = () =>
    action(async () => {
      await invoke("download_app_update");
      dispatch({ type: "downloaded", announce: true });
    });
  const install = installAction(prefs.installBehavior);
  const runInstall = () =>
    action(async () => {
      await invoke("install_app_update", { onRestart: install.onRestart });
      dispatch({ type: "install-scheduled" });
    });

  const { status, busy, downloaded } = state;
  return (
    <div className="update-settings">
      <div className="settings-capabilities">
        <strong>{translate("Obecna wersja")}</strong>
        <span>{APP_VERSION}</span>
      </div>
      <PreferenceFields fields={FIELDS} />
      <p className="update-last-checked">
        {translate("Ostatnio sprawdzono")}: {state.lastCheck !== null ? new Date(state.lastCheck).toLocaleString(localeTag()) : "—"}
      </p>
      <button type="button" className="update-check-button" disabled={busy || !desktop} onClick={() => void pressed(check)}>
        {translate("Sprawdź aktualizacje")}
      </button>
      {status?.available && (
        <div className="update-available">
          <h3>{status.version}</h3>
          <p>{status.notes}</p>
          <div className="settings-card-actions">
            <button type="button" disabled={busy || downloaded} onClick={() => void pressed(download)}>
              {translate("Pobierz aktualizację")}
            </button>
            <button type="button" className="primary" disabled={busy || !downloaded} onClick={() => void pressed(runInstall)}>
              {translate(install.label)}
            </button>
          </div>
        </div>
      )}
      {state.message && (
        <p className="settings-status" role="status">
          {messageText(state.message)}
        </p>
      )}
      {state.history.length > 0 && (
        <div className="update-history">
          <h3>{translate("Historia aktualizacji")}</h3>
          <ul>
            {state.history.map((entry, i) => (
              <li key={i}>
                {entry.previousVersion} → {entry.version}
              </li>
            ))}
          </ul>
        </div>
      )}
      <p className="update-source-note">{translate(UPDATE_SOURCE_NOTE)}</p>
    </div>
  );
}
