// The pipeline run inside the page when there is no desktop shell: the file is
// decoded, its stages are drawn on canvases, and the browser's own encoder
// writes the result. Runs, size estimates and comparisons all use it.
import { translate } from "../i18n/language";
import {
  applyColor,
  colorChanges,
  colorParams,
  convertReencodes,
  cropBox,
  ENCODING_FAILED,
  FORMAT_NEEDS_DESKTOP,
  mediaType,
  outputChoice,
  refusal,
  resizedSize,
  rotatedSize,
  searchTargetSize,
  stageOrder,
  TARGET_ONLY_JPEG,
  type Config,
  type Size,
} from "./pipelineMath";

export { DESKTOP_ONLY } from "./pipelineMath";

export interface BrowserPipelineResult {
  blob: Blob;
  size: number;
  format: string;
  width: number;
  height: number;
}

export const UNREADABLE = "Nie można odczytać: {0}";

/** Decodes an image file; null when the browser cannot read it. */
export async function decodeImage(blob: Blob): Promise<ImageBitmap | null> {
  try {
    return await createImageBitmap(blob);
  } catch {
    return null;
  }
}

const fraction = (value: unknown): number => (typeof value === "number" && Number.isFinite(value) ? value : 0.5);

function canvasOf(size: Size): { canvas: HTMLCanvasElement; context: CanvasRenderingContext2D } {
  const canvas = document.createElement("canvas");
  canvas.width = size.width;
  canvas.height = size.height;
  const context = canvas.getContext("2d");
  if (!context) throw ENCODING_FAILED;
  context.imageSmoothingEnabled = true;
  context.imageSmoothingQuality = "high";
  return { canvas, context };
}

// A canvas's pixels are freed only when nothing holds it; a zero size frees them at once.
function release(canvas: HTMLCanvasElement): void {
  canvas.width = 0;
  canvas.height = 0;
}

function encode(canvas: HTMLCanvasElement, type: string, quality: number): Promise<Blob> {
  return new Promise((resolve, reject) => {
    canvas.toBlob((blob) => (blob ? resolve(blob) : reject(ENCODING_FAILED)), type, quality / 100);
  });
}

/** The canvas's picture over white, as a JPEG needs it: transparent parts become white, not black. */
function overWhite(canvas: HTMLCanvasElement): HTMLCanvasElement {
  const next = canvasOf(canvas);
  next.context.fillStyle = "#ffffff";
  next.context.fillRect(0, 0, canvas.width, canvas.height);
  next.context.drawImage(canvas, 0, 0);
  return next.canvas;
}

/** Encodes in the format, or fails when the browser wrote another one (it has no encoder for it). */
async function encodeAs(canvas: HTMLCanvasElement, format: string, quality: number): Promise<Blob> {
  const source = format === "jpeg" ? overWhite(canvas) : canvas;
  try {
    const blob = await encode(source, mediaType(format), quality);
    if (blob.type !== mediaType(format)) throw FORMAT_NEEDS_DESKTOP;
    return blob;
  } finally {
    if (source !== canvas) release(source);
  }
}

/** Draws one stage into a new canvas, releasing the old one. */
function redraw(current: HTMLCanvasElement, size: Size, draw: (context: CanvasRenderingContext2D, from: HTMLCanvasElement) => void): HTMLCanvasElement {
  const next = canvasOf(size);
  draw(next.context, current);
  release(current);
  return next.canvas;
}

