// The library page's client for the product server: one request function
// with its base URL, headers, time limit and error mapping, one method per
// server path, and the text shown for any failure.
//
// Two rules keep the account safe whatever address the settings hold:
// - the token goes only to the server that issued it: the page remembers that
//   server's origin, and a token from another origin is not sent (the store
//   then signs in again, or asks the user to);
// - the token and passwords travel only over https or to this machine; any
//   other request that would carry one fails with its own error before it is
//   sent.
import { API_PREFIX } from "../shared/constants.ts";
import { insideShell } from "./bridge.ts";
import { storedLocale, translate } from "./i18n/index.ts";

// ---- errors

export class ApiError extends Error {
    override readonly name = "ApiError";
    readonly status: number;
    readonly code: string;
    readonly details: unknown;

    constructor(status: number, code: string, message: string, details?: unknown) {
        super(message);
        this.status = status;
        this.code = code;
        this.details = details;
    }

    /** No answer arrived (cancelled, timed out, unreachable). */
    get isNetwork(): boolean {
        return this.status === 0;
    }

    /** The server has this feature switched off or not set up yet. */
    get notConfigured(): boolean {
        return this.status === 501 || this.code.includes("NOT_CONFIGURED");
    }
}

/**
 * The code of a request refused because it would send the token or a
 * password in the clear. Its status is 426 ("upgrade required"), not 0, so
 * that it is never taken for a lost connection.
 */
export const INSECURE_SERVER = "insecure_server";

/** The text to show for any failure, in the locale kept in web storage. */
export function errorText(error: unknown): string {
    const locale = storedLocale();
    if (error instanceof ApiError) {
        if (error.isNetwork)
            return translate(locale, "errors.network");
        if (error.notConfigured)
            return translate(locale, "errors.notConfigured");
        if (error.code === INSECURE_SERVER)
            return translate(locale, "errors.insecureServer");
        return error.message || translate(locale, "errors.generic");
    }
    if (error instanceof Error)
        return error.message;
    if (typeof error === "string")
        return error;
    return translate(locale, "errors.generic");
}

// ---- the server's address

/** The local development server, used when the address setting is empty. */
export const DEV_SERVER_URL = "http://127.0.0.1:4000";

/**
 * The server address to use for the `apiBaseUrl` setting. An empty setting
 * means the local development server only in development and in the browser
 * preview; the program itself then has no server (every request fails as
 * unreachable and the page runs from its built-in catalog).
 */
export function serverBaseUrl(setting: string | null | undefined, devFallback: boolean): string {
    const address = (setting ?? "").trim();
    if (address)
        return address;
    return devFallback ? DEV_SERVER_URL : "";
}

/** Whether an empty address may mean the development server: in development builds and the browser preview. */
export function devServerAllowed(): boolean {
    const env = (import.meta as { env?: { DEV?: boolean } }).env;
    return Boolean(env?.DEV) || !insideShell;
}

function originOf(url: string): string | null {
    try {
        return new URL(url).origin;
    } catch {
        return null;
    }
}

const LOOPBACK_HOSTS = new Set(["localhost", "127.0.0.1", "[::1]"]);

/** Whether secrets may go to this server: https, or plain http on this machine. */
export function isSecureServer(baseUrl: string): boolean {
    let url: URL;
    try {
        url = new URL(baseUrl);
    } catch {
        return false;
    }
    if (url.protocol === "https:")
        return true;
    const host = url.hostname.toLowerCase();
    return url.protocol === "http:" && (LOOPBACK_HOSTS.has(host) || /^127\.\d+\.\d+\.\d+$/.test(host) || host.endsWith(".localhost"));
}

/** Web-storage key of the origin of the server that issued the account's token. */
export const TOKEN_ORIGIN_KEY = "kobalune.account.origin";

export function tokenOrigin(): string | null {
    try {
        return globalThis.localStorage?.getItem(TOKEN_ORIGIN_KEY) ?? null;
    } catch {
        return null;
    }
}

export function rememberTokenOrigin(baseUrl: string): void {
    const origin = originOf(baseUrl);
    try {
        if (origin)
            globalThis.localStorage?.setItem(TOKEN_ORIGIN_KEY, origin);
    } catch {
        // Without storage the rule cannot hold across runs; this run still works.
    }
}

