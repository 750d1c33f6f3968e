// Renderers draw one animation of a character inside its view. None of them
// runs a loop of its own: each says when it is next due and advances only
// when the stage's scheduler ticks it (the video plays by itself).
import { playableMedia, resolveFileUrl } from "../shared/files.ts";
import { type FrameSource, openFrameSource } from "./decoders.ts";
import type { AnimationDef } from "./runtime.ts";
import { sanitizeSvg } from "./sanitize.ts";
import { FRAME_CACHE_LIMIT, canvasPixels, imageFrameDelay, sequenceFrameDelay, sniffImageType } from "./timing.ts";

export interface Renderer {
    readonly el: HTMLDivElement;
    readonly ready: Promise<void>;
    setSpeed(speed: number): void;
    setPaused(paused: boolean): void;
    setActive(active: boolean): void;
    resize(width: number, height: number): void;
    readonly nextTickAt: number | null;
    tick(now: number, interval?: number): void;
    destroy(): void;
    /**
     * Where the animation's clock stands at `now`: the milliseconds it has
     * played (at its speed, while shown and not paused). Renderers without
     * one are always painted by the page.
     */
    clockMs?(now: number): number;
    /** The backend draws this picture: the renderer keeps its clock but stops stepping the page's picture. */
    setNative?(native: boolean): void;
}

/** Milliseconds played: the time runs at a speed while it runs, and holds otherwise. */
export class PlayClock {
    private base = 0;
    private since = 0;
    private running = false;
    private speed = 1;

    at(now: number): number {
        return this.running ? this.base + (now - this.since) * this.speed : this.base;
    }

    set(now: number, running: boolean, speed: number): void {
        this.base = this.at(now);
        this.since = now;
        this.running = running;
        this.speed = speed;
    }
}

const monotonic = () => performance.now();

function layer(): HTMLDivElement {
    const el = document.createElement("div");
    el.className = "r";
    return el;
}

/**
 * Calls back once the engine has drawn `frames` animation frames, or after
 * `fallbackMs` when frames don't come, whichever is first.
 */
export function afterFrames(frames: number, fallbackMs: number, callback: () => void): void {
    let done = false;
    const run = () => {
        if (!done) {
            done = true;
            callback();
        }
    };
    if (typeof requestAnimationFrame === "function") {
        const wait = (left: number): void => {
            requestAnimationFrame(left > 1 ? () => wait(left - 1) : run);
        };
        wait(frames);
    }
    setTimeout(run, fallbackMs);
}

// ---- SVG text, fetched once per URL for the whole page

const svgTexts = new Map<string, Promise<string>>();

export function fetchSvgText(url: string): Promise<string> {
    let pending = svgTexts.get(url);
    if (!pending) {
        pending = fetch(url).then(async (response) => {
            if (!response.ok)
                throw new Error(`HTTP ${response.status}`);
            return response.text();
        });
        pending.catch(() => svgTexts.delete(url));
        svgTexts.set(url, pending);
    }
    return pending;
}

// ---- SVG

class SvgRenderer implements Renderer {
    readonly el = layer();
    readonly ready: Promise<void>;
    private svg: SVGSVGElement | null = null;
    private animations: Animation[] = [];
    private smil = false;
    private active = false;
    private paused = false;
    private speed = 1;
    private time = 0;
    private lastStep = 0;
    private due = 0;
    private destroyed = false;
    private native = false;

    constructor(src: string) {
        this.ready = fetchSvgText(resolveFileUrl(src)).then((text) => {
            if (this.destroyed)
                return;
            const svg = sanitizeSvg(text);
            if (!svg)
                throw new Error("invalid svg");
            svg.setAttribute("width", "100%");
            svg.setAttribute("height", "100%");
            this.svg = svg;
            this.el.appendChild(svg);
            this.collect();
        });
    }

    private collect(): void {
        afterFrames(1, 50, () => {
            const svg = this.svg;
            if (!svg || !this.active || this.destroyed)
                return;
            const animations = typeof svg.getAnimations === "function" ? svg.getAnimations({ subtree: true }) : [];
            for (const a of animations) {
                a.playbackRate = 1;
                a.pause();
                a.currentTime = this.time;
            }
            this.animations = animations;
            this.smil = svg.querySelector("animate, set, animateTransform, animateMotion") !== null;
            if (this.smil) {
                svg.pauseAnimations();
                svg.setCurrentTime(this.time / 1000);
            }
            this.lastStep = monotonic();
            this.due = this.lastStep;
        });
    }

