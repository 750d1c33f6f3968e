// GIF search: the GIF service's trending GIFs while the box is empty, the
// results of a query 350 ms after the last keystroke, and further pages as
// the end of the grid scrolls near, up to 240 GIFs. The product server
// relays the service; the page never talks to it directly. A tile opens the
// GIF sheet.
import { Search, X } from "lucide-react";
import { useCallback, useEffect, useRef, useState } from "react";
import { cutText } from "../../shared/text.ts";
import type { GifRecord } from "../api.ts";
import { errorText } from "../api.ts";
import { openExternalUrl, toFileUrl, trackSafe } from "../bridge.ts";
import { GIF_SITE, gifTitle } from "../catalog.ts";
import { useI18n } from "../i18n/index.ts";
import { useStore } from "../store/context.ts";
import { realTimers, type Timers } from "../store/health.ts";
import { EmptyState, useNearEnd, usePageRuns } from "../widgets/index.ts";
import {
    appendGifs,
    GIF_PAGE_SIZE,
    GIF_QUERY_DELAY_MS,
    GIF_SEARCH_TEXT_LIMIT,
    gifAspect,
    gifPageOf,
    isGifsOff,
    wantsMoreGifs,
} from "./gif-logic.ts";
import { hostLabel } from "./logic.ts";


export function GiphyBadge() {
    const { t } = useI18n();
    return (
        <button type="button" className="giphy-badge" title={hostLabel(GIF_SITE)} onClick={() => openExternalUrl(GIF_SITE)}>
            {t("gifs.poweredBy")}
        </button>
    );
}

export function GifTile({ g, onOpen }: { g: GifRecord; onOpen: (gif: GifRecord) => void }) {
    const { t } = useI18n();
    const title = gifTitle(g, t("gifs.untitled"));
    // Labelled, with no native tooltip: the sheet a click opens shows the
    // title, and a tooltip would stay over that sheet until the pointer moves.
    return (
        <button type="button" className="gif-tile" style={{ aspectRatio: String(gifAspect(g.width, g.height)) }} aria-label={title} onClick={() => onOpen(g)}>
            {g.previewUrl && <img src={toFileUrl(g.previewUrl)} alt="" loading="lazy" decoding="async" draggable={false} />}
        </button>
    );
}

/** Where a GIF list stands as its answers land: what the next page follows. */
interface GifsCame {
    items: GifRecord[];
    total: number;
    exhausted: boolean;
    failed: boolean;
}

const NO_GIFS_CAME: GifsCame = { items: [], total: 0, exhausted: false, failed: false };

interface GifPages {
    items: GifRecord[];
    total: number;
    loading: boolean;
    error: unknown;
    /** Whether scrolling may still load a page. */
    more: boolean;
    loadMore(): void;
    retry(): void;
}

/**
 * The pages of one query (trending when it is empty), while `available`.
 * Every start takes a new run number; an answer of an older run is dropped
 * whole, markers included, so a slow page of the previous query never lands
 * in the new list.
 */
function useGifPages(query: string, available: boolean): GifPages {
    const { api } = useStore();
    const [items, setItems] = useState<GifRecord[]>([]);
    const [total, setTotal] = useState(0);
    const [loading, setLoading] = useState(false);
    const [error, setError] = useState<unknown>(null);
    // Set when a later page brought nothing new: a server that repeats
    // itself must not be asked for the same offset forever.
    const [exhausted, setExhausted] = useState(false);
    const runs = usePageRuns(NO_GIFS_CAME);
    const current = useRef({ api, query });
    current.current = { api, query };

    const load = useCallback((offset: number) => {
        const { run: mine, signal } = runs.begin();
        setLoading(true);
        setError(null);
        runs.land({ ...runs.came, failed: false });
        const { api: client, query: text } = current.current;
        const request = text ? client.gifSearch(text, offset, GIF_PAGE_SIZE, signal) : client.gifTrending(offset, GIF_PAGE_SIZE, signal);
        request.then(
            (answer) => {
                if (!runs.current(mine))
                    return;
                const page = gifPageOf(answer);
                // Merged into what came before, which the list may not show yet.
                const held = runs.came.items;
                const next = offset === 0 ? page.items : appendGifs(held, page.items);
                const exhausted = offset > 0 ? next.length === held.length : page.items.length === 0;
                runs.land({ items: next, total: page.total, exhausted, failed: false });
                setItems(next);
                setTotal(page.total);
                setExhausted(exhausted);
                if (offset === 0 && text)
                    trackSafe("search", null, { q: cutText(text, GIF_SEARCH_TEXT_LIMIT), results: page.total, source: "giphy" });
            },
            (failure: unknown) => {
                if (!runs.current(mine))
                    return;
                runs.land({ ...runs.came, failed: true });
                setError(failure);
            },
        ).finally(() => {
            if (!runs.current(mine))
                return;
            runs.finish();
            setLoading(false);
        });
    }, [runs]);

    useEffect(() => {
        runs.restart();
        setItems([]);
        setTotal(0);
        setError(null);
        setExhausted(false);
        setLoading(false);
        if (available)
            load(0);
        return () => runs.stop();
    }, [query, api, available, load, runs]);

    // Both follow the GIFs that came, drawn or not yet.
    const loadMore = useCallback(() => {
        const came = runs.came;
        if (runs.busy || came.failed || came.exhausted || !wantsMoreGifs(came.items.length, came.total))
            return;
        load(came.items.length);
    }, [load, runs]);
    const retry = useCallback(() => load(runs.came.items.length), [load, runs]);

    const more = available && !exhausted && wantsMoreGifs(items.length, total);
    return { items, total, loading, error, more, loadMore, retry };
}

