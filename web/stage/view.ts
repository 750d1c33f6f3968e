// One overlay on a stage page: its element, renderers, character runtime and
// motion preset, and the pointer handling of edit mode.
import type { OtherCharacter, Rect, RuntimeEnv } from "../shared/behaviors.ts";
import { type SpriteReport, ipc } from "../shared/ipc.ts";
import { getMotionPreset } from "../shared/motion.ts";
import {
    DRAG_SLOP,
    HIT_MARGIN,
    animationKey,
    baseSize,
    clampInto,
    computeBox,
    hitRectOf,
    isMirrored,
    motionReach,
    resizeRect,
    sameJson,
} from "./geometry.ts";
import { PICTURE_LAYOUT_CSS } from "./layer_css.ts";
import { type Renderer, createRenderer } from "./renderers.ts";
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

const RESIZE_HIDE_MS = 12000;
const REPORT_SPACING_MS = 1000;
const REPORT_STILL_MS = 400;

const monotonic = () => performance.now();

/** A coordinate at the precision the page draws it with. */
const tenths = (v: number) => Math.round(v * 10);

const OVERLAY_CSS = `
:host { position: absolute; inset: ${HIT_MARGIN}px; contain: layout style; touch-action: none; }
.flip, .motion, .r { position: absolute; inset: 0; }
.r { display: none; }
.r.on { display: block; }
${PICTURE_LAYOUT_CSS}
.frame { position: absolute; inset: -6px; border-radius: 14px; border: 1.5px dashed transparent; box-shadow: 0 0 0 0 transparent; pointer-events: none; transition: border-color .15s, box-shadow .15s; }
.h { position: absolute; width: 12px; height: 12px; box-sizing: border-box; border-radius: 50%; background: #fff; border: 2px solid #1660d0; box-shadow: 0 1px 4px rgba(0,0,0,.35); opacity: 0; pointer-events: none; transition: opacity .15s; }
.h.nw { left: -12px; top: -12px; cursor: nwse-resize; }
.h.ne { right: -12px; top: -12px; cursor: nesw-resize; }
.h.sw { left: -12px; bottom: -12px; cursor: nesw-resize; }
.h.se { right: -12px; bottom: -12px; cursor: nwse-resize; }
:host([data-edit]) { cursor: grab; }
:host([data-edit][data-locked]) { cursor: default; }
:host([data-edit][data-dragging]) { cursor: grabbing; }
:host([data-edit]:hover) .frame, :host([data-resizing]) .frame, :host([data-dragging]) .frame {
  border-color: rgba(64,140,240,.9); box-shadow: 0 0 18px 2px rgba(22,96,208,.35), inset 0 0 12px rgba(22,96,208,.12); }
:host([data-edit]:hover:not([data-locked])) .h, :host([data-edit][data-resizing]) .h { opacity: 1; pointer-events: auto; }
:host([data-edit][data-dragging]) .h { opacity: 0; pointer-events: none; }
.chip { display: none; }
:host([data-edit][data-broken]) .chip { display: block; position: absolute; left: 50%; top: 50%; transform: translate(-50%, -50%); white-space: nowrap;
  font: 600 12px/1 system-ui, "Segoe UI", sans-serif; color: #fff; background: rgba(20,16,32,.88); border: 1px solid rgba(255,255,255,.18);
  padding: 7px 10px; border-radius: 999px; pointer-events: none; }
`;

let sharedSheet: CSSStyleSheet | null = null;

function overlaySheet(): CSSStyleSheet | null {
    if (!sharedSheet && typeof CSSStyleSheet === "function" && "replaceSync" in CSSStyleSheet.prototype) {
        sharedSheet = new CSSStyleSheet();
        sharedSheet.replaceSync(OVERLAY_CSS);
    }
    return sharedSheet;
}

function twoFrames(callback: () => void): void {
    let done = false;
    const run = () => {
        if (!done) {
            done = true;
            callback();
        }
    };
    if (typeof requestAnimationFrame === "function")
        requestAnimationFrame(() => requestAnimationFrame(run));
    setTimeout(run, 100);
}

interface PressRecord {
    clientX: number;
    clientY: number;
    rect: Rect;
    corner: string | null;
    pointerId: number;
    moved: boolean;
}

/** The last slot given to a view on this page. */
let lastSlot = -1;