    private get hasAnimations(): boolean {
        return this.animations.length > 0 || this.smil;
    }

    setSpeed(speed: number): void {
        const next = Number.isFinite(speed) ? speed : 1;
        if (this.native && next !== this.speed)
            this.settle(monotonic());
        this.speed = next;
    }

    setPaused(paused: boolean): void {
        // The view re-applies playback on every update; only a real change
        // restarts the step clock.
        if (paused === this.paused)
            return;
        // Not stepped while the backend draws: the time played so far is kept.
        if (this.native)
            this.settle(monotonic());
        this.paused = paused;
        this.lastStep = monotonic();
    }

    /** Takes the time played up to `now` into the clock's base. */
    private settle(now: number): void {
        this.time = this.clockMs(now);
        this.lastStep = now;
    }

    clockMs(now: number): number {
        if (!this.active || this.paused || !this.hasAnimations)
            return this.time;
        return this.time + Math.max(0, now - this.lastStep) * this.speed;
    }

    setNative(native: boolean): void {
        if (native === this.native)
            return;
        const now = monotonic();
        this.settle(now);
        this.native = native;
        // Painted again: the next tick puts the picture where the clock stands.
        this.due = now;
    }

    setActive(active: boolean): void {
        if (!active && this.active && this.native)
            this.settle(monotonic());
        this.active = active;
        if (active) {
            this.collect();
        } else {
            this.animations = [];
            this.smil = false;
        }
    }

    resize(): void {}

    get nextTickAt(): number | null {
        if (!this.active || this.paused || !this.hasAnimations || this.native)
            return null;
        return this.due;
    }

    tick(now: number, interval = 33): void {
        if (!this.active || this.paused || !this.hasAnimations || this.native || now < this.due)
            return;
        this.time += (now - this.lastStep) * this.speed;
        this.lastStep = now;
        for (const a of this.animations)
            a.currentTime = this.time;
        if (this.smil && this.svg)
            this.svg.setCurrentTime(this.time / 1000);
        this.due = now + interval;
    }

    destroy(): void {
        this.destroyed = true;
        this.animations = [];
        this.svg = null;
        this.el.remove();
    }
}

// ---- pictures decoded frame by frame

class ImageRenderer implements Renderer {
    readonly el = layer();
    readonly ready: Promise<void>;
    private source: FrameSource | null = null;
    private canvas: HTMLCanvasElement | null = null;
    private ctx: CanvasRenderingContext2D | null = null;
    private img: HTMLImageElement | null = null;
    private width = 100;
    private height = 100;
    private index = 0;
    private durations: (number | null)[] = [];
    private cache: (ImageBitmap | null)[] = [];
    private cacheBytes = 0;
    private caching = true;
    private decoding = false;
    private drawn = false;
    private due = 0;
    private speed = 1;
    private paused = false;
    private active = false;
    private destroyed = false;

    constructor(private readonly src: string) {
        this.ready = this.load();
    }

    private async load(): Promise<void> {
        const url = resolveFileUrl(this.src);
        try {
            const response = await fetch(url);
            if (!response.ok)
                throw new Error(`HTTP ${response.status}`);
            const bytes = new Uint8Array(await response.arrayBuffer());
            const type = sniffImageType(bytes) ?? (response.headers.get("content-type") || "image/gif");
            const source = await openFrameSource(bytes, type.split(";")[0]!.trim());
            if (this.destroyed) {
                source?.close();
                return;
            }
            if (source && source.frameCount > 1) {
                this.source = source;
                this.durations = new Array(source.frameCount).fill(null);
                this.cache = new Array(source.frameCount).fill(null);
                const canvas = document.createElement("canvas");
                this.canvas = canvas;
                this.ctx = canvas.getContext("2d");
                this.el.appendChild(canvas);
                this.resize(this.width, this.height);
                await this.drawFrame(0);
                this.drawn = true;
                this.due = monotonic() + this.frameDelay(0);
                return;
            }
            source?.close();
        } catch (error) {
            if (this.destroyed)
                return;
            console.warn("[stage] ImageDecoder failed, falling back to <img>", error);
        }
        if (this.destroyed)
            return;
        await this.fallback(url);
    }

    private fallback(url: string): Promise<void> {
        const img = document.createElement("img");
        img.decoding = "async";
        img.draggable = false;
        this.img = img;
        const loaded = new Promise<void>((resolve, reject) => {
            img.onload = () => resolve();
            img.onerror = () => reject(new Error("image failed to load"));
        });
        img.src = url;
        this.el.appendChild(img);
        return loaded;
    }

