// Where the page's items come from and what it puts on screen: the built-in
// catalog as asset records (and its offline answers to the server's lists),
// and the conversions of catalog, server, GIF and imported items into the
// `OverlaySource` that the backend shows.
import {
    animationTypeFor,
    builtinCategories,
    categoryName,
    currentSeasonalEvent,
    oneStateCharacter,
    seasonalEvents,
    type SeasonalEvent,
} from "../shared/constants.ts";
import type {
    AssetDetail,
    AssetPage,
    AssetSummary,
    CategoryRecord,
    CharacterDef,
    GifRecord,
    HomeFeed,
    QueryValue,
    SeasonalSection,
    Suggestions,
    TagRecord,
} from "./api.ts";
import type { LocalAsset, OverlaySource } from "./types.ts";

export const SEED_PREFIX = "seed:";
export const GIF_PREFIX = "giphy:";
const LOCAL_PREFIX = "local:";
const SEED_DATE = "2026-01-01T00:00:00.000Z";
/** The GIF service's website: its home page, and where a GIF's own page lives. */
export const GIF_SITE = "https://giphy.com";

// ---- the catalog file

export interface CatalogEntry {
    slug: string;
    name: string;
    nameTr?: string;
    description?: string;
    descriptionTr?: string;
    category?: string;
    tags?: string[];
    kind: string;
    assetType: string;
    file: string;
    width: number;
    height: number;
    featured?: boolean;
    starter?: boolean;
    character?: CharacterDef;
    license?: string | null;
    sourceUrl?: string | null;
    attribution?: string | null;
}

export interface SeedCatalog {
    version: number;
    creator: { username: string; displayName: string; bio?: string; bioTr?: string };
    entries: CatalogEntry[];
}

let loaded: SeedCatalog | null = null;
let loading: Promise<SeedCatalog> | null = null;

/** The built-in catalog, fetched once from the page's own files and shared. */
export function loadSeedCatalog(): Promise<SeedCatalog> {
    if (loading)
        return loading;
    loading = (async () => {
        const response = await fetch("/seed/catalog.json");
        if (!response.ok)
            throw new Error(`catalog ${response.status}`);
        const catalog = (await response.json()) as SeedCatalog;
        loaded = catalog;
        return catalog;
    })();
    // A failed load is tried again by the next caller.
    loading.catch(() => {
        loading = null;
    });
    return loading;
}

/** Forgets the loaded catalog (tests load another one). */
export function resetSeedCatalog(catalog: SeedCatalog | null = null): void {
    loaded = catalog;
    loading = catalog ? Promise.resolve(catalog) : null;
}

export function isSeedId(id: string): boolean {
    return id.startsWith(SEED_PREFIX);
}

export function isGifId(id: string): boolean {
    return id.startsWith(GIF_PREFIX);
}

/** The loaded catalog's entry for an id or slug; never waits for the load. */
export function findSeedEntry(idOrSlug: string): CatalogEntry | undefined {
    const slug = idOrSlug.startsWith(SEED_PREFIX) ? idOrSlug.slice(SEED_PREFIX.length) : idOrSlug;
    return loaded?.entries.find((entry) => entry.slug === slug);
}

function stripSeedFolder(name: string): string {
    const bare = name.startsWith("/") ? name.slice(1) : name;
    return bare.startsWith("seed/") ? bare.slice("seed/".length) : bare;
}

/** A catalog file's reference, relative to the page: "seed/<name>". */
export function seedPath(name: string): string {
    return `seed/${stripSeedFolder(name)}`;
}

const ABSOLUTE_REFERENCE = ["http:", "https:", "data:", "blob:", "asset:", "kobalune-asset:"];

/** A definition's file reference, resolved against a base folder unless it is a URL. */
export function resolveCatalogUrl(base: string, reference: string): string {
    if (ABSOLUTE_REFERENCE.some((scheme) => reference.startsWith(scheme)))
        return reference;
    return `${base.endsWith("/") ? base.slice(0, -1) : base}/${stripSeedFolder(reference)}`;
}

interface Animation {
    type?: string;
    src?: string;
    frames?: string[];
    [key: string]: unknown;
}

interface StateDef {
    animation: Animation;
    [key: string]: unknown;
}

/** A copy of the definition whose artwork references are resolved against `base`. */
export function rebaseCharacter(definition: CharacterDef, base: string): CharacterDef {
    const states = definition["states"] as Record<string, StateDef>;
    const rebased: Record<string, StateDef> = {};
    for (const [name, state] of Object.entries(states)) {
        const animation: Animation = { ...state.animation };
        if (typeof animation.src === "string")
            animation.src = resolveCatalogUrl(base, animation.src);
        if (Array.isArray(animation.frames))
            animation.frames = animation.frames.map((frame) => resolveCatalogUrl(base, frame));
        rebased[name] = { ...state, animation };
    }
    return { ...definition, states: rebased };
}

