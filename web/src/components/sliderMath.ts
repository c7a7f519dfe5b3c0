// The arithmetic of the page's sliders: a pointer position or a key gives a new
// value, rounded to the slider's step and kept inside its range.

const clamp = (value: number, min: number, max: number) => Math.min(max, Math.max(min, value));

// Decimal places of a step, so that a multiple of 0.01 reads 0.3 and not 0.30000000000000004.
function decimals(step: number): number {
  const text = String(step);
  const exponent = /e-(\d+)$/.exec(text);
  if (exponent) return Number(exponent[1]);
  const dot = text.indexOf(".");
  return dot < 0 ? 0 : text.length - dot - 1;
}

/** The multiple of `step` nearest to `value`, kept inside the range. */
export function snapToStep(value: number, min: number, max: number, step: number): number {
  const snapped = step > 0 ? Number((Math.round(value / step) * step).toFixed(decimals(step))) : value;
  return clamp(snapped, min, max);
}

/** The share of the track that a value fills, 0 to 1. */
export function fillShare(value: number, min: number, max: number): number {
  return max > min ? clamp((value - min) / (max - min), 0, 1) : 0;
}

/** The quality for a pointer at `x` over a track at `left` of `width`; null for a track without width. */
export function qualityFromPointer(x: number, left: number, width: number): number | null {
  if (!(width > 0)) return null;
  return clamp(Math.round(1 + ((x - left) / width) * 99), 1, 100);
}

/** The quality after a key, or null for a key the slider does not take. */
export function qualityAfterKey(value: number, key: string): number | null {
  const step: Record<string, number> = { ArrowLeft: -1, ArrowDown: -1, ArrowRight: 1, ArrowUp: 1, PageDown: -10, PageUp: 10 };
  if (key === "Home") return 1;
  if (key === "End") return 100;
  if (!(key in step)) return null;
  return clamp(Math.round(value) + step[key], 1, 100);
}

/** A parameter's value for a pointer at `x`; null for a track without width. */
export function parameterFromPointer(x: number, left: number, width: number, min: number, max: number, step: number): number | null {
  if (!(width > 0)) return null;
  return snapToStep(min + ((x - left) / width) * (max - min), min, max, step);
}

/** A parameter's value after a key (arrows one step, Home and End the ends), or null for another key. */
export function parameterAfterKey(value: number, key: string, min: number, max: number, step: number): number | null {
  switch (key) {
    case "ArrowLeft":
    case "ArrowDown":
      return snapToStep(value - step, min, max, step);
    case "ArrowRight":
    case "ArrowUp":
      return snapToStep(value + step, min, max, step);
    case "Home":
      return min;
    case "End":
      return max;
    default:
      return null;
  }
}
