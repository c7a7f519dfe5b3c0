// The configured pipeline in one translated line, for the details dialog.
// Parts are translated before they are put together: the translator leaves
// the values it fills in as they are.
import { translate } from "../../i18n/language";
import { LOSSLESS_SUMMARY } from "../../i18n/dictionary";
import type { StudioConfig } from "../settings";

const num = (value: unknown) => (typeof value === "number" && Number.isFinite(value) ? value : 0);

function stageLabel(stage: string, c: Record<string, unknown>): string | undefined {
  switch (stage) {
    case "crop":
      return c.crop === true ? translate("Kadrowanie 1:1") : undefined;
    case "resize":
      return c.resize === true ? translate("Resize {0} × {1} px · wysoka jakość", String(c.width), String(c.height)) : undefined;
    case "rotate":
      return num(c.rotation) !== 0 ? translate("Obrót {0}°", num(c.rotation)) : undefined;
    case "color":
      return num(c.brightness) !== 0 || num(c.contrast) !== 0 ? translate("Jasność {0}, kontrast {1}", num(c.brightness), num(c.contrast)) : undefined;
    case "sharpen":
      return num(c.sharpen) > 0 ? `${translate("Wyostrzenie")} ${num(c.sharpen)}` : undefined;
    case "watermark":
      return typeof c.watermarkPath === "string" && c.watermarkPath !== "" ? translate("Znak wodny") : undefined;
    default:
      // convert and ai have no label of their own.
      return undefined;
  }
}

export function pipelineDescription(config: StudioConfig | Record<string, unknown>, desktop: boolean): string {
  const c = config as Record<string, unknown>;
  if (c.losslessOptimize === true) {
    return translate(LOSSLESS_SUMMARY, c.stripMetadata === true ? translate("usuwanie metadanych") : translate("zachowane metadane"));
  }
  const order = Array.isArray(c.operationOrder) ? c.operationOrder : [];
  const labels = order.map((stage) => stageLabel(String(stage), c)).filter((label): label is string => label !== undefined);
  const format = c.convert === true ? String(c.format ?? "").toUpperCase() : translate("Format źródłowy");
  let encoding: string;
  if (c.format === "jpeg") encoding = translate("jakość {0}%", num(c.quality));
  else encoding = desktop ? translate("kodowanie bezstratne") : translate("kodowanie przeglądarki");
  const stages = labels.length > 0 ? `${labels.join(" → ")} → ` : "";
  return `${stages}${format} · ${encoding} · ${translate("bez kopiowania EXIF")}`;
}
