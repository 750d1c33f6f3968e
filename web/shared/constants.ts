// The vocabulary the pages and the product server agree on, and the small
// pure helpers around it.

export const API_VERSION = "v1";
export const API_PREFIX = `/api/${API_VERSION}`;

export interface BuiltinCategory {
    slug: string;
    name: string;
    nameTr: string;
    emoji: string;
    color: string;
}

export const builtinCategories: readonly BuiltinCategory[] = [
    { slug: "seasonal", name: "Seasonal", nameTr: "Sezonluk", emoji: "🎄", color: "#3DDC97" },
    { slug: "real-gifs", name: "Real GIFs", nameTr: "Gerçek GIF'ler", emoji: "🎞️", color: "#FF9F43" },
    { slug: "funny", name: "Funny", nameTr: "Komik", emoji: "😂", color: "#FFB020" },
    { slug: "meme", name: "Meme", nameTr: "Meme", emoji: "🐸", color: "#7BD85B" },
    { slug: "animals", name: "Animals", nameTr: "Hayvanlar", emoji: "🐱", color: "#FF8A5B" },
    { slug: "cute", name: "Cute", nameTr: "Sevimli", emoji: "🩷", color: "#FF6FB5" },
    { slug: "gaming", name: "Gaming", nameTr: "Oyun", emoji: "🎮", color: "#6C7BFF" },
    { slug: "anime-inspired", name: "Anime Inspired", nameTr: "Anime Esintili", emoji: "🌸", color: "#F28BD8" },
    { slug: "relaxing", name: "Relaxing", nameTr: "Rahatlatıcı", emoji: "🍵", color: "#5CCFB0" },
    { slug: "ambient", name: "Ambient", nameTr: "Ambiyans", emoji: "🌙", color: "#7AA2FF" },
    { slug: "pixel-art", name: "Pixel Art", nameTr: "Piksel Sanat", emoji: "👾", color: "#B07BFF" },
    { slug: "fantasy", name: "Fantasy", nameTr: "Fantastik", emoji: "🐉", color: "#C77DFF" },
    { slug: "horror", name: "Horror", nameTr: "Korku", emoji: "👻", color: "#9A9AB0" },
    { slug: "sci-fi", name: "Sci-Fi", nameTr: "Bilim Kurgu", emoji: "🛸", color: "#3DD6F5" },
    { slug: "retro", name: "Retro", nameTr: "Retro", emoji: "📼", color: "#FF7A59" },
    { slug: "effects", name: "Effects", nameTr: "Efektler", emoji: "✨", color: "#FFD84D" },
];

export interface SeasonalEvent {
    key: string;
    tag: string;
    from: string;
    to: string;
    title: string;
    titleTr: string;
    emoji: string;
}

export const seasonalEvents: readonly SeasonalEvent[] = [
    { key: "new-year", tag: "yilbasi", from: "12-01", to: "01-10", title: "Happy New Year", titleTr: "Mutlu Yıllar", emoji: "🎆" },
    { key: "halloween", tag: "halloween", from: "10-15", to: "11-02", title: "Spooky Season", titleTr: "Cadılar Bayramı", emoji: "🎃" },
    { key: "valentines", tag: "sevgililer", from: "02-07", to: "02-15", title: "Love is in the air", titleTr: "Sevgililer Günü", emoji: "💘" },
];

export interface FlagEntry {
    default: boolean;
    group: "core" | "experiment";
    description: string;
}

export const flagRegistry = {
    public_uploads_enabled: { default: true, group: "core", description: "publishing characters for everyone (reviewed first)" },
    scenes_enabled: { default: true, group: "core", description: "saving and sharing whole screen setups" },
    pet_behaviors_enabled: { default: true, group: "core", description: "pet mode: characters that walk, follow and react" },
    creator_profiles_enabled: { default: true, group: "core", description: "public creator pages" },
    analytics_enabled: { default: true, group: "core", description: "anonymous usage statistics" },
    seasonal_events_enabled: { default: true, group: "core", description: "seasonal banners and seasonal characters" },
    gif_search_enabled: { default: true, group: "core", description: "GIF search (also needs the server's GIF search)" },
    ai_generation_enabled: { default: false, group: "experiment", description: "generated characters, not offered yet" },
} as const satisfies Record<string, FlagEntry>;

export type FlagName = keyof typeof flagRegistry;

export const flagDefaults = Object.fromEntries(
    Object.entries(flagRegistry).map(([name, entry]) => [name, entry.default]),
) as Record<FlagName, boolean>;

