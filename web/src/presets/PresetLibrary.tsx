import { useEffect, useRef, useState } from "react";
import { JsonFileInput } from "../components/JsonFileInput";
import { Copy, Download, Pencil, Trash2, Upload } from "lucide-react";
import { localeTag, translate } from "../i18n/language";
import { loadValue, saveValue } from "../platform/storage";
import { downloadMessage, offerDownload } from "../platform/download";
import { SettingSelect } from "../preferences/SettingSelect";
import { currentPreferences, savePreferences, usePreferences } from "../preferences/store";
import {
  PRESETS_FILE_NAME,
  PRESETS_FILE_TOO_LARGE,
  PRESET_NAME_LIMIT,
  builtInPresets,
  copyName,
  isBuiltInPresetName,
  isValidPreset,
  isNameAvailable,
  presetLabel,
  presetsFileText,
  readPresetsFile,
} from "../studio/presets";
import { DEFAULT_PRESET_NAME, type NamedConfig } from "../studio/settings";
import { readImportFile } from "./importFile";
import { splitStoredPresets, storedNames } from "./storedList";
import { errorText } from "../util";

/** A change refused before anything is stored, with the Polish text saying why (and its arguments). */
interface Refusal {
  refused: string;
  args?: unknown[];
}

interface NameForm {
  renaming?: string;
  name: string;
}

export interface PresetLibraryProps {
  config: Record<string, unknown>;
  onSelect: (name: string, config: Record<string, unknown>) => void;
}

