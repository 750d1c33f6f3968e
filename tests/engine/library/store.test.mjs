// The library page's store in WebKitGTK, on both paths: behind a fake shell
// (the program's bridge) and on the stand-in backend of the browser preview.
// It talks to the fake product server, or to no server at all. The views come
// later; the store is driven here through a small test page (pages/store.tsx)
// that mounts it with its providers and hands it to the test.
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { beforeEach, describe, it } from "node:test";
import { Key, page, server, sleep, useBrowserAndServer } from "./harness.mjs";

const catalog = JSON.parse(readFileSync(new URL("../../../seed/catalog.json", import.meta.url), "utf8"));
const INSTALL_ID = "00000000-0000-4000-8000-000000000001";
/** Nothing listens there: every request fails at once. */
const CLOSED = "http://127.0.0.1:9";

useBrowserAndServer();
beforeEach(async () => {
    await server.reset();
});

/** Opens the store's test page on one path with these settings (and a faster clock for long waits). */
async function openStore(path, { settings = {}, account = null, fastClock = 0, storage = {} } = {}) {
    const session = fastClock ? { "kobalune.test.fastClock": String(fastClock) } : {};
    if (path === "shell") {
        session["kobalune.test.fakeShell"] = { state: { settings, account } };
        await page.open("/test-shell/store.html", { session, storage });
    } else {
        const mock = { settings: { onboardingDone: true, ...settings }, account, installId: INSTALL_ID };
        await page.open("/test/store.html", { session, storage: { "kobalune.mock.state.v1": mock, ...storage } });
    }
    await page.waitFor(() => {
        const onscreen = document.querySelector("[data-testid=onscreen]");
        return onscreen !== null && onscreen.textContent !== "-";
    }, { message: "the store never got the state" });
}

const shown = (id) => page.run((name) => document.querySelector(`[data-testid=${name}]`).textContent, id);
const waitShown = (id, text, timeout = 15000) =>
    page.waitFor((name, wanted) => document.querySelector(`[data-testid=${name}]`).textContent === wanted, { timeout, message: `${id} never showed ${text}` }, id, text);

/** Waits until a dialog has the focus, which it takes when it starts answering keys. */
const waitForFocusIn = (selector) =>
    page.waitFor((sel) => document.activeElement?.closest(sel) != null, { message: `the focus never went into ${selector}` }, selector);

/** Waits until the fake server got a request matching `match` (method and path), and returns it. */
async function serverRequest(method, path, { timeout = 15000, where = () => true } = {}) {
    const end = Date.now() + timeout;
    for (;;) {
        const found = (await server.requests()).filter((request) => request.method === method && request.path === path && where(request));
        if (found.length > 0)
            return found;
        if (Date.now() > end)
            throw new Error(`the page never sent ${method} ${path}`);
        await new Promise((resolve) => setTimeout(resolve, 100));
    }
}

describe("boot", () => {
    it("starts the store on the program's bridge: state, flags and the opening recorded", async () => {
        await page.open("/shell.html");
        await page.waitFor(() => document.querySelector(".app"));
        await page.waitFor(() => window.__fakeShell.calls.some((call) => call.name === "track_event"));
        const calls = (await page.calls()).filter((call) => call.kind === "invoke");
        assert.deepEqual(calls.filter((call) => call.name === "get_state").length, 1);
        assert.ok(calls.some((call) => call.name === "get_flags"));
        assert.deepEqual(calls.find((call) => call.name === "track_event").args, { name: "library_opened" });
        // The notices' container is there, empty, after the page's content.
        assert.equal(await page.run(() => document.querySelector("#root > .toasts[role=status][aria-live=polite]")?.children.length), 0);
    });

    it("starts the store on the stand-in backend", async () => {
        await page.open("/index.html");
        await page.waitFor(() => document.querySelector(".app"));
        assert.equal(await page.run(() => document.querySelectorAll(".toasts").length), 1);
    });
});