// ---- catalog entries as asset records

function entryName(entry: CatalogEntry, locale: string): string {
    return locale === "tr" && entry.nameTr ? entry.nameTr : entry.name;
}

export function seedCharacter(entry: CatalogEntry): CharacterDef {
    if (entry.character)
        return rebaseCharacter(entry.character, "seed");
    return oneStateCharacter({
        id: entry.slug,
        name: entry.name,
        width: entry.width,
        height: entry.height,
        animation: { type: animationTypeFor(entry.assetType), src: seedPath(entry.file) },
    }) as CharacterDef;
}

export function seedAsset(entry: CatalogEntry, catalog: SeedCatalog, locale: string): AssetSummary {
    const file = seedPath(entry.file);
    const category = entry.category && builtinCategories.some((c) => c.slug === entry.category)
        ? { slug: entry.category, name: categoryName(entry.category, locale) }
        : null;
    return {
        id: SEED_PREFIX + entry.slug,
        slug: entry.slug,
        name: entryName(entry, locale),
        assetType: entry.assetType,
        kind: entry.kind,
        thumbnailUrl: file,
        previewUrl: file,
        assetUrl: file,
        width: entry.width,
        height: entry.height,
        transparent: true,
        category,
        creator: {
            id: "seed-creator",
            username: catalog.creator.username,
            displayName: catalog.creator.displayName,
            avatarUrl: null,
            verified: true,
        },
        status: "published",
        visibility: "public",
        motionPreset: null,
        isFeatured: Boolean(entry.featured),
        usesCount: 0,
        likesCount: 0,
        favoritesCount: 0,
        downloadsCount: 0,
        createdAt: SEED_DATE,
    };
}

export function seedAssetDetail(entry: CatalogEntry, catalog: SeedCatalog, locale: string): AssetDetail {
    return {
        ...seedAsset(entry, catalog, locale),
        description: (locale === "tr" && entry.descriptionTr ? entry.descriptionTr : entry.description) ?? "",
        durationMs: null,
        fileSize: 0,
        tags: (entry.tags ?? []).map((tag) => ({ id: `tag:${tag}`, slug: tag, name: tag, usageCount: 0 })),
        files: [],
        character: seedCharacter(entry),
        sharesCount: 0,
        viewsCount: 0,
        shareUrl: "",
        isFavorited: false,
        isLiked: false,
        isOwner: false,
        rejectionReason: null,
        updatedAt: SEED_DATE,
        publishedAt: SEED_DATE,
        license: entry.license ?? null,
        sourceUrl: entry.sourceUrl ?? null,
        attribution: entry.attribution ?? null,
    };
}

// ---- offline answers

/** Lower case by Turkish rules: "I" becomes "ı" and "İ" becomes "i". */
export function turkishLower(text: string): string {
    return text.toLocaleLowerCase("tr");
}

function words(text: string): string[] {
    return turkishLower(text).split(/\s+/).filter(Boolean);
}

export function matchesQuery(entry: CatalogEntry, text: string): boolean {
    const categoryTr = builtinCategories.find((c) => c.slug === entry.category)?.nameTr ?? "";
    const haystack = turkishLower(
        [
            entry.name,
            entry.nameTr ?? "",
            (entry.tags ?? []).join(" "),
            entry.category ?? "",
            categoryTr,
            entry.description ?? "",
            entry.descriptionTr ?? "",
        ].join(" "),
    );
    return words(text).every((word) => haystack.includes(word));
}

/** The catalog's order for a list's sort; stable, on a copy. */
export function sortEntries(entries: readonly CatalogEntry[], sort: string | undefined): CatalogEntry[] {
    if (sort === "new")
        return [...entries].reverse();
    const rank = (entry: CatalogEntry): number => {
        if (sort === "popular" || sort === "used" || sort === "liked")
            return (entry.character ? 0 : 2) + (entry.starter ? 0 : 1);
        return entry.featured ? 0 : 1;
    };
    return entries
        .map((entry, index) => ({ entry, index, key: rank(entry) }))
        .sort((a, b) => a.key - b.key || a.index - b.index)
        .map(({ entry }) => entry);
}

function present(value: QueryValue): value is string | number | boolean {
    return value !== null && value !== undefined && value !== "";
}

function whole(value: QueryValue, fallback: number): number {
    const n = Number(value);
    return present(value) && Number.isFinite(n) ? n : fallback;
}

