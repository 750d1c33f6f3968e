// The pure geometry and text rules of the stage page: box sizes, resizing,
// bubble placement, hit rectangles, scheduling and the toast.
import type { Rect } from "../shared/behaviors.ts";
import type { MotionPreset } from "../shared/motion.ts";
import type { AnimationDef, CharacterDef } from "./runtime.ts";

export const HIT_MARGIN = 14;
export const DRAG_SLOP = 4;
export const MIN_SIDE = 32;
export const MAX_SIDE = 2000;

const positive = (v: unknown): v is number => typeof v === "number" && Number.isFinite(v) && v > 0;

/**
 * The natural size whose aspect ratio sets the box: the definition's base
 * size when both sides are positive numbers, else the source's size when both
 * are, else a square. The backend uses the same rule.
 */
export function baseSize(def: CharacterDef | undefined, source: { width?: unknown; height?: unknown } | undefined): { width: number; height: number } {
    const b = def?.baseSize;
    if (b && positive(b.width) && positive(b.height))
        return { width: b.width, height: b.height };
    if (source && positive(source.width) && positive(source.height))
        return { width: source.width, height: source.height };
    return { width: 200, height: 200 };
}

/**
 * Moves a box as little as needed to lie inside a stage of the given size,
 * its top-left corner at (0, 0); a box larger than the stage keeps to its
 * top-left corner. Changes the box in place; true when it moved.
 */
export function clampInto(r: Rect, bounds: { width: number; height: number }): boolean {
    const x = Math.min(Math.max(r.x, 0), Math.max(0, bounds.width - r.width));
    const y = Math.min(Math.max(r.y, 0), Math.max(0, bounds.height - r.height));
    if (x === r.x && y === r.y)
        return false;
    r.x = x;
    r.y = y;
    return true;
}

/** The drawn box of an overlay whose longer side is `size`. */
export function computeBox(size: number, base: { width: number; height: number }): { width: number; height: number } {
    const s = Number.isFinite(size) && size > 0 ? size : 0;
    if (base.width >= base.height)
        return { width: s, height: s * (base.height / base.width) };
    return { width: s * (base.width / base.height), height: s };
}

export function animationKey(a: AnimationDef | undefined): string {
    const frames = Array.isArray(a?.frames) ? a.frames.join(",") : "";
    const fps = a?.fps === undefined || a?.fps === null ? "" : String(a.fps);
    return [a?.type ?? "", a?.src ?? "", frames, fps].join("|");
}

/** A resize by a corner handle: aspect kept, the opposite corner fixed. */
export function resizeRect(start: Rect, corner: string | null, dx: number, dy: number): Rect {
    const c = corner || "se";
    const west = c.includes("w");
    const north = c.includes("n");
    const ax = west ? -dx : dx;
    const ay = north ? -dy : dy;
    const w0 = start.width;
    const h0 = start.height;
    const growth = Math.max((w0 + ax) / w0, (h0 + ay) / h0);
    const longer = Math.max(w0, h0);
    const factor = Math.min(MAX_SIDE, Math.max(MIN_SIDE, longer * growth)) / longer;
    const width = w0 * factor;
    const height = h0 * factor;
    return {
        x: west ? start.x + w0 - width : start.x,
        y: north ? start.y + h0 - height : start.y,
        width,
        height,
    };
}

export const DRAWN_GRID = 32;
const DRAWN_PAD = 12;

/**
 * A drawn box widened and snapped outward to a coarse grid, so that a walking
 * picture changes it once every few dozen pixels, not on every frame, and a
 * frame drawn a little ahead of the last report still falls inside it.
 */
export function snapDrawn(r: Rect): Rect {
    const out: number[] = [];
    snapDrawnInto(r, out, 0);
    return { x: out[0]!, y: out[1]!, width: out[2]!, height: out[3]! };
}

/** Whether two lists hold the same numbers in the same order (NaN as itself, as when written out). */
export function sameNumbers(a: readonly number[], b: readonly number[]): boolean {
    if (a.length !== b.length)
        return false;
    for (let i = 0; i < a.length; i++) {
        const x = a[i]!;
        const y = b[i]!;
        if (x !== y && !(Number.isNaN(x) && Number.isNaN(y)))
            return false;
    }
    return true;
}

