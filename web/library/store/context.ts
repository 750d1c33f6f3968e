import { createContext, useContext } from "react";
import type { ApiClient, AssetDetail, AssetSummary, GifRecord } from "../api.ts";
import type { Locale } from "../i18n/engine.tsx";
import type { AddOverlayInput, AppState, OverlayInstance, OverlaySource } from "../types.ts";

// What the library page's one store publishes. Views and widgets read it
// through `useStore`; the provider that fills it lives beside this file.

export interface FavoritesRecord {
    /** Favourited assets, keyed by slug. */
    items: Record<string, AssetSummary>;
    /** Which state of a slug still has to reach the server: true add, false remove. */
    pending: Record<string, boolean>;
}

export type AddExtra = Partial<Pick<AddOverlayInput, "size" | "position" | "displayId">>;

export interface StoreValue {
    app: AppState | null;
    flags: Record<string, boolean>;
    online: boolean | null;
    dataVersion: number;
    api: ApiClient;
    route: string;
    navigate(route: string): void;
    goBack(): void;
    replaceTarget: OverlayInstance | null;
    setReplaceTarget(overlay: OverlayInstance | null): void;
    detail: AssetSummary | AssetDetail | null;
    openDetail(asset: AssetSummary): void;
    closeDetail(): void;
    favorites: FavoritesRecord;
    isFavorite(asset: AssetSummary): boolean;
    toggleFavorite(asset: AssetSummary): void;
    getDetail(slug: string): Promise<AssetDetail>;
    resolveApiId(asset: AssetSummary): Promise<string | null>;
    addToScreen(asset: AssetSummary, via?: string, extra?: AddExtra): Promise<OverlayInstance | null>;
    addSource(source: OverlaySource, via: string, extra?: AddExtra): Promise<OverlayInstance | null>;
    addGif(gif: GifRecord, via?: string): Promise<OverlayInstance | null>;
    refreshState(): Promise<void>;
    registered: boolean;
    setApp(app: AppState): void;
    locale: Locale;
    changeLocale(locale: Locale): void;
    bumpData(): void;
    gifsEnabled: boolean | null;
    gifDetail: GifRecord | null;
    openGif(gif: GifRecord): void;
    closeGif(): void;
}

export const StoreContext = createContext<StoreValue | null>(null);

export function useStore(): StoreValue {
    const store = useContext(StoreContext);
    if (!store)
        throw new Error("StoreProvider missing");
    return store;
}
