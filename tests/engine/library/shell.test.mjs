// The library window's frame in WebKitGTK: boot and the crash panel, the
// sidebar, the top bar's switches, search with its suggestions, the
// backend's deep-link and navigate events, and the update banner. Most run
// on the shell path (a fake shell records every command); the add flows
// also run on the browser path, whose stand-in backend places overlays.
import assert from "node:assert/strict";
import { describe, it } from "node:test";
import { Key, page, pollUntil, server, sleep, useBrowserAndServer } from "./harness.mjs";
import { expectPillAfterFirstHealthCheck } from "./library-fixtures.mjs";

useBrowserAndServer();

const OFFLINE = "http://127.0.0.1:9";
const frame = () => document.querySelector(".app") !== null;

const pimuOverlay = {
    id: "ov-1",
    source: { assetId: "seed:pimu", slug: "pimu", name: "Pimu", assetType: "svg", origin: "builtin", character: {}, motionPreset: null, thumbnailUrl: null, width: 200, height: 200 },
    displayId: "DP-1", x: 10, y: 20, size: 180, opacity: 1, speed: 1, mirror: false, paused: false, clickThrough: false,
    locked: false, alwaysOnTop: false, petMode: true, createdAt: "2026-12-01T10:00:00Z",
};

/** Opens the page on the shell path in English, with the server address and whatever else the test sets up. */
async function openShell({ api = OFFLINE, state = {}, replies = {}, rejections = {}, width } = {}) {
    if (width)
        await setViewportWidth(width);
    const setup = {
        state: { ...state, settings: { locale: "en", apiBaseUrl: api, ...state.settings } },
        replies: { add_overlay: pimuOverlay, ...replies },
        rejections,
    };
    await page.open("/shell.html", { storage: { "kobalune.locale": "en" }, session: { "kobalune.test.fakeShell": setup } });
}

/** Resizes the browser window until the page's viewport is `width` CSS pixels wide. */
async function setViewportWidth(width) {
    const window = page.driver.manage().window();
    await window.setRect({ width, height: 800 });
    for (let attempt = 0; attempt < 3; attempt++) {
        const inner = await page.driver.executeScript("return window.innerWidth");
        if (inner === width)
            return;
        const rect = await window.getRect();
        await window.setRect({ width: rect.width + (width - inner), height: 800 });
    }
}

/**
 * Waits until the page has found the server reachable: it then asks for the
 * server's flags. On a busy machine the page alone can take many seconds to
 * start.
 */
async function waitForOnline() {
    await pollUntil(() => server.requests("/api/v1/flags"), (log) => log.length > 0, { timeout: 60000, message: "the page never found the server reachable" });
}

/**
 * (In the page.) Records every request of the page that failed, with how
 * long it had run, in `window.__failedFetches`.
 */
function watchFailedFetches() {
    if (window.__failedFetches)
        return;
    window.__failedFetches = [];
    const original = window.fetch;
    window.fetch = (input, init) => {
        const started = performance.now();
        const answer = original(input, init);
        answer.catch(() => window.__failedFetches.push({ url: String(input?.url ?? input), ms: performance.now() - started }));
        return answer;
    };
}

/**
 * Waits until a suggestion shows `name`. On a starved machine a request can
 * run out of its time limit (3.5 s for the health check, 4 s for
 * suggestions) however near the server is: the page then counts the server
 * as lost, shows the built-in catalog's suggestions, and finds the server
 * again only at its next health check, up to a minute later. Only then,
 * the test tells the page that the network is back, as the browser would,
 * and the page checks at once and asks again. Returns whether that was
 * needed; anything else that keeps the suggestion away fails.
 */
async function waitForSuggestion(name) {
    try {
        await page.waitForText(".search-opt-name", name);
        return false;
    } catch (error) {
        const lost = await page.run(() => window.__failedFetches.filter((entry) => entry.ms >= 3400));
        if (lost.length === 0)
            throw error;
        console.error(`[shell.test] requests ran out of their time limit (${JSON.stringify(lost)}); the network is back`);
        await page.run(() => window.dispatchEvent(new Event("online")));
        await page.waitForText(".search-opt-name", name);
        return true;
    }
}