/** snapDrawn, written as x, y, width, height into out from at: the stage does it on every tick. */
export function snapDrawnInto(r: Rect, out: number[], at: number): void {
    // The origin snaps down; the size depends on the box's size alone, one
    // step larger than needed, so a move changes one edge pair at a time.
    out[at] = Math.floor((r.x - DRAWN_PAD) / DRAWN_GRID) * DRAWN_GRID;
    out[at + 1] = Math.floor((r.y - DRAWN_PAD) / DRAWN_GRID) * DRAWN_GRID;
    out[at + 2] = (Math.ceil((r.width + 2 * DRAWN_PAD) / DRAWN_GRID) + 1) * DRAWN_GRID;
    out[at + 3] = (Math.ceil((r.height + 2 * DRAWN_PAD) / DRAWN_GRID) + 1) * DRAWN_GRID;
}

/**
 * The room a bubble or the toast may take while it pops in or fades out: it
 * is measured as it is added (scaled down, shifted), and its shadow reaches
 * past its box.
 */
export function transientBox(r: Rect): Rect {
    const grow = 0.4 * Math.max(r.width, r.height) + 40;
    return { x: r.x - grow, y: r.y - grow, width: r.width + 2 * grow, height: r.height + 2 * grow };
}

/** Whether the drawing is mirrored left to right. */
export function isMirrored(def: CharacterDef | undefined, runtimeFacing: number, overlayMirror: boolean, animationMirror: boolean): boolean {
    const defaultFacing = def?.facing === "left" ? -1 : 1;
    return (runtimeFacing !== defaultFacing) !== Boolean(overlayMirror) !== Boolean(animationMirror);
}

/**
 * How far beyond a character's hit margin the pointer, as the backend tells
 * it, brings the character's box to it (px): far enough ahead of a pointer
 * on its way that the box is there by the time the stage window starts to
 * take the pointer.
 */
export const POINTER_REACH = 48;
/**
 * The same for a pointer at rest, which only a character coming under it
 * reaches: a step or two of a walk. A box that follows its character makes
 * the engine compose the whole stage again on every step, for as long as a
 * pet strolls or flies about near a pointer left where it is.
 */
export const RESTING_POINTER_REACH = 8;
/** How long after its last move the pointer is at rest (ms). */
export const POINTER_REST_MS = 1000;

/**
 * Whether the pointer at `cursor`, still for `stillMs`, is close enough to
 * the character's rectangle that its box must be in place.
 */
export function pointerReaches(cursor: { x: number; y: number } | null, rect: Rect, stillMs: number): boolean {
    if (!cursor)
        return false;
    const m = HIT_MARGIN + (stillMs >= POINTER_REST_MS ? RESTING_POINTER_REACH : POINTER_REACH);
    return cursor.x >= rect.x - m && cursor.x <= rect.x + rect.width + m && cursor.y >= rect.y - m && cursor.y <= rect.y + rect.height + m;
}

export function hitRectOf(id: string, rect: Rect, clickThrough: boolean) {
    if (clickThrough)
        return null;
    return {
        id,
        x: rect.x - HIT_MARGIN,
        y: rect.y - HIT_MARGIN,
        width: rect.width + 2 * HIT_MARGIN,
        height: rect.height + 2 * HIT_MARGIN,
    };
}

// ---- how far a motion preset reaches

/** One transform function as a 2D operation, in px and radians. */
type TransformOp =
    | { kind: "translate"; x: number; y: number }
    | { kind: "scale"; x: number; y: number }
    | { kind: "rotate"; angle: number };

function length(text: string | undefined, reference: number): number {
    if (!text)
        return 0;
    const value = parseFloat(text);
    if (!Number.isFinite(value))
        return 0;
    return text.trim().endsWith("%") ? (value / 100) * reference : value;
}

function angle(text: string | undefined): number {
    const t = (text ?? "").trim();
    const value = parseFloat(t);
    if (!Number.isFinite(value))
        return 0;
    if (t.endsWith("turn"))
        return value * 2 * Math.PI;
    if (t.endsWith("rad"))
        return value;
    return (value * Math.PI) / 180;
}

/**
 * The functions of a keyframe's transform, with percentages resolved against
 * the picture's box. Only the functions the presets use are known; anything
 * else counts as no movement.
 */
