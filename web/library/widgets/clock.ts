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
// frames that WebKit paints box by box (at most ten boxes, filling less
// than a quarter of the rectangle around them: never that rectangle); the
// frames of a period are spread over it, at most at the display's rate (past that, each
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

/** Whether `inner` lies within `outer`. */
const within = (inner: Box, outer: Box): boolean =>
    inner.left >= outer.left && inner.top >= outer.top && inner.right <= outer.right && inner.bottom <= outer.bottom;

/**
 * Whether WebKit paints `boxes`, changed in one frame, each on its own
 * rather than the rectangle around them all (a box inside another one is
 * painted with it).
 */
export function paintedApart(boxes: readonly Box[]): boolean {
    const outer = boxes.filter((box, at) =>
        !boxes.some((other, i) => i !== at && within(box, other) && (!within(other, box) || i < at)));
    if (outer.length <= 1)
        return true;
    if (outer.length > MAX_BOXES_PER_FRAME)
        return false;
    const bounds = outer.reduce(around);
    return outer.reduce((sum, box) => sum + area(box), 0) < SPARSE_SHARE * area(bounds);
}

/**
 * Shares the previews whose boxes are `boxes` out into frames (lists of
 * their indexes, in order): a box without a place (null) gets a frame of its
 * own; another joins the first frame that WebKit still paints box by box
 * with it, or starts a frame. So no frame paints more than its boxes.
 */
export function shareFrames(boxes: readonly (Box | null)[]): number[][] {
    const frames: { members: number[]; boxes: Box[] }[] = [];
    boxes.forEach((box, at) => {
        const frame = box ? frames.find((open) => open.boxes.length > 0 && paintedApart([...open.boxes, box])) : undefined;
        if (frame && box) {
            frame.members.push(at);
            frame.boxes.push(box);
            return;
        }
        frames.push({ members: [at], boxes: box ? [box] : [] });
    });
    return frames.map((frame) => frame.members);
}

/** The moving previews, in the order they started. */
const movers: Mover[] = [];
let timer: ReturnType<typeof setTimeout> | null = null;
/** This period's frames, and the next one to draw. */
let frames: Mover[][] = [];
let nextFrame = 0;
/** The frame asked for and not drawn yet. */
let drawing: number | null = null;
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

/** Whether a box's own background is see-through, so it can be changed unseen. */
const clearBackground = new WeakMap<HTMLElement, boolean>();

function seeThrough(box: HTMLElement): boolean {
    let clear = clearBackground.get(box);
    if (clear === undefined) {
        const color = typeof getComputedStyle === "function" ? getComputedStyle(box).backgroundColor : "";
        clear = color === "" || color === "transparent" || /^rgba\(.*,\s*0\)$/.test(color);
        clearBackground.set(box, clear);
    }
    return clear;
}

/**
 * Repaints a box whole, without laying anything out: its background changes
 * between two invisible colours. A box with a background of its own is left
 * to what its preview's parts repaint.
 */
function repaintWhole(box: HTMLElement): void {
    if (!seeThrough(box))
        return;
    const was = flipped.has(box);
    if (was)
        flipped.delete(box);
    else
        flipped.add(box);
    box.style.backgroundColor = was ? "rgba(0, 0, 0, 0)" : "rgba(255, 255, 255, 0)";
}

/** Moves the next frame's previews and repaints their boxes. */
function drawFrame(): void {
    drawing = null;
    // Places are read before this frame changes anything: the page was laid
    // out for the frame drawn before it.
    if (nextFrame >= frames.length)
        planPeriod();
    const frame = frames[nextFrame++] ?? [];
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

function tick(): void {
    schedule();
    // A hidden window (minimized, say) draws nothing: its previews wait.
    if (typeof document !== "undefined" && document.visibilityState === "hidden")
        return;
    // The changes are made as a frame is drawn, so two frames' changes are
    // never painted together (which would paint the rectangle around both);
    // a frame not drawn yet is not asked for again.
    if (drawing !== null)
        return;
    if (typeof requestAnimationFrame === "function")
        drawing = requestAnimationFrame(drawFrame);
    else
        drawFrame();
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
            if (drawing !== null && typeof cancelAnimationFrame === "function")
                cancelAnimationFrame(drawing);
            drawing = null;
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
