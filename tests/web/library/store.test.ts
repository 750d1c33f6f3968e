// The store's pure parts: the health check's and the device sign-in's
// back-off, the favourites record and its sync with the server, and the
// choice between the server and the built-in catalog.
import { ApiError, type AssetSummary } from "../../../web/library/api.ts";
import { onlineOrOffline } from "../../../web/library/store/async.ts";
import type { FavoritesRecord } from "../../../web/library/store/context.ts";
import {
    emptyFavorites,
    failedWish,
    FAVORITES_KEY,
    queuedForAccount,
    readFavorites,
    rebuiltItems,
    syncFavorites,
    toggledFavorites,
} from "../../../web/library/store/favorites.ts";
import {
    afterRefusal,
    afterSignIn,
    nextHealthDelay,
    noBackoff,
    signInWait,
    startHealthLoop,
    type Timers,
} from "../../../web/library/store/health.ts";
import { popRoute, pushRoute } from "../../../web/library/store/store.tsx";
import { MemoryStorage, removeGlobals } from "./fake-globals.ts";

afterEach(() => {
    removeGlobals();
});

function asset(id: string, slug = id.replace(/^\w+:/, "")): AssetSummary {
    return { id, slug, name: slug } as AssetSummary;
}

/** Timers a test steps by hand: each wait is recorded and run on request. */
function manualTimers() {
    const waits: number[] = [];
    let due: (() => void) | null = null;
    const timers: Timers = {
        setTimeout(fn, ms) {
            waits.push(ms);
            due = fn;
            return waits.length;
        },
        clearTimeout() {
            due = null;
        },
        now: () => 0,
    };
    return {
        timers,
        waits,
        fire() {
            const fn = due;
            due = null;
            fn?.();
        },
    };
}

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

describe("the health check", () => {
    it("waits 8, 12, 18, 27, 40.5 and then 60 s between failures, and 60 s after a success", async () => {
        const { timers, waits, fire } = manualTimers();
        const answers = [false, false, false, false, false, false, false, true, false];
        let online: boolean | null = null;
        const reports: [boolean, boolean | null][] = [];
        const stop = startHealthLoop({
            check: async () => answers.shift() ?? true,
            online: () => online,
            report: (ok, before) => {
                reports.push([ok, before]);
                online = ok;
            },
            timers,
        });
        for (let i = 0; i < 9; i++) {
            await settle();
            fire();
        }
        await settle();
        stop();
        expect(waits).toEqual([8_000, 12_000, 18_000, 27_000, 40_500, 60_000, 60_000, 60_000, 8_000, 60_000]);
        expect(reports.slice(0, 2)).toEqual([
            [false, null],
            [false, false],
        ]);
    });

    it("starts from 8 s when the connection was lost during the check itself", () => {
        expect(nextHealthDelay(false, false, 60_000)).toBe(8_000);
        expect(nextHealthDelay(false, true, 40_500)).toBe(60_000);
        expect(nextHealthDelay(true, true, 60_000)).toBe(60_000);
    });

    it("ignores a result that arrives after it was stopped", async () => {
        let answer: (ok: boolean) => void = () => {};
        const reports: boolean[] = [];
        const { timers, waits } = manualTimers();
        const stop = startHealthLoop({
            check: () => new Promise<boolean>((resolve) => (answer = resolve)),
            online: () => null,
            report: (ok) => reports.push(ok),
            timers,
        });
        stop();
        answer(true);
        await settle();
        expect(reports).toEqual([]);
        expect(waits).toEqual([]);
    });
});