export class OverlayView {
    data: OverlayInstance;
    /** Names this view among the others for as long as it lives; never given to another view. */
    readonly slot = ++lastSlot;
    readonly host: ViewHost;
    /**
     * The light-DOM box that carries the overlay's position and size and
     * clips everything inside; a picture's own CSS can't reach it. It is
     * larger than the picture by `boxMargin` on every side.
     */
    readonly el: HTMLDivElement;
    /** The shadow host inside the box. */
    readonly ov: HTMLDivElement;
    readonly shadow: ShadowRoot;
    readonly flip: HTMLDivElement;
    readonly motionEl: HTMLDivElement;
    readonly handles: HTMLDivElement[] = [];
    renderers = new Map<string, Renderer>();
    /** The same renderers in a list, for the loops of every tick. */
    private rendererList: Renderer[] = [];
    active: Renderer | null = null;
    motion: Animation | null = null;
    motionName: string | null = null;
    motionT = 0;
    motionLast = 0;
    motionDue = 0;
    runtime!: CharacterRuntime;
    def: CharacterDef = {};
    /** The source the view was built from, to tell whether an update changes it. */
    private builtFrom: unknown = {};
    w = 0;
    h = 0;
    broken = false;
    lastServerPos = { x: NaN, y: NaN };
    reported = { x: NaN, y: NaN };
    lastReportAt = 0;
    lastMoveAt = 0;
    dirtyPos = false;
    dragging = false;
    resizing = false;
    resizeHold: ReturnType<typeof setTimeout> | 0 = 0;
    /** What renderVisual last drew; NaN before the first time. */
    private rendered = { x: NaN, y: NaN, width: NaN, height: NaN, mirrored: false, hue: NaN, margin: NaN };
    private margin = HIT_MARGIN;
    /** The preset and size the margin was computed for (NaN before the first time, so that nothing equals it). */
    private readonly marginFor: { motion: string | null; width: number; height: number } = { motion: null, width: NaN, height: NaN };
    private press: PressRecord | null = null;
    /** The backend draws the picture; the page keeps the box for the pointer and paints no art. */
    private native = false;
    private unsubscribe: (() => void)[] = [];
    private destroyed = false;
    private generation = 0;

    constructor(data: OverlayInstance, host: ViewHost) {
        this.data = data;
        this.host = host;
        this.el = document.createElement("div");
        this.el.className = "ovbox";
        this.ov = document.createElement("div");
        this.ov.className = "ov";
        this.el.appendChild(this.ov);
        this.shadow = this.ov.attachShadow({ mode: "open" });
        const sheet = overlaySheet();
        if (sheet) {
            this.shadow.adoptedStyleSheets = [sheet];
        } else {
            const style = document.createElement("style");
            style.textContent = OVERLAY_CSS;
            this.shadow.appendChild(style);
        }
        this.flip = document.createElement("div");
        this.flip.className = "flip";
        this.motionEl = document.createElement("div");
        this.motionEl.className = "motion";
        this.flip.appendChild(this.motionEl);
        const frame = document.createElement("div");
        frame.className = "frame";
        const chip = document.createElement("div");
        chip.className = "chip";
        chip.textContent = "⚠ couldn't load";
        this.shadow.append(this.flip, frame, chip);
        for (const corner of ["nw", "ne", "sw", "se"]) {
            const handle = document.createElement("div");
            handle.className = `h ${corner}`;
            handle.dataset["corner"] = corner;
            this.handles.push(handle);
            this.shadow.appendChild(handle);
        }
        this.listen();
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
        if (this.paused || this.dragging || !rt.petMode || !Array.isArray(this.def.behaviors) || this.def.behaviors.length === 0)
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
        if (this.paused)
            return null;
        let due: number | null = this.motion ? this.motionDue : null;
        for (const r of this.rendererList) {
            const t = r.nextTickAt;
            if (t !== null && (due === null || t < due))
                due = t;
        }
        return due;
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
        const m = this.margin;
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
        const renderer = this.active;
        const src = animation?.src;
        if (this.broken || !renderer?.clockMs || !animation || typeof src !== "string" || src === "" || this.motion)
            return null;
        if (typeof rt.visual["hue"] === "number" && rt.visual["hue"] !== 0)
            return null;
        if (this.press?.corner && this.press.moved)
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
        this.flip.style.visibility = native ? "hidden" : "";
        for (const r of this.rendererList)
            r.setNative?.(native);
        if (!native)
            this.renderVisual(true);
        this.host.layoutChanged();
        this.host.wake();
    }

    // ---- building

    private box(size: number) {
        return computeBox(size, baseSize(this.def, this.data.source));
    }

