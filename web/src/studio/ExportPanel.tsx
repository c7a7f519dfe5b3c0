// Where and how results are written: the output folder, the file-name
// template, further output formats, and the replace and delete switches.
import { useState } from "react";
import { ChevronDown, Folder, TriangleAlert } from "lucide-react";
import { translate } from "../i18n/language";
import { ToggleSwitch } from "../components/ToggleSwitch";
import { TooltipButton } from "../components/Tooltip";
import { usePreferences } from "../preferences/store";
import type { StudioConfig } from "./settings";

export interface ExportPanelProps {
  config: StudioConfig;
  updateConfig: (patch: Record<string, unknown>) => void;
  busy: boolean;
  onChooseOutput: () => void;
  output: string;
  overwrite: boolean;
  onOverwrite: (value: boolean) => void;
  deleteOriginal: boolean;
  onDeleteOriginal: (value: boolean) => void;
}

const EXPORT_FORMATS = ["jpeg", "webp", "png", "tiff"] as const;

/** Pressing a format button: it leaves the list or joins its end; a non-empty list turns conversion on. */
export function toggleOutputFormat(current: readonly string[], format: string): Record<string, unknown> {
  const list = current.includes(format) ? current.filter((f) => f !== format) : [...current, format];
  const patch: Record<string, unknown> = { outputFormats: list, losslessOptimize: false };
  if (list.length > 0) patch.convert = true;
  return patch;
}

/**
 * The folder button's text while no output folder is chosen: the native side then
 * writes into the preferred folder when the preferences name one ("custom"), else
 * beside the first photo, into the sub-folder the preferences name, or straight
 * beside the photos when that name is empty.
 */
export function unchosenOutputText(preferences: { outputMode: string; outputDirectory: string; outputSubfolder: string }): string {
  if (preferences.outputMode === "custom" && preferences.outputDirectory !== "") return preferences.outputDirectory;
  const subfolder = preferences.outputSubfolder;
  return subfolder === "" ? translate("Obok zdjęć") : translate("Obok zdjęć / {0}", subfolder);
}

export function ExportPanel(props: ExportPanelProps) {
  const { config, busy } = props;
  const preferences = usePreferences();
  const [open, setOpen] = useState(false);
  const formats = Array.isArray(config.outputFormats) ? config.outputFormats : [];
  return (
    <section className="export-panel" aria-labelledby="export-heading">
      <h2 id="export-heading">{translate("Eksport")}</h2>
      <div className="export-field">
        <span className="export-label">{translate("Folder docelowy")}</span>
        {/* The page's tooltip, not a title: the pointer still rests on the button when a chosen folder comes back,
            and the web view's own tooltip would keep the folder before until the pointer moves. */}
        <TooltipButton className="export-folder" tooltip={props.output} disabled={busy} onClick={props.onChooseOutput}>
          <Folder size={15} aria-hidden="true" />
          <span className="export-folder-path">{props.output || unchosenOutputText(preferences)}</span>
        </TooltipButton>
      </div>
      <label className="export-field">
        <span className="export-label">{translate("Szablon nazwy")}</span>
        <input
          type="text"
          value={String(config.filename ?? "")}
          placeholder="{name}"
          disabled={busy || props.overwrite}
          onChange={(e) => props.updateConfig({ filename: e.target.value })}
        />
      </label>
      <button type="button" className="export-options-toggle" aria-expanded={open} disabled={busy} onClick={() => setOpen((v) => !v)}>
        <span>{translate("Opcje eksportu")}</span>
        <ChevronDown size={15} aria-hidden="true" className="chevron" />
      </button>
      {open && (
        <div className="export-options">
          <div className="export-field">
            <span className="export-label">{translate("Eksport wielu formatów")}</span>
            <div className="export-formats">
              {EXPORT_FORMATS.map((format) => (
                <button
                  key={format}
                  type="button"
                  aria-pressed={formats.includes(format)}
                  className={formats.includes(format) ? "is-active" : undefined}
                  disabled={busy}
                  onClick={() => props.updateConfig(toggleOutputFormat(formats, format))}
                >
                  {format.toUpperCase()}
                </button>
              ))}
            </div>
          </div>
          <div className="export-switch">
            <span>{translate("Zastępuj istniejące wyniki")}</span>
            <ToggleSwitch label={translate("Zastępuj istniejące wyniki")} value={props.overwrite} onChange={props.onOverwrite} disabled={busy} />
          </div>
          <div className="export-switch">
            <span>{translate("Usuń oryginały po eksporcie")}</span>
            <ToggleSwitch label={translate("Usuń oryginały po eksporcie")} value={props.deleteOriginal} onChange={props.onDeleteOriginal} disabled={busy} />
          </div>
          {props.deleteOriginal && (
            <p className="export-warning" role="note">
              <TriangleAlert size={14} aria-hidden="true" />
              {translate("Po poprawnym zapisie wyników oryginały zostaną usunięte.")}
            </p>
          )}
        </div>
      )}
    </section>
  );
}
