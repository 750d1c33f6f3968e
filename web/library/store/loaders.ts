// The views' data: each loader asks the server while it is reachable and
// answers from the built-in catalog otherwise.
import type { ApiClient, AssetPage, CategoryRecord, HomeFeed, QueryValue, Suggestions } from "../api.ts";
import {
    hasSeasonalOverride,
    loadSeedCatalog,
    offlineAssets,
    offlineCategories,
    offlineHome,
    offlineSeasonal,
    offlineSuggestions,
} from "../catalog.ts";
import { type Loaded, onlineOrOffline } from "./async.ts";

type Api = Pick<ApiClient, "home" | "assets" | "categories" | "suggest">;

export function loadHome(api: Api, online: boolean | null, locale: string): Promise<Loaded<HomeFeed>> {
    return onlineOrOffline(
        online,
        async () => {
            const feed = await api.home();
            // A server without a seasonal section of its own (or without one
            // while a developer forces an event) gets the catalog's.
            if (feed.seasonal === undefined || (feed.seasonal === null && hasSeasonalOverride()))
                return { ...feed, seasonal: await offlineSeasonal(locale).catch(() => null) };
            return feed;
        },
        () => offlineHome(locale),
    );
}

export function loadAssets(
    api: Api,
    online: boolean | null,
    locale: string,
    query: Record<string, QueryValue>,
    signal?: AbortSignal,
): Promise<Loaded<AssetPage>> {
    return onlineOrOffline(
        online,
        () => api.assets(query, signal),
        () => offlineAssets(query, locale),
    );
}

export function loadCategories(api: Api, online: boolean | null, locale: string): Promise<Loaded<CategoryRecord[]>> {
    return onlineOrOffline(
        online,
        async () => (await api.categories()).items,
        async () => offlineCategories(await loadSeedCatalog(), locale),
    );
}

export function loadSuggestions(
    api: Api,
    online: boolean | null,
    locale: string,
    text: string,
    signal?: AbortSignal,
): Promise<Loaded<Suggestions>> {
    return onlineOrOffline(
        online,
        () => api.suggest(text, signal),
        () => offlineSuggestions(text, locale),
    );
}
