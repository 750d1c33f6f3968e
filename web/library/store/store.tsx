// The library page's one store: the backend's state, the connection to the
// product server, the account's device sign-in, the flags, the favourites,
// the sheets and the navigation stack, and the actions that put characters
// on the screen. Views read it through `useStore`.
import { type ReactNode, useCallback, useEffect, useMemo, useRef, useState } from "react";
import { flagDefaults } from "../../shared/constants.ts";
import { EVENTS } from "../../shared/events.ts";
import {
    ApiError,
    type AssetDetail,
    type AssetSummary,
    createApiClient,
    devServerAllowed,
    errorText,
    type GifRecord,
    isSecureServer,
    serverBaseUrl,
} from "../api.ts";
import { ipcBridge, on, toFileUrl, trackSafe } from "../bridge.ts";
import {
    assetToGif,
    assetToOverlaySource,
    findSeedEntry,
    gifToOverlaySource,
    isGifId,
    isSeedId,
    loadSeedCatalog,
    SEED_PREFIX,
    seedAssetDetail,
} from "../catalog.ts";
import { type Locale, translate, useI18n, type Values } from "../i18n/index.ts";
import type { AppState, OverlayInstance, OverlaySource, UpdateInfo } from "../types.ts";
import { isLostConnection } from "./async.ts";
import { type AddExtra, type FavoritesRecord, StoreContext, type StoreValue } from "./context.ts";
import { queuedForAccount, readFavorites, settledFavorite, syncFavorites, toggledFavorites, writeFavorites } from "./favorites.ts";
import { afterRefusal, afterSignIn, noBackoff, realTimers, signInWait, startHealthLoop, type Timers } from "./health.ts";
import { useToast } from "./toast.tsx";

/** The platform this program reports to the product server. */
export const DEVICE_PLATFORM = "linux";
/** Entries the navigation stack keeps below a new one. */
const STACK_KEEP = 20;

/** The stack after navigating to a route: unchanged for the current one, else at most 21 entries. */
export function pushRoute(stack: readonly string[], route: string): readonly string[] {
    return stack[stack.length - 1] === route ? stack : [...stack.slice(-STACK_KEEP), route];
}

/** The stack after going back: the top goes unless it is the only entry. */
export function popRoute(stack: readonly string[]): readonly string[] {
    return stack.length >= 2 ? stack.slice(0, -1) : stack;
}
const FAVORITED_TOAST_MS = 2_200;
const ANONYMOUS = { token: null, userId: null, email: null, username: null, isAnonymous: true } as const;

/** A backend command; a bridge that never started rejects instead of throwing. */
function command<T>(call: () => Promise<T>): Promise<T> {
    try {
        return Promise.resolve(call());
    } catch (error) {
        return Promise.reject(error);
    }
}

function isAppState(value: unknown): value is AppState {
    const state = value as AppState | null;
    return typeof state === "object" && state !== null && typeof state.settings === "object" && state.settings !== null && Array.isArray(state.overlays);
}

/** Only the boolean members of a flags answer. */
function booleanFlags(value: unknown): Record<string, boolean> {
    const flags: Record<string, boolean> = {};
    if (typeof value === "object" && value !== null && !Array.isArray(value)) {
        for (const [name, on] of Object.entries(value))
            if (typeof on === "boolean")
                flags[name] = on;
    }
    return flags;
}

function isFullDetail(asset: AssetSummary): asset is AssetDetail {
    const detail = asset as Partial<AssetDetail>;
    return detail.character !== undefined && detail.files !== undefined;
}

/** Ids that never name a record on the product server. */
const LOCAL_ONLY = /^(seed|local|giphy):/;

export interface StoreProviderProps {
    children?: ReactNode;
    /** The clock of the long waits (the health check, the sign-in's back-off); tests pass a faster one. */
    timers?: Timers | undefined;
}