export const sizePresets = { small: 96, medium: 180, large: 320 } as const;
export const speedPresets = [0.5, 1, 1.5, 2] as const;

export const defaultShortcuts = {
    toggleMode: "CommandOrControl+Alt+L",
    toggleHidden: "CommandOrControl+Alt+H",
    openLibrary: "CommandOrControl+Alt+O",
} as const;

export const webPaths = {
    character: (slug: string) => `/c/${slug}`,
    creator: (userName: string) => `/u/${userName}`,
    scene: (slug: string) => `/s/${slug}`,
    obsScene: (slug: string) => `/obs/s/${slug}`,
    obsCharacter: (slug: string) => `/obs/c/${slug}`,
} as const;

export const MAX_FRAMES = 60;

export const MOTION_PRESET_NAMES = [
    "none", "float", "bounce", "wiggle", "breathe", "spin", "jelly", "swing", "hop", "shake", "pulse", "drift",
] as const;

export const IMPORT_FILE_TYPES = ["gif", "png", "apng", "webp", "webm", "mp4"] as const;
export const FRAME_FILE_TYPES = ["png", "webp", "gif", "apng", "jpg", "jpeg"] as const;

export function categoryName(slug: string, locale: string): string {
    const category = builtinCategories.find((c) => c.slug === slug);
    if (!category)
        return slug;
    return locale === "tr" ? category.nameTr : category.name;
}

function two(n: number): string {
    return String(n).padStart(2, "0");
}

export function currentSeasonalEvent(date: Date = new Date()): SeasonalEvent | null {
    const key = `${two(date.getMonth() + 1)}-${two(date.getDate())}`;
    for (const event of seasonalEvents) {
        const inside = event.from <= event.to
            ? key >= event.from && key <= event.to
            : key >= event.from || key <= event.to;
        if (inside)
            return event;
    }
    return null;
}

export function slugify(text: string): string {
    const slug = String(text ?? "")
        .toLowerCase()
        .replace(/ı/g, "i")
        .normalize("NFKD")
        .replace(/[\u0300-\u036f]/g, "")
        .replace(/[^a-z0-9]+/g, "-")
        .replace(/^-+|-+$/g, "")
        .slice(0, 60);
    return slug || "character";
}

export interface OneStateValues {
    id: string;
    name: string;
    width?: number | undefined;
    height?: number | undefined;
    animation: object;
}

export function oneStateCharacter(values: OneStateValues) {
    const side = (n: number | undefined) => (typeof n === "number" && Number.isFinite(n) && n > 0 ? n : 200);
    return {
        schemaVersion: 1,
        id: values.id,
        name: values.name,
        defaultState: "idle",
        baseSize: { width: side(values.width), height: side(values.height) },
        states: { idle: { animation: values.animation, loop: true } },
        triggers: [],
        behaviors: [],
    };
}

export function animationTypeFor(assetType: string): "video" | "svg" | "frames" | "image" {
    switch (assetType) {
    case "webm":
    case "mp4":
        return "video";
    case "svg":
        return "svg";
    case "frames":
        return "frames";
    default:
        return "image";
    }
}

export function formatBytes(count: number): string {
    if (count < 1024)
        return `${count} B`;
    if (count < 1024 * 1024)
        return `${Math.round(count / 1024)} KB`;
    return `${(count / (1024 * 1024)).toFixed(1)} MB`;
}

export function formatRelativeTime(timestamp: number, now: number = Date.now(), locale = "tr"): string {
    const tr = locale === "tr";
    const s = Math.max(0, Math.round((now - timestamp) / 1000));
    if (s < 60)
        return tr ? "az önce" : "just now";
    const m = Math.round(s / 60);
    if (m < 60)
        return tr ? `${m} dk önce` : `${m}m ago`;
    const h = Math.round(m / 60);
    if (h < 24)
        return tr ? `${h} sa önce` : `${h}h ago`;
    const d = Math.round(h / 24);
    if (d < 30)
        return tr ? `${d} gün önce` : `${d}d ago`;
    const mo = Math.round(d / 30);
    if (mo < 12)
        return tr ? `${mo} ay önce` : `${mo}mo ago`;
    const y = Math.round(mo / 12);
    return tr ? `${y} yıl önce` : `${y}y ago`;
}

export function formatCompact(n: number, locale: string): string {
    try {
        return new Intl.NumberFormat(locale === "tr" ? "tr-TR" : "en-US", {
            notation: "compact",
            maximumFractionDigits: 1,
        }).format(n);
    } catch {
        return String(n);
    }
}
