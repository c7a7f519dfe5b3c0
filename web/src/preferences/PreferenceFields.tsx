import { useState } from "react";
import { translate } from "../i18n/language";
import { isDesktop, openDialog } from "../platform/bridge";
import { ToggleSwitch } from "../components/ToggleSwitch";
import { NumberField } from "../components/NumberField";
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
        } else if (field.type === "number") {
          // Number preferences are whole numbers; a number field clamps the typed value when it is committed.
          control = (
            <NumberField
              label={label}
              value={typeof value === "number" ? value : 0}
              min={field.min ?? 0}
              max={field.max}
              integer
              onCommit={(next) => save(field.key, next)}
            />
          );
        } else {
          control = <input aria-label={label} type="text" value={String(value ?? "")} onChange={(event) => save(field.key, event.target.value)} />;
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
