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

/** A short animation that ends (an entrance), moved on every tick until then. */
interface Passage {
    animation: Animation;
    /** The clock's time at which the animation's time is 0. */
    origin: number;
    end: number;
}

/** The moving previews, in the order they started. */
const steps: Step[] = [];
const passages: Passage[] = [];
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
    // While something passes the clock ticks at its limit, so that a short
    // entrance is drawn as smoothly as the clock ever draws.
    const wait = passages.length > 0 ? 1000 / PREVIEW_TICKS_PER_SECOND : previewTickInterval(steps.length);
    timer = setTimeout(tick, wait);
}

function ensureTicking(): void {
    if (timer === null)
        schedule();
}

function stopIfIdle(): void {
    if (steps.length === 0 && passages.length === 0 && timer !== null) {
        clearTimeout(timer);
        timer = null;
    }
}

function finishAnimation(animation: Animation): void {
    try {
        animation.finish();
    } catch {
        // Cancelled already: nothing left to show.
    }
}

/** Shows animations that end as they do once ended. */
export function finishAnimations(animations: readonly Animation[]): void {
    for (const animation of animations)
        finishAnimation(animation);
}

/** Moves each passing animation to `now`, and lets go of those that ended. */
function movePassages(now: number, hidden: boolean): void {
    for (let k = passages.length - 1; k >= 0; k--) {
        const passage = passages[k];
        const time = now - passage.origin;
        if (hidden || time >= passage.end) {
            passages.splice(k, 1);
            finishAnimation(passage.animation);
        } else {
            moveAnimations([passage.animation], time);
        }
    }
}

function tick(): void {
    timer = null;
    // A hidden window (minimized, say) draws nothing: its previews wait, and
    // what was passing is shown as it ends.
    const hidden = typeof document !== "undefined" && document.visibilityState === "hidden";
    const now = previewNow();
    movePassages(now, hidden);
    if (!hidden && steps.length > 0) {
        turn = (turn + 1) % steps.length;
        steps[turn](now);
    }
    if (timer === null && (steps.length > 0 || passages.length > 0))
        schedule();
}

/**
 * Calls `step` with the clock's time (ms) now and on each of its turns until
 * the returned function is called.
 */
export function onPreviewTick(step: Step): () => void {
    steps.push(step);
    step(previewNow());
    ensureTicking();
    return () => {
        const at = steps.indexOf(step);
        if (at >= 0)
            steps.splice(at, 1);
        stopIfIdle();
    };
}

/** When an animation ends (ms of its time), or null for one that never does. */
function endOf(animation: Animation): number | null {
    const end = Number(animation.effect?.getComputedTiming().endTime ?? Number.POSITIVE_INFINITY);
    return Number.isFinite(end) ? end : null;
}

/** The animations that end, of `animations`. */
export function endingAnimations(animations: readonly Animation[]): Animation[] {
    return animations.filter((animation) => endOf(animation) !== null);
}

/**
 * Plays short animations that end (an entrance) on the clock: until they
 * end, each tick moves them, PREVIEW_TICKS_PER_SECOND times a second, in
 * the frame it draws for the preview whose turn it is (the previews keep
 * their turns). So an entrance is drawn at the clock's rate, not at the
 * display's rate in frames of its own. They go on from where they stand;
 * one that never ends is left as it is. Returns the way to stop early: what
 * has not ended yet is finished, shown as it ends.
 */
export function passOnPreviewClock(animations: readonly Animation[]): () => void {
    const mine: Passage[] = [];
    const now = previewNow();
    for (const animation of animations) {
        const end = endOf(animation);
        if (end === null)
            continue;
        const time = Number(animation.currentTime ?? 0);
        if (time >= end) {
            finishAnimation(animation);
            continue;
        }
        holdAnimations([animation], time);
        const passage = { animation, origin: now - time, end };
        mine.push(passage);
        passages.push(passage);
    }
    // The next tick comes at the rate for passing, not after a slower wait.
    if (mine.length > 0) {
        if (timer !== null)
            clearTimeout(timer);
        schedule();
    }
    return () => {
        for (const passage of mine) {
            const at = passages.indexOf(passage);
            if (at < 0)
                continue;
            passages.splice(at, 1);
            finishAnimation(passage.animation);
        }
        stopIfIdle();
    };
}

/** How many animations pass on the clock now (for tests and measurements). */
export function passingAnimations(): number {
    return passages.length;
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
