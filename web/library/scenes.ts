// Scenes: the characters on screen saved as fractions of their display, so
// that a scene shared as a link, a deep link or a bare code can be loaded on
// any screen.
import type { ApiClient, AssetDetail, SceneItem, SceneRecord } from "./api.ts";
import { ipcBridge, trackSafe } from "./bridge.ts";
import { assetToOverlaySource, GIF_PREFIX, SEED_PREFIX } from "./catalog.ts";
import type { AppState, DisplayInfo, OverlayInstance } from "./types.ts";

/** The most items a scene may hold; the server refuses to save more. */
export const MAX_SCENE_ITEMS = 20;

const FALLBACK_WIDTH = 1920;
const FALLBACK_HEIGHT = 1080;

const clamp01 = (value: number) => Math.min(1, Math.max(0, value));

function referenceDisplay(displays: readonly DisplayInfo[], displayId: string): DisplayInfo | undefined {
    return displays.find((display) => display.id === displayId) ?? displays.find((display) => display.primary) ?? displays[0];
}

/** The state's overlays as scene items; local files and GIFs cannot travel and are counted in `skipped`. */
export function exportScene(state: AppState): { items: SceneItem[]; skipped: number } {
    const items: SceneItem[] = [];
    let skipped = 0;
    for (const overlay of state.overlays) {
        if (overlay.source.origin === "local" || overlay.source.assetId.startsWith(GIF_PREFIX)) {
            skipped += 1;
            continue;
        }
        const area = referenceDisplay(state.displays, overlay.displayId)?.workArea;
        const width = area?.width || FALLBACK_WIDTH;
        const height = area?.height || FALLBACK_HEIGHT;
        items.push({
            assetSlug: overlay.source.slug,
            x: clamp01(overlay.x / width),
            y: clamp01(overlay.y / height),
            size: Math.round(overlay.size),
            opacity: overlay.opacity,
            speed: overlay.speed,
            mirror: overlay.mirror,
            petMode: overlay.petMode,
        });
    }
    return { items, skipped };
}

/** The slug named by a share link, a deep link or a bare code. */
export function sceneSlugFromInput(text: string): string {
    let rest = text.trim();
    const cut = rest.search(/[?#]/);
    if (cut >= 0)
        rest = rest.slice(0, cut);
    rest = rest.replace(/\/+$/, "");
    return rest.slice(rest.lastIndexOf("/") + 1);
}

/** What importing a scene needs of the library store. */
export interface SceneStore {
    api: ApiClient;
    app: AppState | null;
    getDetail(slug: string): Promise<AssetDetail>;
    refreshState(): Promise<unknown>;
}

export interface SceneImport {
    scene: SceneRecord;
    added: OverlayInstance[];
    failed: number;
}

/**
 * Loads the scene the text names and puts its characters on the primary
 * display, one after another in the scene's order. Items that cannot be
 * found or added are counted in `failed`, and so is everything past the
 * twentieth item: a scene from a broken server must not flood the desktop.
 */
export async function importScene(store: SceneStore, text: string): Promise<SceneImport> {
    const slug = sceneSlugFromInput(text);
    const scene = await store.api.scene(slug);
    const state = store.app ?? (await ipcBridge.getState<AppState>());
    const target = state.displays.find((display) => display.primary) ?? state.displays[0];
    const items = Array.isArray(scene.items) ? scene.items : [];

    const added: OverlayInstance[] = [];
    let failed = Math.max(0, items.length - MAX_SCENE_ITEMS);
    for (const item of items.slice(0, MAX_SCENE_ITEMS)) {
        try {
            const detail = await store.getDetail(item.assetSlug);
            const input: Record<string, unknown> = {
                source: assetToOverlaySource(detail),
                displayId: target?.id,
                size: item.size,
                petMode: item.petMode,
                via: "scene",
            };
            if (target)
                input["position"] = { x: Math.round(item.x * target.workArea.width), y: Math.round(item.y * target.workArea.height) };
            const overlay = await ipcBridge.addOverlay<OverlayInstance>(input);
            if (item.opacity !== 1 || item.speed !== 1 || item.mirror)
                await ipcBridge.updateOverlay(overlay.id, { opacity: item.opacity, speed: item.speed, mirror: item.mirror });
            if (!detail.id.startsWith(SEED_PREFIX))
                store.api.use(detail.id, { action: "add", source: "scene" }).catch(() => {});
            added.push(overlay);
        } catch {
            failed += 1;
        }
    }
    trackSafe("scene_loaded", null, { slug, count: added.length });
    await store.refreshState();
    return { scene, added, failed };
}

// ---- the scene saved last on this computer

const LAST_SCENE_KEY = "kobalune.lastScene";
/** Fired on the window after every save, so that open views show the new scene at once. */
export const LAST_SCENE_EVENT = "kobalune:last-scene";

export interface LastScene {
    slug: string;
    name: string;
}

/** Remembers the scene just saved; storage that refuses only loses the memory. */
export function saveLastScene(slug: string, name: string): void {
    try {
        localStorage.setItem(LAST_SCENE_KEY, JSON.stringify({ slug, name }));
    } catch {
        // Nothing else depends on it.
    }
    window.dispatchEvent(new Event(LAST_SCENE_EVENT));
}

/** The scene saved last, or null when none was or the record is unreadable. */
export function readLastScene(): LastScene | null {
    try {
        const raw = localStorage.getItem(LAST_SCENE_KEY);
        if (raw === null)
            return null;
        const value = JSON.parse(raw) as Partial<LastScene> | null;
        return value && typeof value.slug === "string" && value.slug !== "" && typeof value.name === "string" ? { slug: value.slug, name: value.name } : null;
    } catch {
        return null;
    }
}
