// A status or error line of a settings section: a Polish text translated when
// drawn, then a detail shown exactly as it came (a version, a path, a list of
// formats), or a text that is never translated (a percentage).
import { translate } from "../i18n/language";
import { errorText } from "../util";

export type SectionMessage = { text: string; args?: readonly unknown[]; detail?: string } | { plain: string };

export function messageText(message: SectionMessage): string {
  if ("plain" in message) return message.plain;
  const text = translate(message.text, ...(message.args ?? []));
  return message.detail === undefined ? text : `${text}: ${message.detail}`;
}

/** A failure as a message: its text goes through the translator like every failure shown. */
export function failure(error: unknown): SectionMessage {
  return { text: errorText(error) };
}
