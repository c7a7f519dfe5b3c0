import { useEffect, useState } from "react";
import { translate } from "../i18n/language";
import { loadValue, saveValue } from "../platform/storage";
import { PRESET_NAME_LIMIT, isValidPreset } from "../studio/presets";
import type { NamedConfig } from "../studio/settings";
import { splitStoredPresets } from "./storedList";
import { errorText } from "../util";

export interface SavedPresetsProps {
  config: Record<string, unknown>;
  busy: boolean;
  /** Raised by the App shell each time the dialog "Zapisz jako preset" opens. */
  saveRequest: number;
  onClose: () => void;
}

/** The form of the dialog that saves the Studio's current configuration as a preset. */
export function SavedPresets({ config, busy, saveRequest, onClose }: SavedPresetsProps) {
  const [list, setList] = useState<NamedConfig[]>([]);
  const [others, setOthers] = useState<unknown[]>([]);
  const [loaded, setLoaded] = useState(false);
  const [open, setOpen] = useState(false);
  const [name, setName] = useState("");
  const [error, setError] = useState("");

  useEffect(() => {
    loadValue<unknown>("presets").then(
      (value) => {
        const split = splitStoredPresets(value, isValidPreset);
        setList(split.kept);
        setOthers(split.others);
        setLoaded(true);
      },
      (e) => setError(errorText(e)),
    );
  }, []);

  useEffect(() => {
    if (saveRequest > 0) {
      setOpen(true);
      setError("");
    }
  }, [saveRequest]);

  const close = () => {
    setOpen(false);
    onClose();
  };

  const save = async () => {
    const trimmed = name.trim();
    if (trimmed === "") return setError("Podaj nazwę presetu.");
    // Built-in names are not compared here: the built-ins are never stored.
    if (list.some((p) => p.name.toLowerCase() === trimmed.toLowerCase())) return setError("Preset o tej nazwie już istnieje.");
    const preset = { name: trimmed, config: structuredClone(config) };
    if (!isValidPreset(preset)) return setError("Ustaw prawidłowe parametry pipeline’u.");
    const next = [...list, preset];
    try {
      await saveValue("presets", [...next, ...others]);
    } catch {
      return setError("Nie udało się zapisać presetów.");
    }
    setList(next);
    setName("");
    setError("");
    close();
  };

  if (!open)
    return error !== "" ? (
      <p className="preset-error" role="alert">
        {translate(error)}
      </p>
    ) : null;
  return (
    <div
      className="preset-form"
      onKeyDown={(e) => {
        if (e.key === "Escape") {
          e.stopPropagation();
          close();
        }
      }}
    >
      <input
        aria-label={translate("Nazwa presetu")}
        autoFocus
        maxLength={PRESET_NAME_LIMIT}
        placeholder={translate("Np. Zdjęcia do bloga")}
        value={name}
        onChange={(e) => setName(e.target.value)}
      />
      <p>{translate("Zapisz aktualne ustawienia etapów, formatu, jakości i wymiarów.")}</p>
      <button type="button" onClick={close}>
        {translate("Anuluj")}
      </button>
      <button type="button" className="primary" disabled={busy || !loaded} onClick={() => void save()}>
        {translate("Zapisz preset")}
      </button>
      {error !== "" && (
        <p className="preset-error" role="alert">
          {translate(error)}
        </p>
      )}
    </div>
  );
}
