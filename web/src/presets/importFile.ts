// Reading a chosen settings or presets file: its size is checked before a byte
// is read, so a file of gigabytes is refused at once instead of read whole (or
// failing to read), and a read that fails is a refusal like the others.
import { readFileText } from "../platform/download";
import { IMPORT_FILE_LIMIT } from "../studio/presets";
import { errorText } from "../util";

/** The file's text, or a refusal: a Polish text (translated when drawn) with its arguments. */
export type ImportRead = { ok: true; text: string } | { ok: false; message: string; args: unknown[] };

export const READ_FAILED = "Nie udało się odczytać pliku: {0}";

/** `tooLarge` is the import's own text for a file over the limit. */
export async function readImportFile(file: Blob, tooLarge: string): Promise<ImportRead> {
  // The page's own refusals read "Error: …", as the file's other checks give them.
  if (file.size > IMPORT_FILE_LIMIT) return { ok: false, message: String(new Error(tooLarge)), args: [] };
  try {
    return { ok: true, text: await readFileText(file) };
  } catch (error) {
    return { ok: false, message: READ_FAILED, args: [errorText(error)] };
  }
}
