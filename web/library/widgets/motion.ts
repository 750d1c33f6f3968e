// Reduced motion and motion presets on preview elements.
import { useEffect, useLayoutEffect, useRef, useState } from "react";
import { applyMotionPreset } from "../../shared/motion.ts";
import {
    endingAnimations,
    finishAnimations,
    holdAnimations,
    moveAnimations,
    onPreviewTick,
    passOnPreviewClock,
    previewNow,
    releaseAnimations,
} from "./clock.ts";
import { type Sight, useSight, watchSight } from "./seen.ts";

/** Whether the desktop asks for reduced motion; asked anew at each use, since the user may change it. */
export function prefersReducedMotion(): boolean {
    if (typeof window === "undefined" || typeof window.matchMedia !== "function")
        return false;
    return window.matchMedia("(prefers-reduced-motion: reduce)").matches;
}

/**
 * Runs a motion preset on the element the returned callback is attached to,
 * at `rate`, paused when not `playing`. The previous animation is cancelled
 * before the next one starts and when the element goes away. The animation
 * moves on the preview clock, and only while the element can be seen; it
 * goes on from where it stood (it is let go while the element can't be seen
 * at all).
 */
export function useMotionPreset(
    preset: string | null | undefined,
    rate = 1,
    playing = true,
): (element: HTMLElement | null) => void {
    const [element, setElement] = useState<HTMLElement | null>(null);
    const [animation, setAnimation] = useState<Animation | null>(null);
    const sight = useSight(element);
    const stood = useRef<number | null>(null);
    useEffect(() => {
        if (!element || !preset || preset === "none" || prefersReducedMotion())
            return;
        const made = applyMotionPreset(element, preset, rate);
        if (!made)
            return;
        made.pause();
        stood.current = null;
        setAnimation(made);
        return () => {
            made.cancel();
            setAnimation(null);
        };
    }, [element, preset, rate]);
    useEffect(() => {
        if (!animation)
            return;
        // Let go while the element can't be seen at all; it takes up its
        // motion where it stood.
        if (sight === "hidden") {
            stood.current = Number(animation.currentTime ?? 0);
            releaseAnimations([animation]);
            return;
        }
        if (stood.current !== null) {
            holdAnimations([animation], stood.current);
            stood.current = null;
        }
        if (!playing || sight !== "seen")
            return;
        const rateNow = animation.playbackRate || 1;
        const origin = previewNow() - Number(animation.currentTime ?? 0) / rateNow;
        return onPreviewTick((now) => moveAnimations([animation], (now - origin) * rateNow));
    }, [animation, playing, sight]);
    return setElement;
}

/**
 * Moves the CSS animations inside the element the returned callback is
 * attached to (decorations such as falling snow) on the preview clock while
 * the element can be seen, holds them where they stand while it is in sight
 * but still, and lets them go while it can't be seen at all.
 */
export function useClockedAnimations(): (element: HTMLElement | null) => void {
    const [element, setElement] = useState<HTMLElement | null>(null);
    const sight = useSight(element);
    const [animations, setAnimations] = useState<readonly Animation[]>([]);
    useEffect(() => {
        if (!element || typeof element.getAnimations !== "function")
            return;
        const found = element.getAnimations({ subtree: true });
        holdAnimations(found, previewNow());
        setAnimations(found);
        return () => setAnimations([]);
    }, [element]);
    useAnimationsOnClock(animations, sight);
    return setElement;
}

/**
 * Moves `animations` to the preview clock's time on each of its turns while
 * what they move is seen, holds them at its time while it is in sight but
 * still, and lets them go while it can't be seen at all.
 */
export function useAnimationsOnClock(animations: readonly Animation[], sight: Sight): void {
    useEffect(() => {
        if (animations.length === 0)
            return;
        if (sight === "hidden") {
            releaseAnimations(animations);
            return;
        }
        holdAnimations(animations, previewNow());
        if (sight !== "seen")
            return;
        return onPreviewTick((now) => moveAnimations(animations, now));
    }, [animations, sight]);
}

/** A layout effect in the page; on the server (where nothing is drawn) a plain one. */
const useBeforePaint = typeof document === "undefined" ? useEffect : useLayoutEffect;

/**
 * Plays the entrance of the element the returned callback is attached to
 * (its own CSS animations that end, such as the featured card's rise) on the
 * preview clock once the element is seen, so it is drawn in the clock's
 * frames instead of at the display's rate. Where the element can't be seen
 * as it enters (under a dialog or the welcome, scrolled away, in a hidden
 * window), or stops being seen before the entrance is over, the entrance is
 * finished at once: the element stands as it does once entered.
 */
export function useClockedEntrance(): (element: HTMLElement | null) => void {
    const [element, setElement] = useState<HTMLElement | null>(null);
    // Taken over before the page draws the element, so no frame of the
    // entrance is drawn at the display's rate.
    useBeforePaint(() => {
        if (!element || typeof element.getAnimations !== "function")
            return;
        const entrance = endingAnimations(element.getAnimations());
        if (entrance.length === 0)
            return;
        // It waits where it starts until the page knows whether it is seen.
        for (const animation of entrance)
            animation.pause();
        let stop: (() => void) | null = null;
        let settled = false;
        const unwatch = watchSight(element, (sight) => {
            if (!settled && sight === "seen") {
                stop = passOnPreviewClock(entrance);
            } else if (stop) {
                stop();
                stop = null;
            } else if (!settled) {
                finishAnimations(entrance);
            }
            settled = true;
        });
        return () => {
            unwatch();
            stop?.();
        };
    }, [element]);
    return setElement;
}