/**
 * Types `text` into the focused search field and waits until its list shows
 * `name` and has settled: on a busy machine the keys come further apart than
 * the page's pause before it asks, an earlier text's suggestions (for "pi",
 * say) can show `name` first, and the last text's then replace the list
 * under the arrow keys. Settled is no key for a second and the same rows
 * on two looks half a second apart.
 */
async function typeAndWaitForSuggestions(text, name) {
    await page.run(() => {
        window.__lastKeyAt = performance.now();
        document.querySelector(".search-input").addEventListener("input", () => (window.__lastKeyAt = performance.now()));
    });
    await page.key(...text.split(""));
    await page.waitForText(".search-opt-name", name);
    const look = () => page.run(() => ({ rows: [...document.querySelectorAll(".search-opt")].map((row) => row.textContent), quiet: performance.now() - window.__lastKeyAt }));
    let last = await look();
    await pollUntil(
        async () => {
            await sleep(500);
            const now = await look();
            const settled = now.quiet >= 1000 && JSON.stringify(now.rows) === JSON.stringify(last.rows);
            last = now;
            return settled ? now : null;
        },
        (answer) => answer !== null,
        { message: () => `the suggestions never settled (${JSON.stringify(last)})` },
    );
    assert.ok(last.rows.some((row) => row.includes(name)), JSON.stringify(last.rows));
}

const addCalls = async () => (await page.calls("add_overlay")).map((call) => call.args.input);

describe("boot", () => {
    it("shows the boot dot until the backend's state arrives", async () => {
        await openShell({ rejections: { get_state: "bridge not ready" } });
        await page.find(".boot .boot-dot");
        await sleep(300);
        assert.equal(await page.run(frame), false);
        await page.run(() => window.__fakeShell.emit("kobalune://state", window.__fakeShell.state));
        await page.waitFor(frame);
        assert.equal(await page.run(() => document.querySelector(".boot")), null);
    });

    it("replaces only a crashing view with the crash panel, and recovers", async () => {
        await server.reset();
        // A category whose name is not a text cannot be drawn.
        await server.answer({ method: "GET", path: "/api/v1/categories", status: 200, body: { items: [{ slug: "odd", name: { en: "Odd" }, emoji: "?", color: "#123456", assetCount: 1 }] } });
        await openShell({ api: server.url });
        await waitForOnline();
        await page.click(".nav-item:nth-child(5)");
        const panel = await page.waitForText(".crash", "Oops — Kobalune tripped over something.");
        assert.ok(panel.includes("\u{1F635}\u200D\u{1F4AB}"), panel);
        assert.equal(await page.run(() => [".sidebar", ".topbar"].every((selector) => document.querySelector(selector))), true);
        await sleep(500);
        await page.screenshot("crash-panel");

        // Another view shows normally.
        await page.click(".nav-item:nth-child(1)");
        await page.waitFor(() => document.querySelector(".crash") === null && document.querySelector(".view-home"));

        // Back on the broken one, "Try again" draws it anew once the data is sound.
        await page.click(".nav-item:nth-child(5)");
        await page.find(".crash");
        await server.control("answers", { method: "DELETE" });
        await page.click(".crash .btn-primary");
        await page.waitFor(() => document.querySelector(".crash") === null && document.querySelectorAll(".cat-tile:not(.skeleton)").length > 0);
    });
});

