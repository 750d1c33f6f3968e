// The baking page: copies of one picture side by side, each held still at a
// time of its own, so that the program can take a snapshot of the whole
// page and cut it into frames. The picture goes through the stage's own
// sanitizer and sits in a box of its own, as an overlay's picture does on
// the stage, so a frame is what the stage would show at that time.
//
// The page calls nothing: the program calls `load` and `seek` below and
// reads their answers, and takes the snapshot itself.
import { sanitizeSvg } from "./sanitize.ts";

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
}

// The layout an overlay's picture has on the stage (the `.r svg` rule of
// its shadow root): the whole box, the aspect kept.
const CELL_CSS = `
:host { position: absolute; overflow: hidden; contain: strict; }
.r { position: absolute; inset: 0; display: block; }
.r svg { position: absolute; inset: 0; width: 100%; height: 100%; object-fit: contain; pointer-events: none; user-select: none; }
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

/**
 * Shows `count` copies of the picture, each `width` x `height` CSS pixels,
 * `columns` to a row, every animation paused at 0.
 */
async function load(text: string, width: number, height: number, count: number, columns: number): Promise<LoadAnswer> {
    for (const cell of cells)
        cell.host.remove();
    cells = [];
    const picture = sanitizeSvg(text);
    if (!picture)
        return { ok: false, error: "invalid svg", periods: [] };
    picture.setAttribute("width", "100%");
    picture.setAttribute("height", "100%");
    const sheet = new CSSStyleSheet();
    sheet.replaceSync(CELL_CSS);
    const loaded: Promise<unknown>[] = [];
    for (let i = 0; i < count; i++) {
        const host = document.createElement("div");
        host.style.left = `${(i % columns) * width}px`;
        host.style.top = `${Math.floor(i / columns) * height}px`;
        host.style.width = `${width}px`;
        host.style.height = `${height}px`;
        const shadow = host.attachShadow({ mode: "open" });
        shadow.adoptedStyleSheets = [sheet];
        const layer = document.createElement("div");
        layer.className = "r";
        const svg = picture.cloneNode(true) as SVGSVGElement;
        layer.appendChild(svg);
        shadow.appendChild(layer);
        document.body.appendChild(host);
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

/** Holds copy i at times[i] milliseconds; copies beyond the list keep their time. */
function seek(times: number[]): boolean {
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
        __kobaluneBake?: { load: typeof load; seek: typeof seek };
    }
}

// Fixed once: nothing the page later runs can put other functions in their place.
if (typeof window !== "undefined")
    Object.defineProperty(window, "__kobaluneBake", { value: Object.freeze({ load, seek }), writable: false, configurable: false });
