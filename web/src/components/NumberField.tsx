// A number entry that keeps what the user types as a draft and commits it on
// Enter or when the field is left. Bounds apply to the committed value only, so
// typing "50" over "75" passes through "5" without being refused or clamped.
import { useRef, useState, type InputHTMLAttributes } from "react";

export interface NumberRule {
  min?: number;
  max?: number;
  /** Round the committed value to a whole number. */
  integer?: boolean;
}

/**
 * The value a draft commits: the typed number (a decimal comma is taken too),
 * rounded when the field holds whole numbers and clamped to the bounds; null
 * for an empty or unreadable draft, which restores the last value instead.
 */
export function commitDraft(text: string, rule: NumberRule = {}): number | null {
  const trimmed = text.trim().replace(",", ".");
  if (trimmed === "") return null;
  let value = Number(trimmed);
  if (!Number.isFinite(value)) return null;
  if (rule.integer) value = Math.round(value);
  if (rule.min !== undefined) value = Math.max(rule.min, value);
  if (rule.max !== undefined) value = Math.min(rule.max, value);
  return value;
}

export interface NumberFieldProps extends NumberRule {
  /** The accessible name, already translated. */
  label: string;
  value: number;
  onCommit: (value: number) => void;
  /** The text shown for a value when no draft is open. */
  format?: (value: number) => string;
  disabled?: boolean;
  className?: string;
  id?: string;
  inputMode?: InputHTMLAttributes<HTMLInputElement>["inputMode"];
  /** Reads a draft in place of the bounds and rounding above: null drops the draft. */
  parse?: (text: string) => number | null;
  /** Told of a draft that `parse` dropped, so that the owner can say why. */
  onRefuse?: (text: string) => void;
}

export function NumberField(props: NumberFieldProps) {
  const { label, value, disabled, min, max, integer } = props;
  const [draft, setDraftState] = useState<string | null>(null);
  // Read by `commit`, so that a field left right after Escape (its dialog
  // closing) finds the draft already dropped.
  const draftRef = useRef<string | null>(null);
  const setDraft = (text: string | null) => {
    draftRef.current = text;
    setDraftState(text);
  };
  const shown = props.format ? props.format(value) : String(value);

  const commit = () => {
    const draft = draftRef.current;
    if (draft === null) return;
    setDraft(null);
    const next = props.parse ? props.parse(draft) : commitDraft(draft, { min, max, integer });
    if (next === null) {
      if (props.parse) props.onRefuse?.(draft);
    } else if (next !== value) props.onCommit(next);
  };

  return (
    <input
      id={props.id}
      className={props.className}
      type="text"
      inputMode={props.inputMode ?? (integer ? "numeric" : "decimal")}
      aria-label={label}
      value={draft ?? shown}
      disabled={disabled}
      onChange={(event) => setDraft(event.target.value)}
      onBlur={commit}
      onKeyDown={(event) => {
        if (event.key === "Enter") commit();
        // The draft is dropped and the key goes on, so a dialog around the field closes too.
        else if (event.key === "Escape") setDraft(null);
      }}
    />
  );
}
