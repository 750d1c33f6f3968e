// The user's favourites: kept on this machine first (web storage), queued
// for the server, and brought in line with the server's list after each sync.
// Everything here is plain data and functions; the store wires it to the
// server client and to the account.
import { ApiError } from "../api.ts";
import type { ApiClient, AssetSummary } from "../api.ts";
import { GIF_PREFIX, SEED_PREFIX } from "../catalog.ts";
import type { FavoritesRecord } from "./context.ts";

export const FAVORITES_KEY = "kobalune.favorites.v1";

export function emptyFavorites(): FavoritesRecord {
    return { items: {}, pending: {} };
}

function isPlainObject(value: unknown): value is Record<string, unknown> {
    return typeof value === "object" && value !== null && !Array.isArray(value);
}

/** The stored record; an empty one when nothing usable is stored. */
export function readFavorites(): FavoritesRecord {
    try {
        const text = globalThis.localStorage?.getItem(FAVORITES_KEY);
        if (!text)
            return emptyFavorites();
        const value: unknown = JSON.parse(text);
        if (!isPlainObject(value) || !isPlainObject(value["items"]) || !isPlainObject(value["pending"]))
            return emptyFavorites();
        const pending: Record<string, boolean> = {};
        for (const [slug, wish] of Object.entries(value["pending"]))
            if (typeof wish === "boolean")
                pending[slug] = wish;
        return { items: value["items"] as Record<string, AssetSummary>, pending };
    } catch {
        return emptyFavorites();
    }
}

export function writeFavorites(record: FavoritesRecord): void {
    try {
        globalThis.localStorage?.setItem(FAVORITES_KEY, JSON.stringify(record));
    } catch {
        // Without storage the favourites last for this run only.
    }
}

/** The record after the user toggled an asset, and whether that added it. */
export function toggledFavorites(record: FavoritesRecord, asset: AssetSummary): { record: FavoritesRecord; adding: boolean } {
    const adding = !Object.hasOwn(record.items, asset.slug);
    const items = { ...record.items };
    if (adding)
        items[asset.slug] = asset;
    else
        delete items[asset.slug];
    return { record: { items, pending: { ...record.pending, [asset.slug]: adding } }, adding };
}

/** The record without a slug's queued wish, unless a later toggle changed it meanwhile. */
export function settledFavorite(record: FavoritesRecord, slug: string, wish: boolean): FavoritesRecord {
    if (record.pending[slug] !== wish)
        return record;
    const pending = { ...record.pending };
    delete pending[slug];
    return { ...record, pending };
}

/**
 * What a failed favourite call means for its queued wish:
 * - "stop": the connection or the server is in trouble (no answer, 5xx, 429)
 *   or the token was refused (401, after which the account signs in again):
 *   keep the wish and end the pass, the next sync tries again;
 * - "drop": the server gave a final answer about this asset (400, 404, 409,
 *   422); retrying cannot help, so the wish is forgotten;
 * - "keep": anything else; keep the wish and go on with the next one.
 */
export type FailedWish = "stop" | "drop" | "keep";

const FINAL_ANSWERS = new Set([400, 404, 409, 422]);

export function failedWish(error: unknown): FailedWish {
    if (!(error instanceof ApiError))
        return "keep";
    if (error.status === 0 || error.status === 401 || error.status === 429 || error.status >= 500)
        return "stop";
    return FINAL_ANSWERS.has(error.status) ? "drop" : "keep";
}

/**
 * Built-in characters and GIFs that the server has no record of can only be
 * favourites on this machine; the rebuild from the server's list keeps them.
 */
export function keptLocally(asset: AssetSummary, serverIds: ReadonlyMap<string, string | null>): boolean {
    if (asset.id.startsWith(GIF_PREFIX))
        return true;
    return asset.id.startsWith(SEED_PREFIX) && typeof serverIds.get(asset.slug) !== "string";
}

