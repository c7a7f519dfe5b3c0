// The picture in the operation picker: roughly what the chosen stage does to the
// current image, shown at once by display effects without asking the engine to
// process anything. Watermarks and the AI marker can be dragged into place.
import { useEffect, useId, useRef, useState, type KeyboardEvent, type PointerEvent, type RefObject } from "react";
import { capturePointer } from "../../components/pointer";
import { TooltipText } from "../../components/Tooltip";
import { invoke, isDesktop } from "../../platform/bridge";
import { translate } from "../../i18n/language";
import { isPlainObject } from "../../util";
import type { QueueEntry } from "../queue";
import type { OperationId } from "../settings";
import { failureText, inspectionChain } from "../inspection/chains";
import previewSample from "../../assets/preview-sample.png";
import { AI_BADGE_ASPECT, AI_BADGE_URL } from "./aiBadge";
import {
  SAMPLE_SIZE,
  displayEffect,
  frameWidth,
  markAfterKey,
  markFromPointer,
  markWidthShare,
  outputSize,
  relativeBox,
  sharpenKernel,
  type Size,
} from "./geometry";

export interface PreviewSource {
  row: QueueEntry;
  /** The browser file, in the browser preview. */
  file?: File;
}

export interface OperationLivePreviewProps {
  source?: PreviewSource;
  stage: OperationId;
  /** The configuration to show: the picker's draft with the stage's patch over it. */
  config: Record<string, unknown>;
  onChange: (patch: Record<string, unknown>) => void;
}

const BASE_EDGE = 1200;
const MARK_EDGE = 1000;
const num = (v: unknown, fallback = 0) => (typeof v === "number" && Number.isFinite(v) ? v : fallback);

interface Inspected {
  preview: string;
  width: number;
  height: number;
}

function readInspected(answer: unknown): Inspected {
  const v = isPlainObject(answer) ? answer : {};
  return { preview: typeof v.preview === "string" ? v.preview : "", width: num(v.width), height: num(v.height) };
}

/** One native inspection on the inspection chain; skipped when no longer wanted by the time its turn comes. */
function inspect(path: string, maxEdge: number, wanted: () => boolean): Promise<Inspected | null> {
  return inspectionChain.run(async () => (wanted() ? readInspected(await invoke<unknown>("inspect_image", { path, maxEdge })) : null));
}

/** The width available to the frame and the viewport's height, followed as they change. */
function useRoom(ref: RefObject<HTMLElement | null>): { available: number; viewport: number } {
  const [room, setRoom] = useState({ available: 0, viewport: typeof window === "undefined" ? 0 : window.innerHeight });
  useEffect(() => {
    const measure = () => setRoom({ available: ref.current?.clientWidth ?? 0, viewport: window.innerHeight });
    measure();
    window.addEventListener("resize", measure);
    const observer = typeof ResizeObserver === "function" ? new ResizeObserver(measure) : null;
    if (observer && ref.current) observer.observe(ref.current);
    return () => {
      window.removeEventListener("resize", measure);
      observer?.disconnect();
    };
  }, [ref]);
  return room;
}

