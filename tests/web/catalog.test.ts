// Catalog data and the conversions to what goes on screen, against the real
// built-in catalog (33 entries over the 16 categories) and small fixtures
// where a rule needs a case the catalog does not have.
import { builtinCategories, seasonalEvents } from "../../web/shared/constants.ts";
import type { AssetDetail, AssetSummary, GifRecord } from "../../web/library/api.ts";
import {
    assetToGif,
    assetToOverlaySource,
    findSeedEntry,
    gifTitle,
    gifToAsset,
    gifToOverlaySource,
    isInteractive,
    loadSeedCatalog,
    localAssetToSource,
    matchesQuery,
    offlineAssets,
    offlineCategories,
    offlineHome,
    offlineSeasonal,
    offlineSuggestions,
    offlineTags,
    petCapabilities,
    previewRef,
    rebaseCharacter,
    resetSeedCatalog,
    resolveCatalogUrl,
    seedAsset,
    seedAssetDetail,
    seedCharacter,
    seedPath,
    setSeasonalOverride,
    sortEntries,
    type CatalogEntry,
    type SeedCatalog,
} from "../../web/library/catalog.ts";
import catalogJson from "../../seed/catalog.json";
import type { LocalAsset } from "../../web/library/types.ts";
import { memoryStorage } from "./storage-stub.ts";

const catalog = catalogJson as SeedCatalog;
const catalogText = JSON.stringify(catalogJson);
const fetchCatalog = vi.fn(async (url: string) => (url === "/seed/catalog.json" ? new Response(catalogText) : new Response("", { status: 404 })));

beforeEach(() => {
    resetSeedCatalog();
    fetchCatalog.mockClear();
    vi.stubGlobal("fetch", fetchCatalog);
    vi.stubGlobal("localStorage", memoryStorage());
});

afterEach(() => {
    vi.unstubAllGlobals();
});

const entry = (slug: string) => catalog.entries.find((e) => e.slug === slug)!;

function made(values: Partial<CatalogEntry> & { slug: string }): CatalogEntry {
    return { name: values.slug, kind: "overlay", assetType: "svg", file: `${values.slug}.svg`, width: 100, height: 100, ...values };
}

describe("the catalog file", () => {
    it("is the real one: 33 entries over the 16 built-in categories", () => {
        expect(catalog.entries).toHaveLength(33);
        expect(new Set(catalog.entries.map((e) => e.category))).toEqual(new Set(builtinCategories.map((c) => c.slug)));
    });

    it("is fetched once and shared", async () => {
        const [a, b] = await Promise.all([loadSeedCatalog(), loadSeedCatalog()]);
        expect(a).toBe(b);
        await loadSeedCatalog();
        expect(fetchCatalog).toHaveBeenCalledTimes(1);
        expect(findSeedEntry("seed:pimu")?.name).toBe("Pimu");
        expect(findSeedEntry("pimu")).toBe(findSeedEntry("seed:pimu"));
        expect(findSeedEntry("no-such")).toBeUndefined();
    });

    it("is fetched again after a failed load", async () => {
        fetchCatalog.mockResolvedValueOnce(new Response("", { status: 503 }));
        await expect(loadSeedCatalog()).rejects.toThrow("catalog 503");
        expect(findSeedEntry("pimu")).toBeUndefined();
        await expect(loadSeedCatalog()).resolves.toMatchObject({ version: catalog.version });
        expect(fetchCatalog).toHaveBeenCalledTimes(2);
    });
});