function parseTransform(text: unknown, width: number, height: number): TransformOp[] {
    const ops: TransformOp[] = [];
    if (typeof text !== "string")
        return ops;
    for (const [, name, rawArgs] of text.matchAll(/([a-zA-Z]+)\(([^)]*)\)/g)) {
        const args = (rawArgs ?? "").split(/[\s,]+/).filter(Boolean);
        switch (name) {
        case "translate":
            ops.push({ kind: "translate", x: length(args[0], width), y: length(args[1], height) });
            break;
        case "translateX":
            ops.push({ kind: "translate", x: length(args[0], width), y: 0 });
            break;
        case "translateY":
            ops.push({ kind: "translate", x: 0, y: length(args[0], height) });
            break;
        case "scale": {
            const x = parseFloat(args[0] ?? "1");
            const y = args[1] === undefined ? x : parseFloat(args[1]);
            ops.push({ kind: "scale", x: Number.isFinite(x) ? x : 1, y: Number.isFinite(y) ? y : 1 });
            break;
        }
        case "rotate":
            ops.push({ kind: "rotate", angle: angle(args[0]) });
            break;
        default:
            break;
        }
    }
    return ops;
}

function sameShape(a: TransformOp[], b: TransformOp[]): boolean {
    return a.length === b.length && a.every((op, i) => op.kind === b[i]!.kind);
}

function mix(a: TransformOp, b: TransformOp, t: number): TransformOp {
    const lerp = (p: number, q: number) => p + (q - p) * t;
    if (a.kind === "rotate" && b.kind === "rotate")
        return { kind: "rotate", angle: lerp(a.angle, b.angle) };
    if (a.kind !== "rotate" && b.kind === a.kind)
        return { kind: a.kind, x: lerp(a.x, b.x), y: lerp(a.y, b.y) };
    return a;
}

/** Applies the functions to a point (relative to the origin), right to left as CSS does. */
function apply(ops: TransformOp[], x: number, y: number): [number, number] {
    for (let i = ops.length - 1; i >= 0; i--) {
        const op = ops[i]!;
        if (op.kind === "translate") {
            x += op.x;
            y += op.y;
        } else if (op.kind === "scale") {
            x *= op.x;
            y *= op.y;
        } else {
            const c = Math.cos(op.angle);
            const s = Math.sin(op.angle);
            [x, y] = [x * c - y * s, x * s + y * c];
        }
    }
    return [x, y];
}

const REACH_STEPS = 32;

/**
 * How far, in px, a motion preset carries any part of a width × height
 * picture outside its own box, at the preset's furthest point (the top of a
 * bounce, a spin at 45°). The overlay's clipping box must be at least this
 * much larger on every side, or the picture loses its head or its corners.
 *
 * Between two keyframes whose functions match, CSS interpolates each
 * function's values; the presets' easings never overshoot, so sampling that
 * path finds every pose the animation shows.
 */
export function motionReach(preset: MotionPreset | null, width: number, height: number): number {
    if (!preset || !(width > 0) || !(height > 0))
        return 0;
    const [ox = "50%", oy = "50%"] = preset.origin.split(/\s+/);
    const originX = length(ox, width);
    const originY = length(oy, height);
    const corners: [number, number][] = [[0, 0], [width, 0], [0, height], [width, height]];
    const poses = preset.keyframes.map((k) => parseTransform(k.transform, width, height));
    let reach = 0;
    const measure = (ops: TransformOp[]) => {
        for (const [cx, cy] of corners) {
            const [x, y] = apply(ops, cx - originX, cy - originY);
            const px = x + originX;
            const py = y + originY;
            reach = Math.max(reach, -px, -py, px - width, py - height);
        }
    };
    poses.forEach((pose, i) => {
        measure(pose);
        const next = poses[i + 1];
        if (!next || !sameShape(pose, next))
            return;
        // A turn is sampled at every degree at least, so a spin's far
        // corner is found to a small fraction of a pixel.
        const turn = Math.max(0, ...pose.map((op, j) => {
            const other = next[j]!;
            return op.kind === "rotate" && other.kind === "rotate" ? Math.abs(other.angle - op.angle) : 0;
        }));
        const steps = Math.max(REACH_STEPS, Math.ceil((turn * 180) / Math.PI));
        for (let step = 1; step < steps; step++)
            measure(pose.map((op, j) => mix(op, next[j]!, step / steps)));
    });
    return reach;
}

