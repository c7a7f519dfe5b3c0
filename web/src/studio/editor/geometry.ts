// The live preview's arithmetic: the output size that resizing or cropping
// gives, the output box inside the frame, the frame's width, the display
// effects, and the mark's size and position.
import type { CSSProperties } from "react";

export interface Size {
  width: number;
  height: number;
}

/** The demonstration photo's size, used when there is no source. */
export const SAMPLE_SIZE: Size = { width: 1536, height: 1024 };

type Config = Record<string, unknown>;
const num = (v: unknown, fallback = 0) => (typeof v === "number" && Number.isFinite(v) ? v : fallback);
const clamp01 = (v: number) => Math.min(1, Math.max(0, v));

/** The size of the output for the stage: resizing and cropping change it, the others keep the source's. */
export function outputSize(stage: string, config: Config, source: Size): Size {
  const { width: W, height: H } = source;
  if (stage === "resize") {
    const tw = Math.max(1, num(config.width, 1));
    const th = Math.max(1, num(config.height, 1));
    const upscale = config.allowUpscale === true;
    if (config.resizeFit === "cover" || config.resizeFit === "stretch") {
      return upscale ? { width: tw, height: th } : { width: Math.min(tw, W), height: Math.min(th, H) };
    }
    const s = Math.min(tw / W, th / H, upscale ? Number.POSITIVE_INFINITY : 1);
    return { width: W * s, height: H * s };
  }
  if (stage === "crop") {
    const r = Math.max(0.01, num(config.cropRatio, 1));
    return W / H > r ? { width: H * r, height: H } : { width: W, height: W / r };
  }
  return { width: W, height: H };
}

/** The output box as shares of the frame; an output larger than the source is shrunk to fit. */
export function relativeBox(output: Size, source: Size): Size {
  const k = Math.min(1, source.width / output.width, source.height / output.height);
  return { width: (output.width / source.width) * k, height: (output.height / source.height) * k };
}

/**
 * The frame's width in pixels: the available width, or less so that the frame
 * fits 90 % of the viewport's height less 320 px; never negative.
 */
export function frameWidth(available: number, viewportHeight: number, source: Size): number {
  return Math.max(0, Math.min(available, (0.9 * viewportHeight - 320) * (source.width / source.height)));
}

/** How the base image is drawn inside the output box. */
export interface DisplayEffect {
  style: CSSProperties;
  /** The strength of the sharpening convolution, when the stage sharpens. */
  sharpen?: number;
}

export function displayEffect(stage: string, config: Config, source: Size): DisplayEffect {
  const transforms: string[] = [];
  if (stage === "rotate") {
    const rotation = num(config.rotation);
    if (rotation !== 0) transforms.push(`rotate(${rotation}deg)`);
    if (rotation === 90 || rotation === 270) {
      const s = Math.min(source.width / source.height, source.height / source.width);
      transforms.push(`scale(${s})`);
    }
    if (config.flipHorizontal === true) transforms.push("scaleX(-1)");
    if (config.flipVertical === true) transforms.push("scaleY(-1)");
  }
  let objectFit: CSSProperties["objectFit"] = "contain";
  if (stage === "resize" && config.resizeFit === "stretch") objectFit = "fill";
  else if (stage === "crop" || (stage === "resize" && config.resizeFit === "cover")) objectFit = "cover";

  const style: CSSProperties = {
    objectFit,
    objectPosition: stage === "crop" ? `${num(config.cropX, 0.5) * 100}% ${num(config.cropY, 0.5) * 100}%` : "50% 50%",
    imageRendering: stage === "resize" && config.interpolation === "nearest" ? "pixelated" : "auto",
  };
  if (transforms.length > 0) style.transform = transforms.join(" ");

  let sharpen: number | undefined;
  if (stage === "color") {
    const gamma = num(config.gamma, 1) || 1;
    const brightness = Math.max(0, 1 + num(config.brightness) / 100) * 2 ** (num(config.exposure) / gamma);
    const contrast = Math.max(0, 1 + num(config.contrast) / 100);
    const saturation = Math.max(0, 1 + num(config.saturation) / 100);
    style.filter = `brightness(${brightness}) contrast(${contrast}) saturate(${saturation})`;
  } else if (stage === "sharpen" && num(config.sharpen) > 0) {
    sharpen = num(config.sharpen);
  } else if (stage === "convert" && config.format === "jpeg") {
    style.filter = `blur(${(100 - num(config.quality, 100)) / 140}px)`;
  }
  return { style, sharpen };
}

/** The 3 × 3 kernel of the sharpening filter, row by row. */
export function sharpenKernel(s: number): string {
  return [0, -s, 0, -s, 1 + 4 * s, -s, 0, -s, 0].join(" ");
}

/** The mark's width as a share of the output box, never taller than the image. */
export function markWidthShare(scale: number, aspect: number, source: Size | null): number {
  const tallest = (source ? source.height / source.width : 2 / 3) * aspect;
  return Math.max(0, Math.min(scale, tallest));
}

/** The mark's position for a pointer during a drag: `grab` is where in the mark it was pressed. */
export function markFromPointer(
  pointer: { x: number; y: number },
  grab: { x: number; y: number },
  box: { left: number; top: number; width: number; height: number },
  mark: Size,
): { x: number; y: number } {
  return {
    x: clamp01((pointer.x - box.left - grab.x) / Math.max(1, box.width - mark.width)),
    y: clamp01((pointer.y - box.top - grab.y) / Math.max(1, box.height - mark.height)),
  };
}

/** The mark's position after an arrow key (1 % a press), or null for another key. */
export function markAfterKey(position: { x: number; y: number }, key: string): { x: number; y: number } | null {
  const step = 0.01;
  const round = (v: number) => Math.round(clamp01(v) * 100) / 100;
  switch (key) {
    case "ArrowLeft":
      return { x: round(position.x - step), y: position.y };
    case "ArrowRight":
      return { x: round(position.x + step), y: position.y };
    case "ArrowUp":
      return { x: position.x, y: round(position.y - step) };
    case "ArrowDown":
      return { x: position.x, y: round(position.y + step) };
    default:
      return null;
  }
}
