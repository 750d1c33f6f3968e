// What the paged lists (Discover and its kin, GIF search) share: the
// bookkeeping that keeps a slow answer of an earlier query out of the list of
// the current one and tells where the next page starts, and the sentinel
// that asks for the next page as the end of the list scrolls near.
import { type RefObject, useEffect, useState } from "react";

/** How far below the visible area the end of a list starts the next page. */
const SENTINEL_MARGIN = "600px";

export interface PageRuns<T> {
    /** A new start: what is on its way is aborted and its answers will be dropped. */
    restart(): void;
    /** The view goes: the same as a start, with nothing after it. */
    stop(): void;
    /** A load begins; its run number tells later whether it still counts. */
    begin(): { run: number; signal: AbortSignal };
    /** Whether a load of this run still counts. */
    current(run: number): boolean;
    /**
     * What the current run's answers brought, as of the last one to land
     * (the start's value before the first). The next page follows this, not
     * what has been drawn: a scroll can come between an answer and the
     * render that shows it.
     */
    readonly came: T;
    /** Notes what an answer of the current run brought, the moment it lands. */
    land(value: T): void;
    /** The load of the current run is over. */
    finish(): void;
    /** Whether a load of the current run is on its way. */
    readonly busy: boolean;
}

/** One paged list's runs, apart from React: every start takes a new run number and goes back to `start`. */
export function pageRuns<T>(start: T): PageRuns<T> {
    let run = 0;
    let inFlight = false;
    let cancel: AbortController | null = null;
    let came = start;
    return {
        restart() {
            run += 1;
            cancel?.abort();
            cancel = new AbortController();
            inFlight = false;
            came = start;
        },
        stop() {
            run += 1;
            cancel?.abort();
            cancel = null;
            inFlight = false;
            came = start;
        },
        begin() {
            inFlight = true;
            cancel ??= new AbortController();
            return { run, signal: cancel.signal };
        },
        current: (mine) => mine === run,
        get came() {
            return came;
        },
        land(value) {
            came = value;
        },
        finish() {
            inFlight = false;
        },
        get busy() {
            return inFlight;
        },
    };
}

/** The runs of one paged list for as long as its component lives. */
export function usePageRuns<T>(start: T): PageRuns<T> {
    const [runs] = useState(() => pageRuns(start));
    return runs;
}

/**
 * Calls `onNear` while `active` and the sentinel is within reach of the
 * scroll area's visible part. `rebuild` watches again when it changes: a
 * sentinel still in reach after a page then asks for the next one at once.
 */
export function useNearEnd(sentinel: RefObject<HTMLElement | null>, active: boolean, onNear: () => void, rebuild: unknown = null): void {
    useEffect(() => {
        const target = sentinel.current;
        if (!active || !target || typeof IntersectionObserver === "undefined")
            return;
        const observer = new IntersectionObserver(
            (entries) => {
                if (entries.some((entry) => entry.isIntersecting))
                    onNear();
            },
            { root: document.querySelector(".main-scroll"), rootMargin: SENTINEL_MARGIN },
        );
        observer.observe(target);
        return () => observer.disconnect();
    }, [sentinel, active, onNear, rebuild]);
}
