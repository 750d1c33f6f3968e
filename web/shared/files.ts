// Turning a stored file reference into a URL a page can load.
import { localFileUrl } from "./bridge.ts";

/** The scheme the shell serves local files from (library and cache folders only). */
export const ASSET_SCHEME = "kobalune-asset";

function assetUrl(path: string): string {
    // The shell decodes the path of kobalune-asset://localhost/<path>.
    const segments = path.split("/").map((part) => encodeURIComponent(part));
    return `${ASSET_SCHEME}://localhost${segments.join("/")}`;
}

/**
 * The first matching rule wins: web, data and blob URLs (and our own asset
 * URLs) stay as they are; "seed/..." and "/seed/..." are the compiled-in
 * catalog; an absolute path inside the data folder (which the shell knows and
 * checks) and a Windows drive or network path carried over from another
 * machine go through the asset scheme; anything else, a "/..." outside the
 * data folder included, is a catalog file name.
 */
export function resolveFileUrl(reference: string): string {
    const ref = String(reference ?? "");
    if (/^(https?|data|blob):/i.test(ref) || ref.toLowerCase().startsWith(`${ASSET_SCHEME}:`))
        return ref;
    if (ref.startsWith("seed/"))
        return `/${ref}`;
    if (ref.startsWith("/seed/"))
        return ref;
    if (ref.startsWith("/")) {
        const local = localFileUrl(ref);
        if (local)
            return local;
        return `/seed/${ref}`;
    }
    if (/^[a-zA-Z]:[\\/]/.test(ref) || ref.startsWith("\\\\"))
        return assetUrl(`/${ref.replace(/\\/g, "/")}`);
    return `/seed/${ref}`;
}

/** A media address and how to let it go once the element is done with it. */
export interface PlayableMedia {
    url: string;
    release(): void;
}

/**
 * An address a media element can play, for a loadable one. WebKitGTK's media
 * player loads only web and blob addresses through the engine and refuses a
 * video on the asset scheme outright; the file itself is readable there, so a
 * local video is read whole and handed over as a blob (which also seeks).
 */
export async function playableMedia(url: string, type = ""): Promise<PlayableMedia> {
    if (!url.toLowerCase().startsWith(`${ASSET_SCHEME}:`))
        return { url, release: () => {} };
    const response = await fetch(url);
    if (!response.ok)
        throw new Error(`could not read the video (${response.status})`);
    const data = await response.blob();
    const blobUrl = URL.createObjectURL(type && data.type !== type ? new Blob([data], { type }) : data);
    return { url: blobUrl, release: () => URL.revokeObjectURL(blobUrl) };
}
