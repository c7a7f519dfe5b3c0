// Pixels shown in the unit of the preference `units`, at 96 pixels per inch.
export type DisplayUnit = "px" | "in" | "cm";

const PIXELS_PER_INCH = 96;
const CM_PER_INCH = 2.54;

// Math.round takes halves up, as the display rule asks.
const twoDecimals = (value: number) => Math.round(value * 100) / 100;

export function toDisplayUnits(pixels: number, unit: string): number {
  if (unit === "in") return twoDecimals(pixels / PIXELS_PER_INCH);
  if (unit === "cm") return twoDecimals((pixels / PIXELS_PER_INCH) * CM_PER_INCH);
  return pixels;
}

export function fromDisplayUnits(value: number, unit: string): number {
  let pixels = value;
  if (unit === "in") pixels = value * PIXELS_PER_INCH;
  else if (unit === "cm") pixels = (value / CM_PER_INCH) * PIXELS_PER_INCH;
  return Math.max(1, Math.round(pixels));
}