describe("catalog entries as asset records", () => {
    it.each(catalog.entries.map((e) => [e.slug, e] as const))("%s", (_slug, e) => {
        for (const locale of ["tr", "en"]) {
            const asset = seedAsset(e, catalog, locale);
            const category = builtinCategories.find((c) => c.slug === e.category)!;
            expect(asset).toMatchObject({
                id: `seed:${e.slug}`,
                slug: e.slug,
                name: locale === "tr" && e.nameTr ? e.nameTr : e.name,
                assetType: e.assetType,
                kind: e.kind,
                thumbnailUrl: `seed/${e.file}`,
                previewUrl: `seed/${e.file}`,
                assetUrl: `seed/${e.file}`,
                transparent: true,
                category: { slug: e.category, name: locale === "tr" ? category.nameTr : category.name },
                creator: { id: "seed-creator", username: "kobalune", displayName: "Kobalune Studio", avatarUrl: null, verified: true },
                status: "published",
                visibility: "public",
                isFeatured: Boolean(e.featured),
                usesCount: 0,
                createdAt: "2026-01-01T00:00:00.000Z",
            });
            const detail = seedAssetDetail(e, catalog, locale);
            expect(detail.description).toBe((locale === "tr" && e.descriptionTr) || e.description);
            expect(detail.tags).toEqual((e.tags ?? []).map((tag) => ({ id: `tag:${tag}`, slug: tag, name: tag, usageCount: 0 })));
            expect(detail.character).toEqual(seedCharacter(e));
            expect(detail).toMatchObject({ files: [], shareUrl: "", isOwner: false, publishedAt: "2026-01-01T00:00:00.000Z" });
        }
    });

    it("gives an entry of an unknown category no category", () => {
        expect(seedAsset(made({ slug: "x", category: "space" }), catalog, "tr").category).toBeNull();
    });

    it("rebases a definition's artwork on the seed folder and makes one for an entry without", () => {
        const pimu = seedCharacter(entry("pimu")) as { states: Record<string, { animation: { src?: string } }> };
        for (const state of Object.values(pimu.states))
            expect(state.animation.src).toMatch(/^seed\/[^/]+\.svg$/);
        expect(seedCharacter(entry("real-race-horse"))).toMatchObject({
            id: "real-race-horse",
            baseSize: { width: entry("real-race-horse").width, height: entry("real-race-horse").height },
            states: { idle: { animation: { type: "image", src: `seed/${entry("real-race-horse").file}` }, loop: true } },
        });
    });

    it.each([
        ["butterfly.svg", "seed/butterfly.svg"],
        ["/butterfly.svg", "seed/butterfly.svg"],
        ["seed/butterfly.svg", "seed/butterfly.svg"],
        ["/seed/butterfly.svg", "seed/butterfly.svg"],
        ["https://cdn.test/a.svg", "https://cdn.test/a.svg"],
        ["data:image/svg+xml,<svg/>", "data:image/svg+xml,<svg/>"],
        ["kobalune-asset://localhost/x.png", "kobalune-asset://localhost/x.png"],
        ["HTTPS://cdn.test/a.svg", "seed/HTTPS://cdn.test/a.svg"],
    ])("resolveCatalogUrl(seed, %s) is %s", (reference, expected) => {
        expect(resolveCatalogUrl("seed/", reference)).toBe(expected);
        expect(seedPath("/seed/a.svg")).toBe("seed/a.svg");
    });

    it("rebaseCharacter resolves frames too and changes nothing else", () => {
        const definition = { id: "x", states: { idle: { animation: { type: "frames", frames: ["a.png", "/seed/b.png"], fps: 8 }, loop: true } } };
        expect(rebaseCharacter(definition, "seed")).toEqual({
            id: "x",
            states: { idle: { animation: { type: "frames", frames: ["seed/a.png", "seed/b.png"], fps: 8 }, loop: true } },
        });
        expect(definition.states.idle.animation.frames[0]).toBe("a.png");
    });
});

