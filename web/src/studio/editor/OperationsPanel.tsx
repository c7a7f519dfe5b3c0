// The pipeline editor at the top of the Studio's rail: one card per stage in
// the pipeline's order, with its switch, settings, moves and removal, the card
// of lossless optimisation, and the picker that adds and edits stages.
import { useRef, useState, type Dispatch, type PointerEvent, type ReactNode, type SetStateAction } from "react";
import { capturePointer } from "../../components/pointer";
import { translate } from "../../i18n/language";
import { usePreferences } from "../../preferences/store";
import { fromDisplayUnits, toDisplayUnits } from "../../preferences/units";
import { ToggleSwitch } from "../../components/ToggleSwitch";
import { IconButton } from "../../components/IconButton";
import { TooltipButton, TooltipText } from "../../components/Tooltip";
import type { QueueEntry } from "../queue";
import type { OperationId, StudioConfig } from "../settings";
import { MAX_SIDE_PIXELS } from "../limits";
import { addStagePatch, dropOrder, isOperationId, isStageOn, losslessPatch, moveStage, operation, removalPatches, stageSwitchPatch } from "./stages";
import { OperationPicker } from "./OperationPicker";
import { ChoiceButtons, JpegQuality, NumberRow, ROTATIONS, fileName } from "./fields";
import { EditorIcon } from "./icons";

export interface OperationsPanelProps {
  /** The Studio's current image, if the queue has one, with its browser file in the browser preview. */
  current?: QueueEntry;
  file?: File;
  config: StudioConfig;
  updateConfig: (patch: Record<string, unknown>) => void;
  busy: boolean;
  /** Opens the save-preset dialog. */
  onSave: () => void;
  /** Opens the file dialog for the watermark image. */
  onChooseWatermark: () => void;
  /**
   * The stages whose cards show their settings, kept by the owner: the panel is
   * built again on every return to the Studio, and a card whose label opens the
   * picker (the watermark's) has no other way to show its file and opacity again.
   */
  expanded: ReadonlySet<string>;
  onExpandedChange: Dispatch<SetStateAction<ReadonlySet<string>>>;
}

/** The cards shown expanded at the start: those of the default pipeline. */
export const EXPANDED_AT_START: ReadonlySet<string> = new Set(["resize", "crop", "convert"]);

/** Pixels stay within what the Studio settings accept. */
/** Distance from the rail's edge within which a drag scrolls it, and by how much each move. */
const SCROLL_EDGE = 40;
const SCROLL_STEP = 14;

const num = (v: unknown, fallback = 0) => (typeof v === "number" && Number.isFinite(v) ? v : fallback);
const stepNumber = (index: number) => String(index + 1).padStart(2, "0");

interface Drag {
  stage: string;
  pointer: number;
  target: string | null;
}

