// Lists of characters: discover, trending, new, a category, a tag and search
// results, 24 to a page. Pages load by themselves as the end of the list
// scrolls near, up to eight; after that the user asks for each next one.
import { useCallback, useEffect, useRef, useState } from "react";
import { cutText } from "../../shared/text.ts";
import type { AssetSummary, QueryValue } from "../api.ts";
import { errorText } from "../api.ts";
import { trackSafe } from "../bridge.ts";
import { useI18n } from "../i18n/index.ts";
import { useAsync } from "../store/async.ts";
import { useStore } from "../store/context.ts";
import { loadAssets, loadCategories } from "../store/loaders.ts";
import { CardGrid, Chip, EmptyState, OfflinePill, Segmented, safeColor, useNearEnd, usePageRuns } from "../widgets/index.ts";
import {
    AUTO_PAGES,
    appendPage,
    BROWSE_PAGE_SIZE,
    browseQuery,
    browseRouteConfig,
    initialSort,
    KINDS,
    type KindFilter,
    SEARCH_PREFIX,
    type Sort,
    SORTS,
} from "./logic.ts";

const SEARCH_TEXT_LIMIT = 100;

/** Where a browse list stands as its answers land: what the next page follows. */
interface PagesCame {
    page: number;
    hasMore: boolean;
    failed: boolean;
}

const NOTHING_CAME: PagesCame = { page: 0, hasMore: true, failed: false };

export interface AssetPages {
    items: AssetSummary[];
    page: number;
    hasMore: boolean;
    loading: boolean;
    error: unknown;
    offline: boolean;
    total: number | null;
    loadMore: () => void;
    /** The next page by scrolling: only while fewer than the automatic pages have come. */
    loadNear: () => void;
    retry: () => void;
}

/**
 * The pages of one list query. `queryText` (the query as JSON) decides when
 * the list starts again; answers of an older start are dropped whole, so a
 * page that arrives after the query changed never lands in the new list.
 */
export function useAssetPages(query: Record<string, QueryValue>, queryText: string): AssetPages {
    const { api, online, dataVersion } = useStore();
    const { locale } = useI18n();
    const [items, setItems] = useState<AssetSummary[]>([]);
    const [page, setPage] = useState(0);
    const [hasMore, setHasMore] = useState(true);
    const [loading, setLoading] = useState(false);
    const [error, setError] = useState<unknown>(null);
    const [offline, setOffline] = useState(false);
    const [total, setTotal] = useState<number | null>(null);
    const runs = usePageRuns(NOTHING_CAME);
    // The loader reads the query of the current start, whatever render calls it.
    const current = useRef({ query, api, online, locale });
    current.current = { query, api, online, locale };

    const load = useCallback((wanted: number) => {
        const { run: mine, signal } = runs.begin();
        setLoading(true);
        setError(null);
        runs.land({ ...runs.came, failed: false });
        const { query: base, api: client, online: reachable, locale: language } = current.current;
        loadAssets(client, reachable, language, { ...base, page: wanted, limit: BROWSE_PAGE_SIZE }, signal).then(
            (answer) => {
                if (!runs.current(mine))
                    return;
                runs.land({ page: wanted, hasMore: answer.data.hasMore, failed: false });
                setItems((list) => (wanted === 1 ? answer.data.items : appendPage(list, answer.data.items)));
                setPage(wanted);
                setHasMore(answer.data.hasMore);
                setTotal(answer.data.total);
                setOffline(answer.offline);
                runs.finish();
                setLoading(false);
            },
            (failure: unknown) => {
                if (!runs.current(mine))
                    return;
                runs.land({ ...runs.came, failed: true });
                setError(failure);
                runs.finish();
                setLoading(false);
            },
        );
    }, [runs]);

    useEffect(() => {
        runs.restart();
        setItems([]);
        setPage(0);
        setHasMore(true);
        setTotal(null);
        load(1);
        // Leaving the view (or a new start) drops whatever is still on its way.
        return () => runs.stop();
    }, [queryText, api, online, locale, dataVersion, load, runs]);

    // Both follow the last page that came, drawn or not yet.
    const loadMore = useCallback(() => {
        const came = runs.came;
        if (runs.busy || !came.hasMore || came.failed)
            return;
        load(came.page + 1);
    }, [load, runs]);

    const loadNear = useCallback(() => {
        if (runs.came.page < AUTO_PAGES)
            loadMore();
    }, [loadMore, runs]);

    const retry = useCallback(() => load(runs.came.page + 1), [load, runs]);

    return { items, page, hasMore, loading, error, offline, total, loadMore, loadNear, retry };
}