describe("device sign-in after a refused token", () => {
    it("waits 30 s, then twice as long each time, up to 10 min", () => {
        let state = noBackoff;
        const waits: number[] = [];
        let now = 1_000_000;
        for (let i = 0; i < 7; i++) {
            state = afterSignIn(state, now);
            now += 1_000;
            state = afterRefusal(state, now);
            waits.push(signInWait(state, now) / 1000);
            now = state.notBefore;
            expect(signInWait(state, now)).toBe(0);
        }
        expect(waits).toEqual([30, 60, 120, 240, 480, 600, 600]);
    });

    it("starts again from 30 s when the last token lasted 10 min", () => {
        let state = afterRefusal(afterSignIn(noBackoff, 0), 1_000);
        state = afterRefusal(afterSignIn(state, 40_000), 41_000);
        expect(signInWait(state, 41_000)).toBe(60_000);
        state = afterSignIn(state, 200_000);
        state = afterRefusal(state, 200_000 + 600_000);
        expect(state.refusals).toBe(1);
        expect(signInWait(state, 800_000)).toBe(30_000);
    });
});

describe("the favourites record", () => {
    it.each([
        ["nothing", null],
        ["not JSON", "{"],
        ["no pending", JSON.stringify({ items: {} })],
        ["an array", JSON.stringify([])],
        ["items that are not an object", JSON.stringify({ items: [], pending: {} })],
    ])("starts empty from %s", (_name, stored) => {
        const storage = new MemoryStorage();
        if (stored !== null)
            storage.setItem(FAVORITES_KEY, stored);
        (globalThis as { localStorage?: unknown }).localStorage = storage;
        expect(readFavorites()).toEqual(emptyFavorites());
    });

    it("reads back what was stored, without wishes that are not booleans", () => {
        const storage = new MemoryStorage();
        storage.setItem(FAVORITES_KEY, JSON.stringify({ items: { pimu: asset("seed:pimu") }, pending: { pimu: true, odd: "yes" } }));
        (globalThis as { localStorage?: unknown }).localStorage = storage;
        expect(readFavorites()).toEqual({ items: { pimu: asset("seed:pimu") }, pending: { pimu: true } });
    });

    it("toggled twice offline ends with no item and a queued removal", () => {
        const cat = asset("seed:sleepy-cat");
        const once = toggledFavorites(emptyFavorites(), cat);
        expect(once.adding).toBe(true);
        const twice = toggledFavorites(once.record, cat);
        expect(twice.adding).toBe(false);
        expect(twice.record).toEqual({ items: {}, pending: { "sleepy-cat": false } });
    });
});

describe("a failed favourite call", () => {
    it.each([
        [new ApiError(0, "network", "Network error"), "stop"],
        [new ApiError(0, "timeout", "Request timed out"), "stop"],
        [new ApiError(500, "http_500", "Internal"), "stop"],
        [new ApiError(503, "DOWN", "Back soon"), "stop"],
        [new ApiError(429, "RATE_LIMITED", "Slow down"), "stop"],
        [new ApiError(401, "INVALID_TOKEN", "Expired"), "stop"],
        [new ApiError(400, "VALIDATION_ERROR", "Bad"), "drop"],
        [new ApiError(404, "NOT_FOUND", "Asset not found"), "drop"],
        [new ApiError(409, "CONFLICT", "Already"), "drop"],
        [new ApiError(422, "UNPROCESSABLE", "No"), "drop"],
        [new ApiError(403, "FORBIDDEN", "Not yours"), "keep"],
        [new ApiError(426, "insecure_server", "Not https"), "keep"],
        [new Error("odd"), "keep"],
    ])("%s → %s", (error, outcome) => {
        expect(failedWish(error)).toBe(outcome);
    });
});

describe("signing a guest in", () => {
    it("queues every favourite kept here as an addition, keeping the wishes already queued", () => {
        const record: FavoritesRecord = {
            items: { moss: asset("srv-moss", "moss"), pimu: asset("seed:pimu"), gif: asset("giphy:abc", "gif") },
            pending: { pimu: true, gone: false },
        };
        expect(queuedForAccount(record)).toEqual({ items: record.items, pending: { pimu: true, gone: false, moss: true, gif: true } });
        const settled = { items: record.items, pending: { moss: true, pimu: false, gif: true } };
        expect(queuedForAccount(settled)).toBe(settled);
    });
});

