// An EXIF tag's name joins capitalised words into one ("ComponentsConfiguration",
// "JPEGInterchangeFormat"): a break opportunity where each word starts lets a
// narrow column wrap the name there, never inside a word. The text stays as
// written, for a copy and a screen reader.
import { Fragment, type ReactNode } from "react";

// A capital after a small letter or a digit, or the last capital of a run before a small letter.
const WORD_START = /(?<=[\p{Ll}\d])(?=\p{Lu})|(?<=\p{Lu})(?=\p{Lu}\p{Ll})/u;

export function tagName(name: string): ReactNode {
  return name.split(WORD_START).map((word, i) => (
    <Fragment key={i}>
      {i > 0 && <wbr />}
      {word}
    </Fragment>
  ));
}