describe("offline search, sort and paging", () => {
    it.each([
        ["I becomes a dotless ı", "IŞIK", ["dotless", "capital-dotless"]],
        ["İ becomes i", "İSPANAK", ["ispanak"]],
        ["I does not match i", "ISPANAK", ["ispanak-dotless"]],
        ["every word must match", "kedi uykucu", ["sleepy"]],
        ["only spaces match everything", "   ", ["ispanak", "ispanak-dotless", "dotless", "capital-dotless", "sleepy"]],
    ])("%s", (_name, query, expected) => {
        const entries = [
            made({ slug: "ispanak", name: "İspanak" }),
            made({ slug: "ispanak-dotless", name: "Ispanak" }),
            made({ slug: "dotless", name: "ışık", description: "isik değil" }),
            made({ slug: "capital-dotless", name: "isik", nameTr: "IŞIK" }),
            made({ slug: "sleepy", name: "Sleepy", descriptionTr: "Uykucu bir KEDİ" }),
        ];
        expect(entries.filter((e) => matchesQuery(e, query)).map((e) => e.slug)).toEqual(expected);
    });

    it("matches the category's Turkish name", () => {
        expect(matchesQuery(entry("sleepy-cat"), "HAYVANLAR")).toBe(true);
    });

    it("sorts stably by the list's order", () => {
        const slugs = (list: CatalogEntry[]) => list.map((e) => e.slug);
        expect(slugs(sortEntries(catalog.entries, "new"))).toEqual(slugs(catalog.entries).reverse());
        const trending = sortEntries(catalog.entries, "trending");
        const featured = catalog.entries.filter((e) => e.featured);
        expect(slugs(trending.slice(0, featured.length))).toEqual(slugs(featured));
        for (const sort of ["popular", "used", "liked"]) {
            const ordered = sortEntries(catalog.entries, sort);
            const rank = (e: CatalogEntry) => (e.character ? 0 : 2) + (e.starter ? 0 : 1);
            for (let i = 1; i < ordered.length; i++) {
                expect(rank(ordered[i - 1]!)).toBeLessThanOrEqual(rank(ordered[i]!));
                if (rank(ordered[i - 1]!) === rank(ordered[i]!))
                    expect(catalog.entries.indexOf(ordered[i - 1]!)).toBeLessThan(catalog.entries.indexOf(ordered[i]!));
            }
        }
        expect(catalog.entries[0]!.slug).toBe("pimu");
    });

    it("pages through the whole catalog", async () => {
        const first = await offlineAssets({}, "tr");
        expect(first).toMatchObject({ page: 1, limit: 24, total: 33, hasMore: true });
        expect(first.items).toHaveLength(24);
        const second = await offlineAssets({ page: 2, limit: 24 }, "en");
        expect(second).toMatchObject({ page: 2, limit: 24, total: 33, hasMore: false });
        expect(second.items).toHaveLength(9);
        const all = [...first.items, ...second.items].map((a) => a.slug);
        expect(new Set(all).size).toBe(33);
    });

    it("filters by category, tag, kind, type and text", async () => {
        const seasonal = await offlineAssets({ category: "seasonal", limit: 60 }, "tr");
        expect(seasonal.total).toBe(catalog.entries.filter((e) => e.category === "seasonal").length);
        expect((await offlineAssets({ type: "gif" }, "tr")).items.map((a) => a.slug)).toEqual(["real-race-horse"]);
        expect((await offlineAssets({ kind: "character", limit: 60 }, "tr")).items.every((a) => a.kind === "character")).toBe(true);
        expect((await offlineAssets({ tag: "mascot", q: "", category: null }, "tr")).items.map((a) => a.slug)).toEqual(["pimu"]);
        expect((await offlineAssets({ q: "PİMU" }, "tr")).items.map((a) => a.slug)).toEqual(["pimu"]);
    });

    it("counts the popular tags, ties in the order first met", () => {
        const tags = offlineTags({ ...catalog, entries: [made({ slug: "a", tags: ["b", "a"] }), made({ slug: "c", tags: ["a", "b", "c"] })] });
        expect(tags.map((t) => [t.name, t.usageCount])).toEqual([["b", 2], ["a", 2], ["c", 1]]);
        expect(offlineTags(catalog)).toHaveLength(14);
    });

    it("lists the 16 categories with their counts", () => {
        const categories = offlineCategories(catalog, "en");
        expect(categories.map((c) => c.slug)).toEqual(builtinCategories.map((c) => c.slug));
        expect(categories.map((c) => c.sortOrder)).toEqual([...Array(16).keys()]);
        expect(categories.reduce((sum, c) => sum + c.assetCount, 0)).toBe(33);
        expect(categories[0]).toEqual({ id: "cat:seasonal", slug: "seasonal", name: "Seasonal", emoji: "🎄", color: "#3DDC97", sortOrder: 0, isActive: true, assetCount: 8 });
    });

    it("builds the home feed", async () => {
        setSeasonalOverride("none");
        const home = await offlineHome("en");
        expect(home.featured).toHaveLength(catalog.entries.filter((e) => e.featured).length);
        expect(home.trending).toHaveLength(12);
        expect(home.newest[0]!.slug).toBe(catalog.entries[32]!.slug);
        expect(home.starter.map((a) => a.slug)).toEqual(catalog.entries.filter((e) => e.starter).slice(0, 6).map((e) => e.slug));
        expect(home.categories).toHaveLength(16);
        expect(home.seasonal).toBeNull();
    });

    it("fills the seasonal section from an override", async () => {
        setSeasonalOverride("new-year");
        const section = await offlineSeasonal("tr");
        const event = seasonalEvents.find((e) => e.key === "new-year")!;
        expect(section).toMatchObject({ key: "new-year", title: event.titleTr, emoji: event.emoji });
        expect(section!.assets.map((a) => a.slug)).toEqual(catalog.entries.filter((e) => e.tags?.includes(event.tag)).map((e) => e.slug));
        setSeasonalOverride("auto");
        expect(localStorage.getItem("kobalune.dev.seasonalEvent")).toBeNull();
    });

    it("suggests entries and tags", async () => {
        const suggestions = await offlineSuggestions("Kedi", "tr");
        expect(suggestions.assets.length).toBeGreaterThan(0);
        expect(suggestions.assets.length).toBeLessThanOrEqual(6);
        expect(suggestions.tags.every((t) => t.name.includes("kedi"))).toBe(true);
        expect(suggestions.creators).toEqual([]);
    });
});

