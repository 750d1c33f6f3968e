// Reduced motion and motion presets on preview elements.
import { useEffect, useState } from "react";
import { applyMotionPreset } from "../../shared/motion.ts";
import { holdAnimations, moveAnimations, onPreviewTick, previewNow } from "./clock.ts";
import { useSeen } from "./seen.ts";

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
 * goes on from where it stood.
 */
export function useMotionPreset(
    preset: string | null | undefined,
    rate = 1,
    playing = true,
): (element: HTMLElement | null) => void {
    const [element, setElement] = useState<HTMLElement | null>(null);
    const [animation, setAnimation] = useState<Animation | null>(null);
    const seen = useSeen(element);
    useEffect(() => {
        if (!element || !preset || preset === "none" || prefersReducedMotion())
            return;
        const made = applyMotionPreset(element, preset, rate);
        if (!made)
            return;
        made.pause();
        setAnimation(made);
        return () => {
            made.cancel();
            setAnimation(null);
        };
    }, [element, preset, rate]);
    useEffect(() => {
        if (!animation || !playing || !seen)
            return;
        const rateNow = animation.playbackRate || 1;
        const origin = previewNow() - Number(animation.currentTime ?? 0) / rateNow;
        return onPreviewTick((now) => moveAnimations([animation], (now - origin) * rateNow));
    }, [animation, playing, seen]);
    return setElement;
}

/**
 * Moves the CSS animations inside the element the returned callback is
 * attached to (decorations such as falling snow) on the preview clock while
 * the element can be seen, and holds them where they stand otherwise.
 */
export function useClockedAnimations(): (element: HTMLElement | null) => void {
    const [element, setElement] = useState<HTMLElement | null>(null);
    const seen = useSeen(element);
    useEffect(() => {
        if (!element || typeof element.getAnimations !== "function")
            return;
        const animations = element.getAnimations({ subtree: true });
        holdAnimations(animations, previewNow());
        if (!seen)
            return;
        return onPreviewTick((now) => moveAnimations(animations, now));
    }, [element, seen]);
    return setElement;
}
