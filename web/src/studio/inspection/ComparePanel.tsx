// The before-and-after panel under the queue: the current image and the
// pipeline's result for it, with a movable divider between them.
import { useEffect, useRef, useState, type KeyboardEvent, type PointerEvent } from "react";
import { invoke, isDesktop } from "../../platform/bridge";
import { translate } from "../../i18n/language";
import { isPlainObject } from "../../util";
import { IconButton } from "../../components/IconButton";
import { TooltipButton, TooltipText } from "../../components/Tooltip";
import { runBrowserPipeline } from "../../browser/pipeline";
import type { QueueEntry } from "../queue";
import { toPipeline, type StudioConfig } from "../settings";
import { comparisonChain, failureText } from "./chains";
import { ImageIcon } from "./ImageIcon";

export interface ComparePanelProps {
  /** The current image, if the queue has one. */
  row?: QueueEntry;
  file?: File;
  config: StudioConfig | Record<string, unknown>;
  busy: boolean;
  onDetails: () => void;
}

interface Comparison {
  before: string;
  after: string;
  outputSize: number;
  format: string;
  width: number;
  height: number;
}

type View = { kind: "idle" } | { kind: "generating" } | { kind: "failed"; error: string } | { kind: "shown"; comparison: Comparison };

const COMPARE_DELAY_MS = 400;
const KEY_STEP = 2;

const clampPercent = (value: number) => Math.min(100, Math.max(0, value));

/** The divider position for a pointer at `clientX` over a stack at `left` of `width`; null for a stack without width. */
export function dividerFromPointer(clientX: number, left: number, width: number): number | null {
  if (!(width > 0)) return null;
  return clampPercent(((clientX - left) / width) * 100);
}

/** The divider position after a key, or null for a key the slider does not take. */
export function dividerAfterKey(position: number, key: string): number | null {
  switch (key) {
    case "ArrowLeft":
      return clampPercent(position - KEY_STEP);
    case "ArrowRight":
      return clampPercent(position + KEY_STEP);
    case "Home":
      return 0;
    case "End":
      return 100;
    default:
      return null;
  }
}

const megabytes = (bytes: number) => `${(bytes / 1_048_576).toFixed(2)} MB`;

function readComparison(value: unknown): Comparison {
  const v = isPlainObject(value) ? value : {};
  const num = (x: unknown) => (typeof x === "number" && Number.isFinite(x) ? x : 0);
  const text = (x: unknown) => (typeof x === "string" ? x : "");
  return { before: text(v.before), after: text(v.after), outputSize: num(v.outputSize), format: text(v.format), width: num(v.width), height: num(v.height) };
}

/** One comparison; `urls` are the object URLs it made, which its owner releases. */
async function makeComparison(path: string, file: File | undefined, config: Record<string, unknown>): Promise<{ comparison: Comparison; urls: string[] }> {
  if (isDesktop()) {
    const answer = await invoke<unknown>("compare_image", { path, pipeline: toPipeline(config) });
    return { comparison: readComparison(answer), urls: [] };
  }
  if (!file) throw "Brak pliku";
  const result = await runBrowserPipeline(file, config);
  const before = URL.createObjectURL(file);
  const after = URL.createObjectURL(result.blob);
  return {
    comparison: { before, after, outputSize: result.size, format: result.format, width: result.width, height: result.height },
    urls: [before, after],
  };
}

const release = (urls: readonly string[]) => urls.forEach((url) => URL.revokeObjectURL(url));

type Natural = { width: number; height: number };