async function runStage(
  stage: string,
  index: number,
  order: string[],
  canvas: HTMLCanvasElement,
  config: Config,
  fileType: string,
): Promise<HTMLCanvasElement> {
  const size: Size = { width: canvas.width, height: canvas.height };
  switch (stage) {
    case "convert": {
      if (!convertReencodes(order, index, config)) return canvas;
      // Encoded and decoded again here, so that the later stages work on the compressed picture.
      const { format, quality } = outputChoice(config, fileType);
      const blob = await encodeAs(canvas, format, quality);
      const bitmap = await createImageBitmap(blob).catch(() => Promise.reject(ENCODING_FAILED));
      try {
        return redraw(canvas, size, (context) => context.drawImage(bitmap, 0, 0));
      } finally {
        bitmap.close();
      }
    }
    case "crop": {
      if (config.crop !== true) return canvas;
      const box = cropBox(size, config.cropRatio as number, fraction(config.cropX), fraction(config.cropY));
      return redraw(canvas, box, (context, from) => context.drawImage(from, box.left, box.top, box.width, box.height, 0, 0, box.width, box.height));
    }
    case "resize": {
      if (config.resize !== true) return canvas;
      const box = { width: config.width as number, height: config.height as number };
      const next = resizedSize(size, box, config.allowUpscale === true);
      if (next.width === size.width && next.height === size.height) return canvas;
      return redraw(canvas, next, (context, from) => context.drawImage(from, 0, 0, next.width, next.height));
    }
    case "rotate": {
      const rotation = typeof config.rotation === "number" && Number.isFinite(config.rotation) ? config.rotation : 0;
      const flipH = config.flipHorizontal === true;
      const flipV = config.flipVertical === true;
      if (rotation === 0 && !flipH && !flipV) return canvas;
      const next = rotatedSize(size, rotation);
      return redraw(canvas, next, (context, from) => {
        context.translate(next.width / 2, next.height / 2);
        context.rotate((rotation * Math.PI) / 180);
        context.scale(flipH ? -1 : 1, flipV ? -1 : 1);
        context.drawImage(from, -size.width / 2, -size.height / 2);
      });
    }
    case "color": {
      const params = colorParams(config);
      if (!colorChanges(params)) return canvas;
      return redraw(canvas, size, (context, from) => {
        const source = from.getContext("2d");
        if (!source) throw ENCODING_FAILED;
        const pixels = source.getImageData(0, 0, size.width, size.height);
        applyColor(pixels.data, params);
        context.putImageData(pixels, 0, 0);
      });
    }
    default:
      return canvas;
  }
}

/** Runs the configuration on a file in the page. Fails with a Polish text of the dictionary. */
export async function runBrowserPipeline(file: File, config: Config): Promise<BrowserPipelineResult> {
  const refused = refusal(config);
  if (refused !== null) throw refused;
  const bitmap = await decodeImage(file);
  // Translated here: the text carries the file name, so the dictionary cannot match it later.
  if (bitmap === null) throw translate(UNREADABLE, file.name);
  let canvas: HTMLCanvasElement;
  try {
    canvas = redraw(document.createElement("canvas"), { width: bitmap.width, height: bitmap.height }, (context) => context.drawImage(bitmap, 0, 0));
  } finally {
    bitmap.close();
  }
  try {
    const order = stageOrder(config);
    for (let i = 0; i < order.length; i++) canvas = await runStage(order[i], i, order, canvas, config, file.type);

    const { format, quality } = outputChoice(config, file.type);
    const type = mediaType(format);
    const source = format === "jpeg" ? overWhite(canvas) : canvas;
    const make = async (q: number) => {
      const blob = await encode(source, type, q);
      return { blob, size: blob.size };
    };
    try {
      let result = await make(quality);
      const target = typeof config.targetBytes === "number" && Number.isFinite(config.targetBytes) ? config.targetBytes : 0;
      if (target > 0) {
        if (format !== "jpeg") throw TARGET_ONLY_JPEG;
        result = await searchTargetSize(result, quality, target, make);
      }
      if (result.blob.type !== type) throw FORMAT_NEEDS_DESKTOP;
      return { blob: result.blob, size: result.size, format, width: canvas.width, height: canvas.height };
    } finally {
      if (source !== canvas) release(source);
    }
  } finally {
    release(canvas);
  }
}
