// The library window's frame: its routes, what the backend's navigate and
// deep-link events do to the store, and the small rules of the sidebar, the
// update banner and the crash panel.
import { ApiError, type GifRecord } from "../../../web/library/api.ts";
import type { ToastValue } from "../../../web/library/store/toast.tsx";
import { followNavigate, openDeepLink } from "../../../web/library/shell/deep-links.ts";
import { CRASH_EMOJI } from "../../../web/library/shell/error-boundary.tsx";
import { keepRoute, keptRoute, ROUTE_KEY } from "../../../web/library/shell/route-memory.ts";
import { isItemActive, isNavigableView, type RouteName, searchTextOf } from "../../../web/library/shell/routes.ts";
import { avatarLetter } from "../../../web/library/shell/sidebar.tsx";
import { progressScale } from "../../../web/library/shell/update-banner.tsx";
import type { AppState, OverlayInstance } from "../../../web/library/types.ts";
import { memoryStorage } from "../storage-stub.ts";
import { assetRecord, fakeStore, type StoreCall } from "./fake-store.ts";

function fakeToast() {
    const shown: { kind: string; message: string }[] = [];
    const toast: ToastValue = {
        show: (record) => (shown.push({ kind: record.kind ?? "info", message: record.message }), shown.length),
        dismiss: () => {},
        success: (message) => (shown.push({ kind: "success", message }), shown.length),
        error: (message) => (shown.push({ kind: "error", message }), shown.length),
        info: (message) => (shown.push({ kind: "info", message }), shown.length),
    };
    return { toast, shown };
}

const overlay = { id: "ov-7", source: { name: "Pimu" } } as OverlayInstance;
const app = { overlays: [overlay] } as AppState;

describe("routes", () => {
    it.each([
        ["home", true],
        ["gifs", true],
        ["category:animals", true],
        ["search:", true],
        ["tag:cozy", true],
        ["settings:account", true],
        ["replace:ov-1", false],
        ["  home", false],
        ["Home", false],
        ["profile", false],
        ["", false],
    ])("a navigate event to %j is followed: %s", (view, followed) => {
        expect(isNavigableView(view)).toBe(followed);
    });

    it.each([
        ["discover", "discover", true],
        ["discover", "search:cat", true],
        ["discover", "tag:cozy", true],
        ["categories", "category:animals", true],
        ["settings", "settings:account", true],
        ["home", "search:cat", false],
        ["trending", "discover", false],
        ["categories", "categories", true],
        ["create", "settings", false],
    ] as [RouteName, string, boolean][])("the %s item is active on %j: %s", (item, route, active) => {
        expect(isItemActive(item, route)).toBe(active);
    });

    it("gives the search box the text of a search route only", () => {
        expect(searchTextOf("search: two words ")).toBe(" two words ");
        expect(searchTextOf("tag:cat")).toBe("");
        expect(searchTextOf("home")).toBe("");
    });
});

describe("the navigate event", () => {
    // Outside the program the bridge is not started, so reading the state
    // fails and the store's own snapshot is used, as after a failed get_state.
    it("makes an existing overlay the replace target and goes to discover", async () => {
        const calls: StoreCall[] = [];
        await followNavigate(() => fakeStore({ app }, calls), "replace:ov-7");
        expect(calls).toEqual([
            { name: "setReplaceTarget", args: [overlay] },
            { name: "navigate", args: ["discover"] },
        ]);
    });

    it.each(["replace:ov-404", "replace:", "profile", " home"])("changes nothing for %j", async (view) => {
        const calls: StoreCall[] = [];
        await followNavigate(() => fakeStore({ app }, calls), view);
        expect(calls).toEqual([]);
    });

    it("opens a route or a prefixed view", async () => {
        const calls: StoreCall[] = [];
        await followNavigate(() => fakeStore({ app }, calls), "category:animals");
        expect(calls).toEqual([{ name: "navigate", args: ["category:animals"] }]);
    });
});