    frameDelay(index: number): number {
        return imageFrameDelay(this.durations[index], this.speed);
    }

    private dropCache(): void {
        for (const bitmap of this.cache)
            bitmap?.close();
        this.cache = this.cache.map(() => null);
        this.cacheBytes = 0;
        this.caching = true;
    }

    private async drawFrame(index: number): Promise<void> {
        const canvas = this.canvas;
        const ctx = this.ctx;
        const source = this.source;
        if (!canvas || !ctx || !source)
            return;
        const cached = this.cache[index];
        if (cached) {
            ctx.clearRect(0, 0, canvas.width, canvas.height);
            ctx.drawImage(cached, 0, 0, canvas.width, canvas.height);
            return;
        }
        this.decoding = true;
        try {
            const frame = await source.decode(index);
            if (this.destroyed) {
                frame.close();
                return;
            }
            this.durations[index] = frame.durationMs ?? 100;
            ctx.clearRect(0, 0, canvas.width, canvas.height);
            ctx.drawImage(frame.image, 0, 0, canvas.width, canvas.height);
            const bytes = canvas.width * canvas.height * 4;
            if (this.caching && typeof createImageBitmap === "function") {
                if (this.cacheBytes + bytes <= FRAME_CACHE_LIMIT) {
                    this.cacheBytes += bytes;
                    const generation = this.cache;
                    createImageBitmap(canvas).then((bitmap) => {
                        if (this.destroyed || generation !== this.cache || this.cache[index])
                            bitmap.close();
                        else
                            this.cache[index] = bitmap;
                    }, () => {});
                } else {
                    this.caching = false;
                }
            }
            frame.close();
        } finally {
            this.decoding = false;
        }
    }

    setSpeed(speed: number): void {
        this.speed = Number.isFinite(speed) ? speed : 1;
        this.clockChanged();
    }

    setPaused(paused: boolean): void {
        if (paused === this.paused)
            return;
        this.paused = paused;
        if (!paused)
            this.due = monotonic() + this.frameDelay(this.index);
        this.clockChanged();
    }

    setActive(active: boolean): void {
        this.active = active;
        if (active)
            this.due = monotonic() + this.frameDelay(this.index);
        this.clockChanged();
    }

    /** The time played, for the backend when it draws the picture's frames itself. */
    private readonly clock = new PlayClock();

    private clockChanged(): void {
        this.clock.set(monotonic(), this.active && !this.paused, this.speed);
    }

    clockMs(now: number): number {
        return this.clock.at(now);
    }

    resize(width: number, height: number): void {
        this.width = width;
        this.height = height;
        const canvas = this.canvas;
        if (!canvas)
            return;
        const ratio = typeof devicePixelRatio === "number" ? devicePixelRatio : 1;
        const w = canvasPixels(width, ratio);
        const h = canvasPixels(height, ratio);
        if (canvas.width !== w || canvas.height !== h) {
            canvas.width = w;
            canvas.height = h;
            this.dropCache();
            // While loading, the first frame is drawn by the load itself.
            if (this.drawn)
                void this.drawFrame(this.index);
        }
    }

    get nextTickAt(): number | null {
        if (!this.source || this.paused || !this.active)
            return null;
        return this.due;
    }

    tick(now: number): void {
        const source = this.source;
        if (!source || this.paused || !this.active || this.decoding || now < this.due)
            return;
        this.index = (this.index + 1) % source.frameCount;
        this.due += this.frameDelay(this.index);
        if (this.due < now)
            this.due = now + this.frameDelay(this.index);
        void this.drawFrame(this.index);
    }

    destroy(): void {
        this.destroyed = true;
        this.dropCache();
        try {
            this.source?.close();
        } catch {
            // already closed
        }
        this.source = null;
        if (this.img)
            this.img.removeAttribute("src");
        this.el.remove();
    }
}

// ---- video

class VideoRenderer implements Renderer {
    readonly el = layer();
    readonly ready: Promise<void>;
    private readonly video: HTMLVideoElement;
    private active = false;
    private paused = false;
    private destroyed = false;
    private release: () => void = () => {};

