// The baking page: copies of one picture side by side, each held still at a
// time of its own, so that the program can take a snapshot of the whole
// page and cut it into frames. The picture goes through the stage's own
// sanitizer and sits in a box of its own, as an overlay's picture does on
// the stage, so a frame is what the stage would show at that time.
//
// A picture file (GIF, PNG, WebP, JPEG) or a frame sequence is shown once:
// decoded by the stage's own decoders and drawn into the box as the stage's
// image and frame-sequence renderers draw it, one frame at a time.
//
// The page calls nothing: the program calls `load` (or `loadPicture`) and
// `seek` below and reads their answers, and takes the snapshot itself.
import { type FrameSource, openFrameSource } from "./decoders.ts";
import { PICTURE_LAYOUT_CSS } from "./layer_css.ts";
import { sanitizeSvg } from "./sanitize.ts";
import { canvasPixels, imageFrameDelay, isAnimatedPng, isAnimatedWebp, sequenceFrameDelay, sniffImageType } from "./timing.ts";

/** An animation's repeat, as the program needs it to find the picture's loop. */
export interface AnimationPeriod {
    /** Milliseconds after which the animation looks the same again. */
    periodMs: number;
    /** When a finite animation ends (it holds its last look after), or null when it repeats for ever. */
    endMs: number | null;
}

export interface LoadAnswer {
    ok: boolean;
    error?: string;
    periods: AnimationPeriod[];
    /** A picture file's or a sequence's frames: how long each shows, in ms, as the stage times it. */
    delays?: number[];
}

// The layout an overlay's picture has on the stage (the rule of its shadow
// root): the whole box, the aspect kept.
const CELL_CSS = `
:host { position: absolute; overflow: hidden; contain: strict; }
.r { position: absolute; inset: 0; display: block; }
${PICTURE_LAYOUT_CSS}
`;

interface Cell {
    host: HTMLDivElement;
    svg: SVGSVGElement;
    animations: Animation[];
    smil: boolean;
}

let cells: Cell[] = [];

const SMIL_SELECTOR = "animate, set, animateTransform, animateMotion";

/** The repeat of one CSS or web animation. */
export function cssPeriod(timing: { duration: number | string; iterations: number; direction: string; delay: number; endTime: number }): AnimationPeriod | null {
    const duration = typeof timing.duration === "number" ? timing.duration : 0;
    if (!(duration > 0))
        return null;
    const alternate = timing.direction === "alternate" || timing.direction === "alternate-reverse";
    const periodMs = alternate ? 2 * duration : duration;
    return { periodMs, endMs: Number.isFinite(timing.iterations) ? timing.endTime : null };
}

function smilPeriods(svg: SVGSVGElement): AnimationPeriod[] {
    const periods: AnimationPeriod[] = [];
    for (const el of Array.from(svg.querySelectorAll(SMIL_SELECTOR))) {
        const animation = el as SVGAnimationElement;
        let seconds = 0;
        try {
            seconds = animation.getSimpleDuration();
        } catch {
            continue; // an indefinite simple duration never changes its value
        }
        if (!(seconds > 0))
            continue;
        const repeat = (animation.getAttribute("repeatCount") ?? "").trim();
        const repeatDur = (animation.getAttribute("repeatDur") ?? "").trim();
        const forever = repeat === "indefinite" || repeatDur === "indefinite";
        let endMs: number | null = null;
        if (!forever) {
            let begin = 0;
            try {
                begin = animation.getStartTime();
            } catch {
                begin = 0;
            }
            const count = Number.parseFloat(repeat);
            endMs = (begin + seconds * (Number.isFinite(count) && count > 0 ? count : 1)) * 1000;
        }
        periods.push({ periodMs: seconds * 1000, endMs });
    }
    return periods;
}

function waitForImages(svg: SVGSVGElement): Promise<unknown> {
    const pending = Array.from(svg.querySelectorAll("image")).map((image) => new Promise<void>((resolve) => {
        image.addEventListener("load", () => resolve(), { once: true });
        image.addEventListener("error", () => resolve(), { once: true });
        setTimeout(resolve, 2000);
    }));
    return Promise.all(pending);
}

/** A box on the page as an overlay's picture has on the stage, and the layer its picture goes in. */
function box(left: number, top: number, width: number, height: number): { host: HTMLDivElement; layer: HTMLDivElement } {
    const sheet = new CSSStyleSheet();
    sheet.replaceSync(CELL_CSS);
    const host = document.createElement("div");
    host.style.left = `${left}px`;
    host.style.top = `${top}px`;
    host.style.width = `${width}px`;
    host.style.height = `${height}px`;
    const shadow = host.attachShadow({ mode: "open" });
    shadow.adoptedStyleSheets = [sheet];
    const layer = document.createElement("div");
    layer.className = "r";
    shadow.appendChild(layer);
    document.body.appendChild(host);
    return { host, layer };
}

