// Scene export, slug parsing and import, with the bridge and the server
// client replaced by recording stubs.
import type { ApiClient, AssetDetail, SceneItem, SceneRecord } from "../../web/library/api.ts";
import { loadSeedCatalog, resetSeedCatalog, seedAssetDetail, type SeedCatalog } from "../../web/library/catalog.ts";
import catalogJson from "../../seed/catalog.json";
import { exportScene, importScene, sceneSlugFromInput, type SceneStore } from "../../web/library/scenes.ts";
import type { AppState, DisplayInfo, OverlayInstance, OverlaySource } from "../../web/library/types.ts";

const bridge = vi.hoisted(() => ({
    ipcBridge: { getState: vi.fn(), addOverlay: vi.fn(), updateOverlay: vi.fn() },
    trackSafe: vi.fn(),
}));
vi.mock("../../web/library/bridge.ts", () => bridge);

const catalog = catalogJson as SeedCatalog;

function display(id: string, width: number, height: number, primary = false): DisplayInfo {
    return { id, name: id, primary, workArea: { x: 0, y: 0, width, height }, scaleFactor: 1 };
}

function source(values: Partial<OverlaySource>): OverlaySource {
    return { assetId: "seed:pimu", slug: "pimu", name: "Pimu", assetType: "svg", origin: "builtin", character: {}, motionPreset: null, thumbnailUrl: null, width: 100, height: 100, ...values };
}

function overlay(values: Partial<OverlayInstance>): OverlayInstance {
    return {
        id: "o1", source: source({}), displayId: "d1", x: 0, y: 0, size: 180, opacity: 1, speed: 1, mirror: false, paused: false,
        clickThrough: false, locked: false, alwaysOnTop: true, petMode: false, createdAt: "2026-01-01T00:00:00Z", ...values,
    };
}

function state(overlays: OverlayInstance[], displays: DisplayInfo[]): AppState {
    return { overlays, displays } as AppState;
}

describe("exportScene", () => {
    it("skips imported files and GIFs", () => {
        const result = exportScene(state([
            overlay({ id: "a" }),
            overlay({ id: "b", source: source({ assetId: "local:L1", slug: "local-L1", origin: "local" }) }),
            overlay({ id: "c", source: source({ assetId: "giphy:g1", slug: "giphy-g1", origin: "remote" }) }),
        ], [display("d1", 1920, 1080, true)]));
        expect(result.skipped).toBe(2);
        expect(result.items.map((item) => item.assetSlug)).toEqual(["pimu"]);
    });

    it("saves positions as fractions of the overlay's own display, clamped", () => {
        const displays = [display("d1", 1920, 1080, true), display("d2", 1000, 500)];
        const { items } = exportScene(state([
            overlay({ x: 960, y: 270, size: 180.6, opacity: 0.5, speed: 2, mirror: true, petMode: true }),
            overlay({ displayId: "d2", x: 2500, y: -40 }),
            overlay({ displayId: "gone", x: 480, y: 540 }),
        ], displays));
        expect(items).toEqual([
            { assetSlug: "pimu", x: 0.5, y: 0.25, size: 181, opacity: 0.5, speed: 2, mirror: true, petMode: true },
            { assetSlug: "pimu", x: 1, y: 0, size: 180, opacity: 1, speed: 1, mirror: false, petMode: false },
            { assetSlug: "pimu", x: 0.25, y: 0.5, size: 180, opacity: 1, speed: 1, mirror: false, petMode: false },
        ]);
    });

    it.each([
        ["a display with a zero width", [display("d1", 0, 0, true)]],
        ["no display at all", []],
    ])("divides by 1920 × 1080 for %s", (_name, displays) => {
        expect(exportScene(state([overlay({ x: 960, y: 540 })], displays)).items[0]).toMatchObject({ x: 0.5, y: 0.5 });
    });

    it("does not cut the list at the save limit", () => {
        const many = Array.from({ length: 25 }, (_, i) => overlay({ id: `o${i}` }));
        expect(exportScene(state(many, [display("d1", 1920, 1080, true)])).items).toHaveLength(25);
    });
});

describe("sceneSlugFromInput", () => {
    it.each([
        ["https://kobalune.app/s/cozy-desk", "cozy-desk"],
        ["https://kobalune.app/s/cozy-desk/?utm=x#top", "cozy-desk"],
        ["https://kobalune.app/s/cozy-desk#share", "cozy-desk"],
        ["kobalune://scene/cozy-desk", "cozy-desk"],
        ["  cozy-desk  ", "cozy-desk"],
        ["cozy-desk//", "cozy-desk"],
        ["///", ""],
        ["", ""],
    ])("%j names %j", (text, slug) => {
        expect(sceneSlugFromInput(text)).toBe(slug);
    });
});