    private build(): void {
        this.generation++;
        for (const r of this.renderers.values())
            r.destroy();
        this.renderers.clear();
        this.rendererList.length = 0;
        this.active = null;
        this.broken = false;
        delete this.ov.dataset["broken"];
        for (const stop of this.unsubscribe)
            stop();
        this.unsubscribe = [];
        const source = this.data.source ?? {};
        this.def = source.character && typeof source.character === "object" ? source.character : {};
        this.builtFrom = source;
        const tags = Array.isArray(this.def.tags) ? this.def.tags.filter((t) => typeof t === "string") : [];
        this.tagList = typeof source.slug === "string" ? [...tags, source.slug] : tags;
        const box = this.box(this.data.size);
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
        this.lastServerPos = { x: this.data.x, y: this.data.y };
        this.reported = { x: this.data.x, y: this.data.y };

        const generation = this.generation;
        const states = this.def.states && typeof this.def.states === "object" ? this.def.states : {};
        for (const state of Object.values(states)) {
            const animation = state?.animation;
            if (!animation || typeof animation !== "object")
                continue;
            const key = animationKey(animation);
            if (this.renderers.has(key))
                continue;
            let renderer: Renderer;
            try {
                renderer = createRenderer(animation);
            } catch (error) {
                this.fail(error);
                continue;
            }
            renderer.resize(this.w, this.h);
            if (this.native)
                renderer.setNative?.(true);
            this.motionEl.appendChild(renderer.el);
            this.renderers.set(key, renderer);
            this.rendererList.push(renderer);
            renderer.ready.then(
                () => {
                    if (generation === this.generation && !this.destroyed)
                        twoFrames(() => this.host.wake());
                },
                (error) => {
                    if (generation === this.generation && !this.destroyed)
                        this.fail(error);
                },
            );
        }
        this.showState();
    }

    private fail(error: unknown): void {
        console.warn(`[stage] overlay ${this.data.source?.slug ?? ""} failed to load`, error);
        this.broken = true;
        this.ov.dataset["broken"] = "";
        this.host.overlayError(this);
    }

    // ---- states, playback and motion

    private showState(): void {
        const state = this.def.states?.[this.runtime.state];
        if (!state)
            return;
        const animation = state.animation;
        const renderer = animation ? this.renderers.get(animationKey(animation)) ?? null : null;
        if (renderer !== this.active) {
            if (this.active) {
                this.active.el.classList.remove("on");
                this.active.setActive(false);
            }
            this.active = renderer;
            if (renderer) {
                renderer.el.classList.add("on");
                renderer.setActive(true);
                twoFrames(() => this.host.wake());
            }
        }
        const name = (typeof animation?.motion === "string" ? animation.motion : null)
            ?? (typeof this.data.source?.motionPreset === "string" ? this.data.source.motionPreset : null);
        if (name !== this.motionName) {
            this.motion?.cancel();
            this.motion = null;
            this.motionName = name;
            const preset = getMotionPreset(name);
            if (preset && typeof this.motionEl.animate === "function") {
                this.motionEl.style.transformOrigin = preset.origin;
                const a = this.motionEl.animate(preset.keyframes, {
                    duration: preset.duration,
                    iterations: Infinity,
                    easing: preset.easing,
                });
                a.pause();
                a.currentTime = this.motionT;
                this.motion = a;
                this.motionDue = monotonic();
            }
        }
        this.applyPlayback();
        this.renderVisual();
    }

