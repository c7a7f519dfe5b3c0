// The floating bar under the Studio: the selection and the process button
// while idle; progress, counts, time left and job control while a job runs.
import { useEffect, useRef, type ReactNode } from "react";
import { Pause, Play, Square } from "lucide-react";
import { translate, translateCount } from "../i18n/language";
import { IconButton } from "../components/IconButton";
import { focusableIn } from "../components/focusTrap";
import { revealAbove } from "../components/reveal";
import type { Progress } from "./jobRun";
import { formatSize } from "./queue";
import type { ControlAction } from "./useJobRun";

export interface ActionBarProps {
  selected: number;
  selectedBytes: number;
  deleteOriginal: boolean;
  busy: boolean;
  paused: boolean;
  progress: Progress;
  canProcess: boolean;
  desktop: boolean;
  thumbnail?: ReactNode;
  onProcess: () => void;
  onControl: (action: ControlAction) => void;
}

/**
 * The job's own control that can take the focus now: pause while a job runs,
 * else the process button; null when neither can (no bar, nothing selected).
 */
export function jobControl(): HTMLElement | null {
  const bar = document.querySelector<HTMLElement>(".action-bar");
  if (!bar) return null;
  return focusableIn(bar).find((el) => el.matches(".action-controls button") || (el.parentElement === bar && el.matches("button.primary"))) ?? null;
}

export function ActionBar(props: ActionBarProps) {
  const { busy, progress: p } = props;
  const fill = p.rows > 0 ? (p.finished / p.rows) * 100 : 0;
  const barRef = useRef<HTMLElement>(null);
  // The bar floats over the page's end: a control that the keyboard (or the page
  // itself) focuses under it is lifted into view above it, whatever the engine's
  // own scrolling to the focus did. One that a pointer press focuses stays where
  // the user pointed at it: moved between the press and its release, it would
  // lose the click.
  useEffect(() => {
    let pressing = false;
    const press = (event: PointerEvent) => {
      pressing = event.type === "pointerdown";
    };
    const reveal = (event: FocusEvent) => {
      if (!pressing && barRef.current && event.target instanceof Element) revealAbove(event.target, barRef.current);
    };
    const events = ["pointerdown", "pointerup", "pointercancel"] as const;
    for (const type of events) document.addEventListener(type, press, true);
    document.addEventListener("focusin", reveal);
    return () => {
      for (const type of events) document.removeEventListener(type, press, true);
      document.removeEventListener("focusin", reveal);
    };
  }, []);
  return (
    <footer ref={barRef} className={`action-bar${busy ? " is-running" : ""}`}>
      {!busy && props.thumbnail}
      {busy ? (
        <div className="action-progress">
          <strong>
            {translate(props.paused ? "Wstrzymano" : "Przetwarzanie")} · {p.finished}/{p.rows}
          </strong>
          <span className="action-counts">
            {translate("W toku:")} {p.processing} {translate("· oczekuje:")} {p.waiting} {translate("· błędy:")} {p.errors} {translate("· ETA:")}{" "}
            {p.secondsLeft === null ? "—" : `${p.secondsLeft} s`}
          </span>
          <div
            className="progress-track"
            role="progressbar"
            aria-label={translate("Postęp przetwarzania")}
            aria-valuemin={0}
            aria-valuemax={p.rows}
            aria-valuenow={p.finished}
          >
            <div className="progress-fill" style={{ width: `${fill}%` }} />
          </div>
        </div>
      ) : (
        <div className="action-summary">
          <strong>{translateCount("{0} zdjęć wybranych", props.selected)}</strong>
          <span>
            {props.deleteOriginal
              ? translate("Oryginały zostaną usunięte po eksporcie")
              : `${formatSize(props.selectedBytes)} · ${translate("Gotowe do przetwarzania")}`}
          </span>
        </div>
      )}
      {busy && props.desktop && (
        <div className="action-controls">
          <IconButton
            label={translate(props.paused ? "Wznów" : "Wstrzymaj")}
            className="icon-button"
            onClick={() => props.onControl(props.paused ? "resume" : "pause")}
          >
            {props.paused ? <Play size={16} aria-hidden="true" /> : <Pause size={16} aria-hidden="true" />}
          </IconButton>
          <IconButton label={translate("Anuluj")} className="icon-button" onClick={() => props.onControl("cancel")}>
            <Square size={15} aria-hidden="true" />
          </IconButton>
        </div>
      )}
      <button type="button" className="primary" disabled={props.selected === 0 || busy || !props.canProcess} onClick={props.onProcess}>
        {busy ? translate("Przetwarzanie…") : translateCount("Przetwórz {0} zdjęć", props.selected)}
      </button>
    </footer>
  );
}