describe("rebuilding the favourites from the server", () => {
    const server = [asset("srv-1", "moon-moth"), asset("srv-2", "pimu")];

    it("keeps the server's items, local additions, and built-in or GIF favourites the server does not know", () => {
        const record: FavoritesRecord = {
            items: {
                "sleepy-cat": asset("seed:sleepy-cat"),
                "giphy-abc": asset("giphy:abc", "giphy-abc"),
                "old-server-item": asset("srv-9", "old-server-item"),
                "known-seed": asset("seed:known-seed"),
                "new-one": asset("srv-7", "new-one"),
            },
            pending: { pimu: false, "new-one": true },
        };
        const ids = new Map<string, string | null>([["known-seed", "srv-5"], ["sleepy-cat", null]]);
        const items = rebuiltItems(server, record, ids);
        // pimu waits to be removed; the server no longer lists old-server-item
        // and known-seed (which it has a record of), so they go.
        expect(Object.keys(items)).toEqual(["moon-moth", "sleepy-cat", "giphy-abc", "new-one"]);
    });
});

describe("the favourites sync", () => {
    function harness(
        record: FavoritesRecord,
        favorite: (id: string, on: boolean) => Promise<unknown>,
        server: AssetSummary[] = [],
        lookupFailure: (slug: string) => unknown = () => null,
    ) {
        let current = record;
        const calls: string[] = [];
        const ids = new Map<string, string | null>();
        const deps = {
            api: {
                favorite: (id: string, on: boolean) => {
                    calls.push(`${on ? "POST" : "DELETE"} ${id}`);
                    return favorite(id, on);
                },
                myFavorites: async () => {
                    calls.push("GET /me/favorites");
                    return { items: server };
                },
            } as never,
            current: () => current,
            update: (change: (r: FavoritesRecord) => FavoritesRecord) => {
                current = change(current);
            },
            // Built-in entries have server ids "srv-" + slug, except "local-only";
            // `lookupFailure` makes the lookup of a slug fail.
            lookupApiId: async (item: AssetSummary) => {
                const failure = lookupFailure(item.slug);
                if (failure)
                    throw failure;
                if (item.id.startsWith("giphy:") || item.slug === "local-only") {
                    ids.set(item.slug, null);
                    return null;
                }
                return item.id.startsWith("seed:") ? "srv-" + item.slug : item.id;
            },
            serverIds: ids,
            cancelled: () => false,
        };
        return { deps, calls, state: () => current };
    }

    const queued: FavoritesRecord = {
        items: { a: asset("seed:a"), "local-only": asset("seed:local-only"), c: asset("srv-c", "c") },
        pending: { a: true, "local-only": true, b: false, c: true },
    };

    it("sends each wish in queue order, then rebuilds from the server's list", async () => {
        const { deps, calls, state } = harness(queued, async () => null, [asset("srv-a", "a"), asset("srv-c", "c")]);
        await syncFavorites(deps);
        expect(calls).toEqual(["POST srv-a", "DELETE srv-b", "POST srv-c", "GET /me/favorites"]);
        expect(state().pending).toEqual({});
        expect(Object.keys(state().items)).toEqual(["a", "c", "local-only"]);
    });

    it("keeps the wish and ends the pass when the server is down", async () => {
        const { deps, calls, state } = harness(queued, async () => {
            throw new ApiError(503, "DOWN", "Back soon");
        });
        await syncFavorites(deps);
        expect(calls).toEqual(["POST srv-a"]);
        expect(state()).toEqual(queued);
    });

    it("forgets a wish the server answered for good, and goes on", async () => {
        const { deps, calls, state } = harness(queued, async (id) => {
            if (id === "srv-b")
                throw new ApiError(404, "NOT_FOUND", "Asset not found");
            if (id === "srv-c")
                throw new ApiError(403, "FORBIDDEN", "No");
            return null;
        });
        await syncFavorites(deps);
        expect(calls).toEqual(["POST srv-a", "DELETE srv-b", "POST srv-c", "GET /me/favorites"]);
        expect(state().pending).toEqual({ c: true });
    });

    it.each([
        ["no answer", new ApiError(0, "timeout", "Request timed out"), "stop"],
        ["a server error", new ApiError(503, "DOWN", "Back soon"), "stop"],
        ["a refusal that is no answer about the asset", new ApiError(403, "FORBIDDEN", "No"), "keep"],
        ["something odd", new Error("odd"), "keep"],
    ])("keeps a wish whose id lookup failed with %s", async (_name, failure, outcome) => {
        // b is a queued removal of a built-in character (its item is gone).
        const { deps, calls, state } = harness(queued, async () => null, [], (slug) => (slug === "b" ? failure : null));
        await syncFavorites(deps);
        expect(state().pending).toEqual(outcome === "stop" ? { b: false, c: true } : { b: false });
        expect(calls).toEqual(outcome === "stop" ? ["POST srv-a"] : ["POST srv-a", "POST srv-c", "GET /me/favorites"]);
    });

    it("forgets a wish for an asset the server has no record of", async () => {
        const { deps, calls, state } = harness({ items: { "local-only": asset("seed:local-only") }, pending: { "local-only": true } }, async () => null);
        await syncFavorites(deps);
        expect(calls).toEqual(["GET /me/favorites"]);
        expect(state()).toEqual({ items: { "local-only": asset("seed:local-only") }, pending: {} });
    });

    it("leaves a wish changed during its call queued", async () => {
        let toggle: () => void = () => {};
        const { deps, state } = harness({ items: { a: asset("seed:a") }, pending: { a: true } }, async () => {
            toggle();
            return null;
        });
        toggle = () => deps.update((record) => toggledFavorites(record, asset("seed:a")).record);
        await syncFavorites(deps);
        expect(state().pending).toEqual({ a: false });
    });

    it("stops after the current step once a newer pass started", async () => {
        let cancelled = false;
        const { deps, calls } = harness(queued, async () => {
            cancelled = true;
            return null;
        });
        await syncFavorites({ ...deps, cancelled: () => cancelled });
        expect(calls).toEqual(["POST srv-a"]);
    });
});