export function StoreProvider({ children, timers = realTimers }: StoreProviderProps) {
    const { locale, setLocale } = useI18n();
    const toast = useToast();

    const [app, setAppValue] = useState<AppState | null>(null);
    const [backendFlags, setBackendFlags] = useState<Record<string, boolean>>({});
    const [serverFlags, setServerFlags] = useState<Record<string, boolean>>({});
    const [online, setOnlineValue] = useState<boolean | null>(null);
    const [dataVersion, setDataVersion] = useState(0);
    const [stack, setStack] = useState<readonly string[]>(["home"]);
    const [replaceTarget, setReplaceTargetValue] = useState<OverlayInstance | null>(null);
    const [detail, setDetail] = useState<AssetSummary | AssetDetail | null>(null);
    const [gifDetail, setGifDetail] = useState<GifRecord | null>(null);
    const [favorites, setFavoritesValue] = useState<FavoritesRecord>(readFavorites);
    const [gifsEnabled, setGifsEnabled] = useState<boolean | null>(null);
    // Raised when a delayed device sign-in may go ahead.
    const [signInRound, setSignInRound] = useState(0);

    // What asynchronous work reads: always the latest values.
    const appRef = useRef<AppState | null>(null);
    const onlineRef = useRef<boolean | null>(null);
    const replaceRef = useRef<OverlayInstance | null>(null);
    const favoritesRef = useRef(favorites);
    const localeRef = useRef<Locale>(locale);
    localeRef.current = locale;
    const lastRevision = useRef(-1);
    /** Catalog slug → server id, or null once the server said it has none. */
    const serverIds = useRef(new Map<string, string | null>());
    const signingIn = useRef(false);
    const backoff = useRef(noBackoff);
    const clearingAccount = useRef(false);
    const refusedToken = useRef<string | null>(null);
    const askedToSignIn = useRef(false);
    const toastRef = useRef(toast);
    toastRef.current = toast;
    const timersRef = useRef(timers);
    timersRef.current = timers;

    const t = useCallback((key: string, values?: Values) => translate(localeRef.current, key, values), []);

    const setOnline = useCallback((value: boolean) => {
        onlineRef.current = value;
        setOnlineValue(value);
    }, []);
    const bumpData = useCallback(() => setDataVersion((version) => version + 1), []);

    /** A snapshot from the backend; one older than the last applied is stale. */
    const applySnapshot = useCallback((snapshot: unknown) => {
        if (!isAppState(snapshot))
            return;
        if (typeof snapshot.revision === "number") {
            if (snapshot.revision <= lastRevision.current)
                return;
            lastRevision.current = snapshot.revision;
        }
        appRef.current = snapshot;
        setAppValue(snapshot);
    }, []);

    const setApp = useCallback((next: AppState) => {
        appRef.current = next;
        setAppValue(next);
    }, []);

    const refreshState = useCallback(
        () =>
            command(() => ipcBridge.getState<AppState>()).then(applySnapshot, (error: unknown) => {
                console.error("get_state failed", error);
            }),
        [applySnapshot],
    );

    const updateFavorites = useCallback((change: (record: FavoritesRecord) => FavoritesRecord) => {
        const next = change(favoritesRef.current);
        if (next === favoritesRef.current)
            return;
        favoritesRef.current = next;
        writeFavorites(next);
        setFavoritesValue(next);
    }, []);

    // ---- the server client, created once

    const clearDeviceAccount = useCallback(() => {
        if (clearingAccount.current)
            return;
        clearingAccount.current = true;
        command(() => ipcBridge.setAccount({ ...ANONYMOUS }))
            .then(() => refreshState())
            .catch((error: unknown) => console.warn("set_account failed", error))
            .finally(() => {
                clearingAccount.current = false;
            });
    }, [refreshState]);

    const callbacks = useRef({
        unauthorized: () => {},
        foreignToken: () => {},
    });
    callbacks.current.unauthorized = () => {
        const account = appRef.current?.account;
        if (!account?.token || !account.isAnonymous)
            return;
        // Several requests of one sign-in may be refused: it counts once.
        if (refusedToken.current === account.token)
            return;
        refusedToken.current = account.token;
        // A server that refuses every new device token would otherwise be
        // asked for one over and over.
        const now = timersRef.current.now();
        const next = afterRefusal(backoff.current, now);
        if (next.refusals === 1)
            console.warn(`device auth: the server refused the device token; signing in again in ${Math.round(signInWait(next, now) / 1000)} s, and less often while it keeps refusing`);
        backoff.current = next;
        clearDeviceAccount();
    };
    callbacks.current.foreignToken = () => {
        const account = appRef.current?.account;
        if (!account?.token)
            return;
        if (account.isAnonymous) {
            clearDeviceAccount();
            return;
        }
        if (!askedToSignIn.current) {
            askedToSignIn.current = true;
            toastRef.current.error(t("errors.signInAgain"));
        }
    };

    const [api] = useState(() =>
        createApiClient({
            getBaseUrl: () => serverBaseUrl(appRef.current?.settings.apiBaseUrl, devServerAllowed()),
            getToken: () => appRef.current?.account?.token ?? null,
            getLocale: () => localeRef.current,
            onUnauthorized: () => callbacks.current.unauthorized(),
            onForeignToken: () => callbacks.current.foreignToken(),
            onNetwork: (reachable) => {
                if (!reachable && onlineRef.current === true)
                    setOnline(false);
            },
        }),
    );

    // ---- start

    useEffect(() => {
        let alive = true;
        command(() => ipcBridge.getState<AppState>()).then(
            (snapshot) => {
                if (alive)
                    applySnapshot(snapshot);
            },
            (error: unknown) => console.error("get_state failed", error),
        );
        loadSeedCatalog().catch(() => {});
        const stops = [
            on(EVENTS.state, (payload) => applySnapshot(payload)),
            on<UpdateInfo>(EVENTS.update, (payload) => {
                const current = appRef.current;
                if (current)
                    setApp({ ...current, update: payload });
            }),
        ];
        command(() => ipcBridge.getFlags()).then(
            (answer) => {
                if (alive)
                    setBackendFlags(booleanFlags(answer));
            },
            () => {},
        );
        trackSafe("library_opened");
        return () => {
            alive = false;
            for (const stop of stops)
                void stop.then((unsubscribe) => unsubscribe());
        };
    }, [applySnapshot, setApp]);

    // ---- theme

    const theme = app?.settings.theme ?? "system";
    useEffect(() => {
        const root = document.documentElement;
        if (theme === "system")
            root.removeAttribute("data-theme");
        else
            root.setAttribute("data-theme", theme);
    }, [theme]);

    // ---- the connection

    const apiBaseUrl = app?.settings.apiBaseUrl ?? "";
    useEffect(() => {
        if (!apiBaseUrl.trim())
            return;
        return startHealthLoop({
            check: () => api.health().then(() => true, () => false),
            online: () => onlineRef.current,
            timers,
            report: (ok, before) => {
                if (ok) {
                    if (onlineRef.current !== true) {
                        setOnline(true);
                        bumpData();
                    }
                    return;
                }
                if (onlineRef.current !== false)
                    setOnline(false);
                if (before === true)
                    bumpData();
            },
        });
    }, [api, apiBaseUrl, bumpData, setOnline, timers]);

    useEffect(() => {
        const recheck = () => {
            api.health().then(
                () => {
                    if (onlineRef.current !== true) {
                        setOnline(true);
                        bumpData();
                    }
                },
                () => {},
            );
        };
        window.addEventListener("online", recheck);
        return () => window.removeEventListener("online", recheck);
    }, [api, bumpData, setOnline]);

    // ---- device sign-in

    const token = app?.account?.token ?? null;
    useEffect(() => {
        const current = appRef.current;
        if (online !== true || !current || token || signingIn.current)
            return;
        // The device token must not travel in the clear.
        if (!isSecureServer(serverBaseUrl(current.settings.apiBaseUrl, devServerAllowed())))
            return;
        const wait = signInWait(backoff.current, timers.now());
        if (wait > 0) {
            const timer = timers.setTimeout(() => setSignInRound((round) => round + 1), wait);
            return () => timers.clearTimeout(timer);
        }
        signingIn.current = true;
        api.authDevice({ installId: current.installId, platform: DEVICE_PLATFORM, appVersion: current.appVersion, locale: navigator.language })
            .then(async (result) => {
                backoff.current = afterSignIn(backoff.current, timers.now());
                refusedToken.current = null;
                await command(() =>
                    ipcBridge.setAccount({
                        token: result.token,
                        userId: result.user.id,
                        email: result.user.email ?? null,
                        username: result.user.profile?.username ?? null,
                        isAnonymous: result.user.isAnonymous,
                    }),
                );
                await refreshState();
                bumpData();
            })
            .catch((error: unknown) => console.warn("device auth failed", error))
            .finally(() => {
                signingIn.current = false;
            });
    }, [api, app, bumpData, online, refreshState, signInRound, timers, token]);

    // ---- flags: defaults, then the backend's, then the server's

    useEffect(() => {
        if (online !== true)
            return;
        let alive = true;
        api.flags().then(
            (answer) => {
                if (alive)
                    setServerFlags(booleanFlags(answer?.flags));
            },
            () => {},
        );
        return () => {
            alive = false;
        };
    }, [api, online, dataVersion]);

    const flags = useMemo(() => ({ ...flagDefaults, ...backendFlags, ...serverFlags }), [backendFlags, serverFlags]);

    // ---- GIF search

    const gifFlag = flags["gif_search_enabled"];
    useEffect(() => {
        if (gifFlag === false) {
            setGifsEnabled(false);
            return;
        }
        if (online !== true)
            return;
        let alive = true;
        api.gifStatus().then(
            (answer) => {
                if (alive)
                    setGifsEnabled(Boolean(answer?.enabled));
            },
            () => {
                if (alive)
                    setGifsEnabled(false);
            },
        );
        return () => {
            alive = false;
        };
    }, [api, gifFlag, online]);

    // ---- favourites

    /**
     * The server id of an asset, looked up by slug for a built-in one: null
     * when the server answered that it has no such record, a rejection when
     * it could not be asked or did not answer that.
     */
    const lookupApiId = useCallback(
        async (asset: AssetSummary): Promise<string | null> => {
            if (!isSeedId(asset.id))
                return asset.id.startsWith("local:") || isGifId(asset.id) ? null : asset.id;
            const slug = asset.slug || asset.id.slice(SEED_PREFIX.length);
            const known = serverIds.current.get(slug);
            if (known !== undefined)
                return known;
            if (onlineRef.current !== true)
                throw new ApiError(0, "network", "Network error");
            try {
                const record = await api.asset(slug);
                serverIds.current.set(slug, record.id);
                return record.id;
            } catch (error) {
                // Only the server's own word that it has no such record is
                // remembered; anything else may go away.
                if (error instanceof ApiError && error.status === 404) {
                    serverIds.current.set(slug, null);
                    return null;
                }
                throw error;
            }
        },
        [api],
    );

    const resolveApiId = useCallback((asset: AssetSummary) => lookupApiId(asset).catch(() => null), [lookupApiId]);

    const toggleFavorite = useCallback(
        (asset: AssetSummary) => {
            const { record, adding } = toggledFavorites(favoritesRef.current, asset);
            updateFavorites(() => record);
            trackSafe(adding ? "favorite_added" : "favorite_removed", asset.id);
            if (adding)
                toastRef.current.success(t("toast.favorited", { name: asset.name }), { durationMs: FAVORITED_TOAST_MS });
            if (onlineRef.current !== true || !appRef.current?.account?.token)
                return;
            void (async () => {
                const id = await resolveApiId(asset);
                if (id === null)
                    return;
                try {
                    await api.favorite(id, adding);
                    updateFavorites((current) => settledFavorite(current, asset.slug, adding));
                } catch {
                    // The wish stays queued; the next sync sends it.
                }
            })();
        },
        [api, resolveApiId, t, updateFavorites],
    );

    // A guest who signs in brings this computer's favourites into the
    // account. This runs before the sync below, which then sends them.
    const accountKind = !app ? null : !token ? "none" : app.account?.isAnonymous === false ? "registered" : "device";
    const lastAccountKind = useRef<typeof accountKind>(null);
    useEffect(() => {
        const before = lastAccountKind.current;
        lastAccountKind.current = accountKind;
        if (accountKind === "registered" && (before === "device" || before === "none"))
            updateFavorites(queuedForAccount);
    }, [accountKind, updateFavorites]);

    useEffect(() => {
        if (online !== true || !token)
            return;
        let cancelled = false;
        void syncFavorites({
            api,
            current: () => favoritesRef.current,
            update: updateFavorites,
            lookupApiId,
            serverIds: serverIds.current,
            cancelled: () => cancelled,
        });
        return () => {
            cancelled = true;
        };
    }, [api, dataVersion, lookupApiId, online, token, updateFavorites]);

    const isFavorite = useCallback((asset: AssetSummary) => Object.hasOwn(favorites.items, asset.slug), [favorites]);

    // ---- details

    const getDetail = useCallback(
        async (slug: string): Promise<AssetDetail> => {
            const bare = slug.startsWith(SEED_PREFIX) ? slug.slice(SEED_PREFIX.length) : slug;
            let entry = findSeedEntry(bare);
            if (!entry) {
                try {
                    await loadSeedCatalog();
                    entry = findSeedEntry(bare);
                } catch {
                    entry = undefined;
                }
            }
            if (onlineRef.current === true) {
                try {
                    const record = await api.asset(bare);
                    // An answer without a record (an empty or unreadable
                    // body) says nothing of the character: as if unknown.
                    if (!record || typeof record.slug !== "string")
                        throw new ApiError(404, "not_found", "We couldn't find that character.");
                    serverIds.current.set(record.slug, record.id);
                    return record;
                } catch (error) {
                    // A built-in character the server has no record of is
                    // still built in: it comes from the catalog like offline.
                    const unknownThere = error instanceof ApiError && error.status === 404;
                    if (!entry || !(isLostConnection(error) || unknownThere))
                        throw error;
                }
            }
            if (!entry)
                throw new ApiError(404, "not_found", "We couldn't find that character.");
            return seedAssetDetail(entry, await loadSeedCatalog(), localeRef.current);
        },
        [api],
    );

    // ---- putting characters on the screen

    const setReplaceTarget = useCallback((overlay: OverlayInstance | null) => {
        replaceRef.current = overlay;
        setReplaceTargetValue(overlay);
    }, []);

    const addSource = useCallback(
        async (source: OverlaySource, via: string, extra: AddExtra = {}): Promise<OverlayInstance | null> => {
            const name = source.name;
            const thumb = source.thumbnailUrl ? toFileUrl(source.thumbnailUrl) : undefined;
            const notices = toastRef.current;
            try {
                const target = replaceRef.current;
                if (target) {
                    const replaced = await command(() => ipcBridge.replaceOverlaySource<OverlayInstance>(target.id, source));
                    setReplaceTarget(null);
                    notices.success(t("toast.swapped", { name }), { thumb });
                    await refreshState();
                    return replaced;
                }
                const overlay = await command(() => ipcBridge.addOverlay<OverlayInstance>({ source, via, ...extra }));
                notices.success(t("toast.onScreen", { name }), {
                    thumb,
                    action: {
                        label: t("common.undo"),
                        onClick: () => {
                            command(() => ipcBridge.removeOverlay(overlay.id)).catch(() => toastRef.current.error(t("toast.removeFailed")));
                        },
                    },
                });
                if (!LOCAL_ONLY.test(source.assetId))
                    api.use(source.assetId, { action: "add", source: via }).catch(() => {});
                await refreshState();
                return overlay;
            } catch (error) {
                notices.error(t("toast.addFailed", { name, error: errorText(error) }));
                return null;
            }
        },
        [api, refreshState, setReplaceTarget, t],
    );

    const addGif = useCallback(
        async (gif: GifRecord, via = "library"): Promise<OverlayInstance | null> => {
            const overlay = await addSource(gifToOverlaySource(gif, t("gifs.untitled")), via);
            if (overlay)
                api.gifUse(gif.id, "add").catch(() => {});
            return overlay;
        },
        [addSource, api, t],
    );

    const addToScreen = useCallback(
        async (asset: AssetSummary, via = "library", extra: AddExtra = {}): Promise<OverlayInstance | null> => {
            try {
                if (isGifId(asset.id))
                    return await addGif(assetToGif(asset), via);
                const full = isFullDetail(asset) ? asset : await getDetail(asset.slug);
                return await addSource(assetToOverlaySource(full), via, extra);
            } catch (error) {
                toastRef.current.error(t("toast.addFailed", { name: asset.name, error: errorText(error) }));
                return null;
            }
        },
        [addGif, addSource, getDetail, t],
    );

    // ---- languages

    const backendLocale = app?.settings.locale;
    useEffect(() => {
        if ((backendLocale === "tr" || backendLocale === "en") && backendLocale !== localeRef.current)
            setLocale(backendLocale);
    }, [backendLocale, setLocale]);

    const firstLocale = useRef(locale);
    useEffect(() => {
        // Texts from the server come in the page's language: reload them.
        if (locale !== firstLocale.current) {
            firstLocale.current = locale;
            bumpData();
        }
    }, [bumpData, locale]);

    const changeLocale = useCallback(
        (next: Locale) => {
            setLocale(next);
            const current = appRef.current;
            if (current)
                setApp({ ...current, settings: { ...current.settings, locale: next } });
            command(() => ipcBridge.setSettings({ locale: next })).catch(() => {});
        },
        [setApp, setLocale],
    );

    // ---- navigation and sheets

    const navigate = useCallback((route: string) => {
        setStack((current) => pushRoute(current, route));
        document.querySelector(".main-scroll")?.scrollTo({ top: 0 });
    }, []);
    const goBack = useCallback(() => setStack(popRoute), []);
    const openDetail = useCallback((asset: AssetSummary) => {
        if (isGifId(asset.id))
            setGifDetail(assetToGif(asset));
        else
            setDetail(asset);
    }, []);
    const closeDetail = useCallback(() => setDetail(null), []);
    const openGif = useCallback((gif: GifRecord) => setGifDetail(gif), []);
    const closeGif = useCallback(() => setGifDetail(null), []);

    const registered = Boolean(token) && app?.account?.isAnonymous === false;
    const route = stack[stack.length - 1]!;

    const value = useMemo<StoreValue>(
        () => ({
            app,
            flags,
            online,
            dataVersion,
            api,
            route,
            navigate,
            goBack,
            replaceTarget,
            setReplaceTarget,
            detail,
            openDetail,
            closeDetail,
            favorites,
            isFavorite,
            toggleFavorite,
            getDetail,
            resolveApiId,
            addToScreen,
            addSource,
            addGif,
            refreshState,
            registered,
            setApp,
            locale,
            changeLocale,
            bumpData,
            gifsEnabled,
            gifDetail,
            openGif,
            closeGif,
        }),
        [
            app, flags, online, dataVersion, api, route, navigate, goBack, replaceTarget, setReplaceTarget, detail, openDetail,
            closeDetail, favorites, isFavorite, toggleFavorite, getDetail, resolveApiId, addToScreen, addSource, addGif,
            refreshState, registered, setApp, locale, changeLocale, bumpData, gifsEnabled, gifDetail, openGif, closeGif,
        ],
    );

    return <StoreContext.Provider value={value}>{children}</StoreContext.Provider>;
}
