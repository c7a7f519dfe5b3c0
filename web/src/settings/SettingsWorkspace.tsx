// The Settings page: the search, the eight categories, the shown category's
// section and the side column with the application's facts and the quick
// actions (export, import and restore of the settings).
import { JsonFileInput } from "../components/JsonFileInput";
import { SearchField } from "../components/SearchField";
import { revealTop } from "../components/reveal";
import { useLayoutEffect, useRef, useState, type ReactNode } from "react";
import { Download, Globe, Lightbulb, RotateCcw, Search, Upload } from "lucide-react";
import { localeTag, saveLanguage, translate, useLanguage } from "../i18n/language";
import { invoke, isDesktop } from "../platform/bridge";
import { savePreferences } from "../preferences/store";
import { exportSettings, importSettings } from "../presets/settingsFile";
import { AppFacts, Wordmark } from "../about/AboutWorkspace";
import { shownCategory, visibleCategories, type CategoryId } from "./categories";
import { GeneralSettings } from "./GeneralSettings";
import { restoreDefaults } from "./restore";
import { failure, messageText, type SectionMessage } from "./message";

export interface SettingsWorkspaceProps {
  /** The section of each category; for general the language settings, shown above the general rows. */
  sections: Readonly<Record<CategoryId, ReactNode>>;
  /** Puts the Studio's settings back to their first-start values (the output folder stays). */
  onResetStudio: () => void | Promise<void>;
}

export function SettingsWorkspace({ sections, onResetStudio }: SettingsWorkspaceProps) {
  useLanguage();
  const [selected, setSelected] = useState<CategoryId>("general");
  const [search, setSearch] = useState("");
  const [status, setStatus] = useState<SectionMessage | null>(null);
  const [confirming, setConfirming] = useState(false);
  const fileInput = useRef<HTMLInputElement>(null);
  const desktop = isDesktop();

  const visible = visibleCategories(search, translate, localeTag());
  const shown = shownCategory(selected, visible);
  // A category chosen after reading another one down to its end starts at its
  // heading, and so does the open one pressed again.
  const headingRef = useRef<HTMLElement>(null);
  const shownId = shown?.id;
  const [presses, setPresses] = useState(0);
  useLayoutEffect(() => {
    if (headingRef.current) revealTop(headingRef.current);
  }, [shownId, presses]);

  const openProductPage = () => {
    invoke("open_app_link", { kind: "product" }).catch((error) => setStatus(failure(error)));
  };

  const runExport = async () => {
    setStatus({ text: (await exportSettings()).message });
  };

  const runImport = async (file: File) => {
    const outcome = await importSettings(file);
    setStatus({ text: outcome.message, args: outcome.args });
  };

  const restore = async () => {
    const outcome = await restoreDefaults({ savePreferences, saveLanguage, resetStudio: onResetStudio });
    if (!outcome.ok) {
      setStatus(failure(outcome.error));
      return;
    }
    setConfirming(false);
    setStatus({ text: "Ustawienia przywrócone." });
  };

  return (
    <div className="settings-workspace">
      <div className="settings-side">
        <SearchField
          className="settings-search"
          label={translate("Szukaj w ustawieniach")}
          placeholder={translate("Szukaj w ustawieniach…")}
          value={search}
          onChange={setSearch}
        />
        <nav className="settings-categories" aria-label={translate("Kategorie ustawień")}>
          {visible.map((category) => {
            const Icon = category.icon;
            const current = category.id === shown?.id;
            return (
              <button
                key={category.id}
                type="button"
                aria-pressed={current}
                aria-current={current ? "page" : undefined}
                onClick={() => {
                  setSelected(category.id);
                  setPresses((n) => n + 1);
                  setConfirming(false);
                }}
              >
                <Icon size={17} aria-hidden="true" />
                <span>
                  <strong>{translate(category.title)}</strong>
                  <small>{translate(category.subtitle)}</small>
                </span>
              </button>
            );
          })}
        </nav>
      </div>

      <section className="settings-document" aria-label={translate(shown ? shown.title : "Ustawienia")}>
        {shown ? (
          <>
            <header className="settings-document-heading" ref={headingRef}>
              <h2>{translate(shown.title)}</h2>
              <p>{translate(shown.subtitle)}</p>
            </header>
            {shown.id === "general" ? (
              <div className="general-settings-cards">
                <div className="settings-row">
                  <span className="settings-row-icon" aria-hidden="true">
                    <Globe size={18} />
                  </span>
                  <div className="settings-row-body">{sections.general}</div>
                </div>
                <GeneralSettings />
              </div>
            ) : (
              <div className={`settings-section settings-section-${shown.id}`}>{sections[shown.id]}</div>
            )}
          </>
        ) : (
          <div className="settings-empty">
            <Search size={22} aria-hidden="true" />
            <p>{translate("Brak pasujących ustawień")}</p>
          </div>
        )}
      </section>

      <aside className="settings-context">
        <section className="settings-card">
          <h3>{translate("Informacje o aplikacji")}</h3>
          <div className="settings-brand">
            <Wordmark />
          </div>
          <AppFacts />
          <div className="settings-card-actions">
            <button
              type="button"
              onClick={() => {
                setSearch("");
                setSelected("updates");
              }}
            >
              {translate("Informacje o wydaniu")}
            </button>
            <button type="button" disabled={!desktop} onClick={openProductPage}>
              {translate("Strona produktu")}
            </button>
          </div>
        </section>
        <section className="settings-card">
          <h3>{translate("Szybkie akcje")}</h3>
          <div className="settings-quick-actions">
            <button type="button" onClick={() => void runExport()}>
              <Download size={15} aria-hidden="true" />
              {translate("Eksportuj ustawienia")}
            </button>
            <button type="button" onClick={() => fileInput.current?.click()}>
              <Upload size={15} aria-hidden="true" />
              {translate("Importuj ustawienia")}
            </button>
            <button type="button" onClick={() => setConfirming(true)}>
              <RotateCcw size={15} aria-hidden="true" />
              {translate("Przywróć domyślne")}
            </button>
          </div>
          <JsonFileInput ref={fileInput} testId="settings-import" onFile={(file) => void runImport(file)} />
          {confirming && (
            <div className="settings-reset-confirm">
              <p>{translate("Przywrócić ustawienia przetwarzania? Kolejka i historia pozostaną zachowane.")}</p>
              <div className="settings-card-actions">
                <button type="button" className="primary" onClick={() => void restore()}>
                  {translate("Przywróć")}
                </button>
                <button type="button" onClick={() => setConfirming(false)}>
                  {translate("Anuluj")}
                </button>
              </div>
            </div>
          )}
          {status && (
            <p className="settings-status" role="status">
              {messageText(status)}
            </p>
          )}
        </section>
        <section className="settings-card settings-tip">
          <Lightbulb size={18} aria-hidden="true" />
          <div>
            <strong>{translate("Wskazówka")}</strong>
            <p>{translate("Ustawienia są zapisywane lokalnie na Twoim urządzeniu.")}</p>
          </div>
        </section>
      </aside>
    </div>
  );
}
