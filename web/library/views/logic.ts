// What the catalogue views and the detail sheet work out without React: the
// browse routes' settings and queries, the merge of a new page into a list,
// the greeting, and the detail sheet's links and labels.
import { builtinCategories, categoryName, webPaths } from "../../shared/constants.ts";
import { ASSET_SORTS, type AssetSort } from "../../shared/schemas.ts";
import type { AssetSummary, CategoryRecord, QueryValue } from "../api.ts";
import type { Locale } from "../i18n/index.ts";

type T = (key: string, values?: Record<string, unknown>) => string;

// ---- browse

export const BROWSE_PAGE_SIZE = 24;
/** Pages that load by scrolling alone; after these the user asks for more. */
export const AUTO_PAGES = 8;
/** The sort control's values, in its order. */
export const SORTS = ASSET_SORTS;
export const KINDS = ["all", "character", "overlay", "effect"] as const;
export type Sort = AssetSort;
export type KindFilter = (typeof KINDS)[number];

export interface BrowseRouteConfig {
    title: string;
    subtitle: string | null;
    section: "trending" | "new" | "category" | "search" | "tag" | "discover";
    base: Record<string, string>;
    sortable: boolean;
    filters: boolean;
}

export const SEARCH_PREFIX = "search:";
export const CATEGORY_PREFIX = "category:";
export const TAG_PREFIX = "tag:";

/** The title, subtitle, section, base query and controls of a browse route. */
export function browseRouteConfig(route: string, categories: readonly CategoryRecord[] | null, t: T, locale: Locale): BrowseRouteConfig {
    if (route === "trending")
        return { title: t("browse.trending"), subtitle: t("browse.trendingSub"), section: "trending", base: { sort: "trending" }, sortable: false, filters: true };
    if (route === "new")
        return { title: t("browse.new"), subtitle: t("browse.newSub"), section: "new", base: { sort: "new" }, sortable: false, filters: true };
    if (route.startsWith(CATEGORY_PREFIX)) {
        const slug = route.slice(CATEGORY_PREFIX.length);
        return { title: categoryTitle(slug, categories, locale), subtitle: null, section: "category", base: { category: slug }, sortable: true, filters: false };
    }
    if (route.startsWith(SEARCH_PREFIX)) {
        const text = route.slice(SEARCH_PREFIX.length);
        return { title: `“${text}”`, subtitle: t("browse.searchResults"), section: "search", base: { q: text }, sortable: true, filters: true };
    }
    if (route.startsWith(TAG_PREFIX)) {
        const slug = route.slice(TAG_PREFIX.length);
        return { title: `#${slug}`, subtitle: null, section: "tag", base: { tag: slug }, sortable: true, filters: false };
    }
    return { title: t("browse.discover"), subtitle: t("browse.discoverSub"), section: "discover", base: {}, sortable: true, filters: true };
}

function categoryTitle(slug: string, categories: readonly CategoryRecord[] | null, locale: Locale): string {
    const loaded = categories?.find((category) => category.slug === slug);
    if (loaded)
        return `${loaded.emoji} ${loaded.name}`;
    const builtin = builtinCategories.find((category) => category.slug === slug);
    if (builtin)
        return `${builtin.emoji} ${categoryName(slug, locale)}`;
    return slug;
}

/** The sort a browse route starts with. */
export function initialSort(route: string): Sort {
    return route.startsWith(SEARCH_PREFIX) ? "popular" : "trending";
}

/** The list query of a browse route with the view's controls (without the page). */
export function browseQuery(config: BrowseRouteConfig, sort: Sort, category: string | null, kind: KindFilter): Record<string, QueryValue> {
    const query: Record<string, QueryValue> = { ...config.base };
    if (config.sortable)
        query["sort"] = sort;
    if (category)
        query["category"] = category;
    if (kind !== "all")
        query["kind"] = kind;
    return query;
}

/** A page appended to a list: items already in it (by id) are dropped, the order kept. */
export function appendPage(items: readonly AssetSummary[], page: readonly AssetSummary[]): AssetSummary[] {
    const seen = new Set(items.map((item) => item.id));
    const added: AssetSummary[] = [];
    for (const item of page) {
        if (seen.has(item.id))
            continue;
        seen.add(item.id);
        added.push(item);
    }
    return added.length === 0 ? [...items] : [...items, ...added];
}

// ---- home

export type GreetingKey = "home.greeting.night" | "home.greeting.morning" | "home.greeting.afternoon" | "home.greeting.evening";

/** The greeting for a local hour (0 to 23). */
export function greetingKey(hour: number): GreetingKey {
    if (hour < 5)
        return "home.greeting.night";
    if (hour < 12)
        return "home.greeting.morning";
    if (hour < 18)
        return "home.greeting.afternoon";
    return "home.greeting.evening";
}

const SEASONAL_LOOKS = new Set(["new-year", "halloween", "valentines"]);

/** The seasonal banner's look and text key for an event key: its own, or "generic". */
export function seasonalLook(key: string): string {
    return SEASONAL_LOOKS.has(key) ? key : "generic";
}

// ---- the detail sheet

/** The base with all trailing slashes removed, then the path and the suffix. */
export function joinWebUrl(base: string, path: string, suffix = ""): string {
    return base.replace(/\/+$/, "") + path + suffix;
}

/** The product website's local development address, used while no state is loaded. */
export const DEV_WEB_URL = "http://127.0.0.1:5173";

export function webBase(setting: string | null | undefined): string {
    return setting ?? DEV_WEB_URL;
}

/** The link people can open to see a character on the website. */
export function shareLink(asset: { slug: string; shareUrl?: string | null | undefined }, base: string): string {
    if (asset.shareUrl)
        return asset.shareUrl;
    const trimmed = base.endsWith("/") ? base.slice(0, -1) : base;
    return trimmed + webPaths.character(asset.slug);
}

/** A link's host name without a leading "www."; the text itself when it is no URL. */
export function hostLabel(url: string): string {
    try {
        return new URL(url).hostname.replace(/^www\./, "");
    } catch {
        return url;
    }
}

/** Words joined as the locale lists them ("a, b and c"). */
export function formatList(words: readonly string[], locale: Locale): string {
    try {
        return new Intl.ListFormat(locale === "tr" ? "tr-TR" : "en-US", { style: "long", type: "conjunction" }).format(words);
    } catch {
        return words.join(", ");
    }
}

/** A state chip's label: its dictionary text, else the key with "_" as blanks. */
export function stateLabel(state: string, t: T): string {
    const key = `states.${state}`;
    const text = t(key);
    return text === key ? state.replace(/_/g, " ") : text;
}

/** X's post intent and Reddit's submit page for a link and a text. */
export function shareIntent(channel: "x" | "reddit", link: string, text: string): string {
    if (channel === "x")
        return `https://x.com/intent/tweet?text=${encodeURIComponent(text)}&url=${encodeURIComponent(link)}`;
    return `https://www.reddit.com/submit?url=${encodeURIComponent(link)}&title=${encodeURIComponent(text)}`;
}
