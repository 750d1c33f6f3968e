// One overlay on a stage page: its character's runtime, its art and box, its edit-mode pointer, and where it tells the backend it stands.
import type { OtherCharacter, Rect, RuntimeEnv } from "../shared/behaviors.ts";
import type { SpriteReport } from "../shared/ipc.ts";
import { EditPointer } from "./edit_pointer.ts";
import { baseSize, clampInto, computeBox, hitRectOf, isMirrored, pointerReaches, sameJson } from "./geometry.ts";
import { OverlayArt } from "./overlay_art.ts";
import { OverlayBox } from "./overlay_box.ts";
import { PositionReport } from "./position.ts";
import { type CharacterDef, CharacterRuntime } from "./runtime.ts";

export interface OverlaySourceData {
    assetId?: string;
    slug?: string;
    name?: string;
    character?: CharacterDef;
    motionPreset?: string | null;
    width?: number;
    height?: number;
    [key: string]: unknown;
}

export interface OverlayInstance {
    id: string;
    source: OverlaySourceData;
    displayId?: string;
    x: number;
    y: number;
    size: number;
    opacity: number;
    speed: number;
    mirror: boolean;
    paused: boolean;
    clickThrough: boolean;
    locked: boolean;
    alwaysOnTop: boolean;
    petMode: boolean;
    [key: string]: unknown;
}

/** What a view needs from its stage. */
export interface ViewHost {
    readonly edit: boolean;
    /** The pointer has been over the stage's window a moment ago (edit mode takes it there). */
    readonly pointerNear: boolean;
    /** How long the pointer the backend tells of has not moved (ms). */
    readonly cursorStillMs: number;
    readonly env: RuntimeEnv;
    readonly movementPaused: boolean;
    readonly allPaused: boolean;
    readonly bounds: { width: number; height: number };
    othersFor(id: string): OtherCharacter[];
    nearFor(id: string, rect: Rect, radius: number): OtherCharacter[];
    characterEvent(view: OverlayView, event: string): void;
    wake(): void;
    layoutChanged(force?: boolean): void;
    overlayError(view: OverlayView): void;
}

/** The last slot given to a view on this page. */
let lastSlot = -1;

export class OverlayView {
    data: OverlayInstance;
    /** Names this view among the others for as long as it lives; never given to another view. */
    readonly slot = ++lastSlot;
    readonly host: ViewHost;
    /** The elements and their style writes. */
    readonly box = new OverlayBox();
    /** The light-DOM box that carries the overlay's position and size (see OverlayBox). */
    readonly el: HTMLDivElement;
    /** The shadow host inside the box. */
    readonly ov: HTMLDivElement;
    readonly shadow: ShadowRoot;
    /** The renderers of the pictures and the motion preset. */
    readonly art: OverlayArt;
    /** Edit mode's click, drag and resize. */
    readonly pointer: EditPointer;
    runtime!: CharacterRuntime;
    def: CharacterDef = {};
    /** The source the view was built from, to tell whether an update changes it. */
    private builtFrom: unknown = {};
    w = 0;
    h = 0;
    broken = false;
    /** Where the backend knows the character stands. */
    readonly position = new PositionReport(() => this.data.id);
    /** The backend draws the picture; the page keeps the box for the pointer and paints no art. */
    private native = false;
    /** The backend runs the character too: the view neither steps it nor paints it. */
    private passive = false;
    /** The pointer is over the box (its frame shows in edit mode). */
    private hovered = false;
    private unsubscribe: (() => void)[] = [];
    private destroyed = false;

    constructor(data: OverlayInstance, host: ViewHost) {
        this.data = data;
        this.host = host;
        this.el = this.box.el;
        this.ov = this.box.ov;
        this.shadow = this.box.shadow;
        this.art = new OverlayArt(this.box.motionEl, {
            wake: () => this.host.wake(),
            fail: (error) => this.fail(error),
        });
        const view = this;
        this.pointer = new EditPointer(this.ov, {
            get id() {
                return view.data.id;
            },
            get edit() {
                return view.host.edit;
            },
            get locked() {
                return Boolean(view.data.locked);
            },
            get destroyed() {
                return view.destroyed;
            },
            get reported() {
                return view.position.reported;
            },
            set reported(at) {
                view.position.reported = at;
            },
            get runtime() {
                return view.runtime;
            },
            rect: () => this.rect(),
            flag: (name, on) => this.box.flag(name, on),
            resize: (next) => {
                this.w = next.width;
                this.h = next.height;
                this.runtime.setRect(next);
                this.art.resize(next.width, next.height);
            },
            redraw: () => {
                this.renderVisual();
                this.host.layoutChanged();
            },
            wake: () => this.host.wake(),
            dropInside: () => this.dropInside(),
        });
        this.ov.addEventListener("pointerenter", () => {
            this.hovered = true;
        });
        this.ov.addEventListener("pointerleave", () => {
            this.hovered = false;
        });
        this.build();
        this.applyProps(true);
    }