    constructor(src: string) {
        const video = document.createElement("video");
        video.muted = true;
        video.setAttribute("muted", "");
        video.loop = true;
        video.playsInline = true;
        video.autoplay = false;
        video.preload = "auto";
        (video as HTMLVideoElement & { disablePictureInPicture?: boolean }).disablePictureInPicture = true;
        this.video = video;
        this.ready = new Promise<void>((resolve, reject) => {
            video.addEventListener("loadeddata", () => resolve(), { once: true });
            video.addEventListener("error", () => reject(new Error("video failed to load")), { once: true });
        });
        playableMedia(resolveFileUrl(src)).then(
            ({ url, release }) => {
                if (this.destroyed) {
                    release();
                    return;
                }
                this.release = release;
                video.src = url;
            },
            () => video.dispatchEvent(new Event("error")),
        );
        this.el.appendChild(video);
    }

    private apply(): void {
        if (this.active && !this.paused)
            this.video.play()?.catch(() => {});
        else
            this.video.pause();
    }

    setSpeed(speed: number): void {
        this.video.playbackRate = Number.isFinite(speed) && speed > 0 ? speed : 1;
    }

    setPaused(paused: boolean): void {
        this.paused = paused;
        this.apply();
    }

    setActive(active: boolean): void {
        if (active && !this.active) {
            try {
                this.video.currentTime = 0;
            } catch {
                // not loaded yet
            }
        }
        this.active = active;
        this.apply();
    }

    resize(): void {}

    get nextTickAt(): number | null {
        return null;
    }

    tick(): void {}

    destroy(): void {
        this.video.pause();
        this.video.removeAttribute("src");
        this.video.load();
        this.destroyed = true;
        this.release();
        this.el.remove();
    }
}

// ---- frame sequences

class FramesRenderer implements Renderer {
    readonly el = layer();
    readonly ready: Promise<void>;
    private readonly images: HTMLImageElement[] = [];
    private index = 0;
    private due = 0;
    private speed = 1;
    private paused = false;
    private active = false;

    constructor(frames: string[], private readonly fps: number) {
        if (frames.length === 0) {
            this.ready = Promise.reject(new Error("no frames"));
            return;
        }
        for (const [i, frame] of frames.entries()) {
            const img = document.createElement("img");
            img.decoding = "async";
            img.draggable = false;
            img.src = resolveFileUrl(frame);
            img.style.visibility = i === 0 ? "visible" : "hidden";
            this.images.push(img);
            this.el.appendChild(img);
        }
        this.ready = Promise.all(this.images.map((img) => img.decode())).then(
            () => undefined,
            () => {
                throw new Error("frame failed to load");
            },
        );
    }

    private delay(): number {
        return sequenceFrameDelay(this.fps, this.speed);
    }

    private show(index: number): void {
        this.images[this.index]?.style.setProperty("visibility", "hidden");
        this.index = index;
        this.images[index]?.style.setProperty("visibility", "visible");
    }

    setSpeed(speed: number): void {
        this.speed = Number.isFinite(speed) ? speed : 1;
    }

    setPaused(paused: boolean): void {
        if (paused === this.paused)
            return;
        this.paused = paused;
        if (!paused)
            this.due = monotonic() + this.delay();
    }

    setActive(active: boolean): void {
        this.active = active;
        if (active && this.images.length > 0) {
            this.show(0);
            this.due = monotonic() + this.delay();
        }
    }

    resize(): void {}

    get nextTickAt(): number | null {
        if (this.images.length < 2 || this.paused || !this.active)
            return null;
        return this.due;
    }

    tick(now: number): void {
        if (this.images.length < 2 || !this.active || this.paused || now < this.due)
            return;
        this.show((this.index + 1) % this.images.length);
        this.due += this.delay();
        if (this.due < now)
            this.due = now + this.delay();
    }

    destroy(): void {
        for (const img of this.images)
            img.removeAttribute("src");
        this.el.remove();
    }
}

export function createRenderer(animation: AnimationDef): Renderer {
    const a = animation ?? {};
    const src = typeof a.src === "string" && a.src !== "" ? a.src : null;
    switch (a.type) {
    case "svg":
        if (!src)
            throw new Error("svg animation without src");
        return new SvgRenderer(src);
    case "video":
        if (!src)
            throw new Error("video animation without src");
        return new VideoRenderer(src);
    case "frames": {
        const frames = Array.isArray(a.frames) ? a.frames.filter((f): f is string => typeof f === "string") : [];
        return new FramesRenderer(frames, typeof a.fps === "number" ? a.fps : 12);
    }
    default:
        if (!src)
            throw new Error("image animation without src");
        return new ImageRenderer(src);
    }
}