/** The presets category of the Settings page. */
export function PresetLibrary({ config, onSelect }: PresetLibraryProps) {
  const prefs = usePreferences();
  const [custom, setCustom] = useState<NamedConfig[]>([]);
  const [search, setSearch] = useState("");
  const [form, setForm] = useState<NameForm | null>(null);
  const [error, setError] = useState<{ text: string; args?: unknown[] } | null>(null);
  const fileInput = useRef<HTMLInputElement>(null);
  const builtIns = builtInPresets();

  useEffect(() => {
    loadValue<unknown>("presets").then(
      (value) => {
        setCustom(splitStoredPresets(value, isValidPreset).kept);
      },
      (e) => setError({ text: errorText(e) }),
    );
  }, []);

  const shownNames = [...builtIns.map((p) => p.name), ...custom.map((p) => p.name)];
  const fail = (e: unknown) => setError({ text: errorText(e) });

  // Every change is built on the latest stored list: changes wait for one
  // another and each reads `presets` again first, so two quick presses, or a
  // delete in the side bar, are never undone by a change built on an older list.
  // Stored entries this library does not understand are written back unchanged.
  const changes = useRef<Promise<unknown>>(Promise.resolve());
  const change = (build: (list: NamedConfig[], taken: string[]) => NamedConfig[] | Refusal | null): Promise<boolean> => {
    const step = changes.current.then(async () => {
      let latest: ReturnType<typeof splitStoredPresets>;
      try {
        latest = splitStoredPresets(await loadValue<unknown>("presets"), isValidPreset);
      } catch (e) {
        fail(e);
        return false;
      }
      setCustom(latest.kept);
      const taken = [...builtIns.map((p) => p.name), ...latest.kept.map((p) => p.name), ...storedNames(latest.others)];
      const list = build(latest.kept, taken);
      if (list === null) return false;
      if (!Array.isArray(list)) {
        setError({ text: list.refused, args: list.args });
        return false;
      }
      try {
        await saveValue("presets", [...list, ...latest.others]);
      } catch (e) {
        fail(e);
        return false;
      }
      setCustom(list);
      setError(null);
      return true;
    });
    changes.current = step;
    return step;
  };

  const duplicate = (preset: NamedConfig) =>
    void change((list, taken) => [...list, { name: copyName(preset.name, taken), config: structuredClone(preset.config) }]);

  const remove = async (preset: NamedConfig) => {
    const removed = await change((list) => {
      const at = list.findIndex((p) => p.name === preset.name);
      return at < 0 ? null : list.filter((_, i) => i !== at);
    });
    if (removed && currentPreferences().defaultPreset === preset.name) {
      await savePreferences({ defaultPreset: DEFAULT_PRESET_NAME }).catch(fail);
    }
  };

  const submit = async () => {
    if (!form) return;
    const { renaming } = form;
    const name = form.name.trim();
    const stored = await change((list, taken) => {
      if (!isNameAvailable(form.name, taken, renaming)) return { refused: "Wpisz unikalną nazwę." };
      if (renaming === undefined) return [...list, { name, config: structuredClone(config) }];
      return list.some((p) => p.name === renaming) ? list.map((p) => (p.name === renaming ? { ...p, name } : p)) : null;
    });
    if (!stored) return;
    if (renaming !== undefined && currentPreferences().defaultPreset === renaming) {
      await savePreferences({ defaultPreset: name }).catch(fail);
    }
    setForm(null);
  };

  const importFile = async (file: File) => {
    const read = await readImportFile(file, PRESETS_FILE_TOO_LARGE);
    // A refused read goes through the chain too, so a change still under way cannot clear its text.
    await change((list, taken) => {
      if (!read.ok) return { refused: read.message, args: read.args };
      const result = readPresetsFile(read.text, taken);
      return result.ok ? [...list, ...result.value] : { refused: result.message };
    });
  };

  const exportPresets = async () => {
    setError(downloadMessage(await offerDownload(PRESETS_FILE_NAME, presetsFileText(custom))));
  };

  const needle = search.toLowerCase();
  const items = [...builtIns.map((preset) => ({ preset, builtIn: true })), ...custom.map((preset) => ({ preset, builtIn: false }))]
    .filter(({ preset }) => preset.name.toLowerCase().includes(needle))
    .sort((a, b) => a.preset.name.localeCompare(b.preset.name, localeTag()));

  return (
    <div className="preset-library-panel">
      <div className="preference-field">
        <strong>{translate("Domyślny preset")}</strong>
        <SettingSelect
          label={translate("Domyślny preset")}
          value={prefs.defaultPreset}
          options={shownNames.map((n) => [n, n] as const)}
          labelOf={([name]) => presetLabel(name)}
          onChange={(value) => void savePreferences({ defaultPreset: value }).catch(fail)}
        />
      </div>
      <div className="preset-library-tools">
        <input aria-label={translate("Szukaj presetu")} placeholder={translate("Szukaj presetu…")} value={search} onChange={(e) => setSearch(e.target.value)} />
        <button type="button" onClick={() => setForm({ name: "" })}>
          {translate("Nowy")}
        </button>
      </div>
      <ul className="preset-library">
        {items.map(({ preset, builtIn }, index) => {
          const c = preset.config;
          // A custom preset that carries a built-in's name is protected like the built-in.
          const editable = !builtIn && !isBuiltInPresetName(preset.name);
          return (
            <li key={`${builtIn ? "b" : "c"}${index}`}>
              <button type="button" onClick={() => onSelect(preset.name, preset.config)}>
                <strong>{presetLabel(preset.name)}</strong>
                <small>
                  {String(c.format).toUpperCase()} · {String(c.width)} × {String(c.height)} · {translate(builtIn ? "Wbudowany" : "Własny")}
                </small>
              </button>
              <button type="button" aria-label={translate("Duplikuj {0}", preset.name)} onClick={() => duplicate(preset)}>
                <Copy size={15} aria-hidden="true" />
              </button>
              {editable && (
                <>
                  <button
                    type="button"
                    aria-label={translate("Zmień nazwę {0}", preset.name)}
                    onClick={() => setForm({ renaming: preset.name, name: preset.name })}
                  >
                    <Pencil size={15} aria-hidden="true" />
                  </button>
                  <button type="button" aria-label={translate("Usuń preset {0}", preset.name)} onClick={() => void remove(preset)}>
                    <Trash2 size={15} aria-hidden="true" />
                  </button>
                </>
              )}
            </li>
          );
        })}
      </ul>
      {form && (
        <div className="preset-edit">
          <input
            aria-label={translate("Nazwa presetu")}
            maxLength={PRESET_NAME_LIMIT}
            value={form.name}
            onChange={(e) => setForm({ ...form, name: e.target.value })}
          />
          <button type="button" onClick={() => void submit()}>
            {translate("Zapisz")}
          </button>
          <button type="button" onClick={() => setForm(null)}>
            {translate("Anuluj")}
          </button>
        </div>
      )}
      <div className="preset-transfer">
        <button type="button" onClick={() => fileInput.current?.click()}>
          <Upload size={15} aria-hidden="true" />
          {translate("Importuj presety")}
        </button>
        <button type="button" onClick={() => void exportPresets()}>
          <Download size={15} aria-hidden="true" />
          {translate("Eksportuj presety")}
        </button>
      </div>
      <JsonFileInput ref={fileInput} testId="preset-import" onFile={(file) => void importFile(file)} />
      {error !== null && <p role="alert">{translate(error.text, ...(error.args ?? []))}</p>}
      <p>{translate("Wbudowane presety są chronione. Zduplikuj preset, aby utworzyć własny wariant.")}</p>
    </div>
  );
}