function serverAsset(values: Partial<AssetDetail>): AssetDetail {
    const base = seedAssetDetail(entry("dancing-frog"), catalog, "en");
    return { ...base, id: "ast_1", assetUrl: "https://api.test/media/frog.svg", thumbnailUrl: "https://api.test/media/thumb.png", character: null, ...values };
}

describe("asset records to overlay sources", () => {
    beforeEach(async () => {
        await loadSeedCatalog();
    });

    it.each(catalog.entries.map((e) => [e.slug, e] as const))("the built-in %s", (_slug, e) => {
        const source = assetToOverlaySource(seedAssetDetail(e, catalog, "tr"));
        expect(source).toEqual({
            assetId: `seed:${e.slug}`,
            slug: e.slug,
            name: e.nameTr ?? e.name,
            assetType: e.assetType,
            origin: "builtin",
            character: seedCharacter(e),
            motionPreset: null,
            thumbnailUrl: `seed/${e.file}`,
            width: e.width,
            height: e.height,
        });
    });

    it("a server record of a built-in entry keeps the server's id and is built in", () => {
        const source = assetToOverlaySource(serverAsset({ slug: "pimu", id: "ast_seed_pimu", assetUrl: "https://api.test/seed/pimu-idle.svg" }));
        expect(source).toMatchObject({ assetId: "ast_seed_pimu", origin: "builtin", character: seedCharacter(entry("pimu")) });
    });

    it("a server asset with a catalog slug but its own file is remote", () => {
        const source = assetToOverlaySource(serverAsset({ slug: "dancing-frog", name: "Remix", width: 150, height: 150 }));
        expect(source).toMatchObject({ assetId: "ast_1", origin: "remote", thumbnailUrl: "https://api.test/media/thumb.png", width: 150 });
        expect(source.character).toMatchObject({ id: "dancing-frog", name: "Remix", states: { idle: { animation: { type: "svg", src: "https://api.test/media/frog.svg" } } } });
    });

    it("keeps a server definition and takes its size when the record has none", () => {
        const character = { id: "moss", baseSize: { width: 140, height: 120 }, states: { idle: { animation: { type: "svg", src: "x.svg" } } } };
        const source = assetToOverlaySource(serverAsset({ slug: "moss", character, width: 0, height: 0, thumbnailUrl: null, previewUrl: "p.svg" }));
        expect(source).toMatchObject({ character, width: 140, height: 120, thumbnailUrl: "p.svg", origin: "remote" });
    });

    it("makes a frame animation from the frame files in their order", () => {
        const files = [
            { role: "frame", sortOrder: 2, url: "c.png" },
            { role: "thumbnail", sortOrder: 0, url: "t.png" },
            { role: "frame", sortOrder: 0, url: "a.png" },
            { role: "frame", sortOrder: 1, url: "b.png" },
        ];
        const source = assetToOverlaySource(serverAsset({ slug: "flame", assetType: "frames", files }));
        expect(source.character).toMatchObject({ states: { idle: { animation: { type: "frames", frames: ["a.png", "b.png", "c.png"], fps: 12 } } } });
    });

    it("carries a motion preset into a made definition", () => {
        const source = assetToOverlaySource(serverAsset({ slug: "balloon", assetType: "png", motionPreset: "float" }));
        expect(source.motionPreset).toBe("float");
        expect(source.character).toMatchObject({ states: { idle: { animation: { type: "image", motion: "float" } } } });
    });

    it("treats a built-in record as remote while the catalog is not loaded", () => {
        resetSeedCatalog();
        expect(assetToOverlaySource(seedAsset(entry("pimu"), catalog, "tr")).origin).toBe("remote");
    });
});

