// Where the stage page takes clicks and where it draws, told to the backend whenever that changes.
import type { Rect } from "../shared/behaviors.ts";
import { type HitRect, ipc } from "../shared/ipc.ts";
import { POINTER_REACH, sameNumbers, snapDrawnInto, transientBox } from "./geometry.ts";

const HIT_THROTTLE_MS = 100;
/**
 * How far (px) the pointer the backend tells of must be from a character's
 * hit rectangle, where it is and where it was last told, for its steps to
 * wait: the pointer's way there is told well before it reaches either.
 */
const HIT_HOLD_DISTANCE = POINTER_REACH;
/** The hit rectangles' text when there are none. */
const NO_HITS = "[]";

/** What the regions need of a view. */
export interface RegionSource {
    readonly id: string;
    readonly drawnNatively: boolean;
    /** Where the view may draw; one kept object, valid until the next call. */
    drawnBox(): Rect;
    /** Where it takes clicks in edit mode, or null when clicks go through it. */
    hitRect(): HitRect | null;
}

/** What the regions need of their stage. */
export interface RegionHost {
    readonly edit: boolean;
    readonly hidden: boolean;
    /** The views as the stage keeps them by id, for the hit rectangles. */
    readonly views: ReadonlyMap<string, RegionSource>;
    /** The views in the list each tick walks, for the drawn boxes. */
    viewList(): readonly RegionSource[];
    /** The break reminder's bubble placed on its character and measured, or null when none is open. */
    breakBox(): DOMRect | null;
    /** Whether the break reminder's bubble is open (without placing or measuring it). */
    breakOpen(): boolean;
    /** Where the pointer is, as the backend tells a stage with pets; null when not known. */
    cursor(): { x: number; y: number } | null;
}

/** Whether the point lies more than `distance` from every rectangle. */
function farFromAll(p: { x: number; y: number }, rects: readonly HitRect[], distance: number): boolean {
    for (const r of rects) {
        if (p.x >= r.x - distance && p.x <= r.x + r.width + distance && p.y >= r.y - distance && p.y <= r.y + r.height + distance)
            return false;
    }
    return true;
}

export class StageRegions {
    private hitKey = "";
    /** The hit rectangles last sent, to tell how far the pointer is from them. */
    private hitSent: HitRect[] = [];
    /** A change not sent yet because the pointer was away from every rectangle (see sendHitRects). */
    private hitHeld = false;
    private hitTimer: ReturnType<typeof setTimeout> | 0 = 0;
    private lastHitSend = 0;
    /** The boxes of the bubbles and the toast, measured as they come and go. */
    private transientBoxes: HitRect[] = [];
    /**
     * The boxes last sent (nothing at first), as x, y, width, height in turn,
     * and the list the next ones are measured into, with their ids.
     */
    private drawnSent: number[] = [];
    private drawnNext: number[] = [];
    private readonly drawnIds: string[] = [];
    private drawnSends = 0;

    constructor(
        private readonly root: HTMLElement,
        private readonly host: RegionHost,
        private readonly now: () => number = () => performance.now(),
    ) {
        // Bubbles, tips and the toast come and go as children of the stage;
        // they are measured then, and not on every frame.
        if (typeof MutationObserver === "function")
            new MutationObserver(() => this.measureTransients()).observe(root, { childList: true });
    }

    /** Sends the hit rectangles, at most every 100 ms unless forced (then even when unchanged). */
    hitsChanged(force: boolean): void {
        // In play mode with no break bubble there is nothing to take clicks:
        // once that is told, the characters' steps change nothing here and
        // need no timer of their own.
        if (!force && !this.hitTimer && this.hitKey === NO_HITS && !this.mayHaveHits())
            return;
        const now = this.now();
        if (force || now - this.lastHitSend >= HIT_THROTTLE_MS) {
            if (this.hitTimer)
                clearTimeout(this.hitTimer);
            this.hitTimer = 0;
            this.sendHitRects(force);
        } else if (!this.hitTimer) {
            this.hitTimer = setTimeout(() => {
                this.hitTimer = 0;
                this.sendHitRects(false);
            }, this.lastHitSend + HIT_THROTTLE_MS - now);
        }
    }

    /** False when hitRects() is sure to be empty; cheap, unlike hitRects() itself. */
    private mayHaveHits(): boolean {
        const host = this.host;
        return !host.hidden && (host.edit || host.breakOpen());
    }

