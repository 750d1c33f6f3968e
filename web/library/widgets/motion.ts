// Reduced motion and motion presets on preview elements.
import { useEffect, useState } from "react";
import { applyMotionPreset } from "../../shared/motion.ts";

/** Whether the desktop asks for reduced motion; asked anew at each use, since the user may change it. */
export function prefersReducedMotion(): boolean {
    if (typeof window === "undefined" || typeof window.matchMedia !== "function")
        return false;
    return window.matchMedia("(prefers-reduced-motion: reduce)").matches;
}

/**
 * Runs a motion preset on the element the returned callback is attached to,
 * at `rate`, paused when not `playing`. The previous animation is cancelled
 * before the next one starts and when the element goes away.
 */
export function useMotionPreset(
    preset: string | null | undefined,
    rate = 1,
    playing = true,
): (element: HTMLElement | null) => void {
    const [element, setElement] = useState<HTMLElement | null>(null);
    useEffect(() => {
        if (!element || !preset || preset === "none" || prefersReducedMotion())
            return;
        const animation = applyMotionPreset(element, preset, rate);
        if (!animation)
            return;
        if (!playing)
            animation.pause();
        return () => animation.cancel();
    }, [element, preset, rate, playing]);
    return setElement;
}