    // ---- values read by the controller

    get id(): string {
        return this.data.id;
    }

    get paused(): boolean {
        return Boolean(this.data.paused) || this.host.allPaused;
    }

    get character(): CharacterDef {
        return this.def;
    }

    /** The definition's tags and the slug; they change only with the source. */
    get tags(): string[] {
        return this.tagList;
    }

    private tagList: string[] = [];

    get wantsFast(): boolean {
        const rt = this.runtime;
        if (this.paused || this.pointer.dragging || !rt.petMode || !Array.isArray(this.def.behaviors) || this.def.behaviors.length === 0)
            return false;
        if (rt.stateDef?.moves || rt.exclusiveMovement)
            return true;
        if (rt.standingOn)
            return false;
        const bottom = rt.rect.y + rt.rect.height;
        return bottom < this.host.bounds.height - 0.5 && rt.behaviorTypes.includes("gravity");
    }

    get wantsSlow(): boolean {
        return !this.paused && this.runtime.isAnimated;
    }

    get nextRendererTick(): number | null {
        return this.paused ? null : this.art.nextTick;
    }

    rect(): Rect {
        return { ...this.runtime.rect };
    }

    /**
     * Where this overlay may draw on the stage: its clipping box. The stage
     * asks on every tick, so the box is one kept object, valid until the
     * next call.
     */
    drawnBox(): Rect {
        const r = this.runtime.rect;
        const m = this.box.margin;
        const box = this.drawn;
        box.x = r.x - m;
        box.y = r.y - m;
        box.width = r.width + 2 * m;
        box.height = r.height + 2 * m;
        return box;
    }

    private readonly drawn: Rect = { x: 0, y: 0, width: 0, height: 0 };

    hitRect() {
        return hitRectOf(this.data.id, this.runtime.rect, Boolean(this.data.clickThrough));
    }

    // ---- native drawing

    /**
     * What the backend needs to draw this character itself, or null when
     * the page must paint it: a picture kind or effect only the page has
     * (a video, a sequence of frame files, a motion preset, a hue), a
     * picture that failed, or a corner being dragged (each size would be
     * baked anew). `now` is the page's monotonic clock, `atMs` the epoch time
     * of the same moment.
     */
    spriteReport(now: number, atMs: number): SpriteReport | null {
        const rt = this.runtime;
        const animation = this.def.states?.[rt.state]?.animation;
        const renderer = this.art.active;
        const src = animation?.src;
        if (this.broken || !renderer?.clockMs || !animation || typeof src !== "string" || src === "" || this.art.motion)
            return null;
        if (typeof rt.visual["hue"] === "number" && rt.visual["hue"] !== 0)
            return null;
        if (this.pointer.resizingByCorner)
            return null;
        const r = rt.rect;
        return {
            id: this.data.id,
            picture: src,
            kind: typeof animation.type === "string" ? animation.type : "image",
            state: rt.state,
            x: r.x,
            y: r.y,
            width: r.width,
            height: r.height,
            mirrored: isMirrored(this.def, rt.facing, Boolean(this.data.mirror), Boolean(animation.mirror)),
            opacity: Number.isFinite(this.data.opacity) ? this.data.opacity : 1,
            timeMs: renderer.clockMs(now),
            atMs,
            speed: Number.isFinite(this.data.speed) ? this.data.speed : 1,
            paused: this.paused,
            // Worked out from the steps by the reporter.
            vx: 0,
            vy: 0,
        };
    }

    get drawnNatively(): boolean {
        return this.native;
    }

    /** Hands the picture to the backend (true) or paints it again (false). */
    setNative(native: boolean): void {
        if (native === this.native)
            return;
        this.native = native;
        // Only the art: the frame, the handles and the chip stay the page's.
        this.box.hideArt(native);
        this.art.setNative(native);
        if (!native)
            this.renderVisual(true);
        this.host.layoutChanged();
        this.host.wake();
    }

