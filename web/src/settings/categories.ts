// The Settings page's eight categories and the search over them.
import { FileText, Folder, LayoutGrid, RefreshCw, Settings, ShieldCheck, SlidersHorizontal, Zap, type LucideIcon } from "lucide-react";

export type CategoryId = "general" | "processing" | "files" | "automation" | "presets" | "updates" | "diagnostics" | "privacy";

export interface SettingsCategory {
  id: CategoryId;
  title: string;
  subtitle: string;
  icon: LucideIcon;
  keywords: readonly string[];
}

export const SETTINGS_CATEGORIES: readonly SettingsCategory[] = [
  {
    id: "general",
    title: "Ogólne",
    subtitle: "Język i wygląd",
    icon: Settings,
    keywords: ["Język", "Wygląd", "Kolor akcentu", "Uruchamianie", "Jednostki", "Dźwięk powiadomień"],
  },
  {
    id: "processing",
    title: "Przetwarzanie",
    subtitle: "Wydajność i ustawienia domyślne",
    icon: SlidersHorizontal,
    keywords: [
      "CPU",
      "Równoczesne obrazy",
      "Budżet pamięci (MB)",
      "Limit wątków CPU",
      "Priorytet przetwarzania",
      "Folder plików tymczasowych",
      "Limit pamięci podręcznej (GB)",
      "Uwzględniaj orientację EXIF",
      "Zachowuj profil kolorów",
      "Zatrzymaj po błędzie",
    ],
  },
  {
    id: "files",
    title: "Obsługa plików",
    subtitle: "Folder docelowy i nazwy plików",
    icon: Folder,
    keywords: ["Domyślny folder wejściowy", "Konflikt nazw", "Metadane", "Kreator nazw", "Kopiuj daty plików", "Zachowuj oryginały"],
  },
  {
    id: "automation",
    title: "Automatyzacja",
    subtitle: "Obserwowane foldery i przepływy",
    icon: Zap,
    keywords: ["Przypisany preset", "Wykrywanie plików", "Odstęp sprawdzania (s)", "Opóźnienie stabilności (s)", "Przetwarzaj zmienione pliki", "CLI"],
  },
  {
    id: "presets",
    title: "Presety",
    subtitle: "Zarządzaj swoimi presetami",
    icon: LayoutGrid,
    keywords: ["Domyślny preset", "Importuj presety", "Eksportuj presety"],
  },
  {
    id: "updates",
    title: "Aktualizacje",
    subtitle: "Sprawdź dostępność aktualizacji",
    icon: RefreshCw,
    keywords: ["Stable", "Beta", "Pobieraj automatycznie", "Historia aktualizacji"],
  },
  {
    id: "diagnostics",
    title: "Diagnostyka",
    subtitle: "Logi i raporty",
    icon: FileText,
    keywords: ["Poziom logowania", "Pamięć podręczna", "Uruchom test silnika", "Eksportuj raport diagnostyczny"],
  },
  {
    id: "privacy",
    title: "Prywatność",
    subtitle: "Dane i przetwarzanie lokalne",
    icon: ShieldCheck,
    keywords: ["Anonimowa telemetria", "Raporty awarii", "Połączenia sieciowe", "Wyczyść historię przetwarzania"],
  },
];

/**
 * Whether a category passes the search: its translated title, subtitle and
 * keywords, joined by blanks and lower-cased in the user's locale, hold the
 * search lower-cased the same way. An empty search passes every category.
 */
export function categoryMatches(category: SettingsCategory, search: string, tr: (text: string) => string, locale: string): boolean {
  if (search === "") return true;
  const haystack = [category.title, category.subtitle, ...category.keywords].map(tr).join(" ").toLocaleLowerCase(locale);
  return haystack.includes(search.toLocaleLowerCase(locale));
}

export function visibleCategories(search: string, tr: (text: string) => string, locale: string): SettingsCategory[] {
  return SETTINGS_CATEGORIES.filter((c) => categoryMatches(c, search, tr, locale));
}

/** The category shown: the selected one when it passes the search, else the first that does. */
export function shownCategory(selected: CategoryId, visible: readonly SettingsCategory[]): SettingsCategory | undefined {
  return visible.find((c) => c.id === selected) ?? visible[0];
}