describe("imported files to overlay sources", () => {
    const local = (values: Partial<LocalAsset>): LocalAsset => ({
        id: "L1", name: "Mine", path: "/data/library/L1.png", assetType: "png", fileSize: 10, width: 64, height: 32,
        motionPreset: null, frames: null, fps: null, createdAt: "2026-01-01T00:00:00Z", ...values,
    });

    it.each([
        ["a PNG with preset none", local({ motionPreset: "none" }), { assetType: "png", motionPreset: null, thumbnailUrl: "/data/library/L1.png" }, { type: "image", src: "/data/library/L1.png" }],
        ["a PNG with a preset", local({ motionPreset: "float" }), { assetType: "motion", motionPreset: "float" }, { type: "image", motion: "float" }],
        ["a video", local({ assetType: "webm", path: "/d/v.webm" }), { assetType: "webm", thumbnailUrl: null }, { type: "video", src: "/d/v.webm" }],
        ["a frame sequence", local({ assetType: "frames", frames: ["/d/1.png", "/d/2.png"], fps: null }), { thumbnailUrl: "/d/1.png" }, { type: "frames", frames: ["/d/1.png", "/d/2.png"], fps: 12 }],
        ["a file without a size", local({ width: 0, height: 0 }), { width: 200, height: 200 }, { type: "image" }],
    ])("%s", (_name, asset, expected, animation) => {
        const source = localAssetToSource(asset);
        expect(source).toMatchObject({ assetId: "local:L1", slug: "local-L1", name: "Mine", origin: "local", ...expected });
        expect(source.character).toMatchObject({ id: "local-L1", states: { idle: { animation } } });
        if ((animation as { motion?: string }).motion === undefined)
            expect((source.character as { states: { idle: { animation: object } } }).states.idle.animation).not.toHaveProperty("motion");
    });
});

describe("GIFs", () => {
    const gif = (values: Partial<GifRecord>): GifRecord => ({
        id: "g1", title: "Happy Dance GIF by Kobalune", previewUrl: "https://m.test/p.gif", mp4Url: "https://m.test/v.mp4", webpUrl: null,
        gifUrl: "https://m.test/g.gif", width: 200, height: 100, pageUrl: "https://giphy.com/gifs/g1", username: "kobalune", rating: "g", ...values,
    });

    it.each([
        ["Happy Dance GIF by Kobalune", "Happy Dance"],
        ["Cat Typing gif", "Cat Typing"],
        ["Party  GIF  BY  Someone Else", "Party"],
        ["GIF", "GIF"],
        ["", "Untitled"],
        ["   ", "Untitled"],
        ["GIFs of cats", "GIFs of cats"],
    ])("gifTitle(%j) is %j", (title, expected) => {
        expect(gifTitle({ title }, "Untitled")).toBe(expected);
    });

    it("puts a GIF with a video rendition on screen as a video", () => {
        expect(gifToOverlaySource(gif({}), "GIF")).toEqual({
            assetId: "giphy:g1",
            slug: "giphy-g1",
            name: "Happy Dance",
            assetType: "mp4",
            origin: "remote",
            character: expect.objectContaining({ id: "giphy-g1", baseSize: { width: 200, height: 100 }, states: { idle: { animation: { type: "video", src: "https://m.test/v.mp4" }, loop: true } } }),
            motionPreset: null,
            thumbnailUrl: "https://m.test/p.gif",
            width: 200,
            height: 100,
        });
    });

    it("a GIF without a size or video is 240 square with a 200 square definition", () => {
        const source = gifToOverlaySource(gif({ mp4Url: null, width: 0, height: 0 }), "GIF");
        expect(source).toMatchObject({ assetType: "gif", width: 240, height: 240 });
        expect(source.character).toMatchObject({ baseSize: { width: 200, height: 200 }, states: { idle: { animation: { type: "image", src: "https://m.test/g.gif" } } } });
    });

    it("shows a GIF as an asset and turns it back", () => {
        const asset = gifToAsset(gif({}), "GIF");
        expect(asset).toMatchObject({
            id: "giphy:g1", slug: "giphy-g1", name: "Happy Dance", assetType: "mp4", kind: "overlay", thumbnailUrl: "https://m.test/g.gif",
            previewUrl: "https://m.test/p.gif", assetUrl: "https://m.test/v.mp4", transparent: false, category: null,
            creator: { id: "giphy-user-kobalune", username: "kobalune", displayName: "kobalune", avatarUrl: null, verified: false },
        });
        expect(gifToAsset(gif({ username: null, mp4Url: null }), "GIF")).toMatchObject({ creator: null, assetType: "gif", assetUrl: "https://m.test/g.gif" });
        expect(assetToGif(asset)).toEqual({
            id: "g1", title: "Happy Dance", previewUrl: "https://m.test/p.gif", mp4Url: "https://m.test/v.mp4", webpUrl: null,
            gifUrl: "https://m.test/g.gif", width: 200, height: 100, pageUrl: "https://giphy.com/gifs/g1", username: "kobalune", rating: "g",
        });
    });
});