describe("the sidebar", () => {
    it("marks the current page, counts what is on screen and folds to icons below 980 px", async () => {
        await setViewportWidth(1180);
        await page.open("/index.html", { storage: { "kobalune.mock.state.v1": { settings: { onboardingDone: true } } } });
        await page.waitFor(frame);
        assert.equal(await page.run(() => document.querySelector(".nav-badge")), null);
        await page.run(() => window.__kobaluneMock.emit("kobalune://deep-link", { kind: "add", slug: "pimu" }));
        assert.equal(await page.waitForText(".nav-badge", "1"), "1");
        // The stand-in backend speaks Turkish until told otherwise.
        await page.waitForToast(".toast", "Pimu artık ekranında ✨");
        const wide = await page.run(() => ({
            sidebar: document.querySelector(".sidebar").getBoundingClientRect().width,
            label: getComputedStyle(document.querySelector(".nav-item > span")).display !== "none",
            current: document.querySelector("[aria-current=page]").textContent,
        }));
        assert.deepEqual(wide, { sidebar: 236, label: true, current: "Ana sayfa" });
        await page.screenshot("sidebar-wide");

        await setViewportWidth(970);
        const narrow = await page.run(() => ({
            sidebar: document.querySelector(".sidebar").getBoundingClientRect().width,
            label: getComputedStyle(document.querySelector(".nav-item > span")).display,
            account: getComputedStyle(document.querySelector(".account-text")).display,
            badge: getComputedStyle(document.querySelector(".nav-badge")).position,
        }));
        assert.deepEqual(narrow, { sidebar: 76, label: "none", account: "none", badge: "absolute" });
        await page.screenshot("sidebar-collapsed");
        await setViewportWidth(1180);
    });
});

describe("the sidebar's mark of the current page", () => {
    /**
     * (In the page.) The class of the first box that clips the active item's
     * bar, the 3 px strip on the sidebar's left edge; null when it shows whole.
     */
    function clipOfActiveBar() {
        const item = document.querySelector(".nav-item.is-active");
        const bar = getComputedStyle(item, "::before");
        const box = item.getBoundingClientRect();
        const left = box.left + parseFloat(bar.left);
        const right = left + parseFloat(bar.width);
        const top = box.top + parseFloat(bar.top);
        const bottom = box.bottom - parseFloat(bar.bottom);
        for (let box = item.parentElement; box; box = box.parentElement) {
            const style = getComputedStyle(box);
            if (style.overflowX === "visible" && style.overflowY === "visible")
                continue;
            const outer = box.getBoundingClientRect();
            const clipLeft = outer.left + box.clientLeft;
            const clipTop = outer.top + box.clientTop;
            if (left < clipLeft - 0.5 || right > clipLeft + box.clientWidth + 0.5 || top < clipTop - 0.5 || bottom > clipTop + box.clientHeight + 0.5)
                return box.className || box.tagName;
        }
        return null;
    }

    it("shows the bar beside every current item, the scrolling list's and the settings'", async () => {
        for (const width of [1180, 970]) {
            await openShell({ state: { settings: { onboardingDone: true } }, width });
            await page.waitFor(frame);
            for (const view of ["home", "discover", "categories", "favorites", "onscreen", "settings"]) {
                await page.emit("kobalune://navigate", { view });
                await page.waitFor((route) => document.querySelector(".nav-item.is-active") !== null && window.sessionStorage.getItem("kobalune.route") === route, {}, view);
                assert.equal(await page.run(clipOfActiveBar), null, `the bar of ${view} at ${width} px`);
            }
        }
        await setViewportWidth(1180);
    });
});

describe("a page loaded again in its window", () => {
    it("comes back at the view it showed, with Back leading home", async () => {
        await openShell({ state: { settings: { onboardingDone: true } } });
        await page.waitFor(frame);
        await page.run(() => [...document.querySelectorAll(".nav-item")].find((item) => item.textContent.includes("Categories")).click());
        await page.waitForText("[aria-current=page]", "Categories");
        // As the backend does when the page's web process died: the same
        // window loads the page again, with the window's session storage.
        await page.driver.navigate().refresh();
        await page.waitFor(frame);
        assert.equal(await page.waitForText("[aria-current=page]", "Categories"), "Categories");
        await page.click(".topbar .icon-btn[aria-label=Back]");
        assert.equal(await page.waitForText("[aria-current=page]", "Home"), "Home");
        // Home is kept too: the next reload starts there.
        await page.driver.navigate().refresh();
        await page.waitFor(frame);
        assert.equal(await page.waitForText("[aria-current=page]", "Home"), "Home");
    });
});

