// The DOM of one overlay: its clipping box, shadow root, art layers, edit frame, handles and failure chip, and the style writes that place them.
import type { Rect } from "../shared/behaviors.ts";
import { getMotionPreset } from "../shared/motion.ts";
import { HIT_MARGIN, motionReach } from "./geometry.ts";
import { PICTURE_LAYOUT_CSS } from "./layer_css.ts";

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

/** A coordinate at the precision the page draws it with. */
const tenths = (v: number) => Math.round(v * 10);

export class OverlayBox {
    /**
     * The light-DOM box that carries the overlay's position and size and
     * clips everything inside; a picture's own CSS can't reach it. It is
     * larger than the picture by the margin on every side.
     */
    readonly el: HTMLDivElement;
    /** The shadow host inside the box; it takes the pointer. */
    readonly ov: HTMLDivElement;
    readonly shadow: ShadowRoot;
    /** Mirrors and tints the art. */
    readonly flip: HTMLDivElement;
    /** Carries the art and the motion preset's animation. */
    readonly motionEl: HTMLDivElement;
    readonly handles: HTMLDivElement[] = [];
    /** What place() last drew; NaN before the first time. */
    private rendered = { x: NaN, y: NaN, width: NaN, height: NaN, mirrored: false, hue: NaN, margin: NaN };
    private marginNow = HIT_MARGIN;
    /** The preset and size the margin was computed for (NaN before the first time, so that nothing equals it). */
    private readonly marginFor: { motion: string | null; width: number; height: number } = { motion: null, width: NaN, height: NaN };

    constructor() {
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
    }

    /** Sets or clears one of the states the stylesheet shows (edit, locked, dragging, resizing, broken). */
    flag(name: string, on: boolean): void {
        if (on)
            this.ov.dataset[name] = "";
        else
            delete this.ov.dataset[name];
    }

    /** The art hidden while the backend draws it; the frame, the handles and the chip stay. */
    hideArt(hidden: boolean): void {
        this.flip.style.visibility = hidden ? "hidden" : "";
    }

    /** How far the box last placed reaches beyond the picture on every side. */
    get margin(): number {
        return this.marginNow;
    }

    /**
     * How far the clipping box reaches beyond the picture on every side: the
     * hit margin, which holds the frame and the handles, or more when the
     * running motion preset carries the picture further (a bounce's top, a
     * spin's corners). Computed again only when the preset or the size changes.
     */
    marginAround(motion: string | null, width: number, height: number): number {
        const key = this.marginFor;
        if (key.motion !== motion || key.width !== width || key.height !== height) {
            key.motion = motion;
            key.width = width;
            key.height = height;
            const reach = motionReach(getMotionPreset(motion), width, height);
            this.marginNow = Math.max(HIT_MARGIN, Math.ceil(reach) + 1);
        }
        return this.marginNow;
    }

    /**
     * Brings the elements in line with the picture's rectangle, the margin
     * and the look (mirrored, hue rotated by degrees). It runs for every character on every tick, so it
     * compares numbers, not texts, and writes only the styles whose value
     * changed: an unchanged style costs the engine nothing at the next frame.
     * `lazy`: the box is of no use now, nothing is written (unless forced)
     * and it catches up at the next call that isn't. True when the geometry
     * changed (at the tenth of a pixel).
     */
    place(r: Rect, margin: number, mirrored: boolean, hue: number, force: boolean, lazy: boolean): boolean {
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
        if (!force && lazy)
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
}