describe("previews and pet capabilities", () => {
    const asset = (values: Partial<AssetSummary>) => ({ previewUrl: null, assetType: "png", assetUrl: "a.png", thumbnailUrl: "t.png", ...values });

    it.each([
        ["a preview video with a query", asset({ previewUrl: "https://x.test/p.MP4?v=2" }), { src: "https://x.test/p.MP4?v=2", video: true }],
        ["a preview picture", asset({ previewUrl: "https://x.test/p.gif" }), { src: "https://x.test/p.gif", video: false }],
        ["a video asset", asset({ assetType: "webm", assetUrl: "v.webm" }), { src: "v.webm", video: true }],
        ["a picture asset", asset({}), { src: "a.png", video: false }],
        ["a frame asset", asset({ assetType: "frames" }), { src: "t.png", video: false }],
        ["a frame asset without thumbnail", asset({ assetType: "frames", thumbnailUrl: null }), { src: "a.png", video: false }],
    ])("previewRef of %s", (_name, record, expected) => {
        expect(previewRef(record)).toEqual(expected);
    });

    it("lists what the built-in characters can do, in order", () => {
        for (const e of catalog.entries) {
            const capabilities = petCapabilities(seedCharacter(e));
            expect(new Set(capabilities).size).toBe(capabilities.length);
        }
        const definition = {
            states: { idle: {}, sleep: {} },
            behaviors: [
                { type: "gravity" }, { type: "wander" }, { type: "chase", params: { targetTag: "Kelebek" } }, { type: "chase" },
                { type: "flee", enabled: false }, { type: "random_walk" },
            ],
            triggers: [{ on: "idle" }, { on: "double_click" }, { on: "drag_start" }, { on: "meet" }, { on: "mouse_near" }],
        };
        expect(petCapabilities(definition)).toEqual(["walks", "wanders", "windows", "chaseButterflies", "meet", "sleeps", "clicks", "notices", "drag"]);
        expect(petCapabilities({ behaviors: [{ type: "chase", params: { targetTag: "mouse" } }, { type: "mouse_follow" }, { type: "screen_bounce" }, { type: "edge_sit" }] }))
            .toEqual(["follows", "bounces", "edgeSit", "chase"]);
        expect(petCapabilities(null)).toEqual([]);
    });

    it.each([
        ["no definition", null, false],
        ["one still state", { states: { idle: {} }, behaviors: [] }, false],
        ["two states", { states: { idle: {}, walk: {} } }, true],
        ["one behaviour", { states: { idle: {} }, behaviors: [{ type: "wander" }] }, true],
    ])("isInteractive of %s is %s", (_name, definition, expected) => {
        expect(isInteractive(definition)).toBe(expected);
    });
});