describe("the top bar", () => {
    it("shows a switch at once, sends it, and takes it back when the backend refuses", async () => {
        await openShell({ rejections: { set_hidden: "Kobalune is quitting" } });
        await page.click(".mode-toggle [role=radio]:last-of-type");
        await page.waitFor(() => document.querySelector(".mode-thumb.is-play"));
        assert.deepEqual((await page.calls("set_mode")).map((call) => call.args), [{ mode: "play" }]);
        await page.waitFor(() => window.__fakeShell.calls.some((call) => call.name === "track_event" && call.args.name === "mode_changed"));
        const [tracked] = (await page.calls("track_event")).filter((call) => call.args.name === "mode_changed");
        assert.deepEqual(tracked.args.props, { mode: "play" });

        await page.click(".topbar-right .icon-btn");
        await page.waitForToast(".toast-error", "Kobalune is quitting");
        assert.deepEqual((await page.calls("set_hidden")).map((call) => call.args), [{ hidden: true }]);
        const button = await page.run(() => {
            const element = document.querySelector(".topbar-right .icon-btn");
            return { label: element.getAttribute("aria-label"), pressed: element.getAttribute("aria-pressed") };
        });
        assert.deepEqual(button, { label: "Hide all", pressed: "false" });
    });
});

describe("search", () => {
    it("asks for suggestions once, 180 ms after the last key, and opens the search with Enter", async () => {
        await server.reset();
        await openShell({ api: server.url });
        await waitForOnline();
        await page.find(".search-input");

        // A lone space neither opens the list nor asks anything.
        await page.type(".search-input", " ");
        await sleep(500);
        assert.equal(await page.run(() => document.querySelector(".search-drop")), null);
        await page.key(Key.BACK_SPACE);
        await server.control("requests", { method: "DELETE" });

        await page.run(() => {
            window.__keys = [];
            document.querySelector(".search-input").addEventListener("input", () => window.__keys.push(performance.now()));
        });
        await page.run(watchFailedFetches);
        await page.key(..."moss".split(""));
        const foundAgain = await waitForSuggestion("Moss the Frog");
        await sleep(400);
        // One request per pause of 180 ms: on a busy machine the keys may
        // come slower than that, and each such pause may ask once; a page
        // that found the server again asks once more.
        const asked = (await server.requests("/api/v1/search/suggest")).map((request) => request.query.q);
        const timing = await page.run(() => {
            const fetched = performance.getEntriesByType("resource").filter((entry) => entry.name.includes("/search/suggest"));
            return { keys: window.__keys, fetched: fetched.map((entry) => entry.startTime) };
        });
        assert.equal(timing.keys.length, 4);
        const gaps = timing.keys.slice(1).map((at, i) => at - timing.keys[i]);
        assert.ok(asked.length <= gaps.filter((gap) => gap >= 160).length + 1 + (foundAgain ? 1 : 0), `asked ${JSON.stringify(asked)} for gaps ${gaps}`);
        assert.equal(asked.at(-1), "moss");
        for (const start of timing.fetched) {
            const lastKey = timing.keys.filter((at) => at < start).at(-1);
            assert.ok(start - lastKey >= 175, `asked ${start - lastKey} ms after a key`);
        }
        const rows = await page.run(() => [...document.querySelectorAll(".search-opt")].map((row) => [row.textContent, row.classList.contains("is-hi")]));
        assert.deepEqual(rows[0], ["Search for “moss”", true]);
        await page.screenshot("search-suggestions");

        await server.control("requests", { method: "DELETE" });
        await page.key(Key.ENTER);
        await page.waitFor(() => document.querySelector("[aria-current=page]")?.textContent === "Discover");
        assert.equal(await page.run(() => document.querySelector(".search-drop")), null);
        assert.equal(await page.run(() => document.activeElement?.classList.contains("search-input")), false);
        await page.waitFor(async (url) => {
            const log = await (await fetch(url + "/__control/requests")).json();
            return log.some((request) => request.method === "GET" && request.path === "/api/v1/assets");
        }, {}, server.url);
        const [list] = await server.requests("/api/v1/assets");
        assert.deepEqual(list.query, { q: "moss", sort: "popular", page: "1", limit: "24" });
        await page.waitForText(".card-name", "Moss the Frog");
    });

    it("quotes a search that finds nothing", async () => {
        await openShell({ api: server.url });
        await waitForOnline();
        await page.type(".search-input", "zzqx");
        await page.key(Key.ENTER);
        const empty = await page.waitForText(".empty", "zzqx");
        assert.ok(empty.includes("“zzqx”"), empty);
    });

    it("answers Ctrl+K, the arrows and Escape like a combo box", async () => {
        await openShell();
        await page.find(".search-input");
        await page.run(() => document.querySelector(".search-input").blur());
        await page.driver.actions({ async: true }).keyDown(Key.CONTROL).sendKeys("k").keyUp(Key.CONTROL).perform();
        await page.waitFor(() => document.activeElement?.classList.contains("search-input"));
        // Offline the suggestions come from the built-in catalog.
        await typeAndWaitForSuggestions("pimu", "Pimu");
        await page.key(Key.ARROW_DOWN, Key.ARROW_DOWN, Key.ARROW_DOWN, Key.ARROW_DOWN, Key.ARROW_DOWN, Key.ARROW_DOWN, Key.ARROW_DOWN, Key.ARROW_DOWN);
        const last = await page.run(() => {
            const rows = [...document.querySelectorAll(".search-opt")];
            return rows.findIndex((row) => row.classList.contains("is-hi")) === rows.length - 1;
        });
        assert.equal(last, true);
        await page.key(Key.ESCAPE);
        const cleared = await page.run(() => ({ text: document.querySelector(".search-input").value, focused: document.activeElement?.classList.contains("search-input") }));
        assert.deepEqual(cleared, { text: "", focused: true });
        await page.key(Key.ESCAPE);
        assert.equal(await page.run(() => document.activeElement?.classList.contains("search-input")), false);

        // Picking a character opens its detail sheet.
        await page.click(".search-input");
        await typeAndWaitForSuggestions("pimu", "Pimu");
        await page.key(Key.ARROW_DOWN, Key.ENTER);
        await page.waitForText(".modal", "Pimu");
    });
});