describe("the deep-link event", () => {
    it("adds a character by its slug, naming the link as the way it came", async () => {
        const calls: StoreCall[] = [];
        const detail = { ...assetRecord({ id: "seed:pimu", slug: "pimu", name: "Pimu" }), character: {}, files: [] };
        const getDetail = vi.fn(() => Promise.resolve(detail as never));
        const { toast, shown } = fakeToast();
        await openDeepLink(fakeStore({ getDetail }, calls), toast, { kind: "add", slug: "pimu" });
        expect(getDetail).toHaveBeenCalledWith("pimu");
        expect(calls).toEqual([{ name: "addToScreen", args: [detail, "deeplink"] }]);
        expect(shown).toEqual([]);
    });

    it("shows one error toast for a character nobody knows", async () => {
        const calls: StoreCall[] = [];
        const getDetail = () => Promise.reject(new ApiError(404, "not_found", "We couldn't find that character."));
        const { toast, shown } = fakeToast();
        await openDeepLink(fakeStore({ getDetail }, calls), toast, { kind: "add", slug: "no-such-one" });
        expect(shown).toEqual([{ kind: "error", message: "We couldn't find that character." }]);
        expect(calls).toEqual([]);
    });

    it("fetches a GIF by its id and adds it through the GIF path", async () => {
        const gif = { id: "xT9IgG50Fb7Mi0prBC", title: "Happy Dance" } as GifRecord;
        const api = { gif: vi.fn(() => Promise.resolve(gif)) };
        const addGif = vi.fn(() => Promise.resolve(null));
        const { toast, shown } = fakeToast();
        await openDeepLink(fakeStore({ api: api as never, addGif }), toast, { kind: "gif", slug: gif.id });
        expect(api.gif).toHaveBeenCalledWith(gif.id);
        expect(addGif).toHaveBeenCalledWith(gif, "deeplink");
        expect(shown).toEqual([]);
    });
});

describe("small rules", () => {
    it.each([
        ["ipek", "tr", "İ"],
        ["ipek", "en", "I"],
        ["ışık", "tr", "I"],
        ["😀 smile", "en", "😀"],
        ["", "en", ""],
    ])("the avatar of %j in %s is %j", (name, locale, letter) => {
        expect(avatarLetter(name, locale)).toBe(letter);
    });

    it.each([
        [0, 0.02],
        [1, 0.02],
        [40, 0.4],
        [100, 1],
    ])("a download at %d%% draws its bar at %d", (progress, scale) => {
        expect(progressScale(progress)).toBeCloseTo(scale);
    });

    it("joins the crash emoji into one picture", () => {
        expect([...CRASH_EMOJI].map((c) => c.codePointAt(0)!.toString(16))).toEqual(["1f635", "200d", "1f4ab"]);
    });
});

describe("the route kept for a reloaded page", () => {
    it.each([
        ["settings:account", "settings:account"],
        ["search:moss cat", "search:moss cat"],
        ["category:animals", "category:animals"],
        // Home is where a page starts anyway; anything that is no route is dropped.
        ["home", null],
        ["replace:ov-1", null],
        ["profile", null],
        ["", null],
    ])("a kept %j restores %j", (kept, restored) => {
        const storage = memoryStorage();
        keepRoute(storage, kept);
        expect(storage.getItem(ROUTE_KEY)).toBe(kept);
        expect(keptRoute(storage)).toBe(restored);
    });

    it("restores nothing from an empty or refusing storage", () => {
        expect(keptRoute(memoryStorage())).toBeNull();
        expect(keptRoute(null)).toBeNull();
        const refusing = { ...memoryStorage(), getItem: () => { throw new Error("denied"); }, setItem: () => { throw new Error("full"); } } as Storage;
        expect(() => keepRoute(refusing, "settings")).not.toThrow();
        expect(keptRoute(refusing)).toBeNull();
    });
});