export function OperationsPanel(props: OperationsPanelProps) {
  const { config, updateConfig, busy, expanded, onExpandedChange: setExpanded } = props;
  const prefs = usePreferences();
  const unit = typeof prefs.units === "string" ? prefs.units : "px";
  const order: string[] = Array.isArray(config.operationOrder) ? config.operationOrder : [];
  const lossless = config.losslessOptimize === true;
  const locked = busy || lossless;
  const [picker, setPicker] = useState<{ open: boolean; stage: OperationId | null; opened: number }>({ open: false, stage: null, opened: 0 });
  const [drag, setDrag] = useState<Drag | null>(null);
  // Pointer events can come faster than renders; the handlers read the drag from here.
  const dragRef = useRef<Drag | null>(null);
  const panel = useRef<HTMLElement>(null);

  const label = (stage: string) => {
    const op = operation(stage);
    return op ? translate(op.name) : stage;
  };
  const toggleExpanded = (stage: string) =>
    setExpanded((set) => {
      const next = new Set(set);
      if (next.has(stage)) next.delete(stage);
      else next.add(stage);
      return next;
    });
  const openPicker = (stage: OperationId | null) => setPicker((p) => ({ open: true, stage, opened: p.opened + 1 }));
  const closePicker = () => setPicker((p) => ({ ...p, open: false }));

  const switchStage = (stage: string, on: boolean) => {
    if (stage === "watermark" && on) {
      props.onChooseWatermark();
      return;
    }
    const patch = stageSwitchPatch(stage, on);
    if (patch) updateConfig(patch);
  };
  const remove = (stage: string) => {
    for (const patch of removalPatches(order, stage)) updateConfig(patch);
  };
  const move = (stage: string, index: number) => updateConfig({ operationOrder: moveStage(order, stage, index) });

  const setDragState = (next: Drag | null) => {
    dragRef.current = next;
    setDrag(next);
  };
  const onHandleDown = (stage: string) => (event: PointerEvent<HTMLElement>) => {
    if (locked || event.button !== 0) return;
    event.preventDefault();
    capturePointer(event.currentTarget, event.pointerId);
    setDragState({ stage, pointer: event.pointerId, target: null });
  };
  const onHandleMove = (event: PointerEvent<HTMLElement>) => {
    const current = dragRef.current;
    if (!current || current.pointer !== event.pointerId) return;
    const under = document.elementFromPoint?.(event.clientX, event.clientY);
    const card = under instanceof Element ? under.closest<HTMLElement>("[data-op-stage]") : null;
    const stage = card && panel.current?.contains(card) ? (card.dataset.opStage ?? null) : null;
    if (stage !== null && order.includes(stage) && stage !== current.target) setDragState({ ...current, target: stage });
    const rail = panel.current?.closest<HTMLElement>(".studio-rail") ?? panel.current?.parentElement;
    if (rail) {
      const edge = rail.getBoundingClientRect();
      if (event.clientY < edge.top + SCROLL_EDGE) rail.scrollTop -= SCROLL_STEP;
      else if (event.clientY > edge.bottom - SCROLL_EDGE) rail.scrollTop += SCROLL_STEP;
    }
  };
  const onHandleUp = (event: PointerEvent<HTMLElement>) => {
    const current = dragRef.current;
    if (!current || current.pointer !== event.pointerId) return;
    setDragState(null);
    if (event.currentTarget.hasPointerCapture?.(event.pointerId)) event.currentTarget.releasePointerCapture(event.pointerId);
    const next = dropOrder(order, current.stage, current.target);
    if (next) updateConfig({ operationOrder: next });
  };
  // A cancelled pointer or a lost capture ends the drag without a change.
  const endDrag = (event: PointerEvent<HTMLElement>) => {
    if (dragRef.current?.pointer === event.pointerId) setDragState(null);
  };

  const settings = (stage: string): ReactNode => {
    switch (stage) {
      case "resize": {
        const off = locked || config.resize !== true;
        const toPixels = (v: number) => Math.min(MAX_SIDE_PIXELS, fromDisplayUnits(v, unit));
        return (
          <>
            <NumberRow
              label="Szerokość"
              value={toDisplayUnits(num(config.width, 1), unit)}
              suffix={unit}
              disabled={off}
              onCommit={(v) => updateConfig({ width: toPixels(v) })}
            />
            <NumberRow
              label="Wysokość"
              value={toDisplayUnits(num(config.height, 1), unit)}
              suffix={unit}
              disabled={off}
              onCommit={(v) => updateConfig({ height: toPixels(v) })}
            />
          </>
        );
      }
      case "crop":
        return <p className="editor-note">{translate("Centralne kadrowanie do kwadratu.")}</p>;
      case "convert": {
        const off = locked || config.convert !== true;
        return (
          <>
            <ChoiceButtons
              options={[
                ["webp", "WEBP"],
                ["jpeg", "JPEG"],
                ["png", "PNG"],
                ["tiff", "TIFF"],
              ]}
              isChosen={(f) => config.format === f}
              onChoose={(format) => updateConfig({ format })}
              disabled={off}
            />
            {config.format === "jpeg" ? (
              <JpegQuality
                quality={config.quality}
                fallback={82}
                onChange={(quality) => updateConfig({ quality })}
                disabled={busy || config.convert !== true || lossless}
              />
            ) : (
              <p className="editor-note">{translate("Kodowanie bezstratne. Etapy działają w ustalonej kolejności.")}</p>
            )}
          </>
        );
      }
      case "rotate":
        return (
          <ChoiceButtons
            options={ROTATIONS}
            isChosen={(r) => num(config.rotation) === r}
            onChoose={(rotation) => updateConfig({ rotation })}
            disabled={locked}
          />
        );
      case "color":
        return (
          <>
            <NumberRow
              label="Jasność"
              value={num(config.brightness)}
              min={-100}
              max={100}
              integer
              disabled={locked}
              onCommit={(brightness) => updateConfig({ brightness })}
            />
            <NumberRow
              label="Kontrast"
              value={num(config.contrast)}
              min={-100}
              max={100}
              disabled={locked}
              onCommit={(contrast) => updateConfig({ contrast })}
            />
          </>
        );
      case "sharpen":
        return <NumberRow label="Siła (0–5)" value={num(config.sharpen)} min={0} max={5} disabled={locked} onCommit={(sharpen) => updateConfig({ sharpen })} />;
      case "watermark": {
        const path = String(config.watermarkPath ?? "");
        return (
          <>
            <TooltipButton className="op-file" tooltip={path} describe disabled={locked} onClick={props.onChooseWatermark}>
              {path ? fileName(path) : translate("Wybierz obraz znaku wodnego")}
            </TooltipButton>
            <NumberRow
              label="Krycie (0–100%)"
              value={Math.round(num(config.watermarkOpacity) * 100)}
              min={0}
              max={100}
              disabled={locked}
              onCommit={(v) => updateConfig({ watermarkOpacity: Math.min(1, Math.max(0, v / 100)) })}
            />
            <p className="editor-note">{translate("Prawy dolny róg · do ¼ wymiarów zdjęcia.")}</p>
          </>
        );
      }
      default:
        return null;
    }
  };

  return (
    <section className="editor-panel" aria-labelledby="editor-heading" ref={panel}>
      <header className="editor-heading">
        <h2 id="editor-heading">{translate("Pipeline")}</h2>
        <button type="button" className="editor-save" disabled={busy} onClick={props.onSave}>
          {translate("Zapisz jako preset")}
        </button>
      </header>
      <ol className="op-list">
        {order.map((stage, index) => {
          const name = label(stage);
          const on = isStageOn(stage, config);
          const open = expanded.has(stage);
          const opensPicker = stage === "ai" || stage === "watermark";
          const body = open ? settings(stage) : null;
          const classes = ["op-card"];
          if (on) classes.push("is-on");
          if (drag?.stage === stage) classes.push("is-dragging");
          if (drag && drag.target === stage && drag.stage !== stage) classes.push("is-drop-target");
          return (
            <li key={stage} className={classes.join(" ")} data-op-stage={stage}>
              <div className="op-card-head">
                <TooltipText
                  className="op-handle"
                  tooltip={translate("Przesuń {0} w górę", name)}
                  aria-hidden="true"
                  style={{ touchAction: "none", cursor: locked ? "default" : "grab" }}
                  onPointerDown={onHandleDown(stage)}
                  onPointerMove={onHandleMove}
                  onPointerUp={onHandleUp}
                  onPointerCancel={endDrag}
                  onLostPointerCapture={endDrag}
                >
                  <EditorIcon name="grip" />
                </TooltipText>
                <span className="op-step">{stepNumber(index)}</span>
                <button
                  type="button"
                  className="op-label"
                  disabled={locked}
                  aria-expanded={opensPicker ? undefined : open}
                  onClick={() => (opensPicker && isOperationId(stage) ? openPicker(stage) : toggleExpanded(stage))}
                >
                  <EditorIcon name={stage} />
                  <span>{name}</span>
                </button>
                <ToggleSwitch label={name} value={on} disabled={locked} onChange={(next) => switchStage(stage, next)} />
              </div>
              {body && <div className="op-settings">{body}</div>}
              <div className="op-actions">
                <IconButton
                  label={translate("Edytuj operację")}
                  disabled={locked || !isOperationId(stage)}
                  onClick={() => isOperationId(stage) && openPicker(stage)}
                >
                  <EditorIcon name="edit" />
                </IconButton>
                <IconButton label={translate("Przesuń {0} w górę", name)} disabled={locked || index === 0} onClick={() => move(stage, index - 1)}>
                  <EditorIcon name="up" />
                </IconButton>
                <IconButton label={translate("Przesuń {0} w dół", name)} disabled={locked || index === order.length - 1} onClick={() => move(stage, index + 1)}>
                  <EditorIcon name="down" />
                </IconButton>
                <IconButton label={translate("Usuń etap {0}", name)} disabled={locked} onClick={() => remove(stage)}>
                  <EditorIcon name="trash" />
                </IconButton>
              </div>
            </li>
          );
        })}
        <li className={`op-card op-lossless${lossless ? " is-on" : ""}`}>
          <div className="op-card-head">
            <span className="op-step">{stepNumber(order.length)}</span>
            <strong className="op-label">{translate("Optymalizacja")}</strong>
            <ToggleSwitch
              label={translate("Optymalizacja bezstratna PNG/JPEG")}
              value={lossless}
              disabled={busy}
              onChange={(on) => updateConfig(losslessPatch(on))}
            />
          </div>
          <p className="editor-note">{translate("Bezstratna optymalizacja PNG/JPEG")}</p>
          {lossless && (
            <>
              <p className="editor-note">{translate("Optymalizacja bezstratna · format i wymiary bez zmian.")}</p>
              <div className="editor-switch">
                <span>{translate("Usuń metadane")}</span>
                <ToggleSwitch
                  label={translate("Usuń metadane")}
                  value={config.stripMetadata === true}
                  disabled={busy}
                  onChange={(stripMetadata) => updateConfig({ stripMetadata })}
                />
              </div>
            </>
          )}
        </li>
      </ol>
      <button type="button" className="editor-add" disabled={locked} onClick={() => (picker.open ? closePicker() : openPicker(null))}>
        <EditorIcon name="plus" />
        <span>{translate("Dodaj operację")}</span>
      </button>
      {picker.open && (
        <OperationPicker
          key={picker.opened}
          config={config}
          source={props.current ? { row: props.current, file: props.file } : undefined}
          editStage={picker.stage}
          onClose={closePicker}
          onAdd={(stage, patch) => {
            updateConfig(addStagePatch(order, stage, patch));
            setExpanded((set) => new Set(set).add(stage));
            closePicker();
          }}
        />
      )}
    </section>
  );
}
