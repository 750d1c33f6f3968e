// Whether a preview can be seen at all: inside the window's view (not
// scrolled away in its row or the page), not under a dialog or the welcome,
// and in a window that is shown. A preview that can't be seen stops
// animating, and takes up its motion again where the clock stands once it
// can be seen; the user never sees the difference.
import { useEffect, useState } from "react";

type Listener = (seen: boolean) => void;

interface Watch {
    inView: boolean;
    seen: boolean;
    listener: Listener;
}

const watches = new Map<Element, Watch>();
/** What covers the page (open dialogs, the welcome), oldest first. */
const covers: Element[] = [];
let observer: IntersectionObserver | null = null;
let listening = false;

function windowShown(): boolean {
    return typeof document === "undefined" || document.visibilityState !== "hidden";
}

function covered(element: Element): boolean {
    const top = covers[covers.length - 1];
    return top !== undefined && !top.contains(element);
}

function settle(element: Element, watch: Watch): void {
    const seen = watch.inView && windowShown() && !covered(element);
    if (seen === watch.seen)
        return;
    watch.seen = seen;
    watch.listener(seen);
}

function settleAll(): void {
    for (const [element, watch] of watches)
        settle(element, watch);
}

function intersectionObserver(): IntersectionObserver | null {
    if (observer || typeof IntersectionObserver !== "function")
        return observer;
    // The viewport is the root: a card clipped away by its row's scrolling,
    // or by the page's, does not intersect it.
    observer = new IntersectionObserver((entries) => {
        for (const entry of entries) {
            const watch = watches.get(entry.target);
            if (!watch)
                continue;
            watch.inView = entry.isIntersecting;
            settle(entry.target, watch);
        }
    });
    return observer;
}

function listenToWindow(): void {
    if (listening || typeof document === "undefined")
        return;
    listening = true;
    document.addEventListener("visibilitychange", settleAll);
}

/**
 * Calls `listener` with whether `element` can be seen, each time that
 * changes (first once its place is known). Returns the way to stop.
 */
export function watchSeen(element: Element, listener: Listener): () => void {
    const io = intersectionObserver();
    listenToWindow();
    // Without an intersection observer every element counts as in view.
    const watch: Watch = { inView: io === null, seen: false, listener };
    watches.set(element, watch);
    if (io)
        io.observe(element);
    else
        settle(element, watch);
    return () => {
        watches.delete(element);
        io?.unobserve(element);
    };
}

/** Whether an element can be seen, for a component (false until known). */
export function useSeen(element: Element | null): boolean {
    const [seen, setSeen] = useState(false);
    useEffect(() => {
        if (!element)
            return;
        const stop = watchSeen(element, setSeen);
        return () => {
            stop();
            setSeen(false);
        };
    }, [element]);
    return seen;
}

/**
 * Marks `element` as covering the whole page while it lives: everything
 * outside it counts as unseen (a dialog's backdrop, the welcome).
 */
export function addCover(element: Element): () => void {
    covers.push(element);
    settleAll();
    return () => {
        const at = covers.indexOf(element);
        if (at >= 0)
            covers.splice(at, 1);
        settleAll();
    };
}

/** The component's element (attach the returned callback) covers the page while it is mounted. */
export function useCover(): (element: Element | null) => void {
    const [element, setElement] = useState<Element | null>(null);
    useEffect(() => (element ? addCover(element) : undefined), [element]);
    return setElement;
}
