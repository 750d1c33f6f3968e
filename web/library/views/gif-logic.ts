// What GIF search works out without React: its page size and cap, the
// pause in typing before a query goes out, a tile's shape, the merge of a
// new page into the list, and which failures mean the server has no GIF
// search at all.
import { ApiError, type GifRecord } from "../api.ts";

export const GIF_PAGE_SIZE = 24;
/** At most this many GIFs load by scrolling, whatever the total. */
export const GIF_CAP = 240;
/** The pause after the last keystroke before the query changes. */
export const GIF_QUERY_DELAY_MS = 350;
export const GIF_SEARCH_TEXT_LIMIT = 100;

const MIN_ASPECT = 0.6;
const MAX_ASPECT = 2;

/** A tile's width ÷ height: the GIF's own, 1 without a size, kept between 0.6 and 2. */
export function gifAspect(width: number | null | undefined, height: number | null | undefined): number {
    if (!width || !height || !Number.isFinite(width) || !Number.isFinite(height) || width < 0 || height < 0)
        return 1;
    return Math.min(MAX_ASPECT, Math.max(MIN_ASPECT, width / height));
}

/** A later page appended to the list: GIFs already held (by id) are dropped. */
export function appendGifs(held: readonly GifRecord[], page: readonly GifRecord[]): GifRecord[] {
    const seen = new Set(held.map((gif) => gif.id));
    const added = page.filter((gif) => {
        if (seen.has(gif.id))
            return false;
        seen.add(gif.id);
        return true;
    });
    return [...held, ...added];
}

/** Whether scrolling may load another page: fewer held than the total and the cap. */
export function wantsMoreGifs(held: number, total: number): boolean {
    return held < total && held < GIF_CAP;
}

/** A page failure that means GIF search is switched off or not set up on the server. */
export function isGifsOff(error: unknown): boolean {
    return error instanceof ApiError && (error.status === 503 || error.status === 404);
}

/** A server answer as a page, whatever it held: a list of items and a total. */
export function gifPageOf(answer: unknown): { items: GifRecord[]; total: number } {
    const record = (answer ?? {}) as { items?: unknown; total?: unknown };
    const items = Array.isArray(record.items) ? (record.items as GifRecord[]).filter((gif) => gif && typeof gif.id === "string") : [];
    const total = typeof record.total === "number" && Number.isFinite(record.total) ? record.total : items.length;
    return { items, total };
}
