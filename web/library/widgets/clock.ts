// One clock for every preview that moves. Previews hold their animations
// paused and move them to the clock's time on each of its ticks, so a moving
// preview is repainted PREVIEW_FPS times a second, not at the display's
// refresh rate, and the clock stops whenever no preview that can be seen
// moves.

/** How often a moving preview is drawn anew. */
export const PREVIEW_FPS = 15;

type Step = (now: number) => void;

const steps = new Set<Step>();
let timer: ReturnType<typeof setInterval> | null = null;

export function previewNow(): number {
    return typeof performance === "undefined" ? Date.now() : performance.now();
}

function tick(): void {
    // A hidden window (minimized, say) draws nothing: its previews wait.
    if (typeof document !== "undefined" && document.visibilityState === "hidden")
        return;
    const now = previewNow();
    for (const step of steps)
        step(now);
}

/**
 * Calls `step` with the clock's time (ms) now and on every tick until the
 * returned function is called.
 */
export function onPreviewTick(step: Step): () => void {
    steps.add(step);
    step(previewNow());
    if (timer === null)
        timer = setInterval(tick, 1000 / PREVIEW_FPS);
    return () => {
        steps.delete(step);
        if (steps.size === 0 && timer !== null) {
            clearInterval(timer);
            timer = null;
        }
    };
}

/** How many previews move on the clock now (for tests and measurements). */
export function movingPreviews(): number {
    return steps.size;
}

/**
 * Holds each animation paused at `time` (ms). An animation whose time can't
 * be set (one that ended or was cancelled) is left as it is.
 */
export function holdAnimations(animations: readonly Animation[], time: number): void {
    for (const animation of animations) {
        try {
            if (animation.playState !== "paused")
                animation.pause();
            animation.currentTime = time;
        } catch {
            // A cancelled animation has no time to set.
        }
    }
}

/**
 * Moves animations already held paused to `time` (ms), on each tick. It
 * asks nothing of them: WebKit brings the page's style up to date before it
 * answers a CSS animation's play state, once for each animation asked.
 */
export function moveAnimations(animations: readonly Animation[], time: number): void {
    for (const animation of animations) {
        try {
            animation.currentTime = time;
        } catch {
            // A cancelled animation has no time to set.
        }
    }
}
