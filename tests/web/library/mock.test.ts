// The browser preview's stand-in backend.
import { installBrowserWindow, MemoryStorage, removeGlobals } from "./fake-globals.ts";

type MockModule = typeof import("../../../web/library/mock/index.ts");

const source = (origin: string, character: unknown = { states: {}, behaviors: [] }) => ({
    assetId: origin === "local" ? "local:1" : "seed:sleepy-cat",
    slug: "sleepy-cat",
    name: "Sleepy Cat",
    assetType: "svg",
    origin,
    character,
    motionPreset: null,
    thumbnailUrl: null,
    width: 200,
    height: 200,
});

/** A fresh mock over the given storage, as after a page load. */
async function loadMock(storage = new MemoryStorage()): Promise<{ mock: MockModule; storage: MemoryStorage }> {
    installBrowserWindow();
    (globalThis as { localStorage?: unknown }).localStorage = storage;
    vi.resetModules();
    return { mock: await import("../../../web/library/mock/index.ts"), storage };
}

/** Runs a mock call to its end under fake timers. */
async function settle<T>(call: Promise<T>): Promise<T> {
    await vi.advanceTimersByTimeAsync(1000);
    return call;
}

beforeEach(() => {
    vi.useFakeTimers();
});

afterEach(() => {
    vi.useRealTimers();
    vi.restoreAllMocks();
    removeGlobals();
});

describe("placing a new overlay", () => {
    it.each([
        ["no position", undefined, undefined, 1920 - 180 - 120, 1032 - 180 - 40],
        ["center", "center", 100, (1920 - 100) / 2, (1032 - 100) / 2],
        ["top-left", "top-left", 100, 40, 40],
        ["top-right", "top-right", 100, 1920 - 100 - 40, 40],
        ["bottom-left", "bottom-left", 100, 40, 1032 - 100 - 40],
        ["an unknown name", "middle", 100, 1920 - 100 - 120, 1032 - 100 - 40],
        ["a point", { x: 7, y: 9 }, 100, 7, 9],
    ])("%s", async (_name, position, size, x, y) => {
        const { mock } = await loadMock();
        const overlay = await settle(mock.mockIpc.addOverlay<{ x: number; y: number; size: number; displayId: string }>({ source: source("builtin"), position, size }));
        expect(overlay.displayId).toBe("display-1");
        expect(overlay.size).toBe(size ?? 180);
        expect(Math.abs(overlay.x - x)).toBeLessThanOrEqual(30);
        expect(overlay.y).toBe(Math.round(y));
    });

    it("uses the named display and makes pet mode follow the behaviours", async () => {
        const { mock } = await loadMock();
        const walker = await settle(mock.mockIpc.addOverlay<{ displayId: string; petMode: boolean }>({
            source: source("builtin", { behaviors: [{ type: "random_walk" }] }),
            displayId: "display-2",
        }));
        expect(walker).toMatchObject({ displayId: "display-2", petMode: true });
        const still = await settle(mock.mockIpc.addOverlay<{ displayId: string; petMode: boolean }>({ source: source("builtin"), displayId: "nowhere" }));
        expect(still).toMatchObject({ displayId: "display-1", petMode: false });
    });
});

describe("state and storage", () => {
    it("sends the state after the caller has its answer, as it was at the change", async () => {
        const { mock } = await loadMock();
        const order: string[] = [];
        const states: { mode: string }[] = [];
        await mock.mockOn<{ mode: string }>("kobalune://state", (state) => {
            order.push("state");
            states.push(state);
        });
        void mock.mockIpc.setMode("play").then(() => order.push("resolved"));
        mock.mockState.mode = "edit";
        await vi.advanceTimersByTimeAsync(1);
        expect(order).toEqual(["resolved", "state"]);
        expect(states[0]!.mode).toBe("play");
    });

    it("forgets imported overlays and the imported list on reload, keeping the rest", async () => {
        const first = await loadMock();
        await settle(first.mock.mockIpc.addOverlay({ source: source("builtin") }));
        await settle(first.mock.mockIpc.addOverlay({ source: source("local") }));
        await settle(first.mock.mockIpc.importLocalFile("blob:x", "Mine"));
        const again = await loadMock(first.storage);
        expect(again.mock.mockState.overlays.map((o) => o.source.origin)).toEqual(["builtin"]);
        await expect(settle(again.mock.mockIpc.listLocalAssets())).resolves.toEqual([]);
        expect(again.mock.mockState.installId).toBe(first.mock.mockState.installId);
    });

    it.each([
        ["a loopback server", "http://127.0.0.1:4000", "secret"],
        ["localhost", "http://localhost:8787", "secret"],
        ["a remote server", "https://api.example.org", null],
    ])("stores the token only for %s", async (_name, apiBaseUrl, stored) => {
        const { mock, storage } = await loadMock();
        await settle(mock.mockIpc.setSettings({ apiBaseUrl }));
        await mock.mockIpc.setAccount({ token: "secret", userId: "u1", email: "a@b.co", username: "cat", isAnonymous: false });
        const saved = JSON.parse(storage.getItem("kobalune.mock.state.v1")!);
        expect(saved.account).toMatchObject({ token: stored, userId: "u1", username: "cat" });
        expect(mock.mockState.account?.token).toBe("secret");
    });

    it("merges stored settings over the defaults, shortcuts and break settings one level deep", async () => {
        const storage = new MemoryStorage();
        storage.setItem("kobalune.mock.state.v1", JSON.stringify({ settings: { locale: "en", onboardingDone: true, shortcuts: { toggleMode: "Alt+M" }, breakBuddy: { enabled: true } } }));
        const { mock } = await loadMock(storage);
        expect(mock.mockState.settings).toMatchObject({
            locale: "en",
            fpsCap: 30,
            shortcuts: { toggleMode: "Alt+M", toggleHidden: "CommandOrControl+Alt+H" },
            breakBuddy: { enabled: true, intervalMin: 50, quietWhenBusy: true },
        });
        expect(mock.mockState.firstRun).toBe(false);
    });

    it("treats unreadable storage as nothing stored", async () => {
        const storage = new MemoryStorage();
        storage.setItem("kobalune.mock.state.v1", "{not json");
        storage.setItem("kobalune.mock.flags", JSON.stringify({ gif_search_enabled: false, junk: "yes" }));
        const { mock } = await loadMock(storage);
        expect(mock.mockState.overlays).toEqual([]);
        expect(mock.mockState.firstRun).toBe(true);
        const flags = await settle(mock.mockIpc.getFlags());
        expect(flags).toMatchObject({ gif_search_enabled: false, scenes_enabled: true, ai_generation_enabled: false });
        expect(flags).not.toHaveProperty("junk");
    });
});