export async function offlineAssets(query: Record<string, QueryValue>, locale: string): Promise<AssetPage> {
    const catalog = await loadSeedCatalog();
    const { category, tag, kind, type, q, sort } = query;
    const kept = catalog.entries.filter(
        (entry) =>
            (!present(category) || entry.category === category) &&
            (!present(tag) || (entry.tags ?? []).includes(String(tag))) &&
            (!present(kind) || entry.kind === kind) &&
            (!present(type) || entry.assetType === type) &&
            (!present(q) || matchesQuery(entry, String(q))),
    );
    const ordered = sortEntries(kept, present(sort) ? String(sort) : undefined);
    const page = whole(query["page"], 1);
    const limit = whole(query["limit"], 24);
    return {
        items: ordered.slice((page - 1) * limit, page * limit).map((entry) => seedAsset(entry, catalog, locale)),
        page,
        limit,
        total: kept.length,
        hasMore: page * limit < kept.length,
    };
}

export function offlineTags(catalog: SeedCatalog): TagRecord[] {
    const counts = new Map<string, number>();
    for (const entry of catalog.entries) {
        for (const tag of entry.tags ?? [])
            counts.set(tag, (counts.get(tag) ?? 0) + 1);
    }
    // A Map keeps first appearance, and the sort is stable.
    return [...counts.entries()]
        .sort((a, b) => b[1] - a[1])
        .slice(0, 14)
        .map(([name, count]) => ({ id: `tag:${name}`, slug: name, name, usageCount: count }));
}

export function offlineCategories(catalog: SeedCatalog, locale: string): CategoryRecord[] {
    return builtinCategories.map((category, index) => ({
        id: `cat:${category.slug}`,
        slug: category.slug,
        name: categoryName(category.slug, locale),
        emoji: category.emoji,
        color: category.color,
        sortOrder: index,
        isActive: true,
        assetCount: catalog.entries.filter((entry) => entry.category === category.slug).length,
    }));
}

// ---- the seasonal event, with a developer override

export const SEASONAL_OVERRIDE_KEY = "kobalune.dev.seasonalEvent";

export function seasonalOverride(): string {
    try {
        return globalThis.localStorage?.getItem(SEASONAL_OVERRIDE_KEY) ?? "auto";
    } catch {
        return "auto";
    }
}

export function setSeasonalOverride(value: string): void {
    try {
        if (value === "auto")
            globalThis.localStorage?.removeItem(SEASONAL_OVERRIDE_KEY);
        else
            globalThis.localStorage?.setItem(SEASONAL_OVERRIDE_KEY, value);
    } catch {
        // The override is a developer's convenience; without storage it is off.
    }
}

export function hasSeasonalOverride(): boolean {
    return seasonalOverride() !== "auto";
}

export function activeSeasonalEvent(): SeasonalEvent | null {
    const override = seasonalOverride();
    if (override === "none")
        return null;
    if (override !== "auto")
        return seasonalEvents.find((event) => event.key === override) ?? null;
    return currentSeasonalEvent(new Date());
}

export async function offlineSeasonal(locale: string): Promise<SeasonalSection | null> {
    const event = activeSeasonalEvent();
    if (!event)
        return null;
    const catalog = await loadSeedCatalog();
    const entries = catalog.entries.filter((entry) => (entry.tags ?? []).includes(event.tag));
    if (entries.length === 0)
        return null;
    return {
        key: event.key,
        title: locale === "tr" ? event.titleTr : event.title,
        emoji: event.emoji,
        assets: entries.map((entry) => seedAsset(entry, catalog, locale)),
    };
}

export async function offlineHome(locale: string): Promise<HomeFeed> {
    const catalog = await loadSeedCatalog();
    const assets = (entries: CatalogEntry[]) => entries.map((entry) => seedAsset(entry, catalog, locale));
    return {
        featured: assets(catalog.entries.filter((entry) => entry.featured)),
        trending: assets(sortEntries(catalog.entries, "trending").slice(0, 12)),
        newest: assets(sortEntries(catalog.entries, "new").slice(0, 12)),
        mostUsed: assets(sortEntries(catalog.entries, "used").slice(0, 12)),
        categories: offlineCategories(catalog, locale),
        popularTags: offlineTags(catalog),
        starter: assets(catalog.entries.filter((entry) => entry.starter).slice(0, 6)),
        seasonal: await offlineSeasonal(locale),
    };
}

