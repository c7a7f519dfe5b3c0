import { useState } from "react";
import { translate } from "../i18n/language";
import { isDesktop, openDialog } from "../platform/bridge";
import { ToggleSwitch } from "../components/ToggleSwitch";
import { SettingSelect, type SelectOption } from "./SettingSelect";
import { savePreferences, usePreferences } from "./store";
import type { PreferenceKey } from "./defaults";
import { errorText } from "../util";

export interface PreferenceField {
  key: PreferenceKey;
  label: string;
  description?: string;
  options?: readonly SelectOption[];
  type?: "folder" | "number" | "text";
  min?: number;
  max?: number;
}

/** The caption of a folder button: the last component of the path, or "Systemowy" when there is none. */
export function folderCaption(path: string): string {
  const last = path.split(/[/\\]/).pop() ?? "";
  return last === "" ? translate("Systemowy") : last;
}

/** Reads a typed number; undefined when it is not an integer within the field's bounds. */
export function parseNumberField(text: string, min = 0, max = Number.POSITIVE_INFINITY): number | undefined {
  const n = Number(text);
  return Number.isInteger(n) && n >= min && n <= max ? n : undefined;
}


/** One row per descriptor, each bound to the preferences store. */
export function PreferenceFields({ fields }: { fields: readonly PreferenceField[] }) {
  const prefs = usePreferences() as unknown as Record<string, unknown>;
  const [error, setError] = useState<string | null>(null);

  const save = (key: PreferenceKey, value: unknown) => {
    savePreferences({ [key]: value }).then(
      () => setError(null),
      (e) => setError(errorText(e)),
    );
  };

  const chooseFolder = async (key: PreferenceKey) => {
    try {
      const chosen = await openDialog({ directory: true, multiple: false });
      if (typeof chosen === "string") save(key, chosen);
    } catch (e) {
      setError(errorText(e));
    }
  };

  return (
    <div className="preference-fields">
      {fields.map((field) => {
        const value = prefs[field.key];
        const label = translate(field.label);
        let control;
        if (typeof value === "boolean") {
          control = <ToggleSwitch label={label} value={value} onChange={(next) => save(field.key, next)} />;
        } else if (field.options) {
          control = (
            <SettingSelect
              label={label}
              value={String(value)}
              options={field.options}
              onChange={(chosen) => save(field.key, typeof value === "number" ? Number(chosen) : chosen)}
            />
          );
        } else if (field.type === "folder") {
          const path = String(value ?? "");
          control = (
            <button type="button" className="setting-folder" title={path} disabled={!isDesktop()} onClick={() => void chooseFolder(field.key)}>
              {folderCaption(path)}
            </button>
          );
        } else {
          control = (
            <input
              aria-label={label}
              type="text"
              inputMode={field.type === "number" ? "numeric" : undefined}
              value={String(value ?? "")}
              onChange={(event) => {
                if (field.type === "number") {
                  const n = parseNumberField(event.target.value, field.min, field.max);
                  if (n !== undefined) save(field.key, n);
                } else {
                  save(field.key, event.target.value);
                }
              }}
            />
          );
        }
        return (
          <div className="preference-field" key={field.key}>
            <div>
              <strong>{label}</strong>
              {field.description && <small>{translate(field.description)}</small>}
            </div>
            {control}
          </div>
        );
      })}
      {error !== null && (
        <p className="preference-error" role="alert">
          {translate(error)}
        </p>
      )}
    </div>
  );
}
