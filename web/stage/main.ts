import "./stage.css";
import { invoke, listen } from "../shared/bridge";

// The stage window: a transparent layer over one display's work area that
// shows the overlays of that display and layer. This first version draws
// each overlay's first picture in its box, lets the user drag it in edit
// mode, and tells the backend where its boxes are so that only they take
// clicks.

interface OverlaySource {
    assetType: string;
    width: number;
    height: number;
    character: Record<string, unknown> | null;
}

interface Overlay {
    id: string;
    source: OverlaySource;
    x: number;
    y: number;
    size: number;
    opacity: number;
    mirror: boolean;
    clickThrough: boolean;
    locked: boolean;
}

interface StageUpdate {
    overlays: Overlay[];
    mode: string;
    hidden: boolean;
    revision?: number;
}

const root = document.createElement("div");
root.className = "stage";
document.body.append(root);

let mode = "edit";
let revision = -1;
let overlays: Overlay[] = [];
const views = new Map<string, HTMLImageElement>();
let lastRects = "";

function isNumber(value: unknown): value is number {
    return typeof value === "number" && Number.isFinite(value) && value > 0;
}

/** The drawn box: the longer side is the overlay's size. */
function box(overlay: Overlay): { width: number; height: number } {
    const base = (overlay.source.character?.baseSize ?? null) as { width?: unknown; height?: unknown } | null;
    let bw = 200;
    let bh = 200;
    if (base && isNumber(base.width) && isNumber(base.height)) {
        bw = base.width;
        bh = base.height;
    } else if (isNumber(overlay.source.width) && isNumber(overlay.source.height)) {
        bw = overlay.source.width;
        bh = overlay.source.height;
    }
    return bw >= bh ? { width: overlay.size, height: (overlay.size * bh) / bw } : { width: (overlay.size * bw) / bh, height: overlay.size };
}

/** The URL a file reference loads from. */
function fileUrl(reference: string): string {
    if (/^(https?:|data:|blob:)/i.test(reference))
        return reference;
    if (reference.startsWith("/") && !reference.startsWith("/seed/"))
        return "kobalune-asset://localhost" + reference.split("/").map(encodeURIComponent).join("/");
    const rest = reference.replace(/^\/?seed\//, "");
    return "/seed/" + rest;
}

/** The first picture of the overlay's default state. */
function firstPicture(overlay: Overlay): string | null {
    const character = overlay.source.character;
    const states = character?.states as Record<string, { animation?: { src?: unknown; frames?: unknown } }> | undefined;
    if (!states)
        return null;
    const wanted = typeof character?.defaultState === "string" ? states[character.defaultState] : undefined;
    const state = wanted ?? Object.values(states)[0];
    const animation = state?.animation;
    if (typeof animation?.src === "string")
        return animation.src;
    if (Array.isArray(animation?.frames) && typeof animation.frames[0] === "string")
        return animation.frames[0];
    return null;
}

function reportRects(): void {
    const rects = overlays.map((overlay) => {
        const { width, height } = box(overlay);
        return { id: overlay.id, x: overlay.x, y: overlay.y, width, height };
    });
    const text = JSON.stringify(rects);
    if (text === lastRects)
        return;
    lastRects = text;
    invoke("stage_set_hit_rects", { rects }).catch(() => {
        lastRects = "";
    });
}

function render(): void {
    const seen = new Set<string>();
    for (const overlay of overlays) {
        seen.add(overlay.id);
        let view = views.get(overlay.id);
        if (!view) {
            view = document.createElement("img");
            view.className = "overlay";
            view.draggable = false;
            attachDrag(view, overlay.id);
            root.append(view);
            views.set(overlay.id, view);
        }
        const picture = firstPicture(overlay);
        const url = picture ? fileUrl(picture) : "";
        if (view.dataset.src !== url) {
            view.dataset.src = url;
            view.src = url;
        }
        const { width, height } = box(overlay);
        view.style.left = `${overlay.x}px`;
        view.style.top = `${overlay.y}px`;
        view.style.width = `${width}px`;
        view.style.height = `${height}px`;
        view.style.opacity = String(overlay.opacity);
        view.style.transform = overlay.mirror ? "scaleX(-1)" : "";
    }
    for (const [id, view] of views) {
        if (!seen.has(id)) {
            view.remove();
            views.delete(id);
        }
    }
    reportRects();
}

function attachDrag(view: HTMLImageElement, id: string): void {
    let start: { px: number; py: number; x: number; y: number } | null = null;
    view.addEventListener("pointerdown", (event) => {
        const overlay = overlays.find((o) => o.id === id);
        console.info(`[stage] pointerdown ${id}`);
        if (mode !== "edit" || !overlay || overlay.locked || event.button !== 0)
            return;
        start = { px: event.clientX, py: event.clientY, x: overlay.x, y: overlay.y };
        view.setPointerCapture(event.pointerId);
        void invoke("stage_drag_state", { dragging: true }).catch(() => {});
    });
    view.addEventListener("pointermove", (event) => {
        const overlay = overlays.find((o) => o.id === id);
        if (!start || !overlay)
            return;
        overlay.x = start.x + event.clientX - start.px;
        overlay.y = start.y + event.clientY - start.py;
        render();
    });
    const end = (event: PointerEvent) => {
        const overlay = overlays.find((o) => o.id === id);
        if (!start)
            return;
        start = null;
        void invoke("stage_drag_state", { dragging: false }).catch(() => {});
        if (!overlay)
            return;
        const outside = event.clientX < 0 || event.clientY < 0 || event.clientX >= window.innerWidth || event.clientY >= window.innerHeight;
        if (outside)
            void invoke("stage_transfer", { id }).catch(() => {});
        else
            void invoke("stage_overlay_moved", { id, x: overlay.x, y: overlay.y }).catch(() => {});
    };
    view.addEventListener("pointerup", end);
    view.addEventListener("lostpointercapture", end);
}

function apply(update: StageUpdate): void {
    if (typeof update.revision === "number") {
        if (update.revision <= revision)
            return;
        revision = update.revision;
    }
    mode = update.mode;
    overlays = update.overlays;
    root.hidden = update.hidden;
    render();
}

// Listeners first, then the first update: nothing sent in between is lost.
const pending: StageUpdate[] = [];
let ready = false;
listen("kobalune://stage-update", (payload) => {
    const update = typeof payload === "string" ? (JSON.parse(payload) as StageUpdate) : (payload as StageUpdate);
    if (ready)
        apply(update);
    else
        pending.push(update);
});
listen("kobalune://platforms", (payload) => {
    console.info(`[stage] platforms ${typeof payload === "string" ? payload : JSON.stringify(payload)}`);
});
listen("kobalune://tip", (payload) => {
    console.info(`[stage] tip ${typeof payload === "string" ? payload : JSON.stringify(payload)}`);
});

invoke<StageUpdate & { label: string }>("stage_ready")
    .then((info) => {
        console.info(`[stage] ready ${info.label}`);
        apply(info);
        ready = true;
        for (const update of pending.splice(0))
            apply(update);
    })
    .catch((reason) => console.error(`[stage] stage_ready failed: ${String(reason)}`));
