// The pipeline's stages as the editor sees them: the catalogue, whether a stage
// is on (read from the configuration, never from the order), the patches that
// switch a stage or lossless optimisation, and moving and removing a stage.
import type { OperationId } from "../settings";

// Categories go by identifier; their labels are only shown.
export type Category = "all" | "transform" | "convert" | "correct" | "mark";

/** Polish source texts, shown through the translator. */
export const CATEGORY_LABELS: Readonly<Record<Category, string>> = {
  all: "Wszystkie operacje",
  transform: "Transformacje",
  convert: "Konwersja",
  correct: "Korekcja",
  mark: "Znak wodny",
};

export interface Operation {
  id: OperationId;
  /** Polish source texts, shown through the translator. */
  name: string;
  description: string;
  category: Exclude<Category, "all">;
}

export const OPERATIONS: readonly Operation[] = [
  { id: "resize", name: "Zmień rozmiar", description: "Zmień wymiary obrazu.", category: "transform" },
  { id: "crop", name: "Kadrowanie", description: "Kadruj do wybranych proporcji.", category: "transform" },
  { id: "rotate", name: "Obrót", description: "Obrót o 90°, 180° lub 270°.", category: "transform" },
  { id: "convert", name: "Konwertuj i kompresuj", description: "JPEG, PNG, WebP, TIFF", category: "convert" },
  { id: "color", name: "Jasność i kontrast", description: "Dostosuj jasność i kontrast obrazu.", category: "correct" },
  { id: "sharpen", name: "Wyostrzenie", description: "Wzmocnij szczegóły obrazu.", category: "correct" },
  { id: "ai", name: "Znacznik AI", description: "Dodaj widoczny znacznik AI.", category: "mark" },
  { id: "watermark", name: "Znak wodny", description: "Dodaj logo w wybranej pozycji.", category: "mark" },
];

export const CATEGORIES: readonly Category[] = ["all", "transform", "convert", "correct", "mark"];

export function operation(id: string): Operation | undefined {
  return OPERATIONS.find((op) => op.id === id);
}

export function isOperationId(value: unknown): value is OperationId {
  return typeof value === "string" && OPERATIONS.some((op) => op.id === value);
}

/** The entries of a category ("all": all of them), in catalogue order. */
export function inCategory(category: Category): Operation[] {
  return OPERATIONS.filter((op) => category === "all" || op.category === category);
}

type Config = Record<string, unknown>;
const num = (v: unknown, fallback = 0) => (typeof v === "number" && Number.isFinite(v) ? v : fallback);

/** Whether a stage does anything under the configuration. */
export function isStageOn(stage: string, config: Config): boolean {
  switch (stage) {
    case "resize":
    case "crop":
    case "convert":
      return config[stage] === true;
    case "ai":
      return config.aiMarker === true;
    case "rotate":
      return num(config.rotation) !== 0 || config.flipHorizontal === true || config.flipVertical === true;
    case "color":
      return ["brightness", "contrast", "saturation", "exposure"].some((k) => num(config[k]) !== 0) || num(config.gamma, 1) !== 1;
    case "sharpen":
      return num(config.sharpen) > 0;
    case "watermark":
      return typeof config.watermarkPath === "string" && config.watermarkPath !== "";
    default:
      return false;
  }
}

const NEUTRAL_COLOR = { contrast: 0, gamma: 1, saturation: 0, exposure: 0 };

/**
 * The patch that switches a stage on or off. Switching the watermark on sends
 * nothing (null): choosing its file is what turns it on.
 */
export function stageSwitchPatch(stage: string, on: boolean): Config | null {
  switch (stage) {
    case "resize":
    case "crop":
    case "convert":
      return { [stage]: on };
    case "ai":
      return { aiMarker: on };
    case "rotate":
      return { rotation: on ? 90 : 0, flipHorizontal: false, flipVertical: false };
    case "color":
      return { brightness: on ? 5 : 0, ...NEUTRAL_COLOR };
    case "sharpen":
      return { sharpen: on ? 1 : 0 };
    case "watermark":
      return on ? null : { watermarkPath: "" };
    default:
      return null;
  }
}

/** Lossless optimisation on turns every stage off; off changes nothing else. */
export function losslessPatch(on: boolean): Config {
  if (!on) return { losslessOptimize: false };
  return {
    losslessOptimize: true,
    resize: false,
    crop: false,
    convert: false,
    aiMarker: false,
    rotation: 0,
    brightness: 0,
    contrast: 0,
    sharpen: 0,
    saturation: 0,
    exposure: 0,
    gamma: 1,
    flipHorizontal: false,
    flipVertical: false,
    watermarkPath: "",
  };
}

/** The order with the stage taken out and put back at `index`, clamped to the shortened order. */
export function moveStage(order: readonly string[], stage: string, index: number): string[] {
  if (!order.includes(stage)) return [...order];
  const rest = order.filter((s) => s !== stage);
  const at = Math.min(rest.length, Math.max(0, Math.trunc(index)));
  rest.splice(at, 0, stage);
  return rest;
}

/** The order after a drag of `dragged` onto `target`; null when nothing moves. */
export function dropOrder(order: readonly string[], dragged: string, target: string | null): string[] | null {
  if (target === null || target === dragged || !order.includes(dragged) || !order.includes(target)) return null;
  return moveStage(order, dragged, order.indexOf(target));
}

/** Removing a stage: its off patch first, then the order without it. */
export function removalPatches(order: readonly string[], stage: string): Config[] {
  const off = stageSwitchPatch(stage, false);
  const patches: Config[] = off ? [off] : [];
  patches.push({ operationOrder: order.filter((s) => s !== stage) });
  return patches;
}

/** A stage added or saved in the picker: its patch with the order, the stage appended when it is new. */
export function addStagePatch(order: readonly string[], stage: string, patch: Config): Config {
  return { ...patch, operationOrder: order.includes(stage) ? [...order] : [...order, stage] };
}