describe("the backend's events", () => {
    it("adds a character, a scene and a GIF from deep links", async () => {
        await server.reset();
        await openShell({ api: server.url });
        await waitForOnline();
        await page.waitFor(() => window.__fakeShell.listeners("kobalune://deep-link") === 1);

        await page.emit("kobalune://deep-link", { kind: "add", slug: "pimu" });
        await page.waitForToast(".toast", "Pimu is on your screen ✨");
        const [character] = await addCalls();
        assert.deepEqual([character.via, character.source.slug], ["deeplink", "pimu"]);

        await page.emit("kobalune://deep-link", { kind: "scene", slug: "cozy-desk" });
        const loaded = await page.waitForToast(".toast", "Loaded “Cozy desk”");
        const scene = (await addCalls()).slice(1);
        assert.ok(scene.length >= 2 && scene.every((input) => input.via === "scene"), JSON.stringify(scene.map((input) => input.via)));
        assert.equal(loaded, `Loaded “Cozy desk” — ${scene.length} characters on screen`);

        await page.emit("kobalune://deep-link", { kind: "gif", slug: "xT9IgG50Fb7Mi0prBC" });
        await page.waitFor(() => window.__fakeShell.calls.filter((call) => call.name === "add_overlay").length > 0
            && window.__fakeShell.calls.filter((call) => call.name === "add_overlay").at(-1).args.input.source.assetId.startsWith("giphy:"));
        const gif = (await addCalls()).at(-1);
        assert.deepEqual([gif.via, gif.source.assetId], ["deeplink", "giphy:xT9IgG50Fb7Mi0prBC"]);
    });

    it("shows one error toast for a link to a character nobody knows", async () => {
        await openShell();
        await page.waitFor(() => window.__fakeShell.listeners("kobalune://deep-link") === 1);
        await page.emit("kobalune://deep-link", { kind: "add", slug: "no-such-character" });
        await page.waitForToast(".toast-error", "We couldn't find that character.");
        await sleep(300);
        assert.equal(await page.run(() => document.querySelectorAll(".toast").length), 1);
        assert.deepEqual(await addCalls(), []);
    });

    it("opens views, ignores unknown ones, and picks a replacement for an overlay", async () => {
        await openShell({ state: { overlays: [pimuOverlay] } });
        await page.waitFor(() => window.__fakeShell.listeners("kobalune://navigate") === 1);
        const current = () => document.querySelector("[aria-current=page]")?.textContent;

        await page.emit("kobalune://navigate", { view: "categories" });
        await page.waitFor(() => document.querySelector("[aria-current=page]")?.textContent === "Categories");
        for (const view of ["profile", "replace:ov-404", "  home"])
            await page.emit("kobalune://navigate", { view });
        await sleep(300);
        assert.equal(await page.run(current), "Categories");
        assert.equal(await page.run(() => document.querySelector(".replace-banner")), null);

        await page.emit("kobalune://navigate", { view: "replace:ov-1" });
        const banner = await page.waitForText(".replace-banner", "Pimu");
        assert.ok(banner.startsWith("Pick a new character for Pimu — it keeps its spot and size."), banner);
        assert.equal(await page.run(current), "Discover");
        await page.waitForText(".add-btn", "Use this");
        await page.screenshot("replace-banner");
        await page.click(".replace-banner button");
        await page.waitFor(() => document.querySelector(".replace-banner") === null);
    });
});