for (const path of ["shell", "browser"]) {
    describe(`the ${path} path`, () => {
        it("answers from the built-in catalog while there is no server, and knows nothing of the connection until the first check", async () => {
            await openStore(path, { settings: { apiBaseUrl: "" } });
            const loaded = await page.run(async () => {
                const { store, loadHome, loadAssets, loadCategories, loadSuggestions } = window.__store;
                const home = await loadHome(store.api, store.online, "en");
                const assets = await loadAssets(store.api, store.online, "en", { sort: "new", page: 1, limit: 100 });
                const categories = await loadCategories(store.api, store.online, "en");
                const suggestions = await loadSuggestions(store.api, store.online, "tr", "kedi");
                return {
                    offline: [home.offline, assets.offline, categories.offline, suggestions.offline],
                    featured: home.data.featured.length > 0,
                    total: assets.data.total,
                    items: assets.data.items.length,
                    ids: assets.data.items.every((item) => item.id.startsWith("seed:")),
                    categories: categories.data.length,
                    counted: categories.data.reduce((sum, category) => sum + category.assetCount, 0),
                    suggested: suggestions.data.assets.map((item) => item.slug),
                };
            });
            assert.deepEqual(loaded.offline, [true, true, true, true]);
            assert.equal(loaded.featured, true);
            assert.deepEqual([loaded.total, loaded.items, loaded.ids], [33, 33, true]);
            assert.equal(loaded.categories, 16);
            assert.equal(loaded.counted, 33);
            assert.ok(loaded.suggested.includes("sleepy-cat"), loaded.suggested.join(","));
            await new Promise((resolve) => setTimeout(resolve, 1000));
            assert.equal(await shown("online"), "null");
        });

        it("adds a character with undo: the command's exact arguments, the toast, and undo taking it off the screen", async () => {
            const overlay = { id: "ov-1", source: null, displayId: "DP-1", x: 1, y: 2, size: 96, opacity: 1, speed: 1, mirror: false, paused: false, clickThrough: false, locked: false, alwaysOnTop: true, petMode: false, createdAt: "2026-01-01T00:00:00Z" };
            await openStore(path, { settings: { apiBaseUrl: server.url } });
            if (path === "shell")
                await page.reply("add_overlay", overlay);
            const added = await page.run(async () => {
                const { store, seed } = window.__store;
                const asset = await seed("sleepy-cat");
                const result = await store.addToScreen(asset, "library", { size: 96, position: "center" });
                return { id: result?.id ?? null, name: asset.name };
            });
            assert.ok(added.id);
            const message = await page.waitForToast(".toast-success .toast-msg", `${added.name} artık ekranında ✨`);
            assert.equal(message, `${added.name} artık ekranında ✨`);
            const entry = catalog.entries.find((candidate) => candidate.slug === "sleepy-cat");
            const thumb = await page.run(() => new URL(document.querySelector(".toast-success img.toast-thumb.checker").src).pathname);
            assert.equal(thumb, `/seed/${entry.file}`);
            if (path === "shell") {
                const [call] = await page.calls("add_overlay");
                assert.deepEqual(Object.keys(call.args.input), ["source", "via", "size", "position"]);
                const { source, ...rest } = call.args.input;
                assert.deepEqual(rest, { via: "library", size: 96, position: "center" });
                assert.deepEqual(Object.keys(source), ["assetId", "slug", "name", "assetType", "origin", "character", "motionPreset", "thumbnailUrl", "width", "height"]);
                assert.deepEqual(
                    { ...source, character: undefined },
                    { assetId: "seed:sleepy-cat", slug: "sleepy-cat", name: added.name, assetType: entry.assetType, origin: "builtin", character: undefined, motionPreset: null, thumbnailUrl: `seed/${entry.file}`, width: entry.width, height: entry.height },
                );
                assert.ok(Array.isArray(source.character.states) || typeof source.character.states === "object");
            } else {
                await waitShown("onscreen", "1");
            }
            await page.click(".toast-success .toast-action");
            if (path === "shell") {
                await page.waitFor(() => window.__fakeShell.calls.some((call) => call.name === "remove_overlay"));
                assert.deepEqual((await page.calls("remove_overlay"))[0].args, { id: "ov-1" });
            } else {
                await waitShown("onscreen", "0");
            }
            // The action dismisses its toast.
            await page.waitFor(() => document.querySelector(".toast-success") === null);
            // A built-in character is no server asset: no use is recorded.
            assert.equal((await server.requests()).filter((request) => request.path.endsWith("/use")).length, 0);
        });

        it("signs the device in once the server answers, and sends the token from then on", async () => {
            await openStore(path, { settings: { apiBaseUrl: server.url } });
            await waitShown("account", "device");
            const [signIn] = await serverRequest("POST", "/api/v1/auth/device");
            const language = await page.run(() => navigator.language);
            assert.deepEqual(Object.keys(signIn.json), ["installId", "platform", "appVersion", "locale"]);
            assert.deepEqual(signIn.json, { installId: INSTALL_ID, platform: "linux", appVersion: path === "shell" ? "0.1.0" : signIn.json.appVersion, locale: language });
            assert.equal(signIn.headers.authorization, undefined);
            const [me] = await serverRequest("GET", "/api/v1/me/favorites", { where: (request) => Boolean(request.headers.authorization) });
            assert.match(me.headers.authorization, /^Bearer tok_[0-9a-f]+$/);
            assert.equal(me.query.limit, "60");
            const health = await serverRequest("GET", "/api/v1/health");
            assert.ok(health.every((request) => request.headers.authorization === undefined));
            if (path === "shell") {
                const [call] = await page.calls("set_account");
                assert.deepEqual(Object.keys(call.args.account), ["token", "userId", "email", "username", "isAnonymous"]);
                assert.equal(`Bearer ${call.args.account.token}`, me.headers.authorization);
                assert.equal(call.args.account.isAnonymous, true);
            }
        });

        it("confirms: a question replaced by another answers no, and only the newest is shown", async () => {
            await openStore(path, { settings: { apiBaseUrl: "" } });
            await page.run(() => {
                window.__answers = [];
                window.__store.confirm({ title: "Remove everything?", danger: true }).then((answer) => window.__answers.push(["first", answer]));
            });
            await page.waitForText(".modal.confirm .modal-title", "Remove everything?");
            assert.equal(await page.run(() => document.activeElement.className), "btn btn-danger");
            await page.run(() => {
                window.__store.confirm({ title: "Log out?", body: "Characters on your screen stay." }).then((answer) => window.__answers.push(["second", answer]));
            });
            await page.waitForText(".modal.confirm .modal-title", "Log out?");
            assert.deepEqual(await page.run(() => window.__answers), [["first", false]]);
            assert.equal(await page.run(() => document.querySelectorAll(".modal-backdrop").length), 1);
            // The dialog fades in; its text is read from the page, not as drawn.
            assert.equal(await page.waitForText(".confirm-body", "Characters"), "Characters on your screen stay.");
            assert.equal(await page.run(() => document.activeElement.textContent), "Tamam");
            await page.click(".modal.confirm .btn-primary");
            await page.waitFor(() => window.__answers.length === 2, { message: "the confirm button did not answer" });
            assert.deepEqual(await page.run(() => window.__answers), [["first", false], ["second", true]]);
            assert.equal(await page.run(() => document.querySelector(".modal-backdrop")), null);

            // Escape answers no.
            await page.run(() => {
                window.__store.confirm({ title: "Delete it?" }).then((answer) => window.__answers.push(["third", answer]));
            });
            await page.waitForText(".modal.confirm .modal-title", "Delete it?");
            await waitForFocusIn(".modal.confirm");
            await page.key(Key.ESCAPE);
            await page.waitFor(() => window.__answers.length === 3, { message: "Escape did not answer" });
            assert.deepEqual((await page.run(() => window.__answers))[2], ["third", false]);
        });
    });
}

