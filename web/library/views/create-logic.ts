// What the create wizard and the publish form work out without React: which
// files are taken in and how a frame animation is named, where a character
// starts, how big the previews are, the upload's metadata and parts, and the
// media measurements made in the page (size, file contents, thumbnail).
import { playableMedia } from "../../shared/files.ts";
import { cutText } from "../../shared/text.ts";
import { FRAME_FILE_TYPES, IMPORT_FILE_TYPES, MAX_FRAMES, MOTION_PRESET_NAMES, sizePresets, slugify } from "../../shared/constants.ts";
import { fileBaseName, fileExtension, toFileUrl } from "../bridge.ts";
import type { AddExtra } from "../store/context.ts";
import type { DisplayInfo, LocalAsset } from "../types.ts";

type T = (key: string, values?: Record<string, unknown>) => string;

export const CREATE_STEPS = ["upload", "preview", "size", "position", "done"] as const;
export type CreateStep = (typeof CREATE_STEPS)[number];

/** The start cells in reading order of a 3 × 3 grid. */
export const START_CELLS = ["top-left", "top", "top-right", "left", "center", "right", "bottom-left", "bottom", "bottom-right"] as const;
export type StartCell = (typeof START_CELLS)[number];

/** Cells the backend places by name; the others become a point on a display. */
const NAMED_CELLS: ReadonlySet<StartCell> = new Set(["center", "top-left", "top-right", "bottom-left", "bottom-right"]);
const EDGE_MARGIN = 40;

export const SIZE_CHOICES = ["small", "medium", "large", "custom"] as const;
export type SizeChoice = (typeof SIZE_CHOICES)[number];
export const CUSTOM_SIZE = { min: 48, max: 720, step: 4, start: 180 } as const;

/** The motion choices of a still picture, after "still" itself. */
export const MOTION_CHOICES = MOTION_PRESET_NAMES.filter((name) => name !== "none");

/**
 * The frame picker offers what the frame import accepts: gif is never a
 * frame, and jpg, jpeg and apng frames are refused by the import, so the
 * picker leaves them out rather than offer files that fail afterwards.
 */
export const FRAME_PICKER_TYPES: readonly string[] = FRAME_FILE_TYPES.filter((type) => type === "png" || type === "webp");

export const MIME_BY_EXTENSION: Readonly<Record<string, string>> = {
    gif: "image/gif",
    png: "image/png",
    apng: "image/apng",
    webp: "image/webp",
    webm: "video/webm",
    mp4: "video/mp4",
    jpg: "image/jpeg",
    jpeg: "image/jpeg",
};

export const FRAME_FPS = 12;
export const PROBE_TIMEOUT_MS = 10_000;
export const THUMBNAIL_MAX = 320;

export function isStillPicture(asset: Pick<LocalAsset, "assetType">): boolean {
    return asset.assetType === "png" || asset.assetType === "webp";
}

export function isVideoAsset(asset: Pick<LocalAsset, "assetType">): boolean {
    return asset.assetType === "webm" || asset.assetType === "mp4";
}

export function isFrameAnimation(asset: Pick<LocalAsset, "assetType">): boolean {
    return asset.assetType === "frames";
}

// ---- taking files in

/** The picked or dropped references the import can take: known extensions, and a browser's registered files. */
export function usableFiles(references: readonly string[], insideShell: boolean): string[] {
    const types: readonly string[] = IMPORT_FILE_TYPES;
    return references.filter((reference) => types.includes(fileExtension(reference)) || (!insideShell && reference.startsWith("blob:")));
}

/** A frame animation's name: the first file's base name without one trailing run of digits and one separator before it. */
export function frameAnimationName(firstPath: string, fallback: string): string {
    const name = fileBaseName(firstPath).replace(/[-_ ]?\d+$/, "");
    return name === "" ? fallback : name;
}

export interface FramePlan {
    paths: string[];
    name: string;
    /** More files were given than a frame animation may hold. */
    capped: boolean;
}

/** What several files become: the first frames, up to the cap, and the animation's name. */
export function planFrames(paths: readonly string[], fallbackName: string): FramePlan {
    const kept = paths.slice(0, MAX_FRAMES);
    return { paths: kept, name: frameAnimationName(kept[0] ?? "", fallbackName), capped: paths.length > MAX_FRAMES };
}

const naturalCollator = new Intl.Collator(undefined, { numeric: true, sensitivity: "variant" });

/** Text order in which runs of digits compare by their value ("walk2" before "walk10"). */
export function naturalSort(paths: readonly string[]): string[] {
    return [...paths].sort((a, b) => naturalCollator.compare(a, b));
}

// ---- size and position

