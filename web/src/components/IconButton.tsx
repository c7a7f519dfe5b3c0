import type { ComponentPropsWithRef } from "react";
import { TooltipButton } from "./Tooltip";

export type IconButtonProps = { label: string } & Omit<ComponentPropsWithRef<"button">, "type" | "title" | "aria-label">;

/** A button that shows an icon or a sign: its label is both its accessible name and its tooltip. */
export function IconButton({ label, ...button }: IconButtonProps) {
  return <TooltipButton aria-label={label} tooltip={label} {...button} />;
}