describe("the connection", () => {
    it("backs off while the server is down and comes back online when it answers", async () => {
        await server.answer({ method: "GET", path: "/api/v1/health", status: 503, body: { error: { code: "DOWN", message: "Back soon" } } });
        await openStore("shell", { settings: { apiBaseUrl: server.url }, fastClock: 100 });
        await page.waitFor(() => window.__waits.length >= 6, { message: "the health check did not back off" });
        assert.equal(await shown("online"), "false");
        assert.equal(await shown("data-version"), "0");
        const waits = await page.run(() => window.__waits.slice(0, 6));
        assert.deepEqual(waits, [8000, 12000, 18000, 27000, 40500, 60000]);

        await server.control("answers", { method: "DELETE" });
        await waitShown("online", "true");
        assert.ok(Number(await shown("data-version")) >= 1);
        const checks = await server.requests();
        assert.ok(checks.filter((request) => request.path === "/api/v1/health").length >= 7);
    });

    it("gets online from the one extra check the browser's online event makes", async () => {
        await openStore("shell", { settings: { apiBaseUrl: "" } });
        await page.run(() => window.dispatchEvent(new Event("online")));
        // No address: the extra check asks nobody, and nothing changes.
        await new Promise((resolve) => setTimeout(resolve, 500));
        assert.equal(await shown("online"), "null");
        await page.emit("kobalune://state", await page.run(() => ({ ...window.__store.store.app, settings: { ...window.__store.store.app.settings, apiBaseUrl: "http://127.0.0.1:9" }, revision: 10 })));
        await waitShown("online", "false");
    });

    it("waits 30 s, then twice as long each time, before signing the device in again after the server refused its token", async () => {
        await openStore("shell", { settings: { apiBaseUrl: server.url }, fastClock: 100 });
        await waitShown("account", "device");
        await server.answer({ method: "GET", path: "/api/v1/flags", status: 401, body: { error: { code: "INVALID_TOKEN", message: "Your session has expired." } } });
        await page.run(() => window.__store.store.bumpData());
        // Each sign-in raises the data version, which fetches the flags again: refused again.
        await page.waitFor(() => window.__fakeShell.calls.filter((call) => call.name === "set_account").length >= 6, { message: "no third refusal" });
        // The health check waits 60 s each time; the rest are the sign-in's
        // waits, taken a moment after each refusal: at most 30, 60 and 120 s.
        const waits = await page.run(() => window.__waits.filter((ms) => ms !== 60000));
        assert.equal(waits.length, 3, waits.join(","));
        for (const [index, cap] of [30000, 60000, 120000].entries())
            assert.ok(waits[index] <= cap && waits[index] > cap / 2, waits.join(","));
        const accounts = (await page.calls("set_account")).map((call) => (call.args.account.token ? "token" : "cleared"));
        assert.deepEqual(accounts, ["token", "cleared", "token", "cleared", "token", "cleared"]);
        assert.equal((await server.requests()).filter((request) => request.path === "/api/v1/auth/device").length, 3);
    });
});