describe("online or offline", () => {
    const offline = async () => "catalog";

    const cases: [boolean | null, () => Promise<string>, { data: string; offline: boolean }][] = [
        [true, async () => "server", { data: "server", offline: false }],
        [true, () => Promise.reject(new ApiError(0, "network", "Network error")), { data: "catalog", offline: true }],
        [true, () => Promise.reject(new ApiError(0, "timeout", "Request timed out")), { data: "catalog", offline: true }],
        [true, () => Promise.reject(new ApiError(0, "no_server", "No server address")), { data: "catalog", offline: true }],
        [false, async () => "server", { data: "catalog", offline: true }],
        [null, async () => "server", { data: "catalog", offline: true }],
    ];
    it.each(cases)("online %s", async (online, fromServer, expected) => {
        expect(await onlineOrOffline<string>(online, fromServer, offline)).toEqual(expected);
    });

    it.each([new ApiError(500, "http_500", "Internal"), new ApiError(0, "aborted", "Request cancelled")])("hands %s to the caller", async (error) => {
        await expect(onlineOrOffline(true, () => Promise.reject(error), offline)).rejects.toBe(error);
    });
});

describe("the navigation stack", () => {
    it("keeps the current route once, and at most 21 entries", () => {
        let stack: readonly string[] = ["home"];
        const same = pushRoute(stack, "home");
        expect(same).toBe(stack);
        for (let i = 1; i <= 25; i++)
            stack = pushRoute(stack, `category:c${i}`);
        expect(stack).toHaveLength(21);
        expect(stack[0]).toBe("category:c5");
        expect(stack[20]).toBe("category:c25");
    });

    it("goes back until one entry is left", () => {
        expect(popRoute(["home", "discover"])).toEqual(["home"]);
        const one = ["home"];
        expect(popRoute(one)).toBe(one);
    });
});
