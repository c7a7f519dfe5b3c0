import { useEffect, useId, useRef, useState } from "react";
import { TooltipButton } from "../components/Tooltip";
import { usePlacement } from "../components/usePlacement";
import { usePopupKeys } from "../components/popupKeys";
import { translate } from "../i18n/language";

/** A stored value as text, with its Polish label. */
export type SelectOption = readonly [value: string, label: string];

export interface SettingSelectProps {
  label: string;
  value: string;
  options: readonly SelectOption[];
  onChange: (value: string) => void;
  disabled?: boolean;
  /** The text shown for an option; the translated label unless given (user texts are shown as they are). */
  labelOf?: (option: SelectOption) => string;
}

const translatedLabel = (option: SelectOption) => translate(option[1]);

/** The values of the options whose text the list's width cuts. */
function cutOptions(list: HTMLElement): string[] {
  return [...list.querySelectorAll<HTMLElement>("[role=option]")]
    .filter((option) => {
      const text = option.firstElementChild;
      return text !== null && text.scrollWidth > text.clientWidth;
    })
    .map((option) => option.dataset.value ?? "");
}

const sameList = (a: readonly string[], b: readonly string[]) => a.length === b.length && a.every((v, i) => v === b[i]);

/**
 * A drop-down whose list closes on a choice, on Escape and on a press outside it, and is worked by the keys of
 * `usePopupKeys`. The list opens where it fits in the window; an option it has to cut ends in an ellipsis and shows its
 * whole text as its tooltip.
 */
export function SettingSelect({ label, value, options, onChange, disabled, labelOf = translatedLabel }: SettingSelectProps) {
  const [open, setOpen] = useState(false);
  const wrapper = useRef<HTMLDivElement>(null);
  const button = useRef<HTMLButtonElement>(null);
  const list = useRef<HTMLDivElement>(null);
  const [cut, setCut] = useState<readonly string[]>([]);
  const listId = useId();
  const selected = options.find(([v]) => v === value);
  usePlacement(open, button, list, {
    onPlaced: (placed) => {
      const now = cutOptions(placed);
      setCut((before) => (sameList(before, now) ? before : now));
    },
  });

  useEffect(() => {
    if (!open) return;
    const onPointer = (event: PointerEvent) => {
      if (wrapper.current && !wrapper.current.contains(event.target as Node)) setOpen(false);
    };
    document.addEventListener("pointerdown", onPointer);
    return () => document.removeEventListener("pointerdown", onPointer);
  }, [open]);

  const keys = usePopupKeys(open, button, list, () => setOpen(false));

  return (
    <div className="setting-select" ref={wrapper}>
      <button
        type="button"
        ref={button}
        aria-label={label}
        aria-haspopup="listbox"
        aria-expanded={open}
        aria-controls={open ? listId : undefined}
        disabled={disabled}
        onClick={() => setOpen((o) => !o)}
        onKeyDown={(event) => keys.onButtonKeyDown(event, () => setOpen(true))}
      >
        <span>{selected ? labelOf(selected) : value}</span>
        <svg className="chevron" width="12" height="12" viewBox="0 0 12 12" aria-hidden="true">
          <path d="M3 4.5 6 7.5 9 4.5" fill="none" stroke="currentColor" strokeWidth="1.5" />
        </svg>
      </button>
      {open && (
        <div role="listbox" id={listId} aria-label={label} ref={list} tabIndex={-1} onKeyDown={keys.onListKeyDown}>
          {options.map((option) => (
            <TooltipButton
              role="option"
              key={option[0]}
              data-value={option[0]}
              tabIndex={-1}
              aria-selected={option[0] === value}
              tooltip={cut.includes(option[0]) ? labelOf(option) : ""}
              onClick={() => {
                onChange(option[0]);
                setOpen(false);
              }}
            >
              <span>{labelOf(option)}</span>
            </TooltipButton>
          ))}
        </div>
      )}
    </div>
  );
}
