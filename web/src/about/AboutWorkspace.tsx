// The About page: what the application is, its version, the vendor's pages and an update check;
// also the wordmark and the application's facts, which the side bar and Settings draw too.
import { ArrowRight, ExternalLink, Heart, Layers, Lock, ShieldCheck, SlidersHorizontal, Zap, type LucideIcon } from "lucide-react";
import { useState } from "react";
import { translate } from "../i18n/language";
import { invoke, isDesktop } from "../platform/bridge";
import { errorText } from "../util";
import { VENDOR_WEBSITE } from "../vendor";

/** The application's version, put in by the build from the same place as the program's. */
export const APP_VERSION: string = __QUARVEL_VERSION__;

export type AppLinkKind = "website" | "product" | "terms" | "privacy";

/** The vendor's pages as the native side knows them by kind; used directly outside the shell. */
export const APP_LINKS: Readonly<Record<AppLinkKind, string>> = {
  website: VENDOR_WEBSITE,
  product: `${VENDOR_WEBSITE}/apps/quarvel`,
  terms: `${VENDOR_WEBSITE}/apps/quarvel/terms`,
  privacy: `${VENDOR_WEBSITE}/apps/quarvel/privacy`,
};

const FEATURES: ReadonlyArray<{ icon: LucideIcon; title: string; text: string; colour: string }> = [
  { icon: ShieldCheck, title: "100% lokalnie", text: "Zdjęcia pozostają na Twoim urządzeniu.", colour: "green" },
  { icon: Zap, title: "Szybko i wydajnie", text: "Przetwarzaj duże zestawy zdjęć.", colour: "gold" },
  { icon: Layers, title: "Wiele formatów", text: "JPEG, PNG, WebP, TIFF", colour: "cyan" },
  { icon: SlidersHorizontal, title: "Elastyczne przepływy", text: "Łącz operacje we własne pipeline.", colour: "gold" },
  { icon: Lock, title: "Prywatność przede wszystkim", text: "Wyłączona — aplikacja nie wysyła telemetrii.", colour: "green" },
  { icon: Heart, title: "Tworzone z pasją", text: "Quarvel by Corvantis", colour: "rose" },
];

/** The product's name as drawn, with its maker. */
export function Wordmark() {
  return (
    <>
      <span className="brand-name">
        Quar<strong>vel</strong>
      </span>
      <small className="brand-maker">by Corvantis</small>
    </>
  );
}

/** The application's facts: its version and where it processes. */
export function AppFacts() {
  return (
    <dl>
      <dt>{translate("Wersja")}</dt>
      <dd>{APP_VERSION}</dd>
      <dt>{translate("Przetwarzanie")}</dt>
      <dd>{translate("Lokalne")}</dd>
    </dl>
  );
}

/** The status line: an error text (translated when drawn) or an update check's outcome. */
type AboutMessage = { error: string } | { available: string } | { current: true } | null;

function messageText(message: Exclude<AboutMessage, null>): string {
  if ("error" in message) return translate(message.error);
  if ("available" in message) return `${translate("Dostępna wersja")}: ${message.available}`;
  return translate("Aplikacja jest aktualna.");
}

interface UpdateCheck {
  available?: unknown;
  version?: unknown;
}

export function AboutWorkspace({ onOpenStudio }: { onOpenStudio: () => void }) {
  const [message, setMessage] = useState<AboutMessage>(null);
  const [checking, setChecking] = useState(false);
  const desktop = isDesktop();

  const openLink = (kind: AppLinkKind) => {
    setMessage(null);
    if (!desktop) {
      window.open(APP_LINKS[kind], "_blank", "noopener,noreferrer");
      return;
    }
    invoke("open_app_link", { kind }).catch((error) => setMessage({ error: errorText(error) }));
  };

  const checkUpdates = async () => {
    setChecking(true);
    setMessage(null);
    try {
      const result = await invoke<UpdateCheck | null>("check_app_updates");
      setMessage(result?.available === true ? { available: String(result.version ?? "") } : { current: true });
    } catch (error) {
      setMessage({ error: errorText(error) });
    } finally {
      setChecking(false);
    }
  };

  return (
    <div className="about-workspace">
      <div className="about-top">
        <section className="about-hero">
          <div className="about-brand">
            <Wordmark />
          </div>
          <span className="about-badge">
            {translate("Wersja")} {APP_VERSION}
          </span>
          <h2>{translate("Lokalne przetwarzanie zdjęć dla każdego.")}</h2>
          <p>{translate("Zmieniaj rozmiar, konwertuj, optymalizuj i dodawaj znaki wodne — lokalnie na swoim urządzeniu.")}</p>
          <div className="about-actions">
            <button type="button" className="primary" onClick={onOpenStudio}>
              {translate("Otwórz Studio")} <ArrowRight size={14} aria-hidden="true" />
            </button>
            <button type="button" disabled={checking || !desktop} onClick={() => void checkUpdates()}>
              {translate("Sprawdź aktualizacje")}
            </button>
          </div>
          {message && (
            <p className="about-message" role="status">
              {messageText(message)}
            </p>
          )}
        </section>
        <div className="about-features">
          {FEATURES.map((feature) => (
            <article key={feature.title} className="about-feature">
              <span className={`about-icon about-icon-${feature.colour}`} aria-hidden="true">
                <feature.icon size={18} />
              </span>
              <h3>{translate(feature.title)}</h3>
              <p>{translate(feature.text)}</p>
            </article>
          ))}
        </div>
      </div>
      <div className="about-bottom">
        <section className="about-card">
          <h3>{translate("Informacje o aplikacji")}</h3>
          <AppFacts />
          <button type="button" className="link-button" onClick={() => openLink("product")}>
            {translate("Strona produktu")} <ExternalLink size={13} aria-hidden="true" />
          </button>
        </section>
        <section className="about-card">
          <h3>{translate("Informacje prawne")}</h3>
          <button type="button" className="link-button" onClick={() => openLink("terms")}>
            {translate("Warunki korzystania")}
          </button>
          <button type="button" className="link-button" onClick={() => openLink("privacy")}>
            {translate("Polityka prywatności")}
          </button>
          <p>{translate("Zdjęcia są przetwarzane na tym urządzeniu.")}</p>
        </section>
        <section className="about-card">
          <h3>Corvantis</h3>
          <p>{translate("Aktualności, aplikacje i wskazówki.")}</p>
          <button type="button" className="link-button" onClick={() => openLink("website")}>
            {translate("Strona internetowa")} <ExternalLink size={13} aria-hidden="true" />
          </button>
          <small>© {new Date().getFullYear()} Corvantis</small>
        </section>
      </div>
    </div>
  );
}
