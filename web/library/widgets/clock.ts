// One clock for every preview that moves. Previews hold their animations
// paused and move them to the clock's time on each of their ticks, so a
// moving preview is repainted PREVIEW_FPS times a second, not at the
// display's refresh rate, and the clock stops whenever no preview that can be
// seen moves.
//
// Where the page view draws without compositing, WebKit paints each frame's
// changes into a fresh picture: each changed rectangle on its own, or, once
// more than ten changed or they fill a quarter or more of the rectangle
// around them, that one rectangle. A vector picture's moving parts alone
// make several rectangles, and every frame also costs a fixed share
// whatever it paints. So each step also repaints its preview's whole box
// (a paint-only change of an invisible background), which takes in the
// parts' rectangles: one rectangle a preview. At the start of each of the
// PREVIEW_FPS periods of a second the moving previews are shared out into
// frames, at most ten boxes a frame, a box joining a frame when painting
// them together costs less than a frame of its own; the frames of a period
// are spread over it, at most at the display's rate (past that, each
// preview is drawn a little less often).

/**
 * How often a moving preview is drawn anew: the rate of hand-drawn animation
 * on twos and of most animated stickers. The previews are slow loops
 * (blinks, bobs, sways, falling snow) that read as smooth at it.
 */
export const PREVIEW_FPS = 12;

/** The clock never ticks faster than this (a display's refresh rate). */
const MAX_TICKS_PER_SECOND = 60;

/** Past this many changed rectangles WebKit paints the one around them all. */
export const MAX_BOXES_PER_FRAME = 10;

/** Below this share of the rectangle around them, rectangles are painted each on its own. */
const SPARSE_SHARE = 0.25;

/**
 * A frame's fixed cost, as the pixels painting costs as much (about 5 ms a
 * frame against about 0.1 µs a pixel, measured on a still Home).
 */
export const FRAME_COST_PX = 50_000;

export interface Box {
    left: number;
    top: number;
    right: number;
    bottom: number;
}

type Step = (now: number) => void;

interface Mover {
    step: Step;
    box: HTMLElement | null;
}

const area = (box: Box): number => Math.max(0, box.right - box.left) * Math.max(0, box.bottom - box.top);

function around(a: Box, b: Box): Box {
    return {
        left: Math.min(a.left, b.left),
        top: Math.min(a.top, b.top),
        right: Math.max(a.right, b.right),
        bottom: Math.max(a.bottom, b.bottom),
    };
}

const same = (a: Box, b: Box): boolean =>
    a.left === b.left && a.top === b.top && a.right === b.right && a.bottom === b.bottom;

/** What painting `boxes` in one frame costs, in pixels, the frame's fixed cost included. */
export function frameCost(boxes: readonly Box[]): number {
    const distinct = boxes.filter((box, at) => boxes.findIndex((other) => same(box, other)) === at);
    if (distinct.length === 0)
        return 0;
    const bounds = distinct.reduce(around);
    const painted = distinct.reduce((sum, box) => sum + area(box), 0);
    const whole = distinct.length === 1 || distinct.length > MAX_BOXES_PER_FRAME || painted >= SPARSE_SHARE * area(bounds);
    return FRAME_COST_PX + (whole ? area(bounds) : painted);
}

/**
 * Shares the previews whose boxes are `boxes` out into frames (lists of
 * their indexes, in order): a box without a place (null) gets a frame of its
 * own; another joins the first frame that takes it for less than a frame of
 * its own would cost and that holds fewer than MAX_BOXES_PER_FRAME boxes.
 */
export function shareFrames(boxes: readonly (Box | null)[]): number[][] {
    const frames: { members: number[]; boxes: Box[]; cost: number }[] = [];
    boxes.forEach((box, at) => {
        if (box) {
            const alone = frameCost([box]);
            let best: (typeof frames)[number] | null = null;
            let bestCost = 0;
            for (const frame of frames) {
                if (frame.boxes.length === 0 || frame.boxes.length >= MAX_BOXES_PER_FRAME)
                    continue;
                const joined = frameCost([...frame.boxes, box]);
                const added = joined - frame.cost;
                if (added < alone && (best === null || added < bestCost)) {
                    best = frame;
                    bestCost = added;
                }
            }
            if (best) {
                best.members.push(at);
                best.boxes.push(box);
                best.cost += bestCost;
                return;
            }
            frames.push({ members: [at], boxes: [box], cost: alone });
            return;
        }
        frames.push({ members: [at], boxes: [], cost: FRAME_COST_PX });
    });
    return frames.map((frame) => frame.members);
}

