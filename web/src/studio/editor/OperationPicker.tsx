// The dialog that adds a stage to the pipeline or edits one: categories, search,
// tiles, the live preview and the stage's fields over a draft configuration,
// handed to the panel only when the user adds or saves it.
import { useState, type ReactNode } from "react";
import { createPortal } from "react-dom";
import { translate } from "../../i18n/language";
import { isDesktop, openDialog } from "../../platform/bridge";
import { errorText } from "../../util";
import { Dialog } from "../../components/Dialog";
import { keepWhole } from "../../components/keepWhole";
import { ToggleSwitch } from "../../components/ToggleSwitch";
import { IconButton } from "../../components/IconButton";
import { ParameterSlider } from "../../components/ParameterSlider";
import { TooltipButton } from "../../components/Tooltip";
import type { OperationId, StudioConfig } from "../settings";
import { MAX_SIDE_PIXELS } from "../limits";
import { CATEGORIES, CATEGORY_LABELS, inCategory, operation, type Category } from "./stages";
import { afterChoosingTile, isDraftValid, pickerStartDraft, pickerStartStage, resetDraft, stageDraftPatch, visibleOperations } from "./picker";
import { OperationLivePreview, type PreviewSource } from "./OperationLivePreview";
import { ChoiceButtons, JpegQuality, NumberRow, PositionGrid, ROTATIONS, fileName } from "./fields";
import { EditorIcon } from "./icons";

export interface OperationPickerProps {
  config: StudioConfig;
  onClose: () => void;
  onAdd: (stage: OperationId, patch: Record<string, unknown>) => void;
  source?: PreviewSource;
  /** The stage to edit; without one the picker adds a stage. */
  editStage?: OperationId | null;
}

const MARK_EXTENSIONS = ["png", "jpg", "jpeg", "webp"];
const num = (v: unknown, fallback = 0) => (typeof v === "number" && Number.isFinite(v) ? v : fallback);

const RATIOS = [
  [1, "1:1"],
  [4 / 3, "4:3"],
  [1.5, "3:2"],
  [16 / 9, "16:9"],
  [9 / 16, "9:16"],
] as const;

