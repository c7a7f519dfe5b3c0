import { useState, type ReactNode } from "react";
import { Bell, Palette, Power, Ruler, Sun, type LucideIcon } from "lucide-react";
import { translate } from "../i18n/language";
import { invoke, isDesktop } from "../platform/bridge";
import { PreferenceFields, type PreferenceField } from "../preferences/PreferenceFields";
import { savePreferences, usePreferences } from "../preferences/store";
import { messageText, failure, type SectionMessage } from "./message";

const APPEARANCES: ReadonlyArray<readonly [value: string, label: string]> = [
  ["light", "Jasny"],
  ["dark", "Ciemny"],
  ["system", "Systemowy"],
];

const ACCENT: readonly PreferenceField[] = [
  {
    key: "accent",
    label: "Kolor akcentu",
    options: [
      ["green", "Zielony"],
      ["mono", "Monochromatyczny"],
    ],
  },
];

const LAUNCH: readonly PreferenceField[] = [
  {
    key: "launch",
    label: "Widok po uruchomieniu",
    options: [
      ["studio", "Studio"],
      ["last", "Ostatnio otwarta strona"],
    ],
  },
  { key: "restoreWindow", label: "Przywracaj rozmiar i pozycję okna" },
  { key: "minimizeToTray", label: "Minimalizuj do zasobnika" },
  { key: "checkUpdates", label: "Sprawdzaj aktualizacje przy uruchomieniu" },
  { key: "showWelcome", label: "Pokaż ekran powitalny" },
];

const NOTIFICATIONS: readonly PreferenceField[] = [
  { key: "completionNotifications", label: "Powiadamiaj o zakończeniu" },
  { key: "errorNotifications", label: "Powiadamiaj o błędach" },
  { key: "notificationSound", label: "Dźwięk powiadomień" },
];

const UNITS: readonly PreferenceField[] = [
  {
    key: "units",
    label: "Jednostki",
    description: "Przeliczanie przy 96 pikselach na cal.",
    options: [
      ["px", "Piksele (px)"],
      ["in", "Cale (in)"],
      ["cm", "Centymetry (cm)"],
    ],
  },
];

function Row({ icon: Icon, heading, line, children }: { icon: LucideIcon; heading?: string; line?: string; children: ReactNode }) {
  return (
    <div className="settings-row">
      <span className="settings-row-icon" aria-hidden="true">
        <Icon size={18} />
      </span>
      <div className="settings-row-body">
        {heading && (
          <div className="settings-row-heading">
            <h3>{translate(heading)}</h3>
            {line && <p>{translate(line)}</p>}
          </div>
        )}
        {children}
      </div>
    </div>
  );
}

export function GeneralSettings() {
  const prefs = usePreferences();
  const [permission, setPermission] = useState<SectionMessage | null>(null);

  const askPermission = async () => {
    try {
      const answer = await invoke<unknown>("request_notification_permission");
      setPermission({ plain: String(answer ?? "") });
    } catch (error) {
      setPermission(failure(error));
    }
  };

  return (
    <>
      <Row icon={Sun} heading="Wygląd" line="Dostosuj wygląd aplikacji.">
        <div className="theme-choice" role="group" aria-label={translate("Wygląd")}>
          {APPEARANCES.map(([value, label]) => (
            <button
              key={value}
              type="button"
              aria-pressed={prefs.appearance === value}
              // A refused save puts the stored value back; nothing more to say.
              onClick={() => void savePreferences({ appearance: value }).catch(() => undefined)}
            >
              <span className={`theme-mini ${value}`} aria-hidden="true">
                <span />
                {value === "system" && <span />}
              </span>
              {translate(label)}
            </button>
          ))}
        </div>
      </Row>
      <Row icon={Palette}>
        <PreferenceFields fields={ACCENT} />
      </Row>
      <Row icon={Power} heading="Uruchamianie">
        <PreferenceFields fields={LAUNCH} />
      </Row>
      <Row icon={Bell} heading="Powiadomienia">
        <PreferenceFields fields={NOTIFICATIONS} />
        <button type="button" disabled={!isDesktop()} onClick={() => void askPermission()}>
          {translate("Uprawnienia powiadomień systemowych")}
        </button>
        {permission && (
          <p className="settings-status" role="status">
            {messageText(permission)}
          </p>
        )}
      </Row>
      <Row icon={Ruler}>
        <PreferenceFields fields={UNITS} />
      </Row>
    </>
  );
}