export function forgetTokenOrigin(): void {
    try {
        globalThis.localStorage?.removeItem(TOKEN_ORIGIN_KEY);
    } catch {
        // Nothing stored, nothing to forget.
    }
}

// ---- the server's records, as the page reads them

export interface CategoryRef {
    slug: string;
    name: string;
}

export interface CreatorRef {
    id: string;
    username: string;
    displayName: string;
    avatarUrl: string | null;
    verified: boolean;
}

export type AssetStatus = "draft" | "processing" | "pending_review" | "published" | "rejected" | "blocked" | "reported";

export interface AssetSummary {
    id: string;
    slug: string;
    name: string;
    assetType: string;
    kind: string;
    thumbnailUrl: string | null;
    previewUrl: string | null;
    assetUrl: string;
    width: number;
    height: number;
    transparent: boolean;
    category: CategoryRef | null;
    creator: CreatorRef | null;
    status: AssetStatus | string;
    visibility: string;
    motionPreset: string | null;
    isFeatured: boolean;
    usesCount: number;
    likesCount: number;
    favoritesCount: number;
    downloadsCount: number;
    createdAt: string;
    /** Set on the account's own rejected uploads. */
    rejectionReason?: string | null;
}

export interface TagRecord {
    id: string;
    slug: string;
    name: string;
    usageCount: number;
}

export interface AssetFile {
    role: string;
    sortOrder: number;
    url: string;
}

/** A character definition; the stage page and the backend own its format. */
export type CharacterDef = Record<string, unknown>;

export interface AssetDetail extends AssetSummary {
    description: string;
    durationMs: number | null;
    fileSize: number;
    tags: TagRecord[];
    files: AssetFile[];
    character: CharacterDef | null;
    sharesCount: number;
    viewsCount: number;
    shareUrl: string;
    isFavorited: boolean;
    isLiked: boolean;
    isOwner: boolean;
    rejectionReason: string | null;
    updatedAt: string;
    publishedAt: string | null;
    license: string | null;
    sourceUrl: string | null;
    attribution: string | null;
}

export interface CategoryRecord {
    id: string;
    slug: string;
    name: string;
    emoji: string;
    color: string;
    sortOrder: number;
    isActive: boolean;
    assetCount: number;
}

export interface AssetPage {
    items: AssetSummary[];
    page: number;
    limit: number;
    total: number;
    hasMore: boolean;
}

export interface SeasonalSection {
    key: string;
    title: string;
    emoji: string;
    assets: AssetSummary[];
}

export interface HomeFeed {
    featured: AssetSummary[];
    trending: AssetSummary[];
    newest: AssetSummary[];
    mostUsed: AssetSummary[];
    starter: AssetSummary[];
    categories: CategoryRecord[];
    popularTags: TagRecord[];
    seasonal?: SeasonalSection | null;
}

export interface Suggestions {
    assets: AssetSummary[];
    tags: TagRecord[];
    creators: unknown[];
}

export interface GifRecord {
    id: string;
    title: string;
    previewUrl: string | null;
    mp4Url: string | null;
    webpUrl: string | null;
    gifUrl: string | null;
    width: number;
    height: number;
    pageUrl: string;
    username: string | null;
    rating: string;
}

export interface GifPage {
    items: GifRecord[];
    total: number;
}

export interface ServerUser {
    id: string;
    email: string | null;
    isAnonymous: boolean;
    profile?: { username: string };
}

export interface AuthResult {
    token: string;
    user: ServerUser;
}

export interface SceneItem {
    assetSlug: string;
    x: number;
    y: number;
    size: number;
    opacity: number;
    speed: number;
    mirror: boolean;
    petMode: boolean;
}

export interface SceneRecord {
    slug: string;
    name: string;
    items: SceneItem[];
}

export interface SceneCreateBody {
    name: string;
    visibility: string;
    items: SceneItem[];
}

// ---- the request

export type QueryValue = string | number | boolean | null | undefined;

export interface RequestOptions {
    query?: Record<string, QueryValue> | undefined;
    body?: unknown;
    form?: FormData | undefined;
    /** false sends no token. */
    auth?: boolean | undefined;
    timeoutMs?: number | undefined;
    signal?: AbortSignal | undefined;
    /** The request or its answer carries a secret (a password, a new token). */
    secret?: boolean | undefined;
}

