// What the paged lists (Discover and its kin, GIF search) share: the
// bookkeeping that keeps a slow answer of an earlier query out of the list of
// the current one, and the sentinel that asks for the next page as the end
// of the list scrolls near.
import { type RefObject, useEffect, useMemo, useRef } from "react";

/** How far below the visible area the end of a list starts the next page. */
const SENTINEL_MARGIN = "600px";

export interface PageRuns {
    /** A new start: what is on its way is aborted and its answers will be dropped. */
    restart(): void;
    /** The view goes: the same as a start, with nothing after it. */
    stop(): void;
    /** A load begins; its run number tells later whether it still counts. */
    begin(): { run: number; signal: AbortSignal };
    /** Whether a load of this run still counts. */
    current(run: number): boolean;
    /** The load of the current run is over. */
    finish(): void;
    /** Whether a load of the current run is on its way. */
    readonly busy: boolean;
}

/** One paged list's runs: every start takes a new run number. */
export function usePageRuns(): PageRuns {
    const run = useRef(0);
    const inFlight = useRef(false);
    const cancel = useRef<AbortController | null>(null);
    return useMemo<PageRuns>(
        () => ({
            restart() {
                run.current += 1;
                cancel.current?.abort();
                cancel.current = new AbortController();
                inFlight.current = false;
            },
            stop() {
                run.current += 1;
                cancel.current?.abort();
                cancel.current = null;
            },
            begin() {
                inFlight.current = true;
                cancel.current ??= new AbortController();
                return { run: run.current, signal: cancel.current.signal };
            },
            current: (mine) => mine === run.current,
            finish() {
                inFlight.current = false;
            },
            get busy() {
                return inFlight.current;
            },
        }),
        [],
    );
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
