// The window's pages: each one's side-bar label and icon, title, the line
// under the title and the header's breadcrumb.
import { History, Info, LayoutGrid, Settings, type LucideIcon } from "lucide-react";
import type { PageId } from "./platform/storage";

export const PAGE_ICONS: Readonly<Record<PageId, LucideIcon>> = { studio: LayoutGrid, results: History, settings: Settings, about: Info };

/** Navigation label, page title, the line under it and the header's breadcrumb, per page. */
export const PAGE_TEXTS: Readonly<Record<PageId, readonly [label: string, title: string, line: string, crumb: string]>> = {
  studio: ["Studio", "Processing Studio", "Przetwarzanie wsadowe zdjęć, szybko i prywatnie.", "Processing studio"],
  results: ["Historia", "Historia", "Zobacz sesje przetwarzania, wyniki i zapisane pliki.", "Historia"],
  settings: ["Ustawienia", "Ustawienia", "Dostosuj Quarvel do swojego sposobu pracy.", "Ustawienia"],
  about: ["O aplikacji", "O aplikacji", "Prosto. Wydajnie. Lokalnie.", "O aplikacji"],
};
