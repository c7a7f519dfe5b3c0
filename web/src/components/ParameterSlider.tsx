import { SliderTrack } from "./Slider";
import { fillShare, parameterAfterKey, parameterFromPointer } from "./sliderMath";

export interface ParameterSliderProps {
  /** The accessible name, already translated. */
  label: string;
  value: number;
  min: number;
  max: number;
  /** Every value is a multiple of it; 0.01 unless given. */
  step?: number;
  onChange: (value: number) => void;
}

/** A slider for any range: the pointer, the arrows by one step, Home and End. */
export function ParameterSlider({ label, value, min, max, step = 0.01, onChange }: ParameterSliderProps) {
  return (
    <SliderTrack
      label={label}
      value={value}
      min={min}
      max={max}
      fill={fillShare(value, min, max)}
      fromPointer={(x, left, width) => parameterFromPointer(x, left, width, min, max, step)}
      afterKey={(current, key) => parameterAfterKey(current, key, min, max, step)}
      onChange={onChange}
    />
  );
}