describe("favourites", () => {
    it("are kept while offline, sent after the device signs in, and a built-in one the server does not know stays", async () => {
        await server.answer({ method: "GET", path: "/api/v1/health", status: 503, body: {} });
        await openStore("shell", { settings: { apiBaseUrl: server.url }, fastClock: 100 });
        await waitShown("online", "false");
        const names = await page.run(async () => {
            const { store, seed } = window.__store;
            const pimu = await seed("pimu");
            const cat = await seed("sleepy-cat");
            store.toggleFavorite(pimu);
            await new Promise((resolve) => setTimeout(resolve, 50));
            window.__store.store.toggleFavorite(cat);
            return [pimu.name, cat.name];
        });
        await waitShown("pending", JSON.stringify({ pimu: true, "sleepy-cat": true }));
        await page.waitForToast(".toast-success .toast-msg", `${names[1]} favorilere eklendi`);
        const stored = JSON.parse(await page.run(() => localStorage.getItem("kobalune.favorites.v1")));
        assert.deepEqual(Object.keys(stored.items), ["pimu", "sleepy-cat"]);
        assert.equal((await server.requests()).filter((request) => request.path.includes("/favorite")).length, 0);

        await server.control("answers", { method: "DELETE" });
        await waitShown("pending", "{}");
        const [sent] = await serverRequest("POST", "/api/v1/assets/ast_seed_pimu/favorite");
        assert.match(sent.headers.authorization, /^Bearer tok_/);
        await serverRequest("GET", "/api/v1/assets/sleepy-cat");
        await serverRequest("GET", "/api/v1/me/favorites");
        await waitShown("favorites", "pimu,sleepy-cat");
    });

    it("keep a wish the server could not take (503) until it can", async () => {
        await openStore("shell", { settings: { apiBaseUrl: server.url } });
        await waitShown("account", "device");
        await serverRequest("GET", "/api/v1/me/favorites");
        await server.answer({ method: "POST", path: "/api/v1/assets/ast_seed_butterfly/favorite", status: 503, body: { error: { code: "DOWN", message: "Back soon" } } });
        await page.run(async () => {
            const { store, seed } = window.__store;
            store.toggleFavorite(await seed("blue-butterfly"));
        });
        await serverRequest("POST", "/api/v1/assets/ast_seed_butterfly/favorite");
        // The next sync tries again and is refused again: still queued.
        await page.run(() => window.__store.store.bumpData());
        const attempts = async () => (await server.requests()).filter((request) => request.path === "/api/v1/assets/ast_seed_butterfly/favorite").length;
        const end = Date.now() + 15000;
        while ((await attempts()) < 2 && Date.now() < end)
            await new Promise((resolve) => setTimeout(resolve, 100));
        assert.ok((await attempts()) >= 2);
        await new Promise((resolve) => setTimeout(resolve, 300));
        assert.equal(await shown("pending"), JSON.stringify({ "blue-butterfly": true }));
        assert.ok((await shown("favorites")).includes("blue-butterfly"));

        await server.control("answers", { method: "DELETE" });
        await page.run(() => window.__store.store.bumpData());
        await waitShown("pending", "{}");
        await waitShown("favorites", "blue-butterfly");
    });
});

