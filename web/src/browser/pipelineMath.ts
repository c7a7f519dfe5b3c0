// The arithmetic of the pipeline that runs in the page: which configurations
// it refuses, the sizes of its crop, resize and rotation, its colour formula,
// the output format it writes and the quality search for a target size. Kept
// apart from the canvas so that each rule can be checked on its own.

export const INVALID_DIMENSIONS = "Nieprawidłowe wymiary";
export const DESKTOP_ONLY = "Ta operacja wymaga aplikacji desktopowej.";
export const ENCODING_FAILED = "Kodowanie nie powiodło się";
export const FORMAT_NEEDS_DESKTOP = "Ten format wymaga aplikacji desktopowej.";
export const TARGET_ONLY_JPEG = "Docelowy rozmiar jest dostępny tylko dla JPEG.";
export const TARGET_UNREACHABLE = "Nie można osiągnąć limitu przy tych wymiarach.";

export type Config = Record<string, unknown>;

export interface Size {
  width: number;
  height: number;
}

const num = (value: unknown, fallback = 0): number => (typeof value === "number" && Number.isFinite(value) ? value : fallback);
const on = (value: unknown): boolean => value === true;
const side = (value: number): number => Math.max(1, Math.round(value));

/** The text a configuration is refused with before any work, or null when the page can run it. */
export function refusal(config: Config): string | null {
  for (const key of ["width", "height"]) {
    const value = config[key];
    if (typeof value !== "number" || !Number.isFinite(value) || value < 1) return INVALID_DIMENSIONS;
  }
  if (on(config.losslessOptimize)) return DESKTOP_ONLY;
  if (num(config.sharpen) > 0) return DESKTOP_ONLY;
  if (typeof config.watermarkPath === "string" && config.watermarkPath !== "") return DESKTOP_ONLY;
  if (on(config.aiMarker)) return DESKTOP_ONLY;
  if (Array.isArray(config.outputFormats) && config.outputFormats.length > 0) return DESKTOP_ONLY;
  if (on(config.resize) && config.resizeFit !== "contain") return DESKTOP_ONLY;
  if (on(config.crop)) {
    const ratio = config.cropRatio;
    // A ratio that is not a positive number has no crop; a canvas of NaN pixels would be the result.
    if (typeof ratio !== "number" || !Number.isFinite(ratio) || ratio <= 0) return INVALID_DIMENSIONS;
  }
  return null;
}

export interface CropBox extends Size {
  left: number;
  top: number;
}

/**
 * The region a crop keeps: the widest region of the ratio, placed by `cropX`
 * and `cropY` between the edges; its edges fall on whole pixels.
 */
export function cropBox(current: Size, ratio: number, cropX: number, cropY: number): CropBox {
  const { width: w, height: h } = current;
  let width = w;
  let height = h;
  if (w / h > ratio) width = side(h * ratio);
  else height = side(w / ratio);
  const place = (spare: number, at: number) => Math.min(Math.max(0, Math.round(spare * at)), spare);
  return { width, height, left: place(w - width, cropX), top: place(h - height, cropY) };
}

/** The size after resizing into the box, never enlarged unless upscaling is allowed. */
export function resizedSize(current: Size, box: Size, allowUpscale: boolean): Size {
  let scale = Math.min(box.width / current.width, box.height / current.height);
  if (!allowUpscale) scale = Math.min(scale, 1);
  return { width: side(current.width * scale), height: side(current.height * scale) };
}

/** The canvas size after turning by `rotation` degrees: the sides swap for 90 and 270. */
export function rotatedSize(current: Size, rotation: number): Size {
  const quarter = ((rotation % 360) + 360) % 360;
  return quarter === 90 || quarter === 270 ? { width: current.height, height: current.width } : { ...current };
}

export interface ColorParams {
  brightness: number;
  contrast: number;
  saturation: number;
  exposure: number;
  gamma: number;
}

export function colorParams(config: Config): ColorParams {
  return {
    brightness: num(config.brightness),
    contrast: num(config.contrast),
    saturation: num(config.saturation),
    exposure: num(config.exposure),
    gamma: num(config.gamma, 1),
  };
}

