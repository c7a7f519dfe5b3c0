// The root component. The pages themselves come later; for now the shell holds
// the language, the preferences, the Studio settings and the error banner.
import { useEffect, useMemo, useRef, useState } from "react";
import { translate, useLanguage } from "./i18n/language";
import { usePreferences } from "./preferences/store";
import { createSettingsSaver, loadStudioSettings } from "./studio/persistence";
import { studioSettingsDefaults, type StudioSettings } from "./studio/settings";
import { isDesktop } from "./platform/bridge";
import type { PageId } from "./platform/storage";
import { errorText } from "./util";
import { AboutWorkspace } from "./about/AboutWorkspace";

/** A banner message kept as its Polish template and arguments, translated once when drawn. */
export interface BannerMessage {
  text: string;
  args: unknown[];
}


const PAGE_LABELS: ReadonlyArray<readonly [PageId, string]> = [
  ["studio", "Studio"],
  ["results", "Historia"],
  ["settings", "Ustawienia"],
  ["about", "O aplikacji"],
];

export function App() {
  useLanguage();
  usePreferences();
  const [page, setPage] = useState<PageId>("studio");
  const [banner, setBanner] = useState<BannerMessage | null>(null);
  const [settings, setSettings] = useState<StudioSettings>(() => studioSettingsDefaults());
  const [loaded, setLoaded] = useState(false);
  const saver = useMemo(
    () => createSettingsSaver((error) => setBanner({ text: "Nie udało się zapisać ustawień: {0}", args: [errorText(error)] })),
    [],
  );
  const started = useRef(false);

  useEffect(() => {
    if (started.current) return;
    started.current = true;
    loadStudioSettings().then(
      (next) => {
        setSettings(next);
        setLoaded(true);
      },
      (error) => setBanner({ text: "Nie udało się odczytać ustawień: {0}", args: [errorText(error)] }),
    );
  }, []);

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

  return (
    <div className="app-shell" data-desktop={isDesktop() ? "true" : "false"} onContextMenu={(e) => e.preventDefault()}>
      <nav className="app-nav">
        {PAGE_LABELS.map(([id, label]) => (
          <button key={id} type="button" aria-current={page === id ? "page" : undefined} onClick={() => setPage(id)}>
            {translate(label)}
          </button>
        ))}
      </nav>
      <main className="app-main">
        {banner && (
          <div className="error-banner" role="alert">
            {translate(banner.text, ...banner.args)}
          </div>
        )}
        <h1>{translate(PAGE_LABELS.find(([id]) => id === page)![1])}</h1>
        {page === "studio" && (
          <p>
            {translate(settings.preset)} · {settings.format.toUpperCase()} · {settings.width} × {settings.height}
          </p>
        )}
        {page === "about" && <AboutWorkspace onOpenStudio={() => setPage("studio")} />}
      </main>
    </div>
  );
}