describe("favourites whose server id could not be looked up", () => {
    const ayse = { token: "fixture-token-ayse", userId: "usr_ayse", email: "ayse@example.com", username: "ayse_draws", isAnonymous: false };
    const butterfly = { id: "seed:blue-butterfly", slug: "blue-butterfly", name: "Blue Butterfly" };
    // [what is queued, the failed lookup, the favourite call it must come to]
    const cases = [
        ["an addition", { items: { "blue-butterfly": butterfly }, pending: { "blue-butterfly": true } }, { path: "/api/v1/assets/blue-butterfly", status: 503, body: { error: { code: "DOWN", message: "Back soon" } } }, ["POST", "/api/v1/assets/ast_seed_butterfly/favorite"]],
        // No answer at all: the page gives up after its time limit and is offline until the next check.
        ["a removal", { items: {}, pending: { pimu: false } }, { path: "/api/v1/assets/pimu", silent: true }, ["DELETE", "/api/v1/assets/ast_seed_pimu/favorite"]],
    ];
    for (const [wish, record, failure, [method, path]] of cases) {
        it(`keep ${wish} queued when the lookup ${failure.silent ? "times out" : `answers ${failure.status}`}, and send it later`, async () => {
            await server.answer({ method: "GET", once: true, ...failure });
            await openStore("shell", { settings: { apiBaseUrl: server.url }, account: ayse, fastClock: 100, storage: { "kobalune.favorites.v1": record } });
            await serverRequest("GET", failure.path);
            if (!failure.silent) {
                await sleep(500);
                assert.equal(await shown("pending"), JSON.stringify(record.pending));
                assert.equal((await server.requests()).filter((request) => request.path === path).length, 0);
                await page.run(() => window.__store.store.bumpData());
            }
            const [sent] = await serverRequest(method, path, { timeout: 30000 });
            assert.equal(sent.headers.authorization, "Bearer fixture-token-ayse");
            await waitShown("pending", "{}");
            const kept = (await shown("favorites")).split(",");
            assert.equal(kept.includes(wish === "an addition" ? "blue-butterfly" : "pimu"), wish === "an addition", kept.join(","));
        });
    }
});

