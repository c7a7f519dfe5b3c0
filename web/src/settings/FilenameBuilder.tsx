import { translate } from "../i18n/language";
import { PreferenceFields, type PreferenceField } from "../preferences/PreferenceFields";
import { savePreferences, usePreferences } from "../preferences/store";
import { useState } from "react";
import { errorText } from "../util";
import { NAME_TOKENS, namePreview } from "./namePreview";

const BEFORE_OUTPUT: readonly PreferenceField[] = [
  { key: "inputDirectory", label: "Domyślny folder wejściowy", description: "Pusty = ostatnio używany.", type: "folder" },
  {
    key: "outputMode",
    label: "Domyślny folder wyjściowy",
    options: [
      ["original", "Obok oryginałów"],
      ["custom", "Własny folder"],
      ["last", "Ostatnio używany"],
    ],
  },
];
const OUTPUT_DIRECTORY: PreferenceField = { key: "outputDirectory", label: "Folder wyjściowy", type: "folder" };
const AFTER_OUTPUT: readonly PreferenceField[] = [
  { key: "outputSubfolder", label: "Podfolder wyników", type: "text" },
  {
    key: "collision",
    label: "Konflikt nazw",
    options: [
      ["suffix", "Dodaj sufiks"],
      ["overwrite", "Zastąp"],
      ["skip", "Pomiń"],
      ["ask", "Zapytaj"],
    ],
  },
  { key: "preserveFolders", label: "Zachowuj strukturę folderów" },
  { key: "preserveOriginals", label: "Zachowuj oryginały" },
  { key: "copyTimestamps", label: "Kopiuj daty plików" },
  {
    key: "metadata",
    label: "Metadane",
    options: [
      ["all", "Wszystkie"],
      ["basic", "Podstawowe"],
      ["none", "Brak"],
    ],
  },
  { key: "createDirectories", label: "Automatycznie twórz foldery" },
  { key: "openOutput", label: "Otwórz folder po zakończeniu" },
  { key: "removeCompleted", label: "Usuwaj ukończone z kolejki" },
];

export function FilenameBuilder({ now = () => new Date() }: { now?: () => Date }) {
  const prefs = usePreferences();
  const [error, setError] = useState<string | null>(null);
  const fields = [...BEFORE_OUTPUT, ...(prefs.outputMode === "custom" ? [OUTPUT_DIRECTORY] : []), ...AFTER_OUTPUT];
  const template = prefs.filenamePattern;

  const saveTemplate = (next: string) => {
    savePreferences({ filenamePattern: next }).then(
      () => setError(null),
      (e) => setError(errorText(e)),
    );
  };

  return (
    <div className="files-settings">
      <PreferenceFields fields={fields} />
      <div className="filename-builder">
        <h3>{translate("Kreator nazw")}</h3>
        <p>{translate("Kliknij token, aby dodać go do szablonu.")}</p>
        <label>
          <span>{translate("Domyślny szablon nazwy")}</span>
          <input type="text" value={template} onChange={(e) => saveTemplate(e.target.value)} />
        </label>
        <div className="filename-tokens">
          {NAME_TOKENS.map((token) => (
            <button key={token} type="button" onClick={() => saveTemplate(template + token)}>
              {token}
            </button>
          ))}
        </div>
        <code className="filename-preview">{namePreview(template, now())}</code>
        {error !== null && (
          <p className="preference-error" role="alert">
            {translate(error)}
          </p>
        )}
      </div>
      <p className="settings-formats">
        <strong>{translate("Obsługiwane formaty")}</strong> JPEG · PNG · WebP · TIFF
      </p>
      <p className="settings-note">{translate("To wartości domyślne dla nowych pipeline. Ustawienia wybrane w Studio mają pierwszeństwo.")}</p>
    </div>
  );
}