    private applyPlayback(): void {
        const paused = this.paused;
        for (const r of this.renderers.values()) {
            r.setSpeed(this.data.speed);
            r.setPaused(paused);
        }
        this.motionLast = monotonic();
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
        const serverMoved = next.x !== this.lastServerPos.x || next.y !== this.lastServerPos.y;
        this.lastServerPos = { x: next.x, y: next.y };
        const farFromReport = Math.abs(next.x - this.reported.x) > 1 || Math.abs(next.y - this.reported.y) > 1;
        this.data = next;
        const rt = this.runtime;
        if (sizeChanged) {
            const box = this.box(next.size);
            let x = rt.rect.x + (rt.rect.width - box.width) / 2;
            let y = rt.rect.y + (rt.rect.height - box.height);
            if (serverMoved && farFromReport) {
                x = next.x;
                y = next.y;
            }
            this.w = box.width;
            this.h = box.height;
            rt.setRect({ x, y, width: box.width, height: box.height });
            for (const r of this.renderers.values())
                r.resize(box.width, box.height);
            this.clamp();
            this.dirtyPos = true;
        } else if (serverMoved && farFromReport) {
            rt.setRect({ x: next.x, y: next.y });
            this.reported = { x: next.x, y: next.y };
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
        this.toggle("edit", edit);
        this.toggle("locked", Boolean(this.data.locked));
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

    private toggle(name: string, on: boolean): void {
        if (on)
            this.ov.dataset[name] = "";
        else
            delete this.ov.dataset[name];
    }

    setResizing(on: boolean): void {
        this.resizing = on;
        this.toggle("resizing", on);
        if (this.resizeHold) {
            clearTimeout(this.resizeHold);
            this.resizeHold = 0;
        }
        if (on)
            this.resizeHold = setTimeout(() => this.setResizing(false), RESIZE_HIDE_MS);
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
        let changed = false;
        if (!this.paused && !this.dragging) {
            changed = this.runtime.tick(dt);
            if (changed)
                this.clamp();
        }
        if (this.paused) {
            this.motionLast = now;
        } else {
            for (const r of this.rendererList)
                r.tick(now, interval);
            if (this.motion && now >= this.motionDue) {
                this.motionT += (now - this.motionLast) * (Number.isFinite(this.data.speed) ? this.data.speed : 1);
                this.motion.currentTime = this.motionT;
                this.motionLast = now;
                this.motionDue = now + interval;
            }
        }
        if (changed) {
            this.dirtyPos = true;
            this.lastMoveAt = now;
        }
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
        if (!this.dirtyPos || this.dragging)
            return;
        if (now - this.lastReportAt < REPORT_SPACING_MS && now - this.lastMoveAt <= REPORT_STILL_MS)
            return;
        this.report(now);
    }

    /** Reports a move not yet reported, as when the stage stops ticking. */
    flushReport(): void {
        if (this.dirtyPos && !this.dragging)
            this.report(monotonic());
    }

    private report(now: number): void {
        const x = Math.round(this.runtime.rect.x);
        const y = Math.round(this.runtime.rect.y);
        this.dirtyPos = false;
        this.lastReportAt = now;
        if (x !== Math.round(this.reported.x) || y !== Math.round(this.reported.y)) {
            this.reported = { x, y };
            ipc.stageOverlayMoved(this.data.id, x, y).catch(() => {});
        }
    }

    /**
     * Brings the elements in line with the character: position, size,
     * mirroring and hue. It runs for every character on every tick, so it
     * compares numbers, not texts, and writes only the styles whose value
     * changed: an unchanged style costs the engine nothing at the next frame.
     * True when the geometry changed (at the tenth of a pixel).
     */
    renderVisual(force = false): boolean {
        const rt = this.runtime;
        const animation = this.def.states?.[rt.state]?.animation;
        const mirrored = isMirrored(this.def, rt.facing, Boolean(this.data.mirror), Boolean(animation?.mirror));
        const hue = typeof rt.visual["hue"] === "number" && Number.isFinite(rt.visual["hue"]) ? rt.visual["hue"] : 0;
        const r = rt.rect;
        const margin = this.boxMargin(r.width, r.height);
        const last = this.rendered;
        const x = tenths(r.x);
        const y = tenths(r.y);
        const width = tenths(r.width);
        const height = tenths(r.height);
        const moved = x !== last.x || y !== last.y;
        const resized = width !== last.width || height !== last.height;
        const marginChanged = margin !== last.margin;
        if (!force && !moved && !resized && !marginChanged && mirrored === last.mirrored && hue === last.hue)
            return false;
        // Drawn by the backend in play mode, the box is of no use to the
        // pointer: moving it would only make the engine compose the whole
        // stage again on every step. It catches up when it is needed again.
        if (!force && this.native && !this.host.edit)
            return moved || resized;
        const s = this.el.style;
        if (force || moved || marginChanged)
            s.transform = `translate(${r.x - margin}px, ${r.y - margin}px)`;
        if (force || resized || marginChanged) {
            s.width = `${r.width + 2 * margin}px`;
            s.height = `${r.height + 2 * margin}px`;
        }
        if (force || marginChanged)
            this.ov.style.inset = `${margin}px`;
        if (force || mirrored !== last.mirrored)
            this.flip.style.transform = mirrored ? "scaleX(-1)" : "none";
        if (force || hue !== last.hue)
            this.flip.style.filter = hue !== 0 ? `hue-rotate(${hue}deg)` : "none";
        last.x = x;
        last.y = y;
        last.width = width;
        last.height = height;
        last.mirrored = mirrored;
        last.hue = hue;
        last.margin = margin;
        return moved || resized;
    }

    /**
     * How far the clipping box reaches beyond the picture on every side: the
     * hit margin, which holds the frame and the handles, or more when the
     * running motion preset carries the picture further (a bounce's top, a
     * spin's corners). Computed again only when the preset or the size changes.
     */
    private boxMargin(width: number, height: number): number {
        const key = this.marginFor;
        if (key.motion !== this.motionName || key.width !== width || key.height !== height) {
            key.motion = this.motionName;
            key.width = width;
            key.height = height;
            const reach = motionReach(getMotionPreset(this.motionName), width, height);
            this.margin = Math.max(HIT_MARGIN, Math.ceil(reach) + 1);
        }
        return this.margin;
    }

    // ---- pointer

    private listen(): void {
        const el = this.ov;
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
            if (this.host.edit)
                this.runtime.emit("double_click");
        });
        el.addEventListener("contextmenu", (e) => {
            e.preventDefault();
            e.stopPropagation();
            if (this.host.edit)
                ipc.stageContextMenu(this.data.id).catch((error) => console.warn("[stage] context menu", error));
        });
    }

