// Edit mode's pointer on one overlay: a click, a drag (and a drop beyond the stage), a resize by a corner handle, and how long the handles stay shown.
import type { Rect } from "../shared/behaviors.ts";
import { ipc } from "../shared/ipc.ts";
import { DRAG_SLOP, resizeRect } from "./geometry.ts";

/** What the pointer needs of its overlay. */
export interface PointerSubject {
    readonly id: string;
    /** The stage is in edit mode. */
    readonly edit: boolean;
    readonly locked: boolean;
    /** Gone from the stage; a late answer does nothing. */
    readonly destroyed: boolean;
    /** The position last told to the backend. */
    reported: { x: number; y: number };
    readonly runtime: {
        readonly rect: Rect;
        setRect(rect: Partial<Rect>): void;
        emit(event: string): void;
    };
    rect(): Rect;
    /** Sets or clears a state the stylesheet shows. */
    flag(name: string, on: boolean): void;
    /** The picture takes a new size from a corner handle. */
    resize(next: Rect): void;
    /** Draws the new place and tells the stage its layout changed. */
    redraw(): void;
    wake(): void;
    /** A drop on this stage: brought inside and reported. */
    dropInside(): void;
}

const RESIZE_HIDE_MS = 12000;

interface PressRecord {
    clientX: number;
    clientY: number;
    rect: Rect;
    corner: string | null;
    pointerId: number;
    moved: boolean;
}

export class EditPointer {
    dragging = false;
    resizing = false;
    private resizeHold: ReturnType<typeof setTimeout> | 0 = 0;
    private press: PressRecord | null = null;

    /** `target`: the element that takes the overlay's pointer events. */
    constructor(private readonly target: HTMLElement, private readonly subject: PointerSubject) {
        const el = target;
        el.addEventListener("pointerdown", (e) => this.onPointerDown(e));
        el.addEventListener("pointermove", (e) => this.onPointerMove(e));
        el.addEventListener("pointerup", (e) => this.onPointerUp(e, false));
        el.addEventListener("pointercancel", (e) => this.onPointerUp(e, true));
        el.addEventListener("lostpointercapture", (e) => {
            // A capture lost without a release still ends the drag.
            if (this.press && e.pointerId === this.press.pointerId)
                this.onPointerUp(e, true);
        });
        el.addEventListener("dblclick", () => {
            if (this.subject.edit)
                this.subject.runtime.emit("double_click");
        });
        el.addEventListener("contextmenu", (e) => {
            e.preventDefault();
            e.stopPropagation();
            if (this.subject.edit)
                ipc.stageContextMenu(this.subject.id).catch((error) => console.warn("[stage] context menu", error));
        });
    }

    /** A corner is being dragged: the picture's size changes with the pointer. */
    get resizingByCorner(): boolean {
        return Boolean(this.press?.corner && this.press.moved);
    }

    /** Shows the handles (for 12 s at most) or hides them. */
    setResizing(on: boolean): void {
        this.resizing = on;
        this.subject.flag("resizing", on);
        this.stopHold();
        if (on)
            this.resizeHold = setTimeout(() => this.setResizing(false), RESIZE_HIDE_MS);
    }

    private stopHold(): void {
        if (this.resizeHold) {
            clearTimeout(this.resizeHold);
            this.resizeHold = 0;
        }
    }

    private onPointerDown(e: PointerEvent): void {
        if (!this.subject.edit || e.button !== 0)
            return;
        const path = e.composedPath();
        const handle = path.find((n): n is HTMLElement => n instanceof HTMLElement && n.dataset?.["corner"] !== undefined);
        this.press = {
            clientX: e.clientX,
            clientY: e.clientY,
            rect: this.subject.rect(),
            corner: handle?.dataset["corner"] ?? null,
            pointerId: e.pointerId,
            moved: false,
        };
        try {
            this.target.setPointerCapture(e.pointerId);
        } catch {
            // the pointer is gone already
        }
        e.preventDefault();
    }

    private onPointerMove(e: PointerEvent): void {
        const press = this.press;
        if (!press || e.pointerId !== press.pointerId)
            return;
        const dx = e.clientX - press.clientX;
        const dy = e.clientY - press.clientY;
        if (!press.moved) {
            if (Math.hypot(dx, dy) < DRAG_SLOP)
                return;
            press.moved = true;
            if (press.corner) {
                this.setResizing(true);
                this.stopHold();
            } else if (!this.subject.locked) {
                this.startDrag();
            }
        }
        if (press.corner) {
            this.subject.resize(resizeRect(press.rect, press.corner, dx, dy));
            this.subject.redraw();
        } else if (this.dragging) {
            this.subject.runtime.setRect({ x: press.rect.x + dx, y: press.rect.y + dy });
            this.subject.redraw();
        }
    }

    private startDrag(): void {
        this.dragging = true;
        this.subject.flag("dragging", true);
        this.subject.runtime.emit("drag_start");
        ipc.stageDragState(true).catch(() => {});
        this.subject.wake();
    }

    private onPointerUp(e: PointerEvent, cancel: boolean): void {
        const press = this.press;
        if (!press || e.pointerId !== press.pointerId)
            return;
        this.press = null;
        try {
            if (this.target.hasPointerCapture(e.pointerId))
                this.target.releasePointerCapture(e.pointerId);
        } catch {
            // already released
        }
        if (!press.moved) {
            if (!cancel)
                this.subject.runtime.emit("click");
            this.subject.wake();
            return;
        }
        if (press.corner) {
            const r = this.subject.runtime.rect;
            this.subject.reported = { x: Math.round(r.x), y: Math.round(r.y) };
            ipc.updateOverlay(this.subject.id, {
                size: Math.round(Math.max(r.width, r.height)),
                x: Math.round(r.x),
                y: Math.round(r.y),
            }).catch(() => {});
            this.setResizing(true);
            return;
        }
        if (!this.dragging)
            return;
        this.endDrag(e.clientX, e.clientY);
    }

    private endDrag(clientX: number, clientY: number): void {
        this.dragging = false;
        this.subject.flag("dragging", false);
        ipc.stageDragState(false).catch(() => {});
        const outside = clientX < 0 || clientY < 0 || clientX >= window.innerWidth || clientY >= window.innerHeight;
        this.subject.runtime.emit("drag_end");
        if (outside) {
            // The backend moves the overlay to the display under the pointer;
            // when it doesn't (no display there, or this same one), the next
            // update keeps this view, which must come back inside.
            const settle = () => {
                if (!this.subject.destroyed)
                    this.subject.dropInside();
            };
            ipc.stageTransfer(this.subject.id).then(settle, settle);
        } else {
            this.subject.dropInside();
        }
        this.subject.redraw();
        this.subject.wake();
    }

    /** The overlay leaves the stage: a drag that can't finish must not leave the stage clickable. */
    destroy(): void {
        if (this.dragging) {
            this.dragging = false;
            ipc.stageDragState(false).catch(() => {});
        }
        this.press = null;
        if (this.resizeHold)
            clearTimeout(this.resizeHold);
    }
}
