// A horizontal slider drawn by the page: a track, a fill and a thumb. The
// pointer sets the value while it is captured; keys move it as the owner says.
import { useRef, type CSSProperties, type KeyboardEvent, type PointerEvent } from "react";
import { capturePointer } from "./pointer";

// The track's geometry; colours come from the text colour until the stylesheet gives its own.
const BAR: CSSProperties = { position: "absolute", top: 7, height: 4, borderRadius: 2, background: "currentColor" };
const THUMB: CSSProperties = { position: "absolute", top: 2, width: 14, height: 14, marginLeft: -7, borderRadius: "50%", background: "currentColor" };

export interface SliderTrackProps {
  label: string;
  value: number;
  min: number;
  max: number;
  /** Share of the track filled, 0 to 1. */
  fill: number;
  disabled?: boolean;
  className?: string;
  fromPointer: (x: number, left: number, width: number) => number | null;
  afterKey: (value: number, key: string) => number | null;
  onChange: (value: number) => void;
}

export function SliderTrack(props: SliderTrackProps) {
  const { label, value, min, max, fill, disabled } = props;
  const captured = useRef<number | null>(null);

  const setFrom = (event: PointerEvent<HTMLDivElement>) => {
    const rect = event.currentTarget.getBoundingClientRect();
    const next = props.fromPointer(event.clientX, rect.left, rect.width);
    if (next !== null && next !== value) props.onChange(next);
  };

  const onPointerDown = (event: PointerEvent<HTMLDivElement>) => {
    if (disabled) return;
    event.preventDefault();
    captured.current = event.pointerId;
    capturePointer(event.currentTarget, event.pointerId);
    event.currentTarget.focus();
    setFrom(event);
  };
  const onPointerMove = (event: PointerEvent<HTMLDivElement>) => {
    if (captured.current === event.pointerId) setFrom(event);
  };
  const release = (event: PointerEvent<HTMLDivElement>) => {
    if (captured.current !== event.pointerId) return;
    captured.current = null;
    if (event.currentTarget.hasPointerCapture?.(event.pointerId)) event.currentTarget.releasePointerCapture(event.pointerId);
  };
  // The browser took the capture away (another element captured it, the
  // window lost the pointer): moves that still arrive are not a drag.
  const onLostPointerCapture = (event: PointerEvent<HTMLDivElement>) => {
    if (captured.current === event.pointerId) captured.current = null;
  };
  const onKeyDown = (event: KeyboardEvent<HTMLDivElement>) => {
    if (disabled) return;
    const next = props.afterKey(value, event.key);
    if (next === null) return;
    event.preventDefault();
    if (next !== value) props.onChange(next);
  };

  const percent = `${fill * 100}%`;
  return (
    <div
      role="slider"
      className={`editor-slider${props.className ? ` ${props.className}` : ""}`}
      aria-label={label}
      aria-valuemin={min}
      aria-valuemax={max}
      aria-valuenow={value}
      aria-disabled={disabled || undefined}
      tabIndex={disabled ? undefined : 0}
      draggable={false}
      onDragStart={(e) => e.preventDefault()}
      onPointerDown={onPointerDown}
      onPointerMove={onPointerMove}
      onPointerUp={release}
      onPointerCancel={release}
      onLostPointerCapture={onLostPointerCapture}
      onKeyDown={onKeyDown}
      style={{ position: "relative", height: 18, touchAction: "none" }}
    >
      <span className="editor-slider-track" aria-hidden="true" style={{ ...BAR, left: 0, right: 0, opacity: 0.25 }} />
      <span className="editor-slider-fill" aria-hidden="true" style={{ ...BAR, left: 0, width: percent }} />
      <span className="editor-slider-thumb" aria-hidden="true" style={{ ...THUMB, left: percent }} />
    </div>
  );
}