export async function offlineSuggestions(text: string, locale: string): Promise<Suggestions> {
    const catalog = await loadSeedCatalog();
    const needle = turkishLower(text);
    return {
        assets: catalog.entries
            .filter((entry) => matchesQuery(entry, text))
            .slice(0, 6)
            .map((entry) => seedAsset(entry, catalog, locale)),
        tags: offlineTags(catalog)
            .filter((tag) => turkishLower(tag.name).includes(needle))
            .slice(0, 5),
        creators: [],
    };
}

// ---- what goes on screen

type AssetRecord = AssetSummary & Partial<Pick<AssetDetail, "files" | "character">>;

export function assetToOverlaySource(asset: AssetRecord): OverlaySource {
    const entry = findSeedEntry(asset.slug);
    if (entry && (isSeedId(asset.id) || asset.assetUrl.includes("/seed/"))) {
        return {
            assetId: asset.id,
            slug: asset.slug,
            name: asset.name,
            assetType: entry.assetType,
            origin: "builtin",
            character: seedCharacter(entry),
            motionPreset: asset.motionPreset,
            thumbnailUrl: seedPath(entry.file),
            width: entry.width,
            height: entry.height,
        };
    }
    let character = asset.character ?? null;
    if (!character) {
        const frames = (asset.files ?? []).filter((file) => file.role === "frame");
        let animation: Record<string, unknown>;
        if (asset.assetType === "frames" && frames.length > 0) {
            const ordered = [...frames].sort((a, b) => a.sortOrder - b.sortOrder);
            animation = { type: "frames", frames: ordered.map((file) => file.url), fps: 12 };
        } else {
            animation = { type: animationTypeFor(asset.assetType), src: asset.assetUrl };
            if (asset.motionPreset)
                animation["motion"] = asset.motionPreset;
        }
        character = oneStateCharacter({ id: asset.slug, name: asset.name, width: asset.width, height: asset.height, animation }) as CharacterDef;
    }
    const baseSize = (character["baseSize"] ?? {}) as { width?: number; height?: number };
    return {
        assetId: asset.id,
        slug: asset.slug,
        name: asset.name,
        assetType: asset.assetType,
        origin: "remote",
        character,
        motionPreset: asset.motionPreset,
        thumbnailUrl: asset.thumbnailUrl || asset.previewUrl,
        width: asset.width || (baseSize.width ?? 0),
        height: asset.height || (baseSize.height ?? 0),
    };
}

export function localAssetToSource(asset: LocalAsset): OverlaySource {
    const preset = asset.motionPreset && asset.motionPreset !== "none" ? asset.motionPreset : null;
    const frames = asset.frames ?? [];
    const animation: Record<string, unknown> = asset.assetType === "frames" && frames.length > 0
        ? { type: "frames", frames, fps: asset.fps || 12 }
        : { type: animationTypeFor(asset.assetType), src: asset.path };
    if (preset)
        animation["motion"] = preset;
    const width = asset.width || 200;
    const height = asset.height || 200;
    let thumbnailUrl: string | null = asset.path;
    if (frames.length > 0)
        thumbnailUrl = frames[0] ?? null;
    else if (asset.assetType === "webm" || asset.assetType === "mp4")
        thumbnailUrl = null;
    return {
        assetId: LOCAL_PREFIX + asset.id,
        slug: `local-${asset.id}`,
        name: asset.name,
        assetType: preset ? "motion" : asset.assetType,
        origin: "local",
        character: oneStateCharacter({ id: `local-${asset.id}`, name: asset.name, width: asset.width, height: asset.height, animation }),
        motionPreset: preset,
        thumbnailUrl,
        width,
        height,
    };
}

const GIF_TITLE_TAIL = /\s+GIF(\s+by\s+.*)?$/i;

/** A GIF's display name: its title without the service's "GIF by ..." tail. */
export function gifTitle(gif: Pick<GifRecord, "title">, fallback: string): string {
    const name = (gif.title ?? "").replace(GIF_TITLE_TAIL, "").trim();
    return name || fallback;
}

export function gifToOverlaySource(gif: GifRecord, fallback: string): OverlaySource {
    const name = gifTitle(gif, fallback);
    const video = Boolean(gif.mp4Url);
    const animation = video ? { type: "video", src: gif.mp4Url } : { type: "image", src: gif.gifUrl };
    return {
        assetId: GIF_PREFIX + gif.id,
        slug: `giphy-${gif.id}`,
        name,
        assetType: video ? "mp4" : "gif",
        origin: "remote",
        character: oneStateCharacter({ id: `giphy-${gif.id}`, name, width: gif.width, height: gif.height, animation }),
        motionPreset: null,
        thumbnailUrl: gif.previewUrl,
        width: gif.width || 240,
        height: gif.height || 240,
    };
}

