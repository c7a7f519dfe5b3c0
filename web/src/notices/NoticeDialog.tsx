// The notice centre: the bell in the header and the dialog behind it. Notices
// come from the vendor's feed through the shell, pass validation, and are
// marked read in local storage.
import { memo, useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from "react";
import { Bell, Check, Gift, Info, Lightbulb, Megaphone, Package, RefreshCw, ShieldCheck, X, type LucideIcon } from "lucide-react";
import { localeTag, translate, useLanguage } from "../i18n/language";
import { invoke, isDesktop } from "../platform/bridge";
import { NOTIFICATIONS_MARKETING_KEY, writeLocal } from "../platform/storage";
import { savePreferences, usePreferences } from "../preferences/store";
import { ToggleSwitch } from "../components/ToggleSwitch";
import { IconButton } from "../components/IconButton";
import { Dialog } from "../components/Dialog";
import { ScrollArea } from "../components/ScrollArea";
import { errorText, isPlainObject } from "../util";
import { NoticeBlocks } from "./NoticeContent";
import { filterNotices, markRead, readMarks, validateNotices, visibleNotices, type Notice, type NoticeCategory, type NoticeFilter } from "./validate";

export const FETCH_FAILED = "Nie udało się pobrać powiadomień. Spróbuj ponownie.";
export const EXCERPT_LENGTH = 120;

const CATEGORY: Readonly<Record<NoticeCategory, readonly [label: string, icon: LucideIcon]>> = {
  news: ["Aktualności", Megaphone],
  tip: ["Wskazówki", Lightbulb],
  important: ["Ważne", Info],
  system: ["System", Info],
  update: ["Aktualizacje", Package],
  promotion: ["Promocje", Gift],
  security: ["Bezpieczeństwo", ShieldCheck],
};

const FILTERS: ReadonlyArray<readonly [NoticeFilter, string]> = [
  ["all", "Wszystkie"],
  ["unread", "Nieprzeczytane"],
  ["news", "Aktualności"],
  ["tip", "Wskazówki"],
  ["important", "Ważne"],
];

const pad = (n: number) => String(n).padStart(2, "0");

// Takes no props and follows the language itself, so the header draws it only
// when its own state changes.
export const NoticeDialog = memo(function NoticeDialog() {
  useLanguage();
  const prefs = usePreferences();
  const announcements = prefs.announcements === true;
  const [open, setOpen] = useState(false);
  const [notices, setNotices] = useState<Notice[]>([]);
  const [marks, setMarks] = useState<string[]>(readMarks);
  const [chosen, setChosen] = useState<string | null>(null);
  const [filter, setFilter] = useState<NoticeFilter>("all");
  const [loading, setLoading] = useState(false);
  const [error, setError] = useState("");
  const [failed, setFailed] = useState(false);
  const [fetchedAt, setFetchedAt] = useState<Date | null>(null);
  const fetching = useRef(false);
  const bell = useRef<HTMLButtonElement>(null);

  const fetchNotices = useCallback(async () => {
    if (fetching.current) return;
    fetching.current = true;
    setLoading(true);
    setError("");
    setFailed(false);
    try {
      if (isDesktop()) {
        const answer = await invoke<unknown>("gateway_notifications", { after: null });
        const now = Date.now();
        setNotices(validateNotices(isPlainObject(answer) ? answer.items : undefined, now));
        setFetchedAt(new Date(now));
      }
    } catch {
      setError(FETCH_FAILED);
      setFailed(true);
    } finally {
      fetching.current = false;
      setLoading(false);
    }
  }, []);

  const started = useRef(false);
  useEffect(() => {
    if (started.current) return;
    started.current = true;
    void fetchNotices();
  }, [fetchNotices]);

  const markSet = useMemo(() => new Set(marks), [marks]);
  const visible = useMemo(() => visibleNotices(notices, announcements), [notices, announcements]);
  const unread = useMemo(() => visible.filter((n) => !markSet.has(n.id)), [visible, markSet]);
  const filtered = useMemo(() => filterNotices(visible, filter, markSet), [visible, filter, markSet]);
  const current = filtered.find((n) => n.id === chosen) ?? filtered[0];
  const at = current ? filtered.indexOf(current) : -1;
  // Stepping to the first or last notice disables the button that was pressed;
  // the focus then goes to the other one instead of falling to the page.
  const previousButton = useRef<HTMLButtonElement>(null);
  const nextButton = useRef<HTMLButtonElement>(null);
  const refocus = useRef<HTMLButtonElement | null>(null);
  const step = (by: -1 | 1) => {
    const target = at + by;
    setChosen(filtered[target].id);
    const atEnd = by > 0 ? target >= filtered.length - 1 : target <= 0;
    refocus.current = atEnd ? (by > 0 ? previousButton.current : nextButton.current) : null;
  };
  // Before the pane goes back to its top, so that the focus does not scroll it again.
  useLayoutEffect(() => {
    refocus.current?.focus({ preventScroll: true });
    refocus.current = null;
  }, [current?.id]);

  const mark = useCallback((ids: readonly string[]) => setMarks((m) => markRead(m, ids)), []);

  // The notice being read counts as read, except while the list shows only the unread ones.
  useEffect(() => {
    if (open && current && filter !== "unread" && !markSet.has(current.id)) mark([current.id]);
  }, [open, current, filter, markSet, mark]);

  const close = () => setOpen(false);
  const heading = translate("Powiadomienia");
  const emptyHeading = loading ? "Pobieranie…" : failed ? FETCH_FAILED : filter === "all" ? "Jesteś na bieżąco!" : "Brak wiadomości w tym widoku";

  return (
    <>
      <IconButton
        label={heading}
        ref={bell}
        className="icon-button notice-trigger"
        onClick={() => {
          setOpen(true);
          void fetchNotices();
        }}
      >
        <Bell size={17} aria-hidden="true" />
        {unread.length > 0 && <span className="notice-dot" aria-hidden="true" />}
      </IconButton>
      {open && (
        <Dialog
          labelledBy="notice-heading"
          className="notice-dialog"
          backdropClassName="dialog-backdrop notice-backdrop"
          onCancel={close}
          lockScroll
          returnTo={bell}
        >
          <header className="notice-header">
            <div className="notice-heading">
              <h2 id="notice-heading">
                {heading}
                {unread.length > 0 && <span className="notice-count">{unread.length}</span>}
              </h2>
              <p>{translate("Aktualności, wskazówki i ważne komunikaty.")}</p>
            </div>
            <div className="notice-tools">
              <div className="notice-filters" role="group" aria-label={translate("Filtr powiadomień")}>
                {FILTERS.map(([id, label]) => (
                  <button key={id} type="button" aria-pressed={filter === id} onClick={() => setFilter(id)}>
                    {translate(label)}
                  </button>
                ))}
              </div>
              <IconButton label={translate("Odśwież")} className="icon-button" disabled={loading} onClick={() => void fetchNotices()}>
                <RefreshCw size={16} aria-hidden="true" />
              </IconButton>
              <IconButton label={translate("Zamknij")} className="icon-button" onClick={close}>
                <X size={16} aria-hidden="true" />
              </IconButton>
            </div>
          </header>
          {error && (
            <div className="notice-error" role="alert">
              {translate(error)}
            </div>
          )}
          <div className={`notice-layout${filtered.length === 0 ? " is-empty" : ""}`}>
            {current ? (
              <>
                <div className="notice-side">
                  <ul className="notice-list" aria-label={translate("Wiadomości")}>
                    {filtered.map((n) => {
                      const [, Icon] = CATEGORY[n.category];
                      const isUnread = !markSet.has(n.id);
                      return (
                        <li key={n.id}>
                          <button
                            type="button"
                            className={`notice-item${n === current ? " is-selected" : ""}${isUnread ? " is-unread" : ""}`}
                            aria-current={n === current ? "true" : undefined}
                            onClick={() => {
                              setChosen(n.id);
                              if (filter !== "unread") mark([n.id]);
                            }}
                          >
                            <span className={`notice-icon is-${n.category}`} aria-hidden="true">
                              <Icon size={16} />
                            </span>
                            <span className="notice-item-text">
                              <strong>
                                {n.title}
                                {isUnread && <span className="notice-unread-dot" aria-hidden="true" />}
                              </strong>
                              <span className="notice-excerpt">{n.body.slice(0, EXCERPT_LENGTH)}</span>
                              <small>{new Date(n.publishedMs).toLocaleDateString(localeTag())}</small>
                            </span>
                          </button>
                        </li>
                      );
                    })}
                  </ul>
                  {unread.length > 0 && (
                    <button type="button" className="notice-mark-all" onClick={() => mark(visible.map((n) => n.id))}>
                      <Check size={15} aria-hidden="true" />
                      {translate("Oznacz wszystkie jako przeczytane")}
                    </button>
                  )}
                </div>
                {/* A long notice scrolls in its own area, which takes the focus so that its text is read by keys. */}
                <ScrollArea label={translate("Treść powiadomienia")} className="notice-detail-area" contentKey={current.id}>
                  <article className="notice-detail" aria-busy={loading}>
                    <div className="notice-meta">
                      <span className={`notice-category is-${current.category}`}>{translate(CATEGORY[current.category][0])}</span>
                      <span>{new Date(current.publishedMs).toLocaleString(localeTag(), { dateStyle: "medium", timeStyle: "short" })}</span>
                    </div>
                    <h3 className="notice-title">{current.title}</h3>
                    <p className="notice-summary">{current.body}</p>
                    <NoticeBlocks blocks={current.blocks} />
                    <footer className="notice-detail-footer">
                      {filter === "unread" && (
                        <button type="button" onClick={() => mark([current.id])}>
                          {translate("Oznacz jako przeczytane")}
                        </button>
                      )}
                      <button type="button" ref={previousButton} disabled={at <= 0} onClick={() => step(-1)}>
                        {translate("Poprzednia")}
                      </button>
                      <button type="button" ref={nextButton} disabled={at >= filtered.length - 1} onClick={() => step(1)}>
                        {translate("Następna")}
                      </button>
                    </footer>
                  </article>
                </ScrollArea>
              </>
            ) : (
              <div className="notice-empty">
                <Bell size={30} aria-hidden="true" />
                <h3>{translate(emptyHeading)}</h3>
                <p>{translate("Aktualności produktu, przydatne wskazówki i ważne komunikaty pojawią się tutaj.")}</p>
                {!loading && !failed && (
                  <span className="notice-empty-ok">
                    <Check size={15} aria-hidden="true" />
                    {translate("Brak nowych powiadomień")}
                  </span>
                )}
              </div>
            )}
          </div>
          <footer className="notice-bottom">
            <span>
              {loading
                ? translate("Pobieranie…")
                : failed
                  ? translate("Ostatnie sprawdzenie nie powiodło się")
                  : fetchedAt
                    ? `${translate("Ostatnio sprawdzono")}: ${pad(fetchedAt.getHours())}:${pad(fetchedAt.getMinutes())}`
                    : translate("Jeszcze nie sprawdzono")}
            </span>
            <span className="notice-marketing">
              <ToggleSwitch
                label={translate("Powiadomienia marketingowe")}
                value={announcements}
                onChange={(next) => {
                  writeLocal(NOTIFICATIONS_MARKETING_KEY, next ? "true" : "false");
                  savePreferences({ announcements: next }).catch((failure: unknown) => setError(errorText(failure)));
                }}
              />
              <span>
                {translate("Powiadomienia marketingowe")}: {translate(announcements ? "Włączone" : "Wyłączone")}
              </span>
            </span>
            <span className="notice-brand">Quarvel · {translate("Centrum powiadomień")}</span>
          </footer>
        </Dialog>
      )}
    </>
  );
});
