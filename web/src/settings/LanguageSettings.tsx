import { useRef, useState } from "react";
import { saveLanguage, translate, useLanguage, type LanguagePreference } from "../i18n/language";
import { SettingSelect, type SelectOption } from "../preferences/SettingSelect";

const OPTIONS: readonly SelectOption[] = [
  ["auto", "Automatycznie (system)"],
  ["pl", "Polski (PL)"],
  ["en", "English (EN)"],
  ["de", "Deutsch (DE)"],
  ["fr", "Français (FR)"],
  ["it", "Italiano (IT)"],
];

// Each language is named in itself, whatever the interface language; only the
// automatic choice is a text of the interface.
const labelOf = ([value, label]: SelectOption) => (value === "auto" ? translate(label) : label);

export function LanguageSettings() {
  const { preference } = useLanguage();
  const [failed, setFailed] = useState(false);
  // A choice while the last one is still being saved is ignored. The drop-down
  // stays enabled meanwhile: a control disabled under the focus loses it.
  const saving = useRef(false);

  const choose = async (value: string) => {
    if (saving.current) return;
    saving.current = true;
    setFailed(false);
    try {
      await saveLanguage(value as LanguagePreference);
    } catch {
      setFailed(true);
    } finally {
      saving.current = false;
    }
  };

  return (
    <div className="language-settings">
      <div>
        <h3>{translate("Język")}</h3>
        <p>{translate("Wybierz język aplikacji.")}</p>
      </div>
      <SettingSelect label={translate("Język")} value={preference} options={OPTIONS} labelOf={labelOf} onChange={(v) => void choose(v)} />
      {failed && (
        <p className="preference-error" role="alert">
          {translate("Nie można zapisać języka.")}
        </p>
      )}
    </div>
  );
}