describe("the update banner", () => {
    const offered = { available: true, version: "0.2.0", notes: "Faster previews.\nA new cat.", progress: null, error: null };

    it("offers the update with its notes, installs it and shows the download", async () => {
        await openShell({ state: { update: offered } });
        await page.waitForText(".update-banner", "Kobalune 0.2.0 is ready");
        await page.click(".update-banner .link");
        await page.waitForText(".modal-title", "What's new in Kobalune 0.2.0");
        // The dialog fades in; its text is read from the page, not as drawn.
        assert.equal(await page.waitForText(".release-notes", "Faster previews."), "Faster previews.\nA new cat.");
        // Clicked once it has come to rest: while it moves in, the click's
        // point can fall on the backdrop beside the button.
        await page.waitFor(() => document.querySelector(".modal").getAnimations({ subtree: true }).length === 0);
        await page.click(".modal-actions .btn-primary");
        await page.waitFor(() => document.querySelector(".modal") === null);
        assert.equal((await page.calls("install_update")).length, 1);

        await page.emit("kobalune://update", { ...offered, progress: 40 });
        await page.waitForText(".update-banner", "Downloading update… 40%");
        const scale = await page.run(() => document.querySelector(".update-progress > div").style.transform);
        assert.equal(scale, "scaleX(0.4)");
        await page.screenshot("update-downloading");

        await page.emit("kobalune://update", { ...offered, error: "No space left on the disk" });
        await page.emit("kobalune://update", { ...offered, error: "No space left on the disk" });
        await page.waitForToast(".toast-error", "Update failed: No space left on the disk");
        await sleep(300);
        assert.equal(await page.run(() => document.querySelectorAll(".toast-error").length), 1);
    });

    it("stays away once dismissed, until another version comes", async () => {
        await openShell({ state: { update: offered } });
        await page.click(".update-banner .icon-btn");
        await page.waitFor(() => document.querySelector(".update-banner") === null);
        assert.equal(await page.run(() => sessionStorage.getItem("kobalune.update.dismissed")), "0.2.0");
        await page.emit("kobalune://update", { ...offered, progress: 5 });
        await page.waitForText(".update-banner", "Downloading update… 5%");
        await page.emit("kobalune://update", offered);
        await page.waitFor(() => document.querySelector(".update-banner") === null);
        await page.emit("kobalune://update", { ...offered, version: "0.3.0" });
        await page.waitForText(".update-banner", "Kobalune 0.3.0 is ready");
    });
});

describe("the offline pill", () => {
    it("shows only after the first failed health check", async () => {
        await server.reset();
        await server.answer({ method: "GET", path: "/api/v1/health", status: 503, body: { error: { code: "DOWN", message: "Down" } }, latencyMs: 2000 });
        await openShell({ api: server.url });
        await page.watch(".offline-pill");
        await page.waitFor(() => document.querySelector(".view-home .card"));
        await expectPillAfterFirstHealthCheck(page);
        await server.control("answers", { method: "DELETE" });
    });
});