export function sizeInPixels(choice: SizeChoice, custom: number): number {
    return choice === "custom" ? custom : sizePresets[choice];
}

/** The display the wizard measures against: the primary one, else the first. */
export function referenceDisplay(displays: readonly DisplayInfo[] | null | undefined): DisplayInfo | null {
    const list = displays ?? [];
    return list.find((display) => display.primary) ?? list[0] ?? null;
}

/** The add call's start fields for a cell: a name the backend places, or a point on the reference display. */
export function startPositionFields(cell: StartCell, displays: readonly DisplayInfo[] | null | undefined, size: number): AddExtra {
    if (NAMED_CELLS.has(cell))
        return { position: cell };
    const display = referenceDisplay(displays);
    if (!display)
        return { position: "center" };
    const { width, height } = display.workArea;
    const x = cell === "left" ? EDGE_MARGIN : cell === "right" ? width - size - EDGE_MARGIN : (width - size) / 2;
    const y = cell === "top" ? EDGE_MARGIN : cell === "bottom" ? height - size - EDGE_MARGIN : (height - size) / 2;
    return { position: { x: Math.round(x), y: Math.round(y) }, displayId: display.id };
}

/** The character's drawn box for a longer side of `size`, keeping the picture's proportions. */
export function drawnBox(width: number | null | undefined, height: number | null | undefined, size: number): { width: number; height: number } {
    const aspect = width && height ? width / height : 1;
    return aspect >= 1 ? { width: size, height: size / aspect } : { width: size * aspect, height: size };
}

// ---- publishing