describe("importScene", () => {
    const item = (values: Partial<SceneItem>): SceneItem => ({ assetSlug: "pimu", x: 0.5, y: 0.5, size: 180, opacity: 1, speed: 1, mirror: false, petMode: true, ...values });
    let added: object[];
    let serverUses: [string, object][];

    beforeEach(async () => {
        resetSeedCatalog(catalog);
        await loadSeedCatalog();
        added = [];
        serverUses = [];
        vi.clearAllMocks();
        bridge.ipcBridge.addOverlay.mockImplementation(async (input: object) => {
            added.push(input);
            return overlay({ id: `new${added.length}` });
        });
        bridge.ipcBridge.updateOverlay.mockResolvedValue({});
    });

    function store(scene: SceneRecord, details: Record<string, AssetDetail>, app: AppState | null = state([], [display("d2", 1000, 800), display("d1", 1920, 1080, true)])): SceneStore {
        const api = {
            scene: vi.fn(async () => scene),
            use: vi.fn(async (id: string, body: object) => {
                serverUses.push([id, body]);
            }),
        } as unknown as ApiClient;
        return {
            api,
            app,
            getDetail: vi.fn(async (slug: string) => {
                const detail = details[slug];
                if (!detail)
                    throw new Error("We couldn't find that character.");
                return detail;
            }),
            refreshState: vi.fn(async () => undefined),
        };
    }

    const pimu = () => seedAssetDetail(catalog.entries.find((e) => e.slug === "pimu")!, catalog, "tr");
    const remote = (): AssetDetail => ({ ...pimu(), id: "ast_7f3a91c2", slug: "moss-the-frog", assetUrl: "https://api.test/media/moss.svg", character: null });

    it("adds the items one after another on the primary display and reports server uses", async () => {
        const scene = { slug: "cozy-desk", name: "Cozy desk", items: [item({}), item({ assetSlug: "moss-the-frog", x: 0.1, y: 1, opacity: 0.8, mirror: true })] };
        const s = store(scene, { pimu: pimu(), "moss-the-frog": remote() });
        const result = await importScene(s, "https://kobalune.app/s/cozy-desk/?ref=x");

        expect(s.api.scene).toHaveBeenCalledWith("cozy-desk");
        expect(added).toEqual([
            expect.objectContaining({ displayId: "d1", position: { x: 960, y: 540 }, size: 180, petMode: true, via: "scene", source: expect.objectContaining({ assetId: "seed:pimu", origin: "builtin" }) }),
            expect.objectContaining({ displayId: "d1", position: { x: 192, y: 1080 }, source: expect.objectContaining({ assetId: "ast_7f3a91c2", origin: "remote" }) }),
        ]);
        expect(bridge.ipcBridge.updateOverlay).toHaveBeenCalledTimes(1);
        expect(bridge.ipcBridge.updateOverlay).toHaveBeenCalledWith("new2", { opacity: 0.8, speed: 1, mirror: true });
        expect(serverUses).toEqual([["ast_7f3a91c2", { action: "add", source: "scene" }]]);
        expect(bridge.trackSafe).toHaveBeenCalledWith("scene_loaded", null, { slug: "cozy-desk", count: 2 });
        expect(s.refreshState).toHaveBeenCalled();
        expect(result).toMatchObject({ scene, failed: 0 });
        expect(result.added.map((o) => o.id)).toEqual(["new1", "new2"]);
    });

    it("counts unknown characters, rejected adds and failed updates as failed and goes on", async () => {
        const scene = { slug: "s", name: "S", items: [item({ assetSlug: "nobody" }), item({ speed: 2 }), item({}), item({})] };
        bridge.ipcBridge.updateOverlay.mockRejectedValueOnce("Overlay not found");
        bridge.ipcBridge.addOverlay.mockImplementationOnce(async (input: object) => {
            added.push(input);
            return overlay({ id: "kept" });
        }).mockRejectedValueOnce("No display found");
        const result = await importScene(store(scene, { pimu: pimu() }), "s");
        expect(result.failed).toBe(3);
        expect(result.added).toHaveLength(1);
        expect(bridge.trackSafe).toHaveBeenCalledWith("scene_loaded", null, { slug: "s", count: 1 });
    });

    it("puts at most 20 items on screen and counts the rest as failed", async () => {
        const scene = { slug: "overfull-party", name: "Overfull", items: Array.from({ length: 24 }, () => item({})) };
        const result = await importScene(store(scene, { pimu: pimu() }), "overfull-party");
        expect(bridge.ipcBridge.addOverlay).toHaveBeenCalledTimes(20);
        expect(result.added).toHaveLength(20);
        expect(result.failed).toBe(4);
    });

    it("reads the state when the store has none and adds without a position when there is no display", async () => {
        bridge.ipcBridge.getState.mockResolvedValue(state([], []));
        await importScene(store({ slug: "s", name: "S", items: [item({})] }, { pimu: pimu() }, null), "kobalune://scene/s");
        expect(bridge.ipcBridge.getState).toHaveBeenCalled();
        expect(added[0]).not.toHaveProperty("position");
    });

    it("ends with the server's error when the scene cannot be loaded", async () => {
        const s = store({ slug: "s", name: "S", items: [] }, {});
        (s.api.scene as ReturnType<typeof vi.fn>).mockRejectedValue(new Error("Scene not found"));
        await expect(importScene(s, "nope")).rejects.toThrow("Scene not found");
        expect(bridge.ipcBridge.addOverlay).not.toHaveBeenCalled();
        expect(s.refreshState).not.toHaveBeenCalled();
    });
});