/** The moving previews, in the order they started. */
const movers: Mover[] = [];
let timer: ReturnType<typeof setTimeout> | null = null;
/** This period's frames, and the next one to draw. */
let frames: Mover[][] = [];
let nextFrame = 0;
/** Which of the two invisible backgrounds each box shows now. */
const flipped = new WeakSet<HTMLElement>();

/** How long the clock waits between two ticks while a period has `frames` frames. */
export function previewTickInterval(frameCount: number): number {
    return 1000 / Math.min(MAX_TICKS_PER_SECOND, PREVIEW_FPS * Math.max(1, frameCount));
}

export function previewNow(): number {
    return typeof performance === "undefined" ? Date.now() : performance.now();
}

/** Where `box` is in the window, clipped to it; null if it can't be told or is not in it. */
function placeOf(box: HTMLElement | null): Box | null {
    if (!box || typeof box.getBoundingClientRect !== "function")
        return null;
    const rect = box.getBoundingClientRect();
    const width = typeof window === "undefined" ? rect.right : window.innerWidth;
    const height = typeof window === "undefined" ? rect.bottom : window.innerHeight;
    const place = {
        left: Math.max(0, rect.left),
        top: Math.max(0, rect.top),
        right: Math.min(width, rect.right),
        bottom: Math.min(height, rect.bottom),
    };
    return area(place) > 0 ? place : null;
}

/** Shares the moving previews out into this period's frames. */
function planPeriod(): void {
    const places = movers.map((mover) => placeOf(mover.box));
    frames = shareFrames(places).map((members) => members.map((at) => movers[at]));
    nextFrame = 0;
}

function schedule(): void {
    timer = setTimeout(tick, previewTickInterval(frames.length || movers.length));
}

/** Repaints a box whole, without laying anything out. */
function repaintWhole(box: HTMLElement): void {
    const was = flipped.has(box);
    if (was)
        flipped.delete(box);
    else
        flipped.add(box);
    box.style.backgroundColor = was ? "rgba(0, 0, 0, 0)" : "rgba(255, 255, 255, 0)";
}

function tick(): void {
    // A hidden window (minimized, say) draws nothing: its previews wait.
    if (typeof document !== "undefined" && document.visibilityState === "hidden") {
        schedule();
        return;
    }
    // Places are read before this tick changes anything: the page was laid
    // out for the frame drawn since the last one.
    if (nextFrame >= frames.length)
        planPeriod();
    const frame = frames[nextFrame++] ?? [];
    schedule();
    const now = previewNow();
    const boxes = new Set<HTMLElement>();
    for (const mover of frame) {
        if (!movers.includes(mover))
            continue;
        mover.step(now);
        if (mover.box)
            boxes.add(mover.box);
    }
    for (const box of boxes)
        repaintWhole(box);
}

/**
 * Calls `step` with the clock's time (ms) now and on each of its turns until
 * the returned function is called. `box` is the preview's box, which every
 * step repaints whole: what the step moves must be drawn inside it.
 */
export function onPreviewTick(step: Step, box: HTMLElement | null = null): () => void {
    const mover = { step, box };
    movers.push(mover);
    step(previewNow());
    if (timer === null) {
        frames = [];
        nextFrame = 0;
        schedule();
    }
    return () => {
        const at = movers.indexOf(mover);
        if (at >= 0)
            movers.splice(at, 1);
        if (movers.length === 0 && timer !== null) {
            clearTimeout(timer);
            timer = null;
        }
    };
}

/** How many previews move on the clock now (for tests and measurements). */
export function movingPreviews(): number {
    return movers.length;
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
