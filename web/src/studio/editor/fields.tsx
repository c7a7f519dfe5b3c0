// Small controls shared by the editor's cards and the picker: a labelled number
// field, a row of choice buttons, the rotations, the JPEG quality and the
// nine-point position grid.
import { useId } from "react";
import { translate } from "../../i18n/language";
import { NumberField, type NumberRule } from "../../components/NumberField";
import { QualitySlider } from "../../components/QualitySlider";
import { keepWhole } from "../../components/keepWhole";

export interface NumberRowProps extends NumberRule {
  /** Polish source text of the label. */
  label: string;
  value: number;
  onCommit: (value: number) => void;
  disabled?: boolean;
  /** Text after the field, such as the unit. */
  suffix?: string;
  format?: (value: number) => string;
}

export function NumberRow({ label, suffix, ...field }: NumberRowProps) {
  const id = useId();
  const text = translate(label);
  return (
    <div className="editor-field">
      <label htmlFor={id}>{keepWhole(text)}</label>
      <span className="editor-field-input">
        <NumberField id={id} label={text} {...field} />
        {suffix !== undefined && <span className="editor-field-suffix">{suffix}</span>}
      </span>
    </div>
  );
}

export interface ChoiceButtonsProps<T> {
  /** Polish source text of the group's name, if it has one. */
  label?: string;
  options: ReadonlyArray<readonly [value: T, text: string]>;
  isChosen: (value: T) => boolean;
  onChoose: (value: T) => void;
  disabled?: boolean;
}

export function ChoiceButtons<T>({ label, options, isChosen, onChoose, disabled }: ChoiceButtonsProps<T>) {
  return (
    <div className="editor-choices" role="group" aria-label={label ? translate(label) : undefined}>
      {options.map(([value, text]) => (
        <button
          key={text}
          type="button"
          aria-pressed={isChosen(value)}
          className={isChosen(value) ? "is-active" : undefined}
          disabled={disabled}
          onClick={() => onChoose(value)}
        >
          {text}
        </button>
      ))}
    </div>
  );
}

/** The quarter turns a rotation chooses from. */
export const ROTATIONS = [
  [0, "0°"],
  [90, "90°"],
  [180, "180°"],
  [270, "270°"],
] as const;

export interface JpegQualityProps {
  /** The configuration's quality, shown as it is. */
  quality: unknown;
  /** Where the slider stands when the configuration has no quality. */
  fallback: number;
  onChange: (quality: number) => void;
  disabled?: boolean;
}

/** The JPEG quality: its figure, then its slider. */
export function JpegQuality({ quality, fallback, onChange, disabled }: JpegQualityProps) {
  const figure = typeof quality === "number" && Number.isFinite(quality) ? quality : null;
  return (
    <>
      <div className="editor-field">
        <span>{translate("Jakość JPEG")}</span>
        <output>{figure ?? 0}%</output>
      </div>
      <QualitySlider value={figure ?? fallback} onChange={onChange} disabled={disabled} />
    </>
  );
}

const GRID = [0, 0.5, 1];

/** Nine buttons for the positions 0, 0.5 and 1 across and down. */
export function PositionGrid({ x, y, onChoose }: { x: number; y: number; onChoose: (x: number, y: number) => void }) {
  const word = translate("Pozycja");
  return (
    <div className="editor-position-grid" role="group" aria-label={word} style={{ display: "grid", gridTemplateColumns: "repeat(3, 26px)", gap: 4 }}>
      {GRID.flatMap((row) =>
        GRID.map((column) => {
          const pressed = Math.abs(x - column) < 1e-9 && Math.abs(y - row) < 1e-9;
          return (
            <button
              key={`${column}-${row}`}
              type="button"
              aria-label={`${word} ${column * 100}%, ${row * 100}%`}
              aria-pressed={pressed}
              className={pressed ? "is-active" : undefined}
              style={{ width: 26, height: 26, padding: 0 }}
              onClick={() => onChoose(column, row)}
            />
          );
        }),
      )}
    </div>
  );
}

/** The last part of a path, after the last slash or backslash. */
export function fileName(path: string): string {
  return path.split(/[/\\]/).pop() ?? path;
}