export function ComparePanel({ row, file, config, busy, onDetails }: ComparePanelProps) {
  const [view, setView] = useState<View>({ kind: "idle" });
  const [position, setPosition] = useState(50);
  const [zoomed, setZoomed] = useState(false);
  const [natural, setNatural] = useState<{ before?: Natural; after?: Natural }>({});
  const dragging = useRef(false);
  const configJson = JSON.stringify(config);
  const configRef = useRef(config);
  configRef.current = config;
  const path = row?.path;

  useEffect(() => {
    setView({ kind: "idle" });
    setNatural({});
    if (path === undefined || busy) return;
    setView({ kind: "generating" });
    const taskConfig = configRef.current as Record<string, unknown>;
    let alive = true;
    let owned: string[] = [];
    const timer = setTimeout(() => {
      comparisonChain
        .run(() => (alive ? makeComparison(path, file, taskConfig) : undefined))
        .then(
          (result) => {
            if (!result) return;
            if (!alive) {
              release(result.urls);
              return;
            }
            owned = result.urls;
            setView({ kind: "shown", comparison: result.comparison });
          },
          (error: unknown) => {
            if (alive) setView({ kind: "failed", error: failureText(error) });
          },
        );
    }, COMPARE_DELAY_MS);
    return () => {
      alive = false;
      clearTimeout(timer);
      release(owned);
      owned = [];
    };
  }, [path, file, configJson, busy]);

  const comparison = view.kind === "shown" ? view.comparison : undefined;
  const desktop = isDesktop();

  const moveTo = (clientX: number, target: HTMLElement) => {
    const rect = target.getBoundingClientRect();
    const next = dividerFromPointer(clientX, rect.left, rect.width);
    if (next !== null) setPosition(next);
  };
  const onPointerDown = (e: PointerEvent<HTMLDivElement>) => {
    dragging.current = true;
    e.currentTarget.setPointerCapture?.(e.pointerId);
    moveTo(e.clientX, e.currentTarget);
  };
  const onPointerMove = (e: PointerEvent<HTMLDivElement>) => {
    if (dragging.current) moveTo(e.clientX, e.currentTarget);
  };
  const onPointerEnd = (e: PointerEvent<HTMLDivElement>) => {
    dragging.current = false;
    if (e.currentTarget.hasPointerCapture?.(e.pointerId)) e.currentTarget.releasePointerCapture(e.pointerId);
  };
  const onKeyDown = (e: KeyboardEvent<HTMLDivElement>) => {
    const next = dividerAfterKey(position, e.key);
    if (next === null) return;
    e.preventDefault();
    setPosition(next);
  };

  const stackSize =
    zoomed && comparison
      ? {
          width: Math.max(natural.before?.width ?? 0, natural.after?.width ?? 0) || undefined,
          height: Math.max(natural.before?.height ?? 0, natural.after?.height ?? 0) || undefined,
        }
      : undefined;

  let empty;
  if (view.kind === "generating") empty = <p>{translate("Generowanie porównania…")}</p>;
  else if (view.kind === "failed")
    empty = (
      <>
        <p>{translate("Nie udało się wygenerować podglądu")}</p>
        <p className="compare-error">{translate(view.error)}</p>
      </>
    );
  else if (busy) empty = <p>{translate("Podgląd wstrzymany podczas eksportu")}</p>;
  else empty = <p>{translate("Dodaj zdjęcia, aby porównać oryginał z wynikiem.")}</p>;

  const saving = comparison && row && row.size > 0 ? Math.round(((row.size - comparison.outputSize) / row.size) * 100) : undefined;
  const increase = comparison !== undefined && row !== undefined && comparison.outputSize > row.size;

  return (
    <section className="compare-panel">
      <header className="compare-heading">
        <h3>{translate("Podgląd")}</h3>
        <TooltipButton
          className="compare-zoom"
          tooltip={translate("Zoom podglądu do 1400 px")}
          describe
          aria-pressed={zoomed}
          disabled={!comparison}
          onClick={() => setZoomed((z) => !z)}
        >
          {zoomed ? "100%" : translate("Dopasuj")}
        </TooltipButton>
        <IconButton label={translate("Informacje o zdjęciu")} className="compare-info" disabled={!row} onClick={onDetails}>
          i
        </IconButton>
      </header>
      <p className="compare-file">
        {/* A long name is cut with an ellipsis; the tooltip's path ends in the whole of it. */}
        <TooltipText tooltip={row?.path ?? ""} className={row ? "compare-name" : undefined}>
          {row ? row.name : translate("Wybierz zdjęcie w kolejce")}
        </TooltipText>
        {row && (
          <span className="compare-dimensions">
            {row.width} × {row.height} px
          </span>
        )}
      </p>
      {comparison ? (
        <div className={`compare-stage${zoomed ? " compare-zoomed" : ""}`}>
          <div
            className="compare-stack"
            role="slider"
            tabIndex={0}
            aria-label={translate("Porównanie przed i po")}
            aria-valuemin={0}
            aria-valuemax={100}
            aria-valuenow={Math.round(position)}
            style={stackSize}
            onPointerDown={onPointerDown}
            onPointerMove={onPointerMove}
            onPointerUp={onPointerEnd}
            onPointerCancel={onPointerEnd}
            onLostPointerCapture={() => (dragging.current = false)}
            onKeyDown={onKeyDown}
          >
            <img
              className="compare-after"
              src={comparison.after}
              alt={translate("Po przetworzeniu")}
              draggable={false}
              onLoad={(e) => {
                const { naturalWidth: width, naturalHeight: height } = e.currentTarget;
                setNatural((n) => ({ ...n, after: { width, height } }));
              }}
            />
            <div className="compare-before" style={{ clipPath: `inset(0 ${100 - position}% 0 0)` }}>
              <img
                src={comparison.before}
                alt={translate("Oryginał")}
                draggable={false}
                onLoad={(e) => {
                  const { naturalWidth: width, naturalHeight: height } = e.currentTarget;
                  setNatural((n) => ({ ...n, before: { width, height } }));
                }}
              />
            </div>
            <span className="compare-divider" style={{ left: `${position}%` }} aria-hidden="true">
              <span>↔</span>
            </span>
            <span className="compare-label compare-label-before">{translate("Przed")}</span>
            <span className="compare-label compare-label-after">{translate("Po")}</span>
          </div>
        </div>
      ) : (
        <div className={`compare-empty compare-${view.kind === "idle" && busy ? "paused" : view.kind}`}>
          <ImageIcon size={28} />
          {empty}
        </div>
      )}
      <dl className="compare-figures">
        <div>
          <dt>{translate("Oryginał")}</dt>
          <dd>{row ? megabytes(row.size) : "—"}</dd>
        </div>
        <div>
          <dt>{comparison ? comparison.format.toUpperCase() : translate("Wynik")}</dt>
          <dd>{comparison ? megabytes(comparison.outputSize) : "—"}</dd>
        </div>
        <div className={`compare-saving${increase ? " compare-increase" : ""}`}>
          <dt>{translate("Oszczędność")}</dt>
          <dd>{saving !== undefined ? `${saving}%` : "—"}</dd>
        </div>
      </dl>
      {comparison && (
        <p className="compare-footnote">
          {translate("Wynik:")}{" "}
          <span className="measure">
            {comparison.width} × {comparison.height} px
          </span>{" "}
          · {desktop ? translate("podgląd do 1400 px") : translate("podgląd przeglądarkowy; silnik desktopowy może dać inny rozmiar")}
        </p>
      )}
    </section>
  );
}
