import { translate } from "../i18n/language";
import { SliderTrack } from "./Slider";
import { fillShare, qualityAfterKey, qualityFromPointer } from "./sliderMath";

export interface QualitySliderProps {
  /** 1 to 100. */
  value: number;
  onChange: (value: number) => void;
  disabled?: boolean;
}

/** The JPEG quality, 1 to 100: the pointer, the arrows, Home and End, and Page Up and Down by ten. */
export function QualitySlider({ value, onChange, disabled }: QualitySliderProps) {
  return (
    <SliderTrack
      className="editor-quality-slider"
      label={translate("Jakość JPEG")}
      value={value}
      min={1}
      max={100}
      fill={fillShare(value, 1, 100)}
      disabled={disabled}
      fromPointer={qualityFromPointer}
      afterKey={qualityAfterKey}
      onChange={onChange}
    />
  );
}
