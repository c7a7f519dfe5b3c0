export interface ToggleSwitchProps {
  label: string;
  value: boolean;
  onChange: (next: boolean) => void;
  disabled?: boolean;
}

/** A switch button: its accessible name is the label, its state the value. */
export function ToggleSwitch({ label, value, onChange, disabled }: ToggleSwitchProps) {
  return (
    <button type="button" role="switch" className="toggle-switch" aria-label={label} aria-checked={value} disabled={disabled} onClick={() => onChange(!value)}>
      <span className="toggle-switch-thumb" aria-hidden="true" />
    </button>
  );
}