/**
 * The favourites after a sync: the server's items except those waiting to be
 * removed, then the local items waiting to be added, then the local-only
 * built-in and GIF favourites.
 */
export function rebuiltItems(
    server: readonly AssetSummary[],
    record: FavoritesRecord,
    serverIds: ReadonlyMap<string, string | null>,
): Record<string, AssetSummary> {
    const items: Record<string, AssetSummary> = {};
    for (const asset of server)
        if (record.pending[asset.slug] !== false)
            items[asset.slug] = asset;
    for (const [slug, asset] of Object.entries(record.items)) {
        if (Object.hasOwn(items, slug))
            continue;
        if (record.pending[slug] === true || keptLocally(asset, serverIds))
            items[slug] = asset;
    }
    return items;
}

/**
 * The record once a guest signed in to a registered account. The guest's
 * favourites already went to the server under the device's account, so they
 * are no longer queued, and the rebuild from the new account's list would drop
 * them: each one kept here and not queued otherwise goes to the account as an
 * addition (one the account already has is a harmless repeat).
 */
export function queuedForAccount(record: FavoritesRecord): FavoritesRecord {
    const missing = Object.keys(record.items).filter((slug) => !Object.hasOwn(record.pending, slug));
    if (missing.length === 0)
        return record;
    const pending = { ...record.pending };
    for (const slug of missing)
        pending[slug] = true;
    return { ...record, pending };
}

/** A stand-in record for a slug whose item is no longer stored (a queued removal). */
export function removedStandIn(slug: string): AssetSummary {
    return { id: SEED_PREFIX + slug, slug } as AssetSummary;
}

export interface SyncDeps {
    api: Pick<ApiClient, "favorite" | "myFavorites">;
    /** The current record (always the latest). */
    current(): FavoritesRecord;
    /** Replaces the record (stored and published by the caller). */
    update(next: (record: FavoritesRecord) => FavoritesRecord): void;
    /**
     * The server id of an asset: null when the server answered that it has no
     * such record (or the asset can never have one: imported files, GIFs);
     * rejects when the lookup itself failed.
     */
    lookupApiId(asset: AssetSummary): Promise<string | null>;
    serverIds: ReadonlyMap<string, string | null>;
    /** True once a newer pass has started or the store went away. */
    cancelled(): boolean;
}

/** Sends every queued wish, then rebuilds the items from the server's list. */
export async function syncFavorites(deps: SyncDeps): Promise<void> {
    const queued = Object.entries(deps.current().pending);
    for (const [slug, wish] of queued) {
        if (deps.cancelled())
            return;
        const asset = deps.current().items[slug] ?? removedStandIn(slug);
        let id: string | null;
        try {
            id = await deps.lookupApiId(asset);
        } catch (error) {
            // Not knowing the id is no answer about the asset: the wish stays
            // queued, and the pass ends when the server is out of reach.
            if (failedWish(error) === "stop")
                return;
            continue;
        }
        if (deps.cancelled())
            return;
        if (id === null) {
            // The server has no record of it: nothing to send, and the
            // rebuild keeps it if it is a local-only favourite.
            deps.update((record) => settledFavorite(record, slug, wish));
            continue;
        }
        try {
            await deps.api.favorite(id, wish);
        } catch (error) {
            const outcome = failedWish(error);
            if (outcome === "stop")
                return;
            if (outcome === "keep")
                continue;
        }
        if (deps.cancelled())
            return;
        deps.update((record) => settledFavorite(record, slug, wish));
    }
    if (deps.cancelled())
        return;
    let answer: { items: AssetSummary[] };
    try {
        answer = await deps.api.myFavorites(1, 60);
    } catch {
        return;
    }
    if (deps.cancelled() || !Array.isArray(answer?.items))
        return;
    deps.update((record) => ({ ...record, items: rebuiltItems(answer.items, record, deps.serverIds) }));
}
