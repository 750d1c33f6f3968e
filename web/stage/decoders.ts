// Frame-by-frame decoding of animated pictures. The web engine's ImageDecoder
// is used when the page has one; otherwise GIF and APNG files are decoded in
// script, so that the stage can still pause, speed up and step them.
import { decompressFrame, parseGIF } from "gifuct-js";
import UPNG from "upng-js";
import { isAnimatedPng } from "./timing.ts";

export interface DecodedFrame {
    image: CanvasImageSource;
    /** The frame's recorded duration in ms, or null when it has none. */
    durationMs: number | null;
    close(): void;
}

export interface FrameSource {
    readonly frameCount: number;
    decode(index: number): Promise<DecodedFrame>;
    close(): void;
}

interface ImageDecoderLike {
    tracks: { ready: Promise<void>; selectedTrack?: { frameCount: number } | null };
    completed: Promise<void>;
    decode(options: { frameIndex: number }): Promise<{ image: { duration?: number | null; close(): void } & CanvasImageSource }>;
    close(): void;
}

type ImageDecoderCtor = new (init: { data: ArrayBuffer; type: string }) => ImageDecoderLike;

export function nativeImageDecoder(): ImageDecoderCtor | null {
    const ctor = (globalThis as { ImageDecoder?: ImageDecoderCtor }).ImageDecoder;
    return typeof ctor === "function" ? ctor : null;
}

async function nativeSource(ctor: ImageDecoderCtor, data: ArrayBuffer, type: string): Promise<FrameSource> {
    const decoder = new ctor({ data, type });
    await decoder.tracks.ready;
    await decoder.completed.catch(() => {});
    const frameCount = decoder.tracks.selectedTrack?.frameCount ?? 1;
    return {
        frameCount,
        async decode(index) {
            const { image } = await decoder.decode({ frameIndex: index });
            const duration = image.duration;
            return {
                image,
                durationMs: typeof duration === "number" && duration > 0 ? duration / 1000 : null,
                close: () => image.close(),
            };
        },
        close: () => decoder.close(),
    };
}

function makeCanvas(width: number, height: number): HTMLCanvasElement {
    const canvas = document.createElement("canvas");
    canvas.width = Math.max(1, width);
    canvas.height = Math.max(1, height);
    return canvas;
}

function context2d(canvas: HTMLCanvasElement): CanvasRenderingContext2D {
    const ctx = canvas.getContext("2d", { willReadFrequently: true });
    if (!ctx)
        throw new Error("no 2d context");
    return ctx;
}

/** A GIF composed frame by frame; frames are decompressed only when drawn. */
function gifSource(data: ArrayBuffer): FrameSource {
    const gif = parseGIF(data);
    const frames = gif.frames.filter((f) => "image" in f);
    const width = gif.lsd.width;
    const height = gif.lsd.height;
    if (frames.length === 0 || width <= 0 || height <= 0)
        throw new Error("no frames in GIF");
    const canvas = makeCanvas(width, height);
    const ctx = context2d(canvas);
    const patchCanvas = makeCanvas(1, 1);
    const patchCtx = context2d(patchCanvas);
    let last = -1;
    let previous: { disposal: number; left: number; top: number; width: number; height: number } | null = null;
    let restore: ImageData | null = null;

    const step = (k: number) => {
        if (previous) {
            if (previous.disposal === 2)
                ctx.clearRect(previous.left, previous.top, previous.width, previous.height);
            else if (previous.disposal === 3 && restore)
                ctx.putImageData(restore, 0, 0);
        }
        const frame = decompressFrame(frames[k] as never, gif.gct, true);
        const dims = frame.dims;
        restore = frame.disposalType === 3 ? ctx.getImageData(0, 0, width, height) : null;
        if (dims.width > 0 && dims.height > 0) {
            patchCanvas.width = dims.width;
            patchCanvas.height = dims.height;
            patchCtx.putImageData(new ImageData(new Uint8ClampedArray(frame.patch), dims.width, dims.height), 0, 0);
            ctx.drawImage(patchCanvas, dims.left, dims.top);
        }
        previous = { disposal: frame.disposalType, ...dims };
        last = k;
        const declared = (frames[k] as { gce?: { delay?: number } }).gce?.delay;
        return typeof declared === "number" && declared > 0 ? declared * 10 : null;
    };

    return {
        frameCount: frames.length,
        async decode(index) {
            if (index <= last) {
                ctx.clearRect(0, 0, width, height);
                last = -1;
                previous = null;
                restore = null;
            }
            let duration: number | null = null;
            while (last < index)
                duration = step(last + 1);
            return { image: canvas, durationMs: duration, close() {} };
        },
        close() {
            canvas.width = 1;
            canvas.height = 1;
        },
    };
}

/**
 * The most memory an animated PNG's frames may take once composed; the
 * library composes every frame up front, so a bigger one is shown by a
 * plain image element instead (which animates it by itself).
 */
export const APNG_FRAMES_LIMIT = 64 * 1024 * 1024;

/** An animated PNG; the library composes every frame up front. */
function apngSource(data: ArrayBuffer): FrameSource {
    const img = UPNG.decode(data);
    if (img.width * img.height * 4 * Math.max(1, img.frames.length) > APNG_FRAMES_LIMIT)
        throw new Error("animated PNG too large to decode frame by frame");
    const rgba = UPNG.toRGBA8(img);
    if (rgba.length === 0)
        throw new Error("no frames in PNG");
    const canvas = makeCanvas(img.width, img.height);
    const ctx = context2d(canvas);
    return {
        frameCount: rgba.length,
        async decode(index) {
            const pixels = new Uint8ClampedArray(rgba[index]!);
            ctx.putImageData(new ImageData(pixels, img.width, img.height), 0, 0);
            const delay = img.frames[index]?.delay;
            return { image: canvas, durationMs: typeof delay === "number" && delay > 0 ? delay : null, close() {} };
        },
        close() {
            rgba.length = 0;
            canvas.width = 1;
            canvas.height = 1;
        },
    };
}

/**
 * A frame source for the bytes, or null when nothing here can decode them
 * frame by frame (the caller then shows a plain image element).
 */
export async function openFrameSource(bytes: Uint8Array, type: string): Promise<FrameSource | null> {
    const data = bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.byteLength) as ArrayBuffer;
    const native = nativeImageDecoder();
    if (native)
        return nativeSource(native, data, type);
    if (type === "image/gif")
        return gifSource(data);
    if (type === "image/png" && isAnimatedPng(bytes))
        return apngSource(data);
    return null;
}
