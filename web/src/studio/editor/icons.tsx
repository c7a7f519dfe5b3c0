// The editor's icons: one per catalogue entry and one per card action.
import {
  ArrowDown,
  ArrowUp,
  Bot,
  Crop,
  FileImage,
  GripVertical,
  Pencil,
  Plus,
  Repeat,
  RotateCw,
  Scaling,
  Search,
  Sparkles,
  Stamp,
  SunMedium,
  Trash2,
  X,
  type LucideIcon,
} from "lucide-react";

const ICONS: Record<string, LucideIcon> = {
  resize: Scaling,
  crop: Crop,
  rotate: RotateCw,
  convert: Repeat,
  color: SunMedium,
  sharpen: Sparkles,
  ai: Bot,
  watermark: Stamp,
  grip: GripVertical,
  up: ArrowUp,
  down: ArrowDown,
  trash: Trash2,
  edit: Pencil,
  plus: Plus,
  close: X,
  search: Search,
};

export function EditorIcon({ name, size = 16 }: { name: string; size?: number }) {
  const Icon = ICONS[name] ?? FileImage;
  return <Icon className="editor-icon" size={size} aria-hidden="true" />;
}
