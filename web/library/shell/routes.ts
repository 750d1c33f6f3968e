// The library window's routes: plain texts on the store's navigation stack.
// A route is a known name, or one of four prefixes followed by an argument
// ("category:" and a category slug, "search:" and the search text, "tag:"
// and a tag slug, "settings:" and a settings section).

export const ROUTES = [
    "home",
    "discover",
    "trending",
    "new",
    "categories",
    "favorites",
    "mine",
    "onscreen",
    "create",
    "settings",
    "gifs",
] as const;

export type RouteName = (typeof ROUTES)[number];

export const ROUTE_PREFIXES = ["category:", "search:", "tag:", "settings:"] as const;

export const SEARCH_PREFIX = "search:";
export const TAG_PREFIX = "tag:";
export const REPLACE_PREFIX = "replace:";

export function isRouteName(text: string): text is RouteName {
    return (ROUTES as readonly string[]).includes(text);
}

/** Whether the backend may send the page to this view: a route name or a prefixed form. */
export function isNavigableView(view: string): boolean {
    return isRouteName(view) || ROUTE_PREFIXES.some((prefix) => view.startsWith(prefix));
}

/** The search text a route carries, or "" for any other route. */
export function searchTextOf(route: string): string {
    return route.startsWith(SEARCH_PREFIX) ? route.slice(SEARCH_PREFIX.length) : "";
}

/** Which routes light up a sidebar item besides its own. */
const ALSO_ACTIVE: Partial<Record<RouteName, readonly string[]>> = {
    discover: ["search:", "tag:"],
    categories: ["category:"],
    settings: ["settings"],
};

/** Whether the sidebar item of `item` is the current page for `route`. */
export function isItemActive(item: RouteName, route: string): boolean {
    if (item === route)
        return true;
    return (ALSO_ACTIVE[item] ?? []).some((prefix) => route.startsWith(prefix));
}
