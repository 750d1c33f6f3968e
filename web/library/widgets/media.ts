// Pure choices behind the preview widgets: what an asset shows, which state
// of a character, and how fast frames step.
import type { AnimationDef } from "../../stage/runtime.ts";
import type { AssetSummary } from "../api.ts";

/** An animation as a character state describes it (or as a widget builds it); the stage page owns the format. */
export type AnimationSpec = AnimationDef;

export interface AssetMedia {
    kind: "video" | "image";
    src: string;
}

const VIDEO_URL = /\.(webm|mp4)(\?.*)?$/i;

/** Whether a URL names a video by its path's ending (a query may follow). */
export function isVideoUrl(url: string): boolean {
    return VIDEO_URL.test(url);
}

const SVG_URL = /^data:image\/svg\+xml[;,]|\.svg(\?.*)?$/i;

/** Whether a URL names vector art (an SVG file, or SVG data). */
export function isSvgUrl(url: string): boolean {
    return SVG_URL.test(url);
}

/** The media a card shows for an asset record: the preview, else the asset itself, else (frames) the thumbnail. */
export function assetMedia(asset: Pick<AssetSummary, "previewUrl" | "assetType" | "assetUrl" | "thumbnailUrl">): AssetMedia {
    if (asset.previewUrl)
        return { kind: isVideoUrl(asset.previewUrl) ? "video" : "image", src: asset.previewUrl };
    if (asset.assetType === "webm" || asset.assetType === "mp4")
        return { kind: "video", src: asset.assetUrl };
    if (asset.assetType !== "frames")
        return { kind: "image", src: asset.assetUrl };
    return { kind: "image", src: asset.thumbnailUrl || asset.assetUrl };
}

/** Milliseconds between frames: the rate is held between 1 and 60 frames per second. */
export function frameStepMs(fps: number): number {
    const rate = Number.isFinite(fps) ? Math.min(60, Math.max(1, fps)) : 12;
    return 1000 / rate;
}

function isRecord(value: unknown): value is Record<string, unknown> {
    return typeof value === "object" && value !== null && !Array.isArray(value);
}

/**
 * The animation of the state a character preview shows: the asked state,
 * else the definition's default state, else its first state; null when the
 * definition has no usable state.
 */
export function characterAnimation(character: unknown, state?: string | null): AnimationSpec | null {
    if (!isRecord(character) || !isRecord(character["states"]))
        return null;
    const states = character["states"];
    const defaultState = character["defaultState"];
    const candidates = [state, typeof defaultState === "string" ? defaultState : null, Object.keys(states)[0]];
    for (const name of candidates) {
        if (!name || !Object.hasOwn(states, name))
            continue;
        const chosen = states[name];
        return isRecord(chosen) && isRecord(chosen["animation"]) ? (chosen["animation"] as AnimationSpec) : {};
    }
    return null;
}
