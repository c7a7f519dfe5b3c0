// The facts and the preview of one image: from the native inspection inside the
// shell, from a canvas decode of the chosen file in the browser preview.
import { invoke, isDesktop } from "../../platform/bridge";
import { translate } from "../../i18n/language";
import { isPlainObject } from "../../util";
import type { QueueEntry } from "../queue";

export interface ImageDetails {
  /** An image data address. */
  preview: string;
  format: string;
  width: number;
  height: number;
  color: string;
  /** EXIF fields as name and value. */
  metadata: Array<[string, string]>;
}

export const SOURCE_UNAVAILABLE = "Plik źródłowy nie jest dostępny.";

// The native record lists pairs as two-element arrays; objects with name and value are taken too.
function readMetadata(value: unknown): Array<[string, string]> {
  if (!Array.isArray(value)) return [];
  const out: Array<[string, string]> = [];
  for (const item of value) {
    if (Array.isArray(item) && item.length >= 2) out.push([String(item[0]), String(item[1])]);
    else if (isPlainObject(item) && "name" in item) out.push([String(item.name), String(item.value ?? "")]);
  }
  return out;
}

function readDetails(value: unknown): ImageDetails {
  const v = isPlainObject(value) ? value : {};
  const num = (x: unknown) => (typeof x === "number" && Number.isFinite(x) ? x : 0);
  return {
    preview: typeof v.preview === "string" ? v.preview : "",
    format: typeof v.format === "string" ? v.format : "",
    width: num(v.width),
    height: num(v.height),
    color: typeof v.color === "string" ? v.color : "",
    metadata: readMetadata(v.metadata),
  };
}

function decodeFile(file: File): Promise<HTMLImageElement> {
  const url = URL.createObjectURL(file);
  return new Promise<HTMLImageElement>((resolve, reject) => {
    const image = new Image();
    image.onload = () => resolve(image);
    image.onerror = () => reject(`Nie można odczytać: ${file.name}`);
    image.src = url;
  }).finally(() => URL.revokeObjectURL(url));
}

async function browserDetails(file: File, longestEdge: number): Promise<ImageDetails> {
  const image = await decodeFile(file);
  const width = image.naturalWidth;
  const height = image.naturalHeight;
  const scale = Math.min(1, longestEdge / Math.max(width, height, 1));
  const canvas = document.createElement("canvas");
  canvas.width = Math.max(1, Math.round(width * scale));
  canvas.height = Math.max(1, Math.round(height * scale));
  const context = canvas.getContext("2d");
  if (!context) throw "Kodowanie nie powiodło się";
  context.drawImage(image, 0, 0, canvas.width, canvas.height);
  return {
    preview: canvas.toDataURL("image/png"),
    // Translated here: these two are the page's own words, unlike the native values.
    format: file.type || translate("Nieznany"),
    width,
    height,
    color: translate("Dane niedostępne w podglądzie web"),
    metadata: [],
  };
}

/** The details of a queue row, with a preview at most `longestEdge` pixels on its longer side. */
export async function loadImageDetails(row: QueueEntry, file: File | undefined, longestEdge: number): Promise<ImageDetails> {
  if (isDesktop()) {
    const answer = await invoke<unknown>("inspect_image", { path: row.path, maxEdge: Math.round(longestEdge) });
    return readDetails(answer);
  }
  if (!file) throw SOURCE_UNAVAILABLE;
  return browserDetails(file, longestEdge);
}
