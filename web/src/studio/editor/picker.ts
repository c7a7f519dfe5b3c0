// The operation picker's rules: which stage it opens on, its draft, Reset, the
// tiles a category and a search show, and the patch and validity of each stage.
import { translate } from "../../i18n/language";
import { pipelineExtrasDefaults, type OperationId } from "../settings";
import { MAX_SIDE_PIXELS } from "../limits";
import { OPERATIONS, inCategory, type Category, type Operation } from "./stages";

type Config = Record<string, unknown>;
const num = (v: unknown, fallback = 0) => (typeof v === "number" && Number.isFinite(v) ? v : fallback);

/** The stage being edited; else the first catalogue entry not in the order; else `resize`. */
export function pickerStartStage(order: readonly string[], edit?: OperationId | null): OperationId {
  if (edit) return edit;
  return OPERATIONS.find((op) => !order.includes(op.id))?.id ?? "resize";
}

/** The draft: the configuration with no rotation (unless rotation is edited) and some sharpening. */
export function pickerStartDraft<T extends Config>(config: T, edit?: OperationId | null): T {
  const draft: Config = { ...config };
  if (edit !== "rotate") draft.rotation = 0;
  if (num(config.sharpen) === 0) draft.sharpen = 1;
  return draft as T;
}

/** Reset: the configuration laid over by the extras' defaults and the picker's own start values. */
export function resetDraft<T extends Config>(config: T): T {
  return {
    ...config,
    ...pipelineExtrasDefaults(),
    width: 1920,
    height: 1080,
    format: "webp",
    quality: 85,
    rotation: 0,
    brightness: 5,
    sharpen: 1,
  } as T;
}

/** The draft after a tile is chosen: colour correction that is new and neutral starts a little brighter. */
export function afterChoosingTile<T extends Config>(stage: OperationId, order: readonly string[], draft: T): T {
  if (stage === "color" && !order.includes("color") && num(draft.brightness) === 0 && num(draft.contrast) === 0) {
    return { ...draft, brightness: 5 };
  }
  return draft;
}

/** The tiles shown: the category's entries whose translated name and description contain the search text. */
export function visibleOperations(category: Category, search: string, tr: (text: string) => string = translate): Operation[] {
  const needle = search.toLowerCase();
  return inCategory(category).filter((op) => `${tr(op.name)} ${tr(op.description)}`.toLowerCase().includes(needle));
}

const pick = (draft: Config, keys: readonly string[]) => Object.fromEntries(keys.map((k) => [k, draft[k]]));

/** The patch a stage hands to the panel from the draft. */
export function stageDraftPatch(stage: OperationId, draft: Config): Config {
  switch (stage) {
    case "resize":
      return { resize: true, ...pick(draft, ["width", "height", "allowUpscale", "resizeFit", "interpolation"]) };
    case "crop":
      return { crop: true, ...pick(draft, ["cropRatio", "cropX", "cropY"]) };
    case "rotate":
      return pick(draft, ["rotation", "flipHorizontal", "flipVertical"]);
    case "convert":
      return { convert: true, format: draft.format, quality: draft.quality, targetBytes: draft.format === "jpeg" ? num(draft.targetBytes) : 0 };
    case "color":
      return pick(draft, ["brightness", "contrast", "gamma", "saturation", "exposure"]);
    case "sharpen":
      return pick(draft, ["sharpen", "sharpenThreshold"]);
    case "watermark":
      return pick(draft, ["watermarkPath", "watermarkOpacity", "watermarkX", "watermarkY", "watermarkScale"]);
    case "ai":
      return { aiMarker: true, ...pick(draft, ["aiMarkerPath", "aiX", "aiY", "aiScale", "aiOpacity"]) };
  }
}

const wholeInRange = (v: unknown) => typeof v === "number" && Number.isInteger(v) && v >= 1 && v <= MAX_SIDE_PIXELS;

/** Whether the add button may hand the stage over. */
export function isDraftValid(stage: OperationId, draft: Config): boolean {
  switch (stage) {
    case "resize":
      return wholeInRange(draft.width) && wholeInRange(draft.height);
    case "color":
      return ["brightness", "contrast", "saturation", "exposure"].some((k) => num(draft[k]) !== 0) || num(draft.gamma, 1) !== 1;
    case "sharpen":
      return num(draft.sharpen) > 0;
    case "watermark":
      return typeof draft.watermarkPath === "string" && draft.watermarkPath !== "";
    default:
      return true;
  }
}