    private onPointerDown(e: PointerEvent): void {
        if (!this.host.edit || e.button !== 0)
            return;
        const path = e.composedPath();
        const handle = path.find((n): n is HTMLElement => n instanceof HTMLElement && n.dataset?.["corner"] !== undefined);
        this.press = {
            clientX: e.clientX,
            clientY: e.clientY,
            rect: this.rect(),
            corner: handle?.dataset["corner"] ?? null,
            pointerId: e.pointerId,
            moved: false,
        };
        try {
            this.ov.setPointerCapture(e.pointerId);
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
                if (this.resizeHold) {
                    clearTimeout(this.resizeHold);
                    this.resizeHold = 0;
                }
            } else if (!this.data.locked) {
                this.startDrag();
            }
        }
        if (press.corner) {
            this.resizeTo(press, dx, dy);
        } else if (this.dragging) {
            this.runtime.setRect({ x: press.rect.x + dx, y: press.rect.y + dy });
            this.renderVisual();
            this.host.layoutChanged();
        }
    }

    private startDrag(): void {
        this.dragging = true;
        this.toggle("dragging", true);
        this.runtime.emit("drag_start");
        ipc.stageDragState(true).catch(() => {});
        this.host.wake();
    }

    private onPointerUp(e: PointerEvent, cancel: boolean): void {
        const press = this.press;
        if (!press || e.pointerId !== press.pointerId)
            return;
        this.press = null;
        try {
            if (this.ov.hasPointerCapture(e.pointerId))
                this.ov.releasePointerCapture(e.pointerId);
        } catch {
            // already released
        }
        if (!press.moved) {
            if (!cancel)
                this.runtime.emit("click");
            this.host.wake();
            return;
        }
        if (press.corner) {
            const r = this.runtime.rect;
            this.reported = { x: Math.round(r.x), y: Math.round(r.y) };
            ipc.updateOverlay(this.data.id, {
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
        this.toggle("dragging", false);
        ipc.stageDragState(false).catch(() => {});
        const outside = clientX < 0 || clientY < 0 || clientX >= window.innerWidth || clientY >= window.innerHeight;
        this.runtime.emit("drag_end");
        if (outside) {
            // The backend moves the overlay to the display under the pointer;
            // when it doesn't (no display there, or this same one), the next
            // update keeps this view, which must come back inside.
            const settle = () => {
                if (!this.destroyed)
                    this.dropInside();
            };
            ipc.stageTransfer(this.data.id).then(settle, settle);
        } else {
            this.dropInside();
        }
        this.renderVisual();
        this.host.layoutChanged();
        this.host.wake();
    }

    private dropInside(): void {
        this.clamp();
        const x = Math.round(this.runtime.rect.x);
        const y = Math.round(this.runtime.rect.y);
        this.reported = { x, y };
        this.lastReportAt = monotonic();
        this.dirtyPos = false;
        ipc.stageOverlayMoved(this.data.id, x, y).catch(() => {});
        this.renderVisual();
        this.host.layoutChanged();
    }

    private resizeTo(press: PressRecord, dx: number, dy: number): void {
        const next = resizeRect(press.rect, press.corner, dx, dy);
        this.w = next.width;
        this.h = next.height;
        this.runtime.setRect(next);
        for (const r of this.renderers.values())
            r.resize(next.width, next.height);
        this.renderVisual();
        this.host.layoutChanged();
    }

    destroy(): void {
        if (this.destroyed)
            return;
        this.destroyed = true;
        if (this.dragging) {
            // A drag that can't finish must not leave the stage clickable.
            this.dragging = false;
            ipc.stageDragState(false).catch(() => {});
        }
        this.press = null;
        if (this.resizeHold)
            clearTimeout(this.resizeHold);
        this.motion?.cancel();
        for (const stop of this.unsubscribe)
            stop();
        for (const r of this.renderers.values())
            r.destroy();
        this.renderers.clear();
        this.rendererList.length = 0;
        this.el.remove();
    }
}
