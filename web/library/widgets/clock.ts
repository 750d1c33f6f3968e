// One clock for every preview that moves. Previews hold their animations
// paused and move them to the clock's time on each of their ticks, so a
// moving preview is repainted PREVIEW_FPS times a second, not at the
// display's refresh rate, and the clock stops whenever no preview that can be
// seen moves.
//
// Where the page view draws without compositing, WebKit repaints the one
// rectangle around everything that changed in a frame once more than ten
// rectangles changed: previews spread over the window moving in the same
// frame repaint most of the window. The clock therefore moves its previews
// in turns, a few of them a frame (each turn taking every n-th preview, so
// that a frame's previews lie apart), and ticks as many times more often as
// there are turns, up to the display's rate; past that, each preview is
// drawn a little less often.

/** How often a moving preview is drawn anew. */
export const PREVIEW_FPS = 15;

/** At most this many previews move in one frame. */
export const PREVIEWS_PER_FRAME = 3;

/** The clock never ticks faster than this (a display's refresh rate). */
const MAX_TICKS_PER_SECOND = 60;

type Step = (now: number) => void;

/** The moving previews, in the order they started. */
const steps: Step[] = [];
let timer: ReturnType<typeof setTimeout> | null = null;
let turn = 0;

function turns(): number {
    return Math.max(1, Math.ceil(steps.length / PREVIEWS_PER_FRAME));
}

/** How long the clock waits between two ticks, with `count` turns. */
export function tickInterval(count: number): number {
    return 1000 / Math.min(MAX_TICKS_PER_SECOND, PREVIEW_FPS * count);
}

export function previewNow(): number {
    return typeof performance === "undefined" ? Date.now() : performance.now();
}

function schedule(): void {
    timer = setTimeout(tick, tickInterval(turns()));
}

function tick(): void {
    schedule();
    // A hidden window (minimized, say) draws nothing: its previews wait.
    if (typeof document !== "undefined" && document.visibilityState === "hidden")
        return;
    const count = turns();
    turn = (turn + 1) % count;
    const now = previewNow();
    for (let at = turn; at < steps.length; at += count)
        steps[at](now);
}

/**
 * Calls `step` with the clock's time (ms) now and on each of its turns until
 * the returned function is called.
 */
export function onPreviewTick(step: Step): () => void {
    steps.push(step);
    step(previewNow());
    if (timer === null)
        schedule();
    return () => {
        const at = steps.indexOf(step);
        if (at >= 0)
            steps.splice(at, 1);
        if (steps.length === 0 && timer !== null) {
            clearTimeout(timer);
            timer = null;
        }
    };
}

/** How many previews move on the clock now (for tests and measurements). */
export function movingPreviews(): number {
    return steps.length;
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

/**
 * Lets animations go while what they move can't be seen at all: a cancelled
 * animation costs the page's frames nothing. `holdAnimations` takes them up
 * again at any time.
 */
export function releaseAnimations(animations: readonly Animation[]): void {
    for (const animation of animations) {
        try {
            animation.cancel();
        } catch {
            // Nothing to let go.
        }
    }
}