/** Where a bubble goes: above the overlay, below it when there is no room. */
export function placeBubble(view: Rect, bubble: { width: number; height: number }, windowWidth: number): { left: number; top: number; below: boolean } {
    let left = view.x + view.width / 2 - bubble.width / 2;
    let top = view.y - bubble.height - 14;
    let below = false;
    if (top < 8) {
        below = true;
        top = view.y + view.height + 14;
    }
    left = Math.min(Math.max(8, left), windowWidth - bubble.width - 8);
    return { left: Math.round(left), top: Math.round(top), below };
}

/** The scheduler's frame interval in ms. */
export function frameInterval(settings: { fpsCap?: unknown; batterySaver?: unknown } | undefined, onBattery: boolean): number {
    let fps = typeof settings?.fpsCap === "number" && Number.isFinite(settings.fpsCap) && settings.fpsCap > 0 ? settings.fpsCap : 30;
    if (settings?.batterySaver === true && onBattery)
        fps = Math.max(10, fps / 2);
    return 1000 / fps;
}

export interface ViewSchedule {
    wantsFast: boolean;
    wantsSlow: boolean;
    nextRendererTick: number | null;
}

/** When the next tick is due, or null when nothing needs one. */
export function dueTime(views: Iterable<ViewSchedule>, now: number, lastTick: number, interval: number): number | null {
    let due = Infinity;
    for (const v of views) {
        if (v.wantsFast)
            due = Math.min(due, lastTick + interval);
        else if (v.wantsSlow)
            due = Math.min(due, now + 250);
        if (v.nextRendererTick !== null)
            due = Math.min(due, Math.max(v.nextRendererTick, lastTick + interval));
    }
    return Number.isFinite(due) ? due : null;
}

/** The keys text of the mode toast. */
export function toastKeys(shortcut: unknown): string {
    const keys = typeof shortcut === "string" ? shortcut : "Ctrl+Alt+L";
    return keys.replace("CommandOrControl", "Ctrl").replace(/[<>&]/g, "");
}

/** The toast's markup for a mode. */
export function toastMarkup(mode: string, locale: unknown, shortcut: unknown): string {
    const en = locale === "en";
    if (mode === "edit")
        return en ? "<b>Edit Mode</b> — drag &amp; right-click characters" : "<b>Düzenleme Modu</b> — karakterleri sürükle, sağ tıkla";
    const keys = toastKeys(shortcut);
    return en ? `<b>Play Mode</b> — clicks go through · ${keys} to edit` : `<b>Oyun Modu</b> — tıklamalar arkaya geçer · düzenlemek için ${keys}`;
}

interface DisplayLike {
    id: string;
    primary?: boolean;
}

interface OverlayLike {
    displayId?: string;
    alwaysOnTop?: boolean;
}

/** Whether this stage is the one that shows the toast, given the app state. */
export function toastBelongsHere(state: { displays?: DisplayLike[]; overlays?: OverlayLike[] }, displayId: string, layer: string): boolean {
    const displays = Array.isArray(state?.displays) ? [...state.displays] : [];
    const overlays = Array.isArray(state?.overlays) ? state.overlays : [];
    displays.sort((a, b) => Number(Boolean(b.primary)) - Number(Boolean(a.primary)));
    const chosen = displays.find((d) => overlays.some((o) => o.displayId === d.id));
    if (!chosen || chosen.id !== displayId)
        return false;
    const top = overlays.some((o) => o.displayId === chosen.id && o.alwaysOnTop === true);
    return layer === (top ? "top" : "normal");
}

/**
 * Whether two parsed JSON values are equal (object keys in any order). An
 * update carries every overlay's source, definition and all, and most
 * updates change none of them: comparing in place costs a small part of
 * writing each one out as text again.
 */
export function sameJson(a: unknown, b: unknown): boolean {
    if (a === b)
        return true;
    if (typeof a !== "object" || typeof b !== "object" || a === null || b === null)
        return false;
    if (Array.isArray(a)) {
        if (!Array.isArray(b) || a.length !== b.length)
            return false;
        for (let i = 0; i < a.length; i++)
            if (!sameJson(a[i], b[i]))
                return false;
        return true;
    }
    if (Array.isArray(b))
        return false;
    const left = a as Record<string, unknown>;
    const right = b as Record<string, unknown>;
    const keys = Object.keys(left);
    if (keys.length !== Object.keys(right).length)
        return false;
    for (const key of keys)
        if (!Object.prototype.hasOwnProperty.call(right, key) || !sameJson(left[key], right[key]))
            return false;
    return true;
}
