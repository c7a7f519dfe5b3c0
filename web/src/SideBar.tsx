// The window's side bar: the brand, the pages, the presets. Drawn again only
// when what it shows changes (the page, the folded state, a job running, the
// language), not with the queue or the Studio's view, which change far more often.
import { memo } from "react";
import { BookmarkPlus, Images, PanelLeftClose, PanelLeftOpen } from "lucide-react";
import { translate, useLanguage } from "./i18n/language";
import { Wordmark } from "./about/AboutWorkspace";
import { IconButton } from "./components/IconButton";
import { TooltipButton } from "./components/Tooltip";
import { SidebarPresets } from "./studio/SidebarPresets";
import type { BuiltInPresetEntry, NamedConfig } from "./studio/settings";
import type { PageId } from "./platform/storage";
import { PAGE_ICONS, PAGE_TEXTS } from "./pages";

export interface SideBarProps {
  page: PageId;
  collapsed: boolean;
  busy: boolean;
  settingsLoaded: boolean;
  onPage: (page: PageId) => void;
  onToggleCollapsed: () => void;
  onBuiltIn: (entry: BuiltInPresetEntry) => void;
  onCustom: (preset: NamedConfig) => void;
  /** Opens the dialog that saves the Studio's pipeline as a preset. */
  onSavePreset: () => void;
  onError: (text: string) => void;
}

export const SideBar = memo(function SideBar(props: SideBarProps) {
  useLanguage();
  const { page, collapsed, onPage } = props;
  const navButton = (id: PageId) => {
    const Icon = PAGE_ICONS[id];
    const label = translate(PAGE_TEXTS[id][0]);
    return (
      <TooltipButton
        key={id}
        className="nav-item"
        tooltip={label}
        aria-label={label}
        aria-current={page === id ? "page" : undefined}
        onClick={() => onPage(id)}
      >
        <Icon size={17} aria-hidden="true" />
        <span className="nav-text">{label}</span>
      </TooltipButton>
    );
  };
  return (
    <nav className={`app-nav${collapsed ? " is-collapsed" : ""}`}>
      <div className="brand-row">
        <div className="brand" role="img" aria-label="Quarvel by Corvantis">
          <span className="brand-mark" aria-hidden="true">
            <Images size={18} />
          </span>
          <span className="brand-text">
            <Wordmark />
          </span>
        </div>
        <IconButton label={translate(collapsed ? "Rozwiń menu" : "Zwiń menu")} className="icon-button collapse-button" onClick={props.onToggleCollapsed}>
          {collapsed ? <PanelLeftOpen size={17} aria-hidden="true" /> : <PanelLeftClose size={17} aria-hidden="true" />}
        </IconButton>
      </div>
      <span className="nav-label">{translate("Workspace")}</span>
      {navButton("studio")}
      {navButton("results")}
      <hr />
      <SidebarPresets busy={props.busy} settingsLoaded={props.settingsLoaded} onBuiltIn={props.onBuiltIn} onCustom={props.onCustom} onError={props.onError} />
      <TooltipButton className="nav-item" tooltip={translate("Własne presety")} aria-label={translate("Własne presety")} onClick={props.onSavePreset}>
        <BookmarkPlus size={16} aria-hidden="true" />
        <span className="nav-text">{translate("Własne presety")}</span>
      </TooltipButton>
      <hr />
      <span className="nav-label">{translate("Narzędzia")}</span>
      {navButton("settings")}
      {navButton("about")}
    </nav>
  );
});