export function gifToAsset(gif: GifRecord, fallback: string): AssetSummary {
    return {
        id: GIF_PREFIX + gif.id,
        slug: `giphy-${gif.id}`,
        name: gifTitle(gif, fallback),
        assetType: gif.mp4Url ? "mp4" : "gif",
        kind: "overlay",
        thumbnailUrl: gif.gifUrl,
        previewUrl: gif.previewUrl,
        assetUrl: gif.mp4Url || gif.gifUrl || "",
        width: gif.width,
        height: gif.height,
        transparent: false,
        category: null,
        creator: gif.username
            ? { id: `giphy-user-${gif.username}`, username: gif.username, displayName: gif.username, avatarUrl: null, verified: false }
            : null,
        status: "published",
        visibility: "public",
        motionPreset: null,
        isFeatured: false,
        usesCount: 0,
        likesCount: 0,
        favoritesCount: 0,
        downloadsCount: 0,
        createdAt: new Date().toISOString(),
    };
}

export function assetToGif(asset: AssetSummary): GifRecord {
    const id = asset.id.startsWith(GIF_PREFIX) ? asset.id.slice(GIF_PREFIX.length) : asset.id;
    return {
        id,
        title: asset.name,
        previewUrl: asset.previewUrl || asset.thumbnailUrl || asset.assetUrl,
        mp4Url: asset.assetType === "mp4" ? asset.assetUrl : null,
        webpUrl: null,
        gifUrl: asset.thumbnailUrl || asset.assetUrl,
        width: asset.width,
        height: asset.height,
        pageUrl: `${GIF_SITE}/gifs/${id}`,
        username: asset.creator?.username ?? null,
        rating: "g",
    };
}

export interface PreviewRef {
    src: string;
    video: boolean;
}

const VIDEO_NAME = /\.(webm|mp4)(\?|$)/i;

export function previewRef(asset: Pick<AssetSummary, "previewUrl" | "assetType" | "assetUrl" | "thumbnailUrl">): PreviewRef {
    if (asset.previewUrl)
        return { src: asset.previewUrl, video: VIDEO_NAME.test(asset.previewUrl) };
    if (asset.assetType === "webm" || asset.assetType === "mp4")
        return { src: asset.assetUrl, video: true };
    if (asset.assetType !== "frames")
        return { src: asset.assetUrl, video: false };
    return { src: asset.thumbnailUrl || asset.assetUrl, video: false };
}

interface Behavior {
    type?: string;
    enabled?: boolean;
    params?: { targetTag?: unknown };
}

export type PetCapability =
    | "walks" | "wanders" | "follows" | "bounces" | "edgeSit" | "windows" | "chaseButterflies" | "chase"
    | "flee" | "meet" | "sleeps" | "clicks" | "notices" | "drag";

export function petCapabilities(definition: CharacterDef | null | undefined): PetCapability[] {
    if (!definition)
        return [];
    const behaviors = ((definition["behaviors"] ?? []) as Behavior[]).filter((b) => b.enabled !== false);
    const types = new Set(behaviors.map((b) => b.type));
    const triggers = new Set(((definition["triggers"] ?? []) as { on?: string }[]).map((t) => t.on));
    const states = new Set(Object.keys((definition["states"] ?? {}) as object));
    const out: PetCapability[] = [];
    const add = (key: PetCapability, when: boolean) => {
        if (when && !out.includes(key))
            out.push(key);
    };
    add("walks", types.has("random_walk"));
    add("wanders", types.has("wander"));
    add("follows", types.has("mouse_follow"));
    add("bounces", types.has("screen_bounce"));
    add("edgeSit", types.has("edge_sit"));
    add("windows", types.has("gravity") && (types.has("random_walk") || types.has("wander")));
    const chase = behaviors.find((b) => b.type === "chase");
    if (chase) {
        const target = String(chase.params?.targetTag ?? "").toLowerCase();
        add(target.includes("butterfl") || target.includes("kelebek") ? "chaseButterflies" : "chase", true);
    }
    add("flee", types.has("flee"));
    add("meet", triggers.has("meet"));
    add("sleeps", states.has("sleep") && (triggers.has("idle") || triggers.has("time_of_day")));
    add("clicks", triggers.has("click") || triggers.has("double_click"));
    add("notices", triggers.has("mouse_near"));
    add("drag", triggers.has("drag_start"));
    return out;
}

export function isInteractive(definition: CharacterDef | null | undefined): boolean {
    if (!definition)
        return false;
    const behaviors = (definition["behaviors"] ?? []) as unknown[];
    return behaviors.length > 0 || Object.keys((definition["states"] ?? {}) as object).length > 1;
}