/** What `loadPicture` laid out: the frames' delays and how to show one of them. */
interface Shown {
    host: HTMLDivElement;
    delays: number[];
    show(index: number): Promise<void>;
    close(): void;
}

let shown: Shown | null = null;

function clear(): void {
    for (const cell of cells)
        cell.host.remove();
    cells = [];
    shown?.close();
    shown?.host.remove();
    shown = null;
}

/** A picture file, or a frame sequence of them, as the program hands it over (bytes in base64). */
export interface PictureSpec {
    type?: string;
    data?: string;
    frames?: string[];
    fps?: number;
}

function fromBase64(text: string): Uint8Array {
    const binary = atob(text);
    const bytes = new Uint8Array(binary.length);
    for (let i = 0; i < binary.length; i++)
        bytes[i] = binary.charCodeAt(i);
    return bytes;
}

/** An image element as the stage's renderers make one, loaded and decoded. */
async function imageElement(bytes: Uint8Array, type: string, urls: string[]): Promise<HTMLImageElement> {
    const url = URL.createObjectURL(new Blob([bytes as BlobPart], { type }));
    urls.push(url);
    const img = document.createElement("img");
    img.decoding = "async";
    img.draggable = false;
    img.src = url;
    await img.decode();
    return img;
}

/** A frame sequence, as the frame-sequence renderer shows it: every picture in the box, one visible at a time. */
async function sequenceShown(host: HTMLDivElement, layer: HTMLDivElement, frames: string[], fps: number | undefined): Promise<Shown> {
    const urls: string[] = [];
    const close = () => urls.forEach((url) => URL.revokeObjectURL(url));
    const images: HTMLImageElement[] = [];
    try {
        for (const [i, frame] of frames.entries()) {
            const bytes = fromBase64(frame);
            const img = await imageElement(bytes, sniffImageType(bytes) ?? "", urls);
            img.style.visibility = i === 0 ? "visible" : "hidden";
            images.push(img);
            layer.appendChild(img);
        }
    } catch {
        close();
        throw new Error("a picture of the sequence did not load");
    }
    let current = 0;
    return {
        host,
        delays: images.map(() => sequenceFrameDelay(typeof fps === "number" ? fps : 12, 1)),
        async show(index) {
            images[current]?.style.setProperty("visibility", "hidden");
            current = index;
            images[index]?.style.setProperty("visibility", "visible");
        },
        close,
    };
}

/** A picture file, as the image renderer shows it: decoded frame by frame into a canvas, or a still image. */
async function fileShown(host: HTMLDivElement, layer: HTMLDivElement, spec: PictureSpec, width: number, height: number): Promise<Shown> {
    const bytes = fromBase64(spec.data ?? "");
    const type = (sniffImageType(bytes) ?? (spec.type || "image/gif")).split(";")[0]!.trim();
    let source: FrameSource | null = null;
    try {
        source = await openFrameSource(bytes, type);
    } catch (error) {
        // The stage then leaves the picture to an image element, which animates by itself.
        throw new Error(`the picture cannot be decoded frame by frame (${error instanceof Error ? error.message : String(error)})`);
    }
    if (source && source.frameCount > 1) {
        const frames = source;
        const delays: number[] = [];
        for (let i = 0; i < frames.frameCount; i++) {
            const frame = await frames.decode(i);
            delays.push(imageFrameDelay(frame.durationMs ?? 100, 1));
            frame.close();
        }
        const canvas = document.createElement("canvas");
        const ratio = typeof devicePixelRatio === "number" ? devicePixelRatio : 1;
        canvas.width = canvasPixels(width, ratio);
        canvas.height = canvasPixels(height, ratio);
        const ctx = canvas.getContext("2d");
        if (!ctx)
            throw new Error("no 2d context");
        layer.appendChild(canvas);
        return {
            host,
            delays,
            async show(index) {
                const frame = await frames.decode(index);
                ctx.clearRect(0, 0, canvas.width, canvas.height);
                ctx.drawImage(frame.image, 0, 0, canvas.width, canvas.height);
                frame.close();
            },
            close: () => frames.close(),
        };
    }
    source?.close();
    if ((type === "image/png" && isAnimatedPng(bytes)) || (type === "image/webp" && isAnimatedWebp(bytes)))
        throw new Error("the web engine cannot decode this animated picture frame by frame");
    const urls: string[] = [];
    try {
        layer.appendChild(await imageElement(bytes, type, urls));
    } catch {
        urls.forEach((url) => URL.revokeObjectURL(url));
        throw new Error("the picture did not load");
    }
    return { host, delays: [imageFrameDelay(null, 1)], show: async () => {}, close: () => urls.forEach((url) => URL.revokeObjectURL(url)) };
}

