// The route the window shows, kept in session storage. When the page's web
// process dies, the backend loads the page again in the same window; session
// storage belongs to the window, not to the page, so the new page finds the
// route there and opens at it instead of at "home". A window that is closed
// and opened again is a new page with empty session storage.
import { useEffect, useRef } from "react";
import { isNavigableView } from "./routes.ts";

export const ROUTE_KEY = "kobalune.route";

function sessionStore(): Storage | null {
    try {
        return typeof sessionStorage === "undefined" ? null : sessionStorage;
    } catch {
        return null; // storage refused: the page simply starts at home
    }
}

/** The route kept by an earlier page of this window, or null when there is none worth restoring. */
export function keptRoute(storage: Storage | null): string | null {
    let route: string | null = null;
    try {
        route = storage?.getItem(ROUTE_KEY) ?? null;
    } catch {
        return null;
    }
    if (route === null || route === "home" || !isNavigableView(route))
        return null;
    return route;
}

/** Keeps the route for a page loaded later in this window. */
export function keepRoute(storage: Storage | null, route: string): void {
    try {
        storage?.setItem(ROUTE_KEY, route);
    } catch {
        // Full or refused storage: a reload starts at home, nothing else is lost.
    }
}

/**
 * Opens the window at the route an earlier page kept (the stack becomes
 * "home" and that route, so Back still leads home), and keeps every route
 * shown from then on.
 */
export function useRouteMemory(route: string, navigate: (route: string) => void, storage: Storage | null = sessionStore()): void {
    // Read once: what this page keeps from its first render on must not be
    // mistaken for what the earlier page left.
    const restoring = useRef<string | null | undefined>(undefined);
    if (restoring.current === undefined)
        restoring.current = keptRoute(storage);
    useEffect(() => {
        if (restoring.current)
            navigate(restoring.current);
    }, [navigate]);
    useEffect(() => {
        // The first render shows "home" before the restored route lands;
        // keeping that would lose the route if the page died again now.
        if (restoring.current && route === "home")
            return;
        restoring.current = null;
        keepRoute(storage, route);
    }, [route, storage]);
}
