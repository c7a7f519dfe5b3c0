import { useEffect, useRef, useState } from "react";
import { translate } from "../i18n/language";
import { invoke, isDesktop } from "../platform/bridge";
import { returnFocus } from "../components/focusReturn";
import { PreferenceFields, type PreferenceField } from "../preferences/PreferenceFields";
import { CLEAR_ALL_CONFIRM } from "../i18n/dictionary";
import { failure, messageText, type SectionMessage } from "./message";
import { clearPageStorage } from "./pageStorage";

type ClearCommand = "clear_processing_history" | "clear_cache" | "clear_application_data";

const FIELDS: readonly PreferenceField[] = [
  { key: "checkUpdates", label: "Sprawdzanie aktualizacji" },
  { key: "announcements", label: "Komunikaty produktowe i marketingowe" },
];

const CLEARING: ReadonlyArray<readonly [command: ClearCommand, label: string]> = [
  ["clear_processing_history", "Wyczyść historię przetwarzania"],
  ["clear_cache", "Wyczyść miniatury"],
  ["clear_application_data", "Wyczyść lokalne dane aplikacji"],
];

export interface PrivacySettingsProps {
  /** Starts the page again after all data was cleared. */
  reload?: () => void;
}

export function PrivacySettings({ reload = () => window.location.reload() }: PrivacySettingsProps) {
  const desktop = isDesktop();
  const [pending, setPending] = useState<ClearCommand | null>(null);
  const [message, setMessage] = useState<SectionMessage | null>(null);
  const [busy, setBusy] = useState(false);
  // The button that asked: its question goes with the answer, and the focus, which
  // was on one of the question's buttons, goes back to it, not to the page body.
  const asker = useRef<HTMLElement | null>(null);
  useEffect(() => {
    if (pending !== null || busy || !asker.current) return;
    const control = asker.current;
    asker.current = null;
    returnFocus(control);
  }, [pending, busy]);

  const openLink = (kind: "privacy" | "terms") => {
    invoke("open_app_link", { kind }).catch((error) => setMessage(failure(error)));
  };

  const clear = async () => {
    if (!pending) return;
    setBusy(true);
    try {
      await invoke(pending);
      setPending(null);
      setMessage({ text: "Dane wyczyszczone." });
      if (pending === "clear_application_data") {
        // What the page keeps itself goes too: otherwise the language would
        // be written back into the emptied store on the next load.
        clearPageStorage();
        reload();
      }
    } catch (error) {
      setMessage(failure(error));
    } finally {
      setBusy(false);
    }
  };

  return (
    <div className="privacy-settings">
      <strong className="resource-status">{translate("Zdjęcia są przetwarzane na tym urządzeniu.")}</strong>
      <p>{translate("Aplikacja nie przesyła zdjęć do internetu.")}</p>
      <dl className="settings-capabilities">
        <div>
          <dt>{translate("Anonimowa telemetria")}</dt>
          <dd>{translate("Wyłączona — aplikacja nie wysyła telemetrii.")}</dd>
        </div>
        <div>
          <dt>{translate("Raporty awarii")}</dt>
          <dd>{translate("Wyłącznie lokalny eksport na żądanie.")}</dd>
        </div>
      </dl>
      <PreferenceFields fields={FIELDS} />
      <div className="settings-card-actions">
        <button type="button" disabled={!desktop} onClick={() => openLink("privacy")}>
          {translate("Polityka prywatności")}
        </button>
        <button type="button" disabled={!desktop} onClick={() => openLink("terms")}>
          {translate("Warunki korzystania")}
        </button>
      </div>
      <h3>{translate("Połączenia sieciowe")}</h3>
      <ul className="settings-network">
        <li>
          <strong>Gateway Corvantis</strong>
          <span>{translate("Aktualizacje aplikacji i komunikaty produktu.")}</span>
        </li>
        <li>
          <strong>Corvantis</strong>
          <span>{translate("Obrazy komunikatów i strony pomocy.")}</span>
        </li>
      </ul>
      <div className="settings-card-actions">
        {CLEARING.map(([command, label]) => (
          <button
            key={command}
            type="button"
            disabled={busy || !desktop}
            onClick={(e) => {
              asker.current = e.currentTarget;
              setPending(command);
            }}
          >
            {translate(label)}
          </button>
        ))}
      </div>
      {pending && (
        <div className="settings-confirm" role="alert">
          <p>{translate(pending === "clear_application_data" ? CLEAR_ALL_CONFIRM : "Usunąć wybrane dane lokalne? Zdjęcia pozostaną zachowane.")}</p>
          <div className="settings-card-actions">
            <button type="button" className="primary" disabled={busy} onClick={() => void clear()}>
              {translate("Usuń dane")}
            </button>
            <button type="button" onClick={() => setPending(null)}>
              {translate("Anuluj")}
            </button>
          </div>
        </div>
      )}
      {message && (
        <p className="settings-status" role="status">
          {messageText(message)}
        </p>
      )}
    </div>
  );
}
