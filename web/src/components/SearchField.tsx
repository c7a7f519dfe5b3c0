import { Search } from "lucide-react";

export interface SearchFieldProps {
  className: string;
  label: string;
  placeholder: string;
  value: string;
  onChange: (text: string) => void;
}

/** A search box with its magnifier inside; the label is its accessible name. */
export function SearchField({ className, label, placeholder, value, onChange }: SearchFieldProps) {
  return (
    <label className={className}>
      <Search size={15} aria-hidden="true" />
      <input type="search" aria-label={label} placeholder={placeholder} value={value} onChange={(e) => onChange(e.target.value)} />
    </label>
  );
}