/** Whether the colour stage changes anything. */
export function colorChanges(p: ColorParams): boolean {
  return p.brightness !== 0 || p.contrast !== 0 || p.saturation !== 0 || p.exposure !== 0 || p.gamma !== 1;
}

/**
 * The colour formula over RGBA pixels, in place; alpha stays. The values go
 * into the clamped byte array unrounded, so they round as the page's own
 * image data does (to the nearest, halves to even).
 */
export function applyColor(data: Uint8ClampedArray, p: ColorParams): void {
  const k = (100 + p.contrast) / 100;
  const saturate = 1 + p.saturation / 100;
  const exposure = 2 ** p.exposure;
  const power = 1 / p.gamma;
  for (let i = 0; i + 3 < data.length; i += 4) {
    const r = data[i];
    const g = data[i + 1];
    const b = data[i + 2];
    const l = 0.2126 * r + 0.7152 * g + 0.0722 * b;
    for (let c = 0; c < 3; c++) {
      const v = l + (data[i + c] - l) * saturate;
      const out = (Math.max(0, ((v + p.brightness - 128) * k + 128) / 255) * exposure) ** power * 255;
      data[i + c] = Math.min(255, Math.max(0, out));
    }
  }
}

/** Whether a stage, when it comes after a conversion, changes the picture (so the conversion must be seen). */
function changesPicture(stage: string, config: Config): boolean {
  switch (stage) {
    case "crop":
      return on(config.crop);
    case "resize":
      return on(config.resize);
    case "rotate":
      return num(config.rotation) !== 0;
    case "color":
      return num(config.brightness) !== 0 || num(config.contrast) !== 0;
    default:
      return false;
  }
}

/** Whether the `convert` stage at `index` of the order encodes and decodes the picture there. */
export function convertReencodes(order: readonly string[], index: number, config: Config): boolean {
  return on(config.convert) && order.slice(index + 1).some((stage) => changesPicture(stage, config));
}

/** The stage order of a configuration; anything that is not a list of names is no stage. */
export function stageOrder(config: Config): string[] {
  return Array.isArray(config.operationOrder) ? config.operationOrder.filter((s): s is string => typeof s === "string") : [];
}

export interface OutputChoice {
  format: string;
  quality: number;
}

/** The format and quality written: the configuration's with conversion on, else the file's own type at 90. */
export function outputChoice(config: Config, fileType: string): OutputChoice {
  if (on(config.convert)) return { format: String(config.format ?? ""), quality: num(config.quality, 90) };
  const slash = fileType.indexOf("/");
  return { format: slash >= 0 ? fileType.slice(slash + 1) : "", quality: 90 };
}

export const mediaType = (format: string): string => `image/${format}`;

export interface Encoded {
  size: number;
}

/**
 * The result for a target size. `first` is the result at `quality`; `encode`
 * makes the one at another quality. A result within the target is kept and the
 * search goes on above it; the last one kept wins.
 */
export async function searchTargetSize<T extends Encoded>(first: T, quality: number, target: number, encode: (quality: number) => Promise<T>): Promise<T> {
  if (first.size <= target) return first;
  let best = await encode(1);
  if (best.size > target) throw TARGET_UNREACHABLE;
  let low = 2;
  let high = Math.floor(quality) - 1;
  while (low <= high) {
    const middle = Math.floor((low + high) / 2);
    const tried = await encode(middle);
    if (tried.size <= target) {
      best = tried;
      low = middle + 1;
    } else {
      high = middle - 1;
    }
  }
  return best;
}

/** The download name of a result: the source name without its last extension, "-quarvel." and the format written. */
export function downloadName(sourceName: string, format: string): string {
  const dot = sourceName.lastIndexOf(".");
  const stem = dot > 0 ? sourceName.slice(0, dot) : sourceName;
  return `${stem}-quarvel.${format}`;
}

/** The queue key of a file read in the page: name, modification time and size. */
export function fileKey(file: { name: string; lastModified: number; size: number }): string {
  return `${file.name}:${file.lastModified}:${file.size}`;
}
