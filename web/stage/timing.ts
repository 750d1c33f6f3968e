// Frame timing and content sniffing for the renderers (pure).

export const FRAME_CACHE_LIMIT = 24 * 1024 * 1024;
export const MAX_PIXEL_RATIO = 2;

/** The delay of a decoded picture's frame: none or 10 ms or less counts as 100 ms. */
export function imageFrameDelay(recordedMs: number | null | undefined, speed: number): number {
    const ms = typeof recordedMs === "number" && Number.isFinite(recordedMs) && recordedMs > 10 ? recordedMs : 100;
    return ms / Math.max(0.1, Number.isFinite(speed) ? speed : 1);
}

/** The delay between the pictures of a frame sequence. */
export function sequenceFrameDelay(fps: number | null | undefined, speed: number): number {
    const rate = typeof fps === "number" && Number.isFinite(fps) && fps !== 0 ? Math.min(60, Math.max(1, fps)) : 12;
    return 1000 / rate / Math.max(0.1, Number.isFinite(speed) ? speed : 1);
}

/** The pixel size of a canvas for a drawn size. */
export function canvasPixels(size: number, devicePixelRatio: number): number {
    const ratio = Math.min(MAX_PIXEL_RATIO, Number.isFinite(devicePixelRatio) && devicePixelRatio > 0 ? devicePixelRatio : 1);
    return Math.max(1, Math.round((Number.isFinite(size) ? size : 1) * ratio));
}

export function sniffImageType(bytes: Uint8Array): string | null {
    const at = (i: number) => bytes[i];
    const text = (from: number, s: string) => [...s].every((c, i) => at(from + i) === c.charCodeAt(0));
    if (text(0, "GIF"))
        return "image/gif";
    if (at(0) === 0x89 && text(1, "PNG"))
        return "image/png";
    if (text(0, "RIFF") && text(8, "WE"))
        return "image/webp";
    if (at(0) === 0xff && at(1) === 0xd8)
        return "image/jpeg";
    return null;
}

/** Whether PNG bytes carry an animation control chunk before the image data (APNG). */
export function isAnimatedPng(bytes: Uint8Array): boolean {
    let offset = 8;
    while (offset + 8 <= bytes.length) {
        const length = ((bytes[offset]! << 24) | (bytes[offset + 1]! << 16) | (bytes[offset + 2]! << 8) | bytes[offset + 3]!) >>> 0;
        const type = String.fromCharCode(bytes[offset + 4]!, bytes[offset + 5]!, bytes[offset + 6]!, bytes[offset + 7]!);
        if (type === "acTL")
            return true;
        if (type === "IDAT" || type === "IEND")
            return false;
        offset += 12 + length;
    }
    return false;
}

/** Whether WebP bytes carry an animation (the animation flag of the extended header). */
export function isAnimatedWebp(bytes: Uint8Array): boolean {
    const text = (from: number, s: string) => [...s].every((c, i) => bytes[from + i] === c.charCodeAt(0));
    return text(0, "RIFF") && text(8, "WEBP") && text(12, "VP8X") && ((bytes[20] ?? 0) & 0x02) !== 0;
}