export interface ApiCallbacks {
    getBaseUrl: () => string;
    getToken: () => string | null | undefined;
    getLocale?: (() => string | null | undefined) | undefined;
    onUnauthorized?: (() => void) | undefined;
    onNetwork?: ((reachable: boolean) => void) | undefined;
    /**
     * The account's token was issued by another server than the current one;
     * it is not sent. The store signs in again (device account) or asks the
     * user to (registered account).
     */
    onForeignToken?: (() => void) | undefined;
}

const DEFAULT_TIMEOUT_MS = 10_000;

function queryText(query: Record<string, QueryValue> | undefined): string {
    if (!query)
        return "";
    return Object.entries(query)
        .filter(([, value]) => value !== null && value !== undefined && value !== "")
        .map(([name, value]) => `${encodeURIComponent(name)}=${encodeURIComponent(String(value))}`)
        .join("&");
}

/** A path parameter, always percent-encoded so that an id can never change the path. */
const enc = (value: string) => encodeURIComponent(value);

export function createApiClient(callbacks: ApiCallbacks) {
    const request = async <T = unknown>(method: string, path: string, options: RequestOptions = {}): Promise<T> => {
        const base = callbacks.getBaseUrl().replace(/\/+$/, "");
        if (!base)
            throw new ApiError(0, "no_server", "No server address");
        const query = queryText(options.query);
        const url = base + API_PREFIX + path + (query ? `?${query}` : "");

        const headers: Record<string, string> = {
            accept: "application/json",
            "x-kobalune-locale": callbacks.getLocale?.() || "tr",
        };
        let token = options.auth === false ? null : callbacks.getToken() || null;
        if (token) {
            const issuer = tokenOrigin();
            if (issuer === null) {
                // A token from before this rule: it belongs to the server in use.
                rememberTokenOrigin(base);
            } else if (issuer !== originOf(base)) {
                token = null;
                callbacks.onForeignToken?.();
            }
        }
        if ((token || options.secret) && !isSecureServer(base))
            throw new ApiError(426, INSECURE_SERVER, "The server address is not secure (https)");
        if (token)
            headers["authorization"] = `Bearer ${token}`;

        let body: BodyInit | undefined;
        if (options.form) {
            body = options.form;
        } else if (options.body !== undefined) {
            body = JSON.stringify(options.body);
            headers["content-type"] = "application/json";
        }

        const controller = new AbortController();
        let timedOut = false;
        const timer = setTimeout(() => {
            timedOut = true;
            controller.abort();
        }, options.timeoutMs ?? DEFAULT_TIMEOUT_MS);
        const callerSignal = options.signal;
        const onCallerAbort = () => controller.abort();
        if (callerSignal?.aborted)
            controller.abort();
        callerSignal?.addEventListener("abort", onCallerAbort);

        let response: Response;
        try {
            const init: RequestInit = { method, headers, signal: controller.signal };
            if (body !== undefined)
                init.body = body;
            response = await fetch(url, init);
        } catch {
            if (callerSignal?.aborted)
                throw new ApiError(0, "aborted", "Request cancelled");
            callbacks.onNetwork?.(false);
            if (timedOut)
                throw new ApiError(0, "timeout", "Request timed out");
            throw new ApiError(0, "network", "Network error");
        } finally {
            clearTimeout(timer);
            callerSignal?.removeEventListener("abort", onCallerAbort);
        }

        callbacks.onNetwork?.(true);
        const ok = response.status >= 200 && response.status <= 299;
        let text = "";
        try {
            text = await response.text();
        } catch {
            // The connection went while the answer came: an answer cut
            // short is no answer, not an empty success.
            if (ok)
                throw new ApiError(0, "network", "Network error");
        }
        let value: unknown = undefined;
        if (text) {
            try {
                value = JSON.parse(text);
            } catch {
                value = undefined;
            }
        }
        if (!ok) {
            const raw = (value as { error?: unknown } | undefined)?.error;
            const error = raw && typeof raw === "object" ? (raw as { code?: unknown; message?: unknown; details?: unknown }) : {};
            if (response.status === 401 && token)
                callbacks.onUnauthorized?.();
            const code = typeof error.code === "string" && error.code ? error.code : `http_${response.status}`;
            const message = typeof error.message === "string" && error.message ? error.message : response.statusText || "Request failed";
            throw new ApiError(response.status, code, message, error.details);
        }
        return value as T;
    };

    /** Sign-ins: a password or a new token travels; the issuer is remembered. */
    const signIn = async (path: string, body: unknown, options: RequestOptions = {}): Promise<AuthResult> => {
        const base = callbacks.getBaseUrl();
        const result = await request<AuthResult>("POST", path, { ...options, body, secret: true });
        rememberTokenOrigin(base);
        return result;
    };

    type Items<T> = { items: T[] };

    return {
        request,
        health: () => request<unknown>("GET", "/health", { timeoutMs: 3500, auth: false }),
        flags: () => request<{ flags: Record<string, boolean> }>("GET", "/flags", { timeoutMs: 5000 }),
        authDevice: (body: { installId: string; platform: string; appVersion: string; locale?: string }) =>
            signIn("/auth/device", body, { auth: false }),
        register: (body: { email: string; password: string; username: string }) => signIn("/auth/register", body),
        login: (body: { email: string; password: string }) => signIn("/auth/login", body),
        me: () => request<unknown>("GET", "/me"),
        myAssets: (page = 1, limit = 30) => request<Items<AssetSummary>>("GET", "/me/assets", { query: { page, limit } }),
        myFavorites: (page = 1, limit = 60) => request<Items<AssetSummary>>("GET", "/me/favorites", { query: { page, limit } }),
        home: () => request<HomeFeed>("GET", "/home"),
        assets: (query: Record<string, QueryValue>, signal?: AbortSignal) => request<AssetPage>("GET", "/assets", { query, signal }),
        asset: (slugOrId: string) => request<AssetDetail>("GET", `/assets/${enc(slugOrId)}`),
        recommended: (slug: string) => request<Items<AssetSummary>>("GET", `/assets/${enc(slug)}/recommended`),
        uploadAsset: (form: FormData) => request<AssetSummary>("POST", "/assets", { form, timeoutMs: 120_000 }),
        updateAsset: (id: string, body: { name?: string }) => request<unknown>("PATCH", `/assets/${enc(id)}`, { body }),
        deleteAsset: (id: string) => request<unknown>("DELETE", `/assets/${enc(id)}`),
        favorite: (id: string, on: boolean) => request<unknown>(on ? "POST" : "DELETE", `/assets/${enc(id)}/favorite`),
        like: (id: string, on: boolean) =>
            request<{ liked: boolean; likesCount: number }>(on ? "POST" : "DELETE", `/assets/${enc(id)}/like`),
        use: (id: string, body: { action: "add"; source?: string }) => request<unknown>("POST", `/assets/${enc(id)}/use`, { body }),
        share: (id: string, channel: string) => request<unknown>("POST", `/assets/${enc(id)}/share`, { body: { channel } }),
        report: (id: string, body: { reason: string; details?: string | undefined }) =>
            request<unknown>("POST", `/assets/${enc(id)}/report`, {
                body: body.details ? { reason: body.reason, details: body.details } : { reason: body.reason },
            }),
        categories: () => request<Items<CategoryRecord>>("GET", "/categories"),
        tags: (text: string) => request<Items<TagRecord>>("GET", "/tags", { query: { q: text, limit: 20 } }),
        suggest: (text: string, signal?: AbortSignal) =>
            request<Suggestions>("GET", "/search/suggest", { query: { q: text }, timeoutMs: 4000, signal }),
        gifStatus: () => request<{ enabled: boolean }>("GET", "/gifs/status", { timeoutMs: 5000 }),
        gifSearch: (text: string, offset = 0, limit = 24, signal?: AbortSignal) =>
            request<GifPage>("GET", "/gifs/search", { query: { q: text, offset, limit, rating: "pg" }, signal }),
        gifTrending: (offset = 0, limit = 24, signal?: AbortSignal) =>
            request<GifPage>("GET", "/gifs/trending", { query: { offset, limit }, signal }),
        gif: (id: string) => request<GifRecord>("GET", `/gifs/${enc(id)}`),
        gifUse: (id: string, action: string) => request<unknown>("POST", `/gifs/${enc(id)}/use`, { body: { action } }),
        scene: (slug: string) => request<SceneRecord>("GET", `/scenes/${enc(slug)}`),
        createScene: (body: SceneCreateBody) => request<SceneRecord>("POST", "/scenes", { body }),
    };
}

export type ApiClient = ReturnType<typeof createApiClient>;