export function OperationPicker({ config, onClose, onAdd, source, editStage }: OperationPickerProps) {
  const order = Array.isArray(config.operationOrder) ? config.operationOrder : [];
  const [search, setSearch] = useState("");
  const [category, setCategory] = useState<Category>("all");
  const [stage, setStage] = useState<OperationId>(() => pickerStartStage(order, editStage));
  const [draft, setDraft] = useState<StudioConfig>(() => pickerStartDraft(config, editStage));
  const [error, setError] = useState<string | null>(null);
  const [advanced, setAdvanced] = useState(false);

  const set = (patch: Record<string, unknown>) => setDraft((d) => ({ ...d, ...patch }));
  const chooseTile = (id: OperationId) => {
    setStage(id);
    setAdvanced(false);
    setError(null);
    setDraft((d) => afterChoosingTile(id, order, d));
  };
  const chooseMark = async (key: "watermarkPath" | "aiMarkerPath") => {
    if (!isDesktop()) {
      setError("Ta operacja wymaga aplikacji desktopowej.");
      return;
    }
    try {
      const chosen = await openDialog({ multiple: false, filters: [{ name: translate("Obraz"), extensions: MARK_EXTENSIONS }] });
      const path = Array.isArray(chosen) ? chosen[0] : chosen;
      if (typeof path === "string" && path !== "") set({ [key]: path });
    } catch (e) {
      setError(errorText(e));
    }
  };

  const tiles = visibleOperations(category, search);
  const chosen = operation(stage)!;
  const patch = stageDraftPatch(stage, draft);
  const inOrder = order.includes(stage);
  const valid = isDraftValid(stage, draft);

  const markFields = (kind: "watermark" | "ai") => {
    const k =
      kind === "ai"
        ? { path: "aiMarkerPath", opacity: "aiOpacity", scale: "aiScale", x: "aiX", y: "aiY" }
        : { path: "watermarkPath", opacity: "watermarkOpacity", scale: "watermarkScale", x: "watermarkX", y: "watermarkY" };
    const path = String(draft[k.path] ?? "");
    return (
      <>
        <TooltipButton className="picker-file" tooltip={path} describe onClick={() => void chooseMark(k.path as "watermarkPath" | "aiMarkerPath")}>
          {path ? fileName(path) : translate(kind === "ai" ? "Wybierz własny obraz znacznika AI" : "Wybierz obraz znaku wodnego")}
        </TooltipButton>
        {kind === "ai" && path !== "" && (
          <button type="button" className="picker-reset-mark" onClick={() => set({ aiMarkerPath: "" })}>
            {translate("Przywróć domyślny znacznik")}
          </button>
        )}
        <div className="editor-field">
          <span>{keepWhole(translate("Krycie (0–1)"))}</span>
          <output>{num(draft[k.opacity])}</output>
        </div>
        <ParameterSlider label={translate("Krycie")} value={num(draft[k.opacity])} min={0} max={1} onChange={(v) => set({ [k.opacity]: v })} />
        <div className="editor-field">
          <span>{keepWhole(translate("Skala (0.01–1)"))}</span>
          <output>{num(draft[k.scale])}</output>
        </div>
        <ParameterSlider label={translate("Skala")} value={num(draft[k.scale])} min={0.01} max={1} onChange={(v) => set({ [k.scale]: v })} />
        <PositionGrid x={num(draft[k.x])} y={num(draft[k.y])} onChoose={(x, y) => set({ [k.x]: x, [k.y]: y })} />
        {advanced && (
          <>
            <NumberRow label="Pozycja X (0–1)" value={num(draft[k.x])} min={0} max={1} onCommit={(v) => set({ [k.x]: v })} />
            <NumberRow label="Pozycja Y (0–1)" value={num(draft[k.y])} min={0} max={1} onCommit={(v) => set({ [k.y]: v })} />
          </>
        )}
      </>
    );
  };

  let fields: ReactNode;
  switch (stage) {
    case "resize":
      fields = (
        <>
          <NumberRow label="Szerokość" value={num(draft.width)} min={1} max={MAX_SIDE_PIXELS} integer onCommit={(v) => set({ width: v })} />
          <NumberRow label="Wysokość" value={num(draft.height)} min={1} max={MAX_SIDE_PIXELS} integer onCommit={(v) => set({ height: v })} />
          <span className="editor-field-label">{translate("Tryb dopasowania")}</span>
          <ChoiceButtons
            label="Tryb dopasowania"
            options={[
              ["contain", "contain"],
              ["cover", "cover"],
              ["stretch", "stretch"],
            ]}
            isChosen={(v) => draft.resizeFit === v}
            onChoose={(v) => set({ resizeFit: v })}
          />
          <div className="editor-switch">
            <span>{translate("Pozwól na powiększanie")}</span>
            <ToggleSwitch label={translate("Pozwól na powiększanie")} value={draft.allowUpscale === true} onChange={(v) => set({ allowUpscale: v })} />
          </div>
          {advanced && (
            <>
              <span className="editor-field-label">{translate("Interpolacja")}</span>
              <ChoiceButtons
                label="Interpolacja"
                options={[
                  ["nearest", "nearest"],
                  ["bilinear", "bilinear"],
                  ["bicubic", "bicubic"],
                  ["lanczos3", "lanczos3"],
                ]}
                isChosen={(v) => draft.interpolation === v}
                onChoose={(v) => set({ interpolation: v })}
              />
            </>
          )}
        </>
      );
      break;
    case "crop":
      fields = (
        <>
          <span className="editor-field-label">{translate("Proporcje")}</span>
          <ChoiceButtons
            label="Proporcje"
            options={RATIOS}
            isChosen={(r) => Math.abs(num(draft.cropRatio) - r) < 1e-9}
            onChoose={(r) => set({ cropRatio: r })}
          />
          <PositionGrid x={num(draft.cropX)} y={num(draft.cropY)} onChoose={(x, y) => set({ cropX: x, cropY: y })} />
          {advanced && <NumberRow label="Własne proporcje" value={num(draft.cropRatio, 1)} min={0.01} max={100} onCommit={(v) => set({ cropRatio: v })} />}
        </>
      );
      break;
    case "rotate":
      fields = (
        <>
          <ChoiceButtons options={ROTATIONS} isChosen={(v) => num(draft.rotation) === v} onChoose={(v) => set({ rotation: v })} />
          <div className="editor-switch">
            <span>{translate("Odbicie poziome")}</span>
            <ToggleSwitch label={translate("Odbicie poziome")} value={draft.flipHorizontal === true} onChange={(v) => set({ flipHorizontal: v })} />
          </div>
          <div className="editor-switch">
            <span>{translate("Odbicie pionowe")}</span>
            <ToggleSwitch label={translate("Odbicie pionowe")} value={draft.flipVertical === true} onChange={(v) => set({ flipVertical: v })} />
          </div>
        </>
      );
      break;
    case "convert":
      fields = (
        <>
          <ChoiceButtons
            options={[
              ["jpeg", "JPEG"],
              ["png", "PNG"],
              ["webp", "WEBP"],
              ["tiff", "TIFF"],
            ]}
            isChosen={(v) => draft.format === v}
            onChoose={(v) => set({ format: v })}
          />
          {draft.format === "jpeg" ? (
            <JpegQuality quality={draft.quality} fallback={85} onChange={(v) => set({ quality: v })} />
          ) : (
            <p className="editor-note">{translate("Bezstratnie")}</p>
          )}
        </>
      );
      break;
    case "color":
      fields = (
        <>
          <NumberRow label="Jasność" value={num(draft.brightness)} min={-100} max={100} integer onCommit={(v) => set({ brightness: v })} />
          <NumberRow label="Kontrast" value={num(draft.contrast)} min={-100} max={100} onCommit={(v) => set({ contrast: v })} />
          {advanced && (
            <>
              <NumberRow label="Gamma" value={num(draft.gamma, 1)} min={0.1} max={3} onCommit={(v) => set({ gamma: v })} />
              <NumberRow label="Nasycenie" value={num(draft.saturation)} min={-100} max={100} onCommit={(v) => set({ saturation: v })} />
              <NumberRow label="Ekspozycja (EV)" value={num(draft.exposure)} min={-5} max={5} onCommit={(v) => set({ exposure: v })} />
            </>
          )}
        </>
      );
      break;
    case "sharpen":
      fields = (
        <>
          <NumberRow label="Siła (0–5)" value={num(draft.sharpen)} min={0} max={5} onCommit={(v) => set({ sharpen: v })} />
          {advanced && (
            <NumberRow label="Próg (0–255)" value={num(draft.sharpenThreshold)} min={0} max={255} integer onCommit={(v) => set({ sharpenThreshold: v })} />
          )}
        </>
      );
      break;
    case "watermark":
      fields = markFields("watermark");
      break;
    case "ai":
      fields = markFields("ai");
      break;
  }

  return createPortal(
    <Dialog
      labelledBy="picker-title"
      className="dialog picker-dialog"
      backdropClassName="dialog-backdrop picker-backdrop"
      // A definite width: the preview's frame is sized from the room its column gets.
      style={{ width: "min(1100px, 100%)", maxWidth: "100%", boxSizing: "border-box" }}
      onCancel={onClose}
    >
      <header className="picker-header">
        <div>
          <h2 id="picker-title">{translate(editStage ? "Edytuj operację" : "Dodaj operację do pipeline’u")}</h2>
          <p>{translate("Wybierz transformację do swojego procesu.")}</p>
        </div>
        <label className="picker-search">
          <EditorIcon name="search" />
          <input
            type="search"
            autoFocus
            aria-label={translate("Szukaj operacji")}
            placeholder={translate("Szukaj operacji…")}
            value={search}
            onChange={(e) => setSearch(e.target.value)}
          />
        </label>
        <IconButton label={translate("Zamknij")} className="picker-close" onClick={onClose}>
          <EditorIcon name="close" />
        </IconButton>
      </header>
      <div className="picker-body" style={{ display: "grid", gridTemplateColumns: "minmax(130px, auto) minmax(0, 1fr) minmax(220px, 300px)", gap: 16 }}>
        <div
          className="picker-categories"
          role="group"
          aria-label={translate("Kategorie operacji")}
          style={{ display: "flex", flexDirection: "column", gap: 6 }}
        >
          {CATEGORIES.map((c) => (
            <button key={c} type="button" aria-pressed={category === c} className={category === c ? "is-active" : undefined} onClick={() => setCategory(c)}>
              <span>{translate(CATEGORY_LABELS[c])}</span> <span className="picker-count">{inCategory(c).length}</span>
            </button>
          ))}
        </div>
        <div className="picker-main" style={{ display: "flex", flexDirection: "column", gap: 12, minWidth: 0 }}>
          {tiles.length === 0 ? (
            <p className="picker-empty">{translate("Nie znaleziono operacji.")}</p>
          ) : (
            <div className="picker-tiles" style={{ display: "grid", gridTemplateColumns: "repeat(auto-fill, minmax(150px, 1fr))", gap: 8 }}>
              {tiles.map((op) => {
                const added = order.includes(op.id);
                return (
                  <button
                    key={op.id}
                    type="button"
                    data-stage={op.id}
                    aria-pressed={op.id === stage}
                    className={`picker-tile${added ? " is-added" : ""}${op.id === stage ? " is-active" : ""}`}
                    onClick={() => chooseTile(op.id)}
                  >
                    <EditorIcon name={op.id} size={20} />
                    <span>{translate(op.name)}</span>
                  </button>
                );
              })}
            </div>
          )}
          <OperationLivePreview source={source} stage={stage} config={{ ...draft, ...patch }} onChange={set} />
        </div>
        <div className="picker-settings" style={{ display: "flex", flexDirection: "column", gap: 8, minWidth: 0 }}>
          <div className="picker-stage">
            <EditorIcon name={chosen.id} size={22} />
            <div>
              <strong>{translate(chosen.name)}</strong>
              <p>{translate(chosen.description)}</p>
            </div>
          </div>
          <div className="picker-settings-head">
            <h3>{translate("Ustawienia")}</h3>
            <button type="button" onClick={() => setDraft(resetDraft(config))}>
              {translate("Resetuj")}
            </button>
          </div>
          <div className="picker-tabs" role="tablist">
            <button type="button" role="tab" aria-selected={!advanced} onClick={() => setAdvanced(false)}>
              {translate("Podstawowe")}
            </button>
            <button type="button" role="tab" aria-selected={advanced} onClick={() => setAdvanced(true)}>
              {translate("Zaawansowane")}
            </button>
          </div>
          <div className="picker-fields">{fields}</div>
          {error !== null && (
            <p className="picker-error" role="alert">
              {translate(error)}
            </p>
          )}
        </div>
      </div>
      <footer className="picker-actions">
        <button type="button" onClick={onClose}>
          {translate("Anuluj")}
        </button>
        <button type="button" className="primary" disabled={!valid} onClick={() => onAdd(stage, patch)}>
          {translate(inOrder ? "Zapisz zmiany" : "Dodaj do pipeline’u")}
        </button>
      </footer>
    </Dialog>,
    document.body,
  );
}
