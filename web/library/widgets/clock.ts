// One clock for every preview that moves. Previews hold their animations
// paused and move them to the clock's time on each of their ticks, so a
// moving preview is repainted PREVIEW_FPS times a second, not at the
// display's refresh rate, and the clock stops whenever no preview that can be
// seen moves.
//
// Where the page view draws without compositing, WebKit paints each frame's
// changes into a fresh picture. Once more than ten rectangles changed in a
// frame (a vector picture's moving parts alone make several) it paints the
// one rectangle around all of them, so previews spread over the window that
// move in the same frame repaint most of it, and every frame also costs a
// fixed share whatever it paints (about 5 ms on Home). The clock therefore
// moves one preview a frame, each in its turn, ticking once per moving
// preview in each of the PREVIEW_FPS periods of a second, but never more
// often than PREVIEW_TICKS_PER_SECOND: past that, each preview is drawn
// less often (Home's six moving previews 5 times a second).

/**
 * How often a moving preview is drawn anew: the rate of hand-drawn animation
 * on twos and of most animated stickers. The previews are slow loops
 * (blinks, bobs, sways, falling snow) that read as smooth at it.
 */
export const PREVIEW_FPS = 12;

/**
 * The clock never ticks faster than this. Each tick is a frame WebKit draws,
 * about 9 ms of one core on Home on average (5 of them whatever it paints),
 * so the limit sets what a window full of moving previews costs: at 30 the
 * welcome takes about a fifth of a core, Home a third. Their previews'
 * loops are slow (a second or more a cycle), and at 4–5 drawings a second
 * each they still read as the same bobs, blinks and sways, stepped like a
 * sticker; up to two moving previews (a detail sheet) still get PREVIEW_FPS
 * each.
 */
export const PREVIEW_TICKS_PER_SECOND = 30;

type Step = (now: number) => void;

/** The moving previews, in the order they started. */
const steps: Step[] = [];
let timer: ReturnType<typeof setTimeout> | null = null;
let turn = 0;

/** How long the clock waits between two ticks while `moving` previews move. */
export function previewTickInterval(moving: number): number {
    return 1000 / Math.min(PREVIEW_TICKS_PER_SECOND, PREVIEW_FPS * Math.max(1, moving));
}

export function previewNow(): number {
    return typeof performance === "undefined" ? Date.now() : performance.now();
}

function schedule(): void {
    timer = setTimeout(tick, previewTickInterval(steps.length));
}

function tick(): void {
    schedule();
    // A hidden window (minimized, say) draws nothing: its previews wait.
    if (typeof document !== "undefined" && document.visibilityState === "hidden")
        return;
    turn = (turn + 1) % steps.length;
    steps[turn](previewNow());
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
