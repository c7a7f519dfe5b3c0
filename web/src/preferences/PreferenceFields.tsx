import { useState } from "react";
import { translate } from "../i18n/language";
import { isDesktop, openDialog } from "../platform/bridge";
import { ToggleSwitch } from "../components/ToggleSwitch";
import { NumberField } from "../components/NumberField";
import { TooltipButton } from "../components/Tooltip";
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

/**
 * The value a number preference takes from its field's text: the text read as
 * a number (an empty field reads as 0) when that is an integer within the
 * bounds, else null. Nothing is rounded or clamped, so the record never holds a
 * value the user did not type.
 */
export function readPreferenceNumber(text: string, min = 0, max?: number): number | null {
  const n = Number(text);
  return Number.isSafeInteger(n) && n >= min && (max === undefined || n <= max) ? n : null;
}

/** The alert of a dropped number: the refusal, then the field it concerns. */
const REFUSED_NUMBER = "Nieprawidłowa wartość ustawienia";

/** The caption of a folder button: the last component of the path, or "Systemowy" when there is none. */
export function folderCaption(path: string): string {
  const last = path.split(/[/\\]/).pop() ?? "";
  return last === "" ? translate("Systemowy") : last;
}

/** One row per descriptor, each bound to the preferences store. */
export function PreferenceFields({ fields }: { fields: readonly PreferenceField[] }) {
  const prefs = usePreferences() as unknown as Record<string, unknown>;
  // Polish texts, translated when drawn; `field` names the field a refusal concerns.
  const [error, setError] = useState<{ text: string; field?: string } | null>(null);

  const save = (key: PreferenceKey, value: unknown) => {
    savePreferences({ [key]: value }).then(
      () => setError(null),
      (e) => setError({ text: errorText(e) }),
    );
  };

  const chooseFolder = async (key: PreferenceKey) => {
    try {
      const chosen = await openDialog({ directory: true, multiple: false });
      if (typeof chosen === "string") save(key, chosen);
    } catch (e) {
      setError({ text: errorText(e) });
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
            <TooltipButton className="setting-folder" tooltip={path} describe disabled={!isDesktop()} onClick={() => void chooseFolder(field.key)}>
              {folderCaption(path)}
            </TooltipButton>
          );
        } else if (field.type === "number") {
          // A committed text that is not a whole number within the bounds is
          // dropped: the field shows the stored value again and the alert says why.
          control = (
            <NumberField
              label={label}
              value={typeof value === "number" ? value : 0}
              integer
              parse={(text) => readPreferenceNumber(text, field.min ?? 0, field.max)}
              onRefuse={() => setError({ text: REFUSED_NUMBER, field: field.label })}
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
          {error.field === undefined ? translate(error.text) : `${translate(error.text)}: ${translate(error.field)}`}
        </p>
      )}
    </div>
  );
}