export function GifSearchView() {
    return <GifSearch timers={realTimers} />;
}

/** The view with the clock of its typing pause; tests pass one they drive. */
export function GifSearch({ timers }: { timers: Timers }) {
    const { online, gifsEnabled, openGif, flags } = useStore();
    const { t } = useI18n();
    const [text, setText] = useState("");
    const [query, setQuery] = useState("");

    useEffect(() => {
        trackSafe("discover_viewed", null, { section: "gifs" });
    }, []);

    useEffect(() => {
        const timer = timers.setTimeout(() => setQuery(text.trim()), GIF_QUERY_DELAY_MS);
        return () => timers.clearTimeout(timer);
    }, [text, timers]);

    const available = flags["gif_search_enabled"] !== false && online === true && gifsEnabled === true;
    const pages = useGifPages(query, available);

    const sentinel = useRef<HTMLDivElement | null>(null);
    // The item count rebuilds it after every page: a sentinel still in reach
    // then loads the next one at once.
    const { more, error, items, loadMore } = pages;
    useNearEnd(sentinel, more && error === null, loadMore, items.length);

    if (online !== true)
        return (
            <div className="view view-gifs">
                <EmptyState emoji="📡" title={t("gifs.offlineTitle")} body={t("gifs.offlineBody")} />
            </div>
        );
    if (gifsEnabled === false || isGifsOff(pages.error))
        return (
            <div className="view view-gifs">
                <EmptyState emoji="🔌" title={t("gifs.notConfiguredTitle")} body={t("gifs.notConfiguredBody")} />
            </div>
        );

    const held = items.length > 0;
    const empty = !held && !pages.loading && pages.error === null;

    return (
        <div className="view view-gifs">
            <header className="view-head">
                <div>
                    <h1 className="view-title">{t("gifs.title")}</h1>
                    <p className="view-sub">{t("gifs.sub")}</p>
                </div>
                <div className="view-head-side">
                    <GiphyBadge />
                </div>
            </header>

            <div className="gif-search">
                <Search size={18} className="search-icon" aria-hidden="true" />
                <input
                    type="text"
                    className="search-input"
                    value={text}
                    placeholder={t("gifs.placeholder")}
                    aria-label={t("gifs.placeholder")}
                    onChange={(event) => setText(event.target.value)}
                />
                {text !== "" && (
                    <button type="button" className="search-clear" aria-label={t("search.clear")} title={t("search.clear")} onClick={() => setText("")}>
                        <X size={16} aria-hidden="true" />
                    </button>
                )}
            </div>

            <h2 className="section-title gif-list-name">{query ? t("gifs.resultsFor", { q: query }) : t("gifs.trending")}</h2>

            {empty
                ? <EmptyState emoji="🙈" title={t("gifs.emptyTitle")} body={t("gifs.emptyBody")} />
                : (
                    <div className="gif-grid">
                        {items.map((gif) => <GifTile key={gif.id} g={gif} onOpen={openGif} />)}
                        {pages.loading && Array.from({ length: held ? 6 : 15 }, (_, index) => <div key={`skeleton-${index}`} className="gif-tile skeleton" aria-hidden="true" />)}
                    </div>
                )}

            {pages.error !== null && (
                <div className="inline-error" role="alert">
                    <span>{errorText(pages.error)}</span>
                    <button type="button" className="btn btn-soft btn-sm" onClick={pages.retry}>
                        {t("common.retry")}
                    </button>
                </div>
            )}
            <div className="sentinel" ref={sentinel} aria-hidden="true" />
            {held && (
                <div className="center gif-foot">
                    <GiphyBadge />
                </div>
            )}
        </div>
    );
}
