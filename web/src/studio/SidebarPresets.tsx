// The side bar's presets: the built-in ones and the saved custom ones, each
// applied to the Studio with a press; custom ones can be deleted here.
import { useCallback, useEffect, useState } from "react";
import { Camera, Globe, Printer, ShoppingBag, Trash2, type LucideIcon } from "lucide-react";
import { translate } from "../i18n/language";
import { TooltipButton } from "../components/Tooltip";
import { currentPreferences, savePreferences } from "../preferences/store";
import { loadValue, saveValue, STORAGE_CHANGED_EVENT, storageKey, type StorageChangedDetail } from "../platform/storage";
import { isValidPreset, readPresetList, SIDEBAR_PRESETS } from "./presets";
import { DEFAULT_PRESET_NAME, type BuiltInPresetEntry, type NamedConfig } from "./settings";
import { errorText } from "../util";

export interface SidebarPresetsProps {
  busy: boolean;
  settingsLoaded: boolean;
  onBuiltIn: (entry: BuiltInPresetEntry) => void;
  onCustom: (preset: NamedConfig) => void;
  onError: (text: string) => void;
}

/** The stored list without the entries of one name; every other entry is written back as stored. */
export function withoutPreset(stored: unknown, name: string): unknown[] {
  if (!Array.isArray(stored)) return [];
  return stored.filter((entry) => (entry as { name?: unknown } | null)?.name !== name);
}

const PRESET_ICONS: Readonly<Record<string, LucideIcon>> = {
  "Web optimized": Globe,
  "Social media": Camera,
  "E-commerce": ShoppingBag,
  Print: Printer,
};

export function SidebarPresets({ busy, settingsLoaded, onBuiltIn, onCustom, onError }: SidebarPresetsProps) {
  const [custom, setCustom] = useState<NamedConfig[]>([]);
  const [deleting, setDeleting] = useState<string | null>(null);

  const reload = useCallback(() => {
    loadValue<unknown>("presets").then(
      (value) => setCustom(readPresetList(value, isValidPreset)),
      (error) => onError(errorText(error)),
    );
  }, [onError]);

  useEffect(() => {
    reload();
    const changed = (e: Event) => {
      if ((e as CustomEvent<StorageChangedDetail>).detail?.key === "presets") reload();
    };
    const storage = (e: StorageEvent) => {
      if (e.key === storageKey("presets")) reload();
    };
    window.addEventListener(STORAGE_CHANGED_EVENT, changed);
    window.addEventListener("storage", storage);
    return () => {
      window.removeEventListener(STORAGE_CHANGED_EVENT, changed);
      window.removeEventListener("storage", storage);
    };
  }, [reload]);

  const remove = async (name: string) => {
    if (deleting !== null) return;
    setDeleting(name);
    try {
      // Entries this list does not show (another validator's) stay stored.
      await saveValue("presets", withoutPreset(await loadValue<unknown>("presets"), name));
      if (currentPreferences().defaultPreset === name) await savePreferences({ defaultPreset: DEFAULT_PRESET_NAME });
    } catch (error) {
      onError(errorText(error));
    } finally {
      setDeleting(null);
    }
  };

  return (
    <div className="sidebar-presets">
      <span className="nav-label">{translate("Presety")}</span>
      {SIDEBAR_PRESETS.map((entry) => {
        const Icon = PRESET_ICONS[entry.name] ?? Globe;
        const label = translate(entry.name);
        return (
          <TooltipButton key={entry.name} className="nav-item" tooltip={label} aria-label={label} disabled={busy} onClick={() => onBuiltIn(entry)}>
            <Icon size={16} aria-hidden="true" />
            <span className="nav-text">{label}</span>
          </TooltipButton>
        );
      })}
      {custom.map((preset, index) => (
        <div key={`${preset.name}\u0000${index}`} className="custom-preset">
          <TooltipButton
            className="nav-item"
            tooltip={preset.name}
            aria-label={preset.name}
            disabled={busy || !settingsLoaded}
            onClick={() => onCustom(preset)}
          >
            <span className="custom-preset-mark" aria-hidden="true">
              {preset.name.slice(0, 1).toUpperCase()}
            </span>
            <span className="nav-text">{preset.name}</span>
          </TooltipButton>
          <button
            type="button"
            aria-label={translate("Usuń preset {0}", preset.name)}
            disabled={busy || deleting !== null}
            className="icon-button custom-preset-delete"
            onClick={() => void remove(preset.name)}
          >
            <Trash2 size={14} aria-hidden="true" />
          </button>
        </div>
      ))}
    </div>
  );
}
