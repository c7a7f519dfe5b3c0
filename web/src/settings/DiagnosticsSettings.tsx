import { useEffect, useState } from "react";
import { translate } from "../i18n/language";
import { invoke, isDesktop } from "../platform/bridge";
import { PreferenceFields, type PreferenceField } from "../preferences/PreferenceFields";
import { isPlainObject } from "../util";
import { failure, messageText, type SectionMessage } from "./message";
import { usePressedFocus } from "./pressedFocus";
import { cacheText, selfTestMessage, systemFacts, type ResourcesRecord } from "./resources";

const FIELDS: readonly PreferenceField[] = [
  {
    key: "logLevel",
    label: "Poziom logowania",
    options: [
      ["error", "Error"],
      ["warn", "Warn"],
      ["info", "Info"],
      ["debug", "Debug"],
    ],
  },
];

export function DiagnosticsSettings() {
  const desktop = isDesktop();
  const [resources, setResources] = useState<ResourcesRecord | null>(null);
  const [cache, setCache] = useState<unknown>(null);
  const [message, setMessage] = useState<SectionMessage | null>(null);
  const [logs, setLogs] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const pressed = usePressedFocus();

  // The message is not cleared when an action starts: it stays until the next outcome.
  const action = async (run: () => Promise<void>) => {
    setBusy(true);
    try {
      await run();
    } catch (error) {
      setMessage(failure(error));
    } finally {
      setBusy(false);
    }
  };

  useEffect(() => {
    if (!desktop) return;
    void action(async () => {
      const record = await invoke<unknown>("processing_resources");
      if (isPlainObject(record)) setResources(record);
      setCache(await invoke<unknown>("cache_info"));
    });
  }, [desktop]);

  const buttons: ReadonlyArray<readonly [label: string, run: () => Promise<void>]> = [
    ["Eksportuj raport diagnostyczny", async () => setMessage({ text: "Raport zapisany", detail: String(await invoke<unknown>("export_diagnostics")) })],
    ["Pokaż logi aplikacji", async () => setLogs(String((await invoke<unknown>("read_application_logs")) ?? ""))],
    ["Otwórz folder logów", async () => void (await invoke("open_local_folder", { path: null, kind: "logs" }))],
    ["Uruchom test silnika", async () => setMessage(selfTestMessage(await invoke<unknown>("engine_self_test")))],
    [
      "Wyczyść pamięć podręczną",
      async () => {
        await invoke("clear_cache");
        setCache(await invoke<unknown>("cache_info"));
        setMessage({ text: "Pamięć podręczna wyczyszczona." });
      },
    ],
  ];

  return (
    <div className="diagnostics-settings">
      <dl className="settings-system-info">
        {systemFacts(resources).map(([key, value]) => (
          <div key={key}>
            <dt>{key}</dt>
            <dd>{value}</dd>
          </div>
        ))}
      </dl>
      <PreferenceFields fields={FIELDS} />
      <p>
        {translate("Pamięć podręczna")}: {cacheText(cache)}
      </p>
      <div className="settings-actions-grid">
        {buttons.map(([label, run]) => (
          <button key={label} type="button" disabled={busy || !desktop} onClick={() => void pressed(() => action(run))}>
            {translate(label)}
          </button>
        ))}
      </div>
      {logs !== null && <pre className="settings-logs">{logs}</pre>}
      {message && (
        <p className="settings-status" role="status">
          {messageText(message)}
        </p>
      )}
      <p className="settings-note">{translate("Raport diagnostyczny nie zawiera ścieżek zdjęć, tokenów ani surowych logów.")}</p>
    </div>
  );
}