describe("errors and files", () => {
    it.each([
        ["updateOverlay", (m: MockModule) => m.mockIpc.updateOverlay("nope", {}), "overlay nope not found"],
        ["replaceOverlaySource", (m: MockModule) => m.mockIpc.replaceOverlaySource("nope", {}), "overlay nope not found"],
        ["duplicateOverlay", (m: MockModule) => m.mockIpc.duplicateOverlay("nope"), "overlay nope not found"],
        ["updateLocalAsset", (m: MockModule) => m.mockIpc.updateLocalAsset("nope", {}), "not found"],
        ["openExternal", (m: MockModule) => m.mockIpc.openExternal("javascript:alert(1)"), "Only http(s) and mailto links can be opened"],
    ])("%s rejects with its message", async (_name, call, message) => {
        const { mock } = await loadMock();
        const result = call(mock).catch((error: Error) => error.message);
        await vi.advanceTimersByTimeAsync(1000);
        await expect(result).resolves.toBe(message);
    });

    it("names and types imported files from what was registered", async () => {
        const { mock } = await loadMock();
        const webm = mock.registerBrowserFile(new File(["x"], "Dancing Cat.webm", { type: "video/webm" }));
        const picture = mock.registerBrowserFile(new File(["xy"], "still.JPG", { type: "image/jpeg" }));
        const big = mock.registerBrowserFile(new File([new Uint8Array(25 * 1024 * 1024 + 1)], "big.gif", { type: "image/gif" }));
        await expect(settle(mock.mockIpc.importLocalFile(webm))).resolves.toMatchObject({ name: "Dancing Cat", assetType: "webm", fileSize: 1, path: webm });
        await expect(settle(mock.mockIpc.importLocalFile(picture, "Mine"))).resolves.toMatchObject({ name: "Mine", assetType: "png", fileSize: 2 });
        await expect(settle(mock.mockIpc.importLocalFile("blob:unknown"))).resolves.toMatchObject({ name: "My character", fileSize: 0 });
        const refused = mock.mockIpc.importLocalFile(big).catch((error: Error) => error.message);
        await vi.advanceTimersByTimeAsync(1000);
        await expect(refused).resolves.toBe("File is larger than 25 MB");
        const frames = await settle(mock.mockIpc.importLocalFrames([webm, picture], "Frames", 12));
        expect(frames).toMatchObject({ assetType: "frames", path: webm, frames: [webm, picture], fps: 12, fileSize: 3 });
        const list = await settle(mock.mockIpc.listLocalAssets<{ name: string }[]>());
        expect(list.map((a) => a.name)).toEqual(["Frames", "My character", "Mine", "Dancing Cat"]);
    });

    it("installs an update with progress, and nothing when none is available", async () => {
        const { mock } = await loadMock();
        const updates: { progress: number | null; available: boolean }[] = [];
        await mock.mockOn<{ progress: number | null; available: boolean }>("kobalune://update", (u) => updates.push(u));
        await expect(mock.mockIpc.installUpdate()).resolves.toBeNull();
        expect(updates).toEqual([]);

        vi.spyOn(console, "log").mockImplementation(() => {});
        (window as unknown as { __kobaluneMock: { setUpdate(i?: object): void } }).__kobaluneMock.setUpdate({});
        expect(mock.mockState.update).toMatchObject({ available: true, version: "0.2.0" });
        updates.length = 0;
        const done = mock.mockIpc.installUpdate();
        await vi.advanceTimersByTimeAsync(3000);
        await done;
        expect(updates.map((u) => u.progress)).toEqual([0, 10, 20, 30, 40, 50, 60, 70, 80, 90, 100, null]);
        expect(updates.at(-1)!.available).toBe(false);
    });

    it("keeps other handlers going when one throws", async () => {
        const { mock } = await loadMock();
        const error = vi.spyOn(console, "error").mockImplementation(() => {});
        const seen: unknown[] = [];
        await mock.mockOn("kobalune://navigate", () => {
            throw new Error("boom");
        });
        const stop = await mock.mockOn("kobalune://navigate", (p) => seen.push(p));
        await mock.mockIpc.openLibrary("settings");
        await mock.mockIpc.openLibrary("");
        stop();
        await mock.mockIpc.openLibrary("home");
        expect(seen).toEqual([{ view: "settings" }]);
        expect(error).toHaveBeenCalledTimes(2);
    });
});
