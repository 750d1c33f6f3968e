// Whether a preview can be seen at all: inside the window's view (not
// scrolled away in its row or the page), not under a dialog or the welcome,
// and in a window that is shown. A preview that can't be seen stops
// animating, and takes up its motion again where the clock stands once it
// can be seen; the user never sees the difference.
//
// A preview that can't be seen at all (scrolled away, under an opaque cover
// such as the welcome, in a hidden window) is "hidden": its animations may
// go altogether, since every animation the page holds, even a paused one,
// makes each frame of the page dearer to draw. One under a dialog's
// see-through backdrop is "held": it stands still where it is.
import { useEffect, useState } from "react";

/** Whether an element moves ("seen"), stands still in sight ("held"), or can't be seen ("hidden"). */
export type Sight = "seen" | "held" | "hidden";

type Listener = (sight: Sight) => void;

interface Watch {
    inView: boolean;
    sight: Sight | null;
    listener: Listener;
}

interface Cover {
    element: Element;
    opaque: boolean;
}

const watches = new Map<Element, Watch>();
/** What covers the page (open dialogs, the welcome), oldest first. */
const covers: Cover[] = [];
let observer: IntersectionObserver | null = null;
let listening = false;

function windowShown(): boolean {
    return typeof document === "undefined" || document.visibilityState !== "hidden";
}

function sightOf(element: Element, watch: Watch): Sight {
    if (!watch.inView || !windowShown())
        return "hidden";
    // Only the topmost cover's own content moves; beneath an opaque cover
    // nothing shows, beneath a see-through one everything stands still.
    let top = covers.length - 1;
    if (top < 0 || covers[top].element.contains(element))
        return "seen";
    for (; top >= 0; top--) {
        if (covers[top].element.contains(element))
            return "held";
        if (covers[top].opaque)
            return "hidden";
    }
    return "held";
}

function settle(element: Element, watch: Watch): void {
    const sight = sightOf(element, watch);
    if (sight === watch.sight)
        return;
    watch.sight = sight;
    watch.listener(sight);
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
 * Calls `listener` with how `element` can be seen, each time that changes
 * (first once its place is known). Returns the way to stop.
 */
export function watchSight(element: Element, listener: Listener): () => void {
    const io = intersectionObserver();
    listenToWindow();
    // Without an intersection observer every element counts as in view.
    const watch: Watch = { inView: io === null, sight: null, listener };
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

/**
 * Calls `listener` with whether `element` can be seen (moves), each time
 * that changes. Returns the way to stop.
 */
export function watchSeen(element: Element, listener: (seen: boolean) => void): () => void {
    let last: boolean | null = null;
    return watchSight(element, (sight) => {
        const seen = sight === "seen";
        if (seen !== last) {
            last = seen;
            listener(seen);
        }
    });
}

/** How an element can be seen, for a component ("hidden" until known). */
export function useSight(element: Element | null): Sight {
    const [sight, setSight] = useState<Sight>("hidden");
    useEffect(() => {
        if (!element)
            return;
        const stop = watchSight(element, setSight);
        return () => {
            stop();
            setSight("hidden");
        };
    }, [element]);
    return sight;
}

/** Whether an element can be seen, for a component (false until known). */
export function useSeen(element: Element | null): boolean {
    return useSight(element) === "seen";
}

/**
 * Marks `element` as covering the whole page while it lives: everything
 * outside it counts as unseen (a dialog's backdrop, the welcome). Beneath an
 * `opaque` cover nothing can be seen at all.
 */
export function addCover(element: Element, opaque = false): () => void {
    const cover: Cover = { element, opaque };
    covers.push(cover);
    settleAll();
    return () => {
        const at = covers.indexOf(cover);
        if (at >= 0)
            covers.splice(at, 1);
        settleAll();
    };
}

/** The component's element (attach the returned callback) covers the page while it is mounted. */
export function useCover(opaque = false): (element: Element | null) => void {
    const [element, setElement] = useState<Element | null>(null);
    useEffect(() => (element ? addCover(element, opaque) : undefined), [element, opaque]);
    return setElement;
}