    hitRects(): HitRect[] {
        const rects: HitRect[] = [];
        const host = this.host;
        if (host.edit && !host.hidden) {
            for (const view of host.views.values()) {
                const r = view.hitRect();
                if (r)
                    rects.push({ id: r.id, x: Math.round(r.x), y: Math.round(r.y), width: Math.round(r.width), height: Math.round(r.height) });
            }
        }
        const box = host.hidden ? null : host.breakBox();
        if (box) {
            rects.push({
                id: "ui:break",
                x: Math.round(box.left - 4),
                y: Math.round(box.top - 4),
                width: Math.round(box.width + 8),
                height: Math.round(box.height + 8),
            });
        }
        return rects;
    }

    /**
     * The pointer moved, as the backend tells it: a change held while it was
     * away goes out now if it has come near; `overWindow`: the window took the
     * pointer, so it is on a rectangle the backend has, and a held change goes
     * out whatever the last place told.
     */
    pointerMoved(overWindow = false): void {
        if (this.hitHeld)
            this.sendHitRects(overWindow);
    }

    private sendHitRects(force: boolean): void {
        this.lastHitSend = this.now();
        const rects = this.hitRects();
        const key = JSON.stringify(rects);
        // A forced send goes out even when unchanged: the backend may not
        // have had a place to keep the previous one yet.
        if (!force && key === this.hitKey) {
            this.hitHeld = false;
            return;
        }
        // Walking characters change their rectangles on every step; the
        // backend only needs them where the pointer may be. While the pointer
        // is far from every rectangle, both where it is and where the backend
        // has it, the backend's hit test gives the same answer with the old
        // list: the change waits until the pointer comes near (pointerMoved)
        // or the list gains or loses a rectangle.
        if (!force && this.mayHold(rects)) {
            this.hitHeld = true;
            return;
        }
        this.hitHeld = false;
        this.hitKey = key;
        this.hitSent = rects;
        ipc.stageSetHitRects(rects).catch(() => {
            if (this.hitKey === key)
                this.hitKey = "";
        });
    }

    /** Whether a change to `rects` may wait: the same rectangles moved, all far from the pointer. */
    private mayHold(rects: HitRect[]): boolean {
        const sent = this.hitSent;
        const cursor = this.host.cursor();
        if (!cursor || this.hitKey === "" || rects.length !== sent.length)
            return false;
        for (let i = 0; i < rects.length; i++) {
            if (rects[i]!.id !== sent[i]!.id || rects[i]!.id.startsWith("ui:"))
                return false;
        }
        return farFromAll(cursor, rects, HIT_HOLD_DISTANCE) && farFromAll(cursor, sent, HIT_HOLD_DISTANCE);
    }

    private measureTransients(): void {
        const boxes: HitRect[] = [];
        for (const el of this.root.children) {
            if (el.classList.contains("ovbox"))
                continue;
            const b = el.getBoundingClientRect();
            boxes.push({ id: "ui", ...transientBox({ x: b.left, y: b.top, width: b.width, height: b.height }) });
        }
        this.transientBoxes = boxes;
        this.reportDrawn();
    }

    /**
     * Tells the backend where the page draws, when that changed: everything
     * drawn on the stage, in coarse boxes; where no compositor runs, the
     * backend cuts the window to them. A character the backend draws is not
     * among them: the window must not cover it. Every tick asks, so the
     * boxes are compared as numbers in two kept lists, and written out only
     * when one differs.
     */
    reportDrawn(): void {
        const next = this.drawnNext;
        const ids = this.drawnIds;
        next.length = 0;
        ids.length = 0;
        if (!this.host.hidden) {
            for (const view of this.host.viewList()) {
                if (!view.drawnNatively) {
                    snapDrawnInto(view.drawnBox(), next, next.length);
                    ids.push(view.id);
                }
            }
            for (const box of this.transientBoxes) {
                snapDrawnInto(box, next, next.length);
                ids.push(box.id);
            }
        }
        const last = this.drawnSent;
        if (sameNumbers(next, last))
            return;
        this.drawnNext = last;
        this.drawnSent = next;
        const sent = ++this.drawnSends;
        const rects = ids.map((id, i) => ({ id, x: next[4 * i]!, y: next[4 * i + 1]!, width: next[4 * i + 2]!, height: next[4 * i + 3]! }));
        ipc.stageSetDrawnRects(rects).catch(() => {
            // Sent in vain: count it as nothing sent, so the next change goes out.
            if (this.drawnSends === sent)
                this.drawnSent.length = 0;
        });
    }
}