export function BrowseView() {
    const { api, online, dataVersion, route, navigate } = useStore();
    const { t, locale } = useI18n();
    const categories = useAsync(
        () => loadCategories(api, online, locale).then((answer) => answer.data),
        [api, online, locale, dataVersion],
    );
    const config = browseRouteConfig(route, categories.data ?? null, t, locale);

    const [sort, setSort] = useState<Sort>(() => initialSort(route));
    const [category, setCategory] = useState<string | null>(null);
    const [kind, setKind] = useState<KindFilter>("all");
    useEffect(() => {
        setSort(initialSort(route));
        setCategory(null);
        setKind("all");
    }, [route]);

    const query = browseQuery(config, sort, category, kind);
    const queryText = JSON.stringify(query);
    const pages = useAssetPages(query, queryText);

    useEffect(() => {
        trackSafe("discover_viewed", null, { section: config.section });
    }, [config.section, route]);

    const searched = useRef<string | null>(null);
    useEffect(() => {
        if (!route.startsWith(SEARCH_PREFIX) || searched.current === route || pages.total === null || pages.loading)
            return;
        searched.current = route;
        trackSafe("search", null, { q: cutText(route.slice(SEARCH_PREFIX.length), SEARCH_TEXT_LIMIT), results: pages.total });
    }, [route, pages.total, pages.loading]);

    const sentinel = useRef<HTMLDivElement | null>(null);
    const autoLoading = pages.page < AUTO_PAGES;
    // Watched again after each page: a sentinel still in reach then loads
    // the next one at once.
    useNearEnd(sentinel, autoLoading, pages.loadNear, pages.page);

    const search = route.startsWith(SEARCH_PREFIX);
    const empty = pages.items.length === 0 && !pages.loading && !pages.error;

    return (
        <div className="view view-browse">
            <header className="view-head">
                <div>
                    <h1 className="view-title">{config.title}</h1>
                    {config.subtitle && <p className="view-sub">{config.subtitle}</p>}
                </div>
                <div className="view-head-side">
                    <OfflinePill show={pages.offline && online !== null} />
                    {config.sortable && (
                        <select className="select input-sm" aria-label={t("browse.sortBy")} value={sort} onChange={(event) => setSort(event.target.value as Sort)}>
                            {SORTS.map((value) => (
                                <option key={value} value={value}>
                                    {t(`browse.sort.${value}`)}
                                </option>
                            ))}
                        </select>
                    )}
                </div>
            </header>

            {config.filters && (
                <div className="filters">
                    <Segmented
                        size="sm"
                        label={t("browse.type")}
                        value={kind}
                        options={KINDS.map((value) => ({ value, label: t(`browse.kind.${value}`) }))}
                        onChange={(value: string) => setKind(value as KindFilter)}
                    />
                    <div className="chip-row">
                        <Chip active={category === null} onClick={() => setCategory(null)}>
                            {t("browse.kind.all")}
                        </Chip>
                        {(categories.data ?? []).map((entry) => (
                            <Chip
                                key={entry.slug}
                                active={category === entry.slug}
                                color={safeColor(entry.color)}
                                onClick={() => setCategory((chosen) => (chosen === entry.slug ? null : entry.slug))}
                            >
                                <span aria-hidden="true">{entry.emoji}</span> {entry.name}
                            </Chip>
                        ))}
                    </div>
                </div>
            )}

            {empty
                ? search
                    ? (
                        <EmptyState
                            emoji="🔍"
                            title={t("browse.emptySearchTitle")}
                            body={t("browse.emptySearchBody", { q: config.title })}
                            action={<button type="button" className="btn btn-primary" onClick={() => navigate("create")}>{t("browse.createOwn")}</button>}
                        />
                    )
                    : (
                        <EmptyState
                            emoji="🦗"
                            title={t("browse.emptyTitle")}
                            body={t("browse.emptyBody")}
                            action={<button type="button" className="btn btn-soft" onClick={() => navigate("create")}>{t("browse.uploadOne")}</button>}
                        />
                    )
                : (
                    <CardGrid items={pages.items} via="browse" loading={pages.loading} skeletons={pages.page === 0 ? 12 : 4} />
                )}

            {pages.error !== null && (
                <div className="inline-error" role="alert">
                    <span>{errorText(pages.error)}</span>
                    <button type="button" className="btn btn-soft btn-sm" onClick={pages.retry}>
                        {t("common.retry")}
                    </button>
                </div>
            )}
            {pages.hasMore && !autoLoading && !pages.loading && pages.error === null && (
                <div className="center load-more">
                    <button type="button" className="btn btn-soft" onClick={pages.loadMore}>
                        {t("browse.loadMore")}
                    </button>
                </div>
            )}
            <div className="sentinel" ref={sentinel} aria-hidden="true" />
        </div>
    );
}