/** Shows a picture file or a frame sequence in a box of `width` x `height` CSS pixels, at its first frame. */
async function loadPicture(spec: PictureSpec, width: number, height: number): Promise<LoadAnswer> {
    clear();
    const { host, layer } = box(0, 0, width, height);
    try {
        shown = Array.isArray(spec.frames) && spec.frames.length > 0
            ? await sequenceShown(host, layer, spec.frames, spec.fps)
            : await fileShown(host, layer, spec, width, height);
    } catch (error) {
        host.remove();
        return { ok: false, error: error instanceof Error ? error.message : String(error), periods: [] };
    }
    await shown.show(0);
    return { ok: true, periods: [], delays: shown.delays };
}

/** The frame of a loop of these delays that shows `t` ms after it began. */
export function frameAt(delays: number[], t: number): number {
    const loop = delays.reduce((sum, delay) => sum + delay, 0);
    let phase = loop > 0 && Number.isFinite(t) ? t % loop : 0;
    if (phase < 0)
        phase += loop;
    for (let i = 0; i < delays.length; i++) {
        if (phase < delays[i]!)
            return i;
        phase -= delays[i]!;
    }
    return Math.max(0, delays.length - 1);
}

/**
 * Shows `count` copies of the picture, each `width` x `height` CSS pixels,
 * `columns` to a row, every animation paused at 0.
 */
async function load(text: string, width: number, height: number, count: number, columns: number): Promise<LoadAnswer> {
    clear();
    const picture = sanitizeSvg(text);
    if (!picture)
        return { ok: false, error: "invalid svg", periods: [] };
    picture.setAttribute("width", "100%");
    picture.setAttribute("height", "100%");
    const loaded: Promise<unknown>[] = [];
    for (let i = 0; i < count; i++) {
        const { host, layer } = box((i % columns) * width, Math.floor(i / columns) * height, width, height);
        const svg = picture.cloneNode(true) as SVGSVGElement;
        layer.appendChild(svg);
        loaded.push(waitForImages(svg));
        cells.push({ host, svg, animations: [], smil: svg.querySelector(SMIL_SELECTOR) !== null });
    }
    await Promise.all(loaded);
    if (document.fonts)
        await document.fonts.ready;
    for (const cell of cells) {
        cell.animations = cell.svg.getAnimations({ subtree: true });
        for (const a of cell.animations) {
            a.playbackRate = 1;
            a.pause();
            a.currentTime = 0;
        }
        if (cell.smil) {
            cell.svg.pauseAnimations();
            cell.svg.setCurrentTime(0);
        }
    }
    const first = cells[0];
    const periods: AnimationPeriod[] = [];
    if (first) {
        for (const a of first.animations) {
            const timing = a.effect?.getComputedTiming();
            if (!timing)
                continue;
            const period = cssPeriod({
                duration: typeof timing.duration === "number" ? timing.duration : 0,
                iterations: timing.iterations ?? 1,
                direction: (a.effect?.getTiming().direction as string | undefined) ?? "normal",
                delay: timing.delay ?? 0,
                endTime: Number(timing.endTime ?? 0),
            });
            if (period)
                periods.push(period);
        }
        periods.push(...smilPeriods(first.svg));
    }
    return { ok: true, periods };
}

/**
 * Holds copy i at times[i] milliseconds; copies beyond the list keep their
 * time. A picture file or a sequence shows its frame at times[0].
 */
async function seek(times: number[]): Promise<boolean> {
    if (shown) {
        await shown.show(frameAt(shown.delays, times[0] ?? 0));
        return true;
    }
    times.forEach((t, i) => {
        const cell = cells[i];
        if (!cell)
            return;
        // Setting the time of a paused animation takes effect at once; the
        // snapshot that follows recomputes the styles.
        for (const a of cell.animations)
            a.currentTime = t;
        if (cell.smil)
            cell.svg.setCurrentTime(t / 1000);
    });
    return true;
}

declare global {
    interface Window {
        __kobaluneBake?: { load: typeof load; loadPicture: typeof loadPicture; seek: typeof seek };
    }
}

// Fixed once: nothing the page later runs can put other functions in their place.
if (typeof window !== "undefined")
    Object.defineProperty(window, "__kobaluneBake", { value: Object.freeze({ load, loadPicture, seek }), writable: false, configurable: false });