export function OperationLivePreview({ source, stage, config, onChange }: OperationLivePreviewProps) {
  const [base, setBase] = useState("");
  const [baseError, setBaseError] = useState<string | null>(null);
  // The mark image as loaded for one stage and path; it counts only while both still hold,
  // so a change shows the default mark at once instead of the previous one for a frame.
  const [loadedMark, setLoadedMark] = useState<{ key: string; url: string; aspect: number } | null>(null);
  const [markError, setMarkError] = useState<{ key: string; text: string } | null>(null);
  const grab = useRef<{ pointer: number; x: number; y: number } | null>(null);
  const stageRef = useRef<HTMLDivElement>(null);
  const boxRef = useRef<HTMLDivElement>(null);
  const filterId = `preview-sharpen-${useId().replace(/[^A-Za-z0-9_-]/g, "")}`;
  const room = useRoom(stageRef);

  const path = source?.row.path;
  const file = source?.file;
  useEffect(() => {
    setBase("");
    setBaseError(null);
    if (path === undefined) return;
    if (file) {
      const url = URL.createObjectURL(file);
      setBase(url);
      return () => URL.revokeObjectURL(url);
    }
    if (!isDesktop()) return;
    let live = true;
    inspect(path, BASE_EDGE, () => live).then(
      (found) => {
        if (live && found) setBase(found.preview);
      },
      (error) => {
        if (live) setBaseError(failureText(error));
      },
    );
    return () => {
      live = false;
    };
  }, [path, file]);

  const marked = stage === "ai" || stage === "watermark";
  const markPath = String((stage === "ai" ? config.aiMarkerPath : config.watermarkPath) ?? "");
  const markKey = `${stage}\n${markPath}`;
  useEffect(() => {
    // Outside the shell a chosen mark file cannot be read; the AI marker shows the built-in badge.
    if (!marked || markPath === "" || !isDesktop()) return;
    let live = true;
    inspect(markPath, MARK_EDGE, () => live).then(
      (found) => {
        if (!live || !found) return;
        const aspect = found.width > 0 && found.height > 0 ? found.width / found.height : stage === "ai" ? AI_BADGE_ASPECT : 1;
        setLoadedMark({ key: markKey, url: found.preview, aspect });
      },
      (error) => {
        if (live) setMarkError({ key: markKey, text: failureText(error) });
      },
    );
    return () => {
      live = false;
    };
  }, [stage, marked, markPath, markKey]);
  const current = loadedMark?.key === markKey ? loadedMark : null;
  const mark = current?.url ?? "";
  const markAspect = current?.aspect ?? (stage === "ai" ? AI_BADGE_ASPECT : 1);

  const row = source?.row;
  const known = row !== undefined && row.width > 0 && row.height > 0;
  const size: Size = known ? { width: row.width, height: row.height } : SAMPLE_SIZE;
  const output = outputSize(stage, config, size);
  const box = relativeBox(output, size);
  const frame = frameWidth(room.available, room.viewport, size);
  const effect = displayEffect(stage, config, size);
  const imageStyle = { display: "block", width: "100%", height: "100%", ...effect.style };
  if (effect.sharpen !== undefined) imageStyle.filter = `url(#${filterId})`;

  const keys =
    stage === "ai"
      ? { x: "aiX", y: "aiY", scale: "aiScale", opacity: "aiOpacity" }
      : { x: "watermarkX", y: "watermarkY", scale: "watermarkScale", opacity: "watermarkOpacity" };
  const markSrc = mark || (stage === "ai" ? AI_BADGE_URL : "");
  const showMark = marked && markSrc !== "";
  const position = { x: Math.min(1, Math.max(0, num(config[keys.x]))), y: Math.min(1, Math.max(0, num(config[keys.y]))) };
  const markWidth = markWidthShare(num(config[keys.scale]), markAspect, source ? size : null);
  // The box has the output's proportions, so the mark's height share follows from its width share.
  const markHeight = (markWidth * (output.width / output.height)) / markAspect;

  const onMarkPointerDown = (event: PointerEvent<HTMLDivElement>) => {
    const rect = event.currentTarget.getBoundingClientRect();
    grab.current = { pointer: event.pointerId, x: event.clientX - rect.left, y: event.clientY - rect.top };
    capturePointer(event.currentTarget, event.pointerId);
    event.currentTarget.focus();
    event.preventDefault();
  };
  const onMarkPointerMove = (event: PointerEvent<HTMLDivElement>) => {
    const held = grab.current;
    if (!held || held.pointer !== event.pointerId || !boxRef.current) return;
    const boxRect = boxRef.current.getBoundingClientRect();
    const markRect = event.currentTarget.getBoundingClientRect();
    const next = markFromPointer({ x: event.clientX, y: event.clientY }, held, boxRect, markRect);
    onChange({ [keys.x]: next.x, [keys.y]: next.y });
  };
  const endDrag = (event: PointerEvent<HTMLDivElement>) => {
    if (grab.current?.pointer !== event.pointerId) return;
    grab.current = null;
    if (event.currentTarget.hasPointerCapture?.(event.pointerId)) event.currentTarget.releasePointerCapture(event.pointerId);
  };
  const onMarkKey = (event: KeyboardEvent<HTMLDivElement>) => {
    const next = markAfterKey(position, event.key);
    if (!next) return;
    event.preventDefault();
    event.stopPropagation();
    onChange({ [keys.x]: next.x, [keys.y]: next.y });
  };

  let caption: string;
  if (stage === "resize" || stage === "crop") caption = `${Math.round(output.width)} × ${Math.round(output.height)} px`;
  else if (stage === "rotate") caption = `${num(config.rotation)}°`;
  else if (stage === "convert") {
    const format = String(config.format ?? "").toUpperCase();
    caption = config.format === "jpeg" ? `${format} · ${num(config.quality)}%` : format;
  } else caption = translate("Podgląd operacji");

  const percent = (v: number) => Math.round(v * 100);
  const error = baseError ?? (markError?.key === markKey ? markError.text : null);
  return (
    <div className="preview">
      <div className={row ? "preview-source" : "preview-source is-demo"}>
        <TooltipText as="strong" tooltip={row?.name ?? ""}>
          {row ? row.name : translate("Podgląd demonstracyjny")}
        </TooltipText>
        <small>{row ? `${size.width} × ${size.height} px` : translate("Dodaj zdjęcie, aby zobaczyć wynik na swoim pliku.")}</small>
      </div>
      <div className="preview-stage" ref={stageRef} style={{ position: "relative", width: "100%" }}>
        <div
          className="preview-frame"
          style={{
            position: "relative",
            width: frame,
            height: (frame * size.height) / size.width,
            margin: "0 auto",
            display: "flex",
            alignItems: "center",
            justifyContent: "center",
          }}
        >
          <div
            className="preview-box"
            ref={boxRef}
            data-width={Math.round(output.width)}
            data-height={Math.round(output.height)}
            style={{ position: "relative", width: `${box.width * 100}%`, height: `${box.height * 100}%`, overflow: "hidden" }}
          >
            <img className="preview-image" src={base || previewSample} alt={translate("Podgląd operacji")} draggable={false} style={imageStyle} />
            {showMark && (
              <div
                role="slider"
                tabIndex={0}
                className="preview-mark"
                aria-label={translate("Pozycja znaku")}
                aria-valuemin={0}
                aria-valuemax={100}
                aria-valuenow={percent(position.x)}
                aria-valuetext={`${percent(position.x)}%, ${percent(position.y)}%`}
                style={{
                  position: "absolute",
                  left: `${position.x * (1 - markWidth) * 100}%`,
                  top: `${position.y * (1 - markHeight) * 100}%`,
                  width: `${markWidth * 100}%`,
                  height: `${markHeight * 100}%`,
                  opacity: num(config[keys.opacity], 1),
                  touchAction: "none",
                  cursor: "move",
                }}
                onPointerDown={onMarkPointerDown}
                onPointerMove={onMarkPointerMove}
                onPointerUp={endDrag}
                onPointerCancel={endDrag}
                onLostPointerCapture={endDrag}
                onKeyDown={onMarkKey}
              >
                <img src={markSrc} alt={mark ? "" : "AI"} draggable={false} style={{ display: "block", width: "100%", height: "100%" }} />
              </div>
            )}
          </div>
        </div>
        {effect.sharpen !== undefined && (
          <svg width="0" height="0" style={{ position: "absolute" }} aria-hidden="true">
            <filter id={filterId}>
              <feConvolveMatrix order="3" kernelMatrix={sharpenKernel(effect.sharpen)} preserveAlpha="true" />
            </filter>
          </svg>
        )}
      </div>
      <p className="preview-caption">{caption}</p>
      {marked && <p className="preview-hint">{translate("Przeciągnij znacznik na podglądzie. Strzałki przesuwają go o 1%.")}</p>}
      {error !== null && (
        <p className="preview-error" role="alert">
          {translate(error)}
        </p>
      )}
    </div>
  );
}
