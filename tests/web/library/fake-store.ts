// A stand-in for the library page's store, for widget tests and the widget
// gallery: every action is recorded, and a test overrides what it needs.
import type { ApiClient, AssetSummary } from "../../../web/library/api.ts";
import type { StoreValue } from "../../../web/library/store/context.ts";

export interface StoreCall {
    name: string;
    args: unknown[];
}

export function fakeStore(overrides: Partial<StoreValue> = {}, calls: StoreCall[] = []): StoreValue {
    const record =
        (name: string, value: unknown = undefined) =>
        (...args: unknown[]) => {
            calls.push({ name, args });
            return value;
        };
    const nothing = () => Promise.resolve(null);
    const base: StoreValue = {
        app: null,
        flags: {},
        online: null,
        dataVersion: 0,
        api: {} as ApiClient,
        route: "home",
        navigate: record("navigate"),
        goBack: record("goBack"),
        replaceTarget: null,
        setReplaceTarget: record("setReplaceTarget"),
        detail: null,
        openDetail: record("openDetail"),
        closeDetail: record("closeDetail"),
        favorites: { items: {}, pending: {} },
        isFavorite: () => false,
        toggleFavorite: record("toggleFavorite"),
        getDetail: () => Promise.reject(new Error("no detail in the fake store")),
        resolveApiId: () => Promise.resolve(null),
        addToScreen: (...args) => {
            calls.push({ name: "addToScreen", args });
            return nothing();
        },
        addSource: nothing,
        addGif: nothing,
        refreshState: () => Promise.resolve(),
        registered: false,
        setApp: record("setApp"),
        locale: "en",
        changeLocale: record("changeLocale"),
        bumpData: record("bumpData"),
        gifsEnabled: null,
        gifDetail: null,
        openGif: record("openGif"),
        closeGif: record("closeGif"),
    };
    return { ...base, ...overrides };
}

/** An asset record with the fields the widgets read, and the rest filled plainly. */
export function assetRecord(fields: Partial<AssetSummary> & Pick<AssetSummary, "id" | "name">): AssetSummary {
    return {
        slug: fields.id,
        assetType: "svg",
        kind: "overlay",
        thumbnailUrl: null,
        previewUrl: null,
        assetUrl: "",
        width: 200,
        height: 200,
        transparent: true,
        category: null,
        creator: null,
        status: "published",
        visibility: "public",
        motionPreset: null,
        isFeatured: false,
        usesCount: 0,
        likesCount: 0,
        favoritesCount: 0,
        downloadsCount: 0,
        createdAt: "2026-01-01T00:00:00Z",
        ...fields,
    };
}