    /**
     * The backend runs the character (true): the view stands still and
     * paints no art, the backend drawing it; false: the view runs it again
     * from where it stands, and paints it until the backend draws it again.
     */
    setPassive(passive: boolean): void {
        if (passive === this.passive)
            return;
        this.passive = passive;
        if (passive)
            this.setNative(true);
    }

    /** Stands where the backend has its character (while passive). */
    placeAt(rect: Rect): void {
        this.runtime.setRect({ x: rect.x, y: rect.y });
        this.position.reported = { x: Math.round(rect.x), y: Math.round(rect.y) };
        this.renderVisual();
    }

    // ---- building

    private sizeFor(size: number) {
        return computeBox(size, baseSize(this.def, this.data.source));
    }

    private build(): void {
        this.art.clear();
        this.broken = false;
        this.box.flag("broken", false);
        for (const stop of this.unsubscribe)
            stop();
        this.unsubscribe = [];
        const source = this.data.source ?? {};
        this.def = source.character && typeof source.character === "object" ? source.character : {};
        this.builtFrom = source;
        const tags = Array.isArray(this.def.tags) ? this.def.tags.filter((t) => typeof t === "string") : [];
        this.tagList = typeof source.slug === "string" ? [...tags, source.slug] : tags;
        const box = this.sizeFor(this.data.size);
        this.w = box.width;
        this.h = box.height;

        const env: RuntimeEnv = {
            ...this.host.env,
            others: () => this.host.othersFor(this.data.id),
            near: (rect, radius) => this.host.nearFor(this.data.id, rect, radius),
        };
        this.runtime = new CharacterRuntime(this.def, env, {
            rect: { x: this.data.x, y: this.data.y, width: this.w, height: this.h },
            petMode: Boolean(this.data.petMode) && !this.host.movementPaused,
            speed: this.data.speed,
        });
        this.unsubscribe.push(this.runtime.onChange(() => {
            this.showState();
            this.host.wake();
        }));
        this.unsubscribe.push(this.runtime.onEvent((event) => this.host.characterEvent(this, event)));
        this.position.reset(this.data.x, this.data.y);

        const states = this.def.states && typeof this.def.states === "object" ? this.def.states : {};
        this.art.build(states, this.w, this.h);
        this.showState();
    }

    private fail(error: unknown): void {
        console.warn(`[stage] overlay ${this.data.source?.slug ?? ""} failed to load`, error);
        this.broken = true;
        this.box.flag("broken", true);
        this.host.overlayError(this);
    }

    // ---- states, playback and motion

    private showState(): void {
        const state = this.def.states?.[this.runtime.state];
        if (!state)
            return;
        const animation = state.animation;
        const motion = (typeof animation?.motion === "string" ? animation.motion : null)
            ?? (typeof this.data.source?.motionPreset === "string" ? this.data.source.motionPreset : null);
        this.art.show(animation, motion);
        this.applyPlayback();
        this.renderVisual();
    }

    private applyPlayback(): void {
        this.art.setPlayback(this.data.speed, this.paused);
    }

    // ---- backend updates

    update(next: OverlayInstance): void {
        const previous = this.data;
        if (!sameJson(next.source ?? {}, this.builtFrom)) {
            const { x, y } = this.runtime.rect;
            this.data = { ...next, x, y };
            this.build();
            this.data = next;
        }
        const sizeChanged = next.size !== previous.size;
        const serverMoved = this.position.fromServer(next.x, next.y);
        this.data = next;
        const rt = this.runtime;
        if (sizeChanged) {
            const box = this.sizeFor(next.size);
            let x = rt.rect.x + (rt.rect.width - box.width) / 2;
            let y = rt.rect.y + (rt.rect.height - box.height);
            if (serverMoved) {
                x = next.x;
                y = next.y;
            }
            this.w = box.width;
            this.h = box.height;
            rt.setRect({ x, y, width: box.width, height: box.height });
            this.art.resize(box.width, box.height);
            this.clamp();
            this.position.dirty = true;
        } else if (serverMoved) {
            rt.setRect({ x: next.x, y: next.y });
            this.position.reported = { x: next.x, y: next.y };
            this.clamp();
        }
        this.applyProps(false);
    }