describe("notices and dialogs", () => {
    it("show at most four toasts, the newest last, and an error toast until it is dismissed", async () => {
        await openStore("shell", { settings: { apiBaseUrl: "" } });
        await page.run(() => {
            for (let i = 1; i <= 5; i++)
                window.__store.toast.info(`Notice ${i}`);
        });
        await page.waitFor(() => document.querySelectorAll(".toasts .toast").length === 4);
        assert.deepEqual(await page.run(() => [...document.querySelectorAll(".toasts .toast-msg")].map((el) => el.textContent)), ["Notice 2", "Notice 3", "Notice 4", "Notice 5"]);
        const id = await page.run(() => window.__store.toast.error("<img src=x onerror=alert(1)> went wrong"));
        assert.equal(id, 6);
        await page.waitForToast(".toast-error .toast-msg", "<img src=x onerror=alert(1)> went wrong");
        assert.equal(await page.run(() => document.querySelector(".toast-error img")), null);
        assert.equal(await page.run(() => document.querySelector(".toast-error .toast-close").getAttribute("aria-label")), "Kapat");
        await page.click(".toast-error .toast-close");
        await page.waitFor(() => document.querySelector(".toast-error") === null);
        // The info toasts leave by themselves after 3.5 s.
        await page.waitFor(() => document.querySelectorAll(".toasts .toast").length === 0);
    });

    it("time a toast from when it is on screen, also when the window draws it late", async () => {
        await openStore("shell", { settings: { apiBaseUrl: "" } });
        // The page is held for 4 s right after asking for the toast, longer
        // than its 3.5 s: as on a busy machine, nothing is drawn meanwhile.
        await page.run(() => {
            window.__store.toast.info("Late");
            const end = performance.now() + 4000;
            while (performance.now() < end);
        });
        const shown = await page.run(async () => {
            await new Promise((resolve) => setTimeout(resolve, 1000));
            const toast = document.querySelector(".toasts .toast");
            return toast ? { text: toast.textContent, leaving: toast.classList.contains("is-leaving") } : null;
        });
        assert.deepEqual(shown, { text: "Late", leaving: false });
        await page.waitFor(() => document.querySelectorAll(".toasts .toast").length === 0);
    });

    it("stack: Escape closes only the topmost dialog, the focus stays inside and goes back where it was", async () => {
        await openStore("shell", { settings: { apiBaseUrl: "" } });
        await page.click("[data-testid=open-sheet]");
        await page.waitFor(() => document.activeElement?.dataset.testid === "sheet-button", { message: "the sheet did not take the focus" });
        assert.equal(await page.run(() => document.querySelector(".modal-backdrop.modal-sheet .modal[role=dialog][aria-modal=true]").getAttribute("aria-label")), "A sheet");
        // Tab from the last control wraps to the first one (the close button in the head).
        await page.key(Key.TAB);
        assert.equal(await page.run(() => document.activeElement.dataset.testid), "sheet-last");
        await page.key(Key.TAB);
        assert.equal(await page.run(() => document.activeElement.getAttribute("aria-label")), "Kapat");

        await page.run(() => {
            window.__answers = [];
            window.__store.confirm({ title: "Really?" }).then((answer) => window.__answers.push(answer));
        });
        await page.waitForText(".modal.confirm .modal-title", "Really?");
        await waitForFocusIn(".modal.confirm");
        await page.key(Key.ESCAPE);
        await page.waitFor(() => window.__answers.length === 1, { message: "Escape did not answer the confirmation" });
        assert.deepEqual(await page.run(() => window.__answers), [false]);
        assert.equal(await page.run(() => document.querySelectorAll(".modal-backdrop").length), 1);
        await waitForFocusIn(".modal-sheet");
        await page.key(Key.ESCAPE);
        await page.waitFor(() => document.querySelector(".modal-backdrop") === null, { message: "Escape did not close the sheet" });
        assert.equal(await page.run(() => document.activeElement.dataset.testid), "open-sheet");
    });
});