/** Tags as typed: split at commas, "#" and white space, lower-cased, empty pieces dropped, at most 10 of 24 characters. */
export function parseTags(text: string): string[] {
    return text
        .split(/[,#\s]+/)
        .map((piece) => piece.trim().toLowerCase())
        .filter((piece) => piece !== "")
        .slice(0, 10)
        .map((piece) => cutText(piece, 24));
}

export interface PublishChoices {
    name: string;
    categorySlug: string;
    tags: string;
    visibility: "private" | "public";
}

export interface UploadMeta {
    name: string;
    categorySlug?: string;
    tags: string[];
    visibility: string;
    motionPreset?: string;
    fps?: number;
    transparent: true;
    width?: number;
    height?: number;
}

/** The "meta" part: its keys in the order the server's contract lists them, keys without a value left out. */
export function uploadMeta(asset: LocalAsset, choices: PublishChoices, defaultName: string): UploadMeta {
    const ordered: Record<string, unknown> = { name: cutText(choices.name.trim(), 60) || defaultName };
    if (choices.categorySlug)
        ordered["categorySlug"] = choices.categorySlug;
    ordered["tags"] = parseTags(choices.tags);
    ordered["visibility"] = choices.visibility;
    if (asset.motionPreset && asset.motionPreset !== "none")
        ordered["motionPreset"] = asset.motionPreset;
    if (isFrameAnimation(asset))
        ordered["fps"] = asset.fps || FRAME_FPS;
    ordered["transparent"] = true;
    if (asset.width)
        ordered["width"] = asset.width;
    if (asset.height)
        ordered["height"] = asset.height;
    return ordered as unknown as UploadMeta;
}

/** A file's type for the upload, from its extension. */
export function mimeOf(path: string, fallback: string): string {
    return MIME_BY_EXTENSION[fileExtension(path)] ?? fallback;
}

export interface UploadPart {
    field: "frames" | "file";
    filename: string;
    path: string;
    type: string;
}

/** The file parts of an upload, in order: every frame of a frame animation, else the one file. */
export function uploadParts(asset: LocalAsset, metaName: string): UploadPart[] {
    const frames = asset.frames ?? [];
    if (isFrameAnimation(asset) && frames.length > 0) {
        return frames.map((frame, index) => {
            const extension = fileExtension(frame) || "png";
            return { field: "frames", filename: `frame-${String(index + 1).padStart(3, "0")}.${extension}`, path: frame, type: mimeOf(frame, "image/png") };
        });
    }
    const extension = fileExtension(asset.path) || asset.assetType;
    const type = MIME_BY_EXTENSION[fileExtension(asset.path)] ?? MIME_BY_EXTENSION[asset.assetType] ?? "application/octet-stream";
    return [{ field: "file", filename: `${slugify(metaName)}.${extension}`, path: asset.path, type }];
}

/** The whole multipart body: meta, the file parts and, when one could be made, the thumbnail. */
export async function buildUploadForm(asset: LocalAsset, meta: UploadMeta, t: T): Promise<FormData> {
    const form = new FormData();
    form.append("meta", JSON.stringify(meta));
    const parts = uploadParts(asset, meta.name);
    // Read at once, appended in order.
    const blobs = await Promise.all(parts.map((part) => fetchFileBlob(part.path, part.type, t)));
    parts.forEach((part, index) => form.append(part.field, blobs[index]!, part.filename));
    const thumbnail = await makeThumbnail(blobs[0]!, isVideoAsset(asset));
    if (thumbnail)
        form.append("thumbnail", thumbnail, "thumbnail.png");
    return form;
}

// ---- media in the page

export interface MediaSize {
    width: number;
    height: number;
    durationMs?: number;
}

/** Measures an imported item by loading it in the page; gives up after 10 s. */
export function probeMedia(asset: LocalAsset, t: T): Promise<MediaSize> {
    const reference = asset.frames?.[0] ?? asset.path;
    const url = toFileUrl(reference);
    return new Promise<MediaSize>((resolve, reject) => {
        let cleanup = () => {};
        const timer = setTimeout(() => {
            cleanup();
            reject(new Error(t("create.errors.timeout")));
        }, PROBE_TIMEOUT_MS);
        const settle = (action: () => void) => {
            clearTimeout(timer);
            cleanup();
            action();
        };
        if (isVideoAsset(asset)) {
            const video = document.createElement("video");
            video.muted = true;
            video.preload = "metadata";
            video.onloadedmetadata = () =>
                settle(() => {
                    const size: MediaSize = { width: video.videoWidth, height: video.videoHeight };
                    if (Number.isFinite(video.duration))
                        size.durationMs = Math.round(video.duration * 1000);
                    resolve(size);
                });
            const failed = () => settle(() => reject(new Error(t("create.errors.video"))));
            video.onerror = failed;
            let release = () => {};
            let done = false;
            cleanup = () => {
                done = true;
                video.onloadedmetadata = null;
                video.onerror = null;
                video.removeAttribute("src");
                video.load();
                release();
            };
            playableMedia(url).then((media) => {
                if (done) {
                    media.release();
                    return;
                }
                release = media.release;
                video.src = media.url;
            }, failed);
        } else {
            const image = new Image();
            image.onload = () => settle(() => resolve({ width: image.naturalWidth, height: image.naturalHeight }));
            image.onerror = () => settle(() => reject(new Error(t("create.errors.image"))));
            cleanup = () => {
                image.onload = null;
                image.onerror = null;
            };
            image.src = url;
        }
    });
}

/** A local file's contents, typed. */
export async function fetchFileBlob(path: string, type: string, t: T): Promise<Blob> {
    const response = await fetch(toFileUrl(path));
    if (!response.ok)
        throw new Error(t("create.errors.read", { status: response.status }));
    const blob = await response.blob();
    return blob.type ? blob : new Blob([blob], { type });
}

function waitFor(target: EventTarget, success: string): Promise<void> {
    return new Promise<void>((resolve, reject) => {
        target.addEventListener(success, () => resolve(), { once: true });
        target.addEventListener("error", () => reject(new Error("media error")), { once: true });
    });
}

/** A PNG of the picture or of a video's frame at 0.1 s, at most 320 px on its longer side; null when none can be made. */
export async function makeThumbnail(blob: Blob, isVideo: boolean): Promise<Blob | null> {
    const url = URL.createObjectURL(blob);
    try {
        let source: CanvasImageSource;
        let width: number;
        let height: number;
        if (isVideo) {
            const video = document.createElement("video");
            video.muted = true;
            video.preload = "auto";
            const loaded = waitFor(video, "loadeddata");
            video.src = url;
            await loaded;
            const duration = Number.isFinite(video.duration) ? video.duration : 0;
            const seeked = waitFor(video, "seeked");
            video.currentTime = Math.min(0.1, duration);
            await seeked;
            source = video;
            width = video.videoWidth;
            height = video.videoHeight;
        } else {
            const image = new Image();
            const loaded = waitFor(image, "load");
            image.src = url;
            await loaded;
            source = image;
            width = image.naturalWidth;
            height = image.naturalHeight;
        }
        if (!width || !height)
            return null;
        const scale = Math.min(1, THUMBNAIL_MAX / Math.max(width, height));
        const canvas = document.createElement("canvas");
        canvas.width = Math.round(width * scale);
        canvas.height = Math.round(height * scale);
        const context = canvas.getContext("2d");
        if (!context)
            return null;
        context.drawImage(source, 0, 0, canvas.width, canvas.height);
        return await new Promise<Blob | null>((resolve) => canvas.toBlob(resolve, "image/png"));
    } catch {
        return null;
    } finally {
        URL.revokeObjectURL(url);
    }
}