    applyProps(initial: boolean): void {
        const rt = this.runtime;
        rt.speed = Number.isFinite(this.data.speed) ? this.data.speed : 1;
        rt.petMode = Boolean(this.data.petMode) && !this.host.movementPaused;
        this.el.style.opacity = String(this.data.opacity);
        const edit = this.host.edit;
        this.box.flag("edit", edit);
        this.box.flag("locked", Boolean(this.data.locked));
        this.ov.style.pointerEvents = edit && !this.data.clickThrough ? "auto" : "none";
        if (!edit)
            this.setResizing(false);
        this.applyPlayback();
        this.renderVisual(true);
        if (!initial)
            this.host.layoutChanged();
    }

    setMovementPaused(): void {
        this.runtime.petMode = Boolean(this.data.petMode) && !this.host.movementPaused;
    }

    react(keys: string[]): void {
        const states = this.def.states ?? {};
        const key = keys.find((k) => Object.prototype.hasOwnProperty.call(states, k));
        if (key !== undefined)
            this.runtime.setState(key);
        this.host.wake();
    }

    setResizing(on: boolean): void {
        this.pointer.setResizing(on);
    }

    // ---- ticking
    //
    // A tick comes in two halves, which the stage runs for all its views in
    // turn: first every character moves and steps its animations, then every
    // view writes its styles. Stepping an animation that the picture's own
    // CSS declares makes the engine bring the styles up to date first; done
    // between the style writes of other views, that would recalculate styles
    // once per character.

    /** Moves the character and steps its animations; true when it moved or changed state. */
    advance(dt: number, now: number, interval: number): boolean {
        if (this.passive)
            return false;
        let changed = false;
        if (!this.paused && !this.pointer.dragging) {
            changed = this.runtime.tick(dt);
            if (changed)
                this.clamp();
        }
        if (this.paused)
            this.art.hold(now);
        else
            this.art.step(now, interval, Number.isFinite(this.data.speed) ? this.data.speed : 1);
        if (changed)
            this.position.moved(now);
        return changed;
    }

    /** Draws what advance() changed and reports a settled position; true when the geometry changed. */
    draw(now: number): boolean {
        const geometryChanged = this.renderVisual();
        this.maybeReport(now);
        return geometryChanged;
    }

    clamp(): void {
        clampInto(this.runtime.rect, this.host.bounds);
    }

    private maybeReport(now: number): void {
        if (!this.pointer.dragging)
            this.position.maybeReport(now, this.runtime.rect);
    }

    /** Reports a move not yet reported, as when the stage stops ticking. */
    flushReport(): void {
        if (!this.pointer.dragging)
            this.position.flush(this.runtime.rect);
    }

    /**
     * Brings the elements in line with the character: position, size,
     * mirroring and hue (see OverlayBox.place). True when the geometry
     * changed (at the tenth of a pixel).
     */
    renderVisual(force = false): boolean {
        const rt = this.runtime;
        const animation = this.def.states?.[rt.state]?.animation;
        const mirrored = isMirrored(this.def, rt.facing, Boolean(this.data.mirror), Boolean(animation?.mirror));
        const hue = typeof rt.visual["hue"] === "number" && Number.isFinite(rt.visual["hue"]) ? rt.visual["hue"] : 0;
        const r = rt.rect;
        const margin = this.box.marginAround(this.art.motionName, r.width, r.height);
        // Drawn by the backend, the box is of no use while the pointer can't
        // reach it: in play mode, and in edit mode until the pointer comes
        // over the stage (the window takes it only within a character's hit
        // margin). Moving it would only make the engine compose the whole
        // stage again on every step. It catches up when it is needed again.
        return this.box.place(r, margin, mirrored, hue, force, this.native && !this.boxInReach());
    }

    /**
     * Whether the pointer may reach the box now, or it shows its frame or
     * handles: the pointer moved over the window a moment ago, or (on a
     * stage with pets, which the backend tells where the pointer is) it
     * rests near the character, which may walk under it.
     */
    private boxInReach(): boolean {
        if (!this.host.edit)
            return false;
        if (this.host.pointerNear || this.hovered || this.pointer.dragging || this.pointer.resizing)
            return true;
        return pointerReaches(this.host.env.cursor(), this.runtime.rect, this.host.cursorStillMs);
    }

    /** A drop on this stage: the character comes back inside, and its place is told at once. */
    private dropInside(): void {
        this.clamp();
        this.position.tellNow(this.runtime.rect);
        this.renderVisual();
        this.host.layoutChanged();
    }

    destroy(): void {
        if (this.destroyed)
            return;
        this.destroyed = true;
        this.pointer.destroy();
        for (const stop of this.unsubscribe)
            stop();
        this.art.destroy();
        this.el.remove();
    }
}
