// GIF search in WebKitGTK against the fake product server: the pause after
// typing (on a clock the test drives), trending while the box is empty,
// pages by scrolling up to the 240-GIF cap, a failed page and its retry, the
// page a scroll asks for before the last one is drawn, the not-configured
// and offline panels, and the GIF sheet with its favourite and the add that
// puts the GIF on the screen.
import assert from "node:assert/strict";
import { describe, it } from "node:test";
import { Key, page, pollUntil, server, sleep, useBrowserAndServer } from "./harness.mjs";
import { answerThenNear, forgetAnswers, holdPage, requestsTo, shellSetup } from "./library-fixtures.mjs";

const OFFLINE_API = "http://127.0.0.1:9";

useBrowserAndServer();

const tiles = () => page.run(() => [...document.querySelectorAll(".gif-grid .gif-tile:not(.skeleton)")].map((tile) => tile.getAttribute("aria-label")));
const tileCount = () => page.run(() => document.querySelectorAll(".gif-grid .gif-tile:not(.skeleton)").length);
const textOf = (selector) => page.run((sel) => document.querySelector(sel)?.textContent ?? null, selector);
const listName = () => page.run(() => document.querySelector(".gif-list-name")?.textContent ?? null);
const searches = async () => (await requestsTo(server, "GET", "/api/v1/gifs/search")).map((request) => request.query);
const trendings = async () => (await requestsTo(server, "GET", "/api/v1/gifs/trending")).map((request) => request.query);
const tracked = async (name) => (await page.calls("track_event")).filter((call) => call.args.name === name).map((call) => call.args.props);

const overlay = (source) => ({
    id: "ov-gif", source, displayId: "DP-1", x: 10, y: 20, size: 180, opacity: 1, speed: 1, mirror: false, paused: false,
    clickThrough: false, locked: false, alwaysOnTop: false, petMode: false, createdAt: "2026-12-01T10:00:00Z",
});

/** The window on the shell path, online against the fake server, with the fake shell's extra set-up. */
async function openWindow(path = "/shell.html", { apiBaseUrl = server.url, replies = {}, rejections = {}, state = {} } = {}) {
    const setup = shellSetup({ apiBaseUrl });
    const shell = setup.session["kobalune.test.fakeShell"];
    shell.state = { ...shell.state, ...state };
    shell.replies = { add_overlay: overlay({ assetId: "giphy:x", name: "GIF" }), ...replies };
    shell.rejections = rejections;
    await page.open(path, setup);
}

/** The window with GIF search open, once its trending GIFs are in. */
async function openGifs(options) {
    await openWindow("/shell.html", options);
    await page.find(".app");
    await page.emit("kobalune://navigate", { view: "gifs" });
    await page.waitFor(() => document.querySelectorAll(".gif-grid .gif-tile:not(.skeleton)").length === 10, { message: "the trending GIFs never showed" });
}

/**
 * Puts a whole query into the box at once, as pasting does: typed key by
 * key on a busy machine, a pause between two keys could send a query of its
 * own and take a scripted answer meant for the whole one.
 */
async function enterQuery(text) {
    await page.run((value) => {
        const input = document.querySelector(".gif-search .search-input");
        Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set.call(input, value);
        input.dispatchEvent(new Event("input", { bubbles: true }));
    }, text);
}

function waitForLog(read, count, what) {
    return pollUntil(read, (log) => log.length >= count, { message: (log) => `only ${log.length} ${what}, wanted ${count}` });
}

async function scrollToEnd() {
    await page.run(() => {
        const scroller = document.querySelector(".main-scroll");
        scroller.scrollTop = scroller.scrollHeight;
    });
}

/** A GIF record as the server relays it. */
function gif(n, { width = 200, height = 150, title = `Loop ${n} GIF`, mp4 = false } = {}) {
    const file = `${server.url}/media/gif-${String((n % 10) + 1).padStart(2, "0")}.gif`;
    return {
        id: `gif_${n}`, title, previewUrl: file, mp4Url: mp4 ? `${server.url}/media/gif-clip.mp4` : null, webpUrl: null, gifUrl: file,
        width, height, pageUrl: `https://giphy.com/gifs/gif_${n}`, username: null, rating: "g",
    };
}

const range = (from, count) => Array.from({ length: count }, (_, i) => from + i);

function scriptedSearch(ids, total, shapes = {}) {
    return { method: "GET", path: "/api/v1/gifs/search", status: 200, once: true, body: { items: ids.map((n) => gif(n, shapes[n])), total } };
}

describe("typing a query", () => {
    it("searches once, 350 ms after the last letter, records it once, and returns to trending after clearing", async () => {
        await server.reset();
        await openWindow("/test-shell/gifs.html");
        await page.waitFor(() => document.querySelectorAll(".gif-grid .gif-tile:not(.skeleton)").length === 10, { message: "the trending GIFs never showed" });
        assert.equal(await listName(), "Trending GIFs right now");
        assert.deepEqual(await trendings(), [{ offset: "0", limit: "24" }]);
        assert.deepEqual(await tracked("discover_viewed"), [{ section: "gifs" }]);

        // Letter by letter, 200 ms apart on the page's clock: each keystroke
        // starts the pause again, so nothing goes out while typing.
        for (const letter of "dance") {
            await page.type(".gif-search .search-input", letter);
            await page.waitFor((text) => document.querySelector(".gif-search .search-input").value.endsWith(text), {}, letter);
            assert.equal(await page.run(() => window.__clock.pending()), 1, "one pause timer at a time");
            await page.run(() => window.__clock.tick(200));
        }
        await page.run(() => window.__clock.tick(149));
        await sleep(400);
        assert.deepEqual(await searches(), [], "a search went out before the pause was over");
        await page.run(() => window.__clock.tick(1));
        const [query] = await waitForLog(searches, 1, "searches");
        assert.deepEqual(query, { q: "dance", offset: "0", limit: "24", rating: "pg" });
        await page.waitFor(() => document.querySelector(".gif-list-name")?.textContent === "GIFs for “dance”");
        await page.waitFor(() => document.querySelector(".gif-tile[aria-label='Happy Dance']") !== null);
        await page.waitFor(() => window.__fakeShell.calls.some((call) => call.args.name === "search"));
        assert.deepEqual(await tracked("search"), [{ q: "dance", results: 1, source: "giphy" }]);

        // Blanks around the text are no new query.
        await page.type(".gif-search .search-input", " ");
        await page.run(() => window.__clock.tick(350));
        await sleep(300);
        assert.equal((await searches()).length, 1);

        // The clear button empties the box; trending comes back after the pause.
        await page.click(".gif-search .search-clear");
        assert.equal(await page.run(() => document.querySelector(".gif-search .search-input").value), "");
        assert.equal(await page.run(() => document.querySelector(".gif-search .search-clear")), null);
        await page.run(() => window.__clock.tick(349));
        await sleep(300);
        assert.equal(await listName(), "GIFs for “dance”");
        await page.run(() => window.__clock.tick(1));
        await page.waitFor(() => document.querySelector(".gif-list-name")?.textContent === "Trending GIFs right now");
        await waitForLog(trendings, 2, "trending requests");
        await page.waitFor(() => document.querySelectorAll(".gif-grid .gif-tile:not(.skeleton)").length === 10);
        assert.equal((await tracked("search")).length, 1, "clearing recorded a search");
        assert.equal((await tracked("discover_viewed")).length, 1);
    });
});

describe("pages", () => {
    it("load by scrolling up to 240 GIFs of a total of 1,000, and stop after the second page of a total of 30", async () => {
        await server.reset();
        // The first page has a very wide GIF, one without a size and a very tall one.
        const shapes = { 1: { width: 800, height: 100 }, 2: { width: 0, height: 0 }, 3: { width: 100, height: 900 } };
        for (let n = 0; n < 10; n++)
            await server.answer(scriptedSearch(range(1 + n * 24, 24), 1000, shapes));
        await openGifs();
        await enterQuery("loop");
        await waitForLog(searches, 1, "searches");
        await page.waitFor(() => document.querySelector(".gif-tile[aria-label='Loop 1']") !== null);

        const ratios = await page.run(() => ["Loop 1", "Loop 2", "Loop 3"].map((name) => {
            const box = document.querySelector(`.gif-tile[aria-label='${name}']`).getBoundingClientRect();
            return Math.round((box.width / box.height) * 100) / 100;
        }));
        assert.deepEqual(ratios, [2, 1, 0.6]);

        for (let i = 0; i < 120 && (await tileCount()) < 240; i++) {
            await scrollToEnd();
            await sleep(150);
        }
        assert.equal(await tileCount(), 240, "the grid never reached the cap");
        for (let i = 0; i < 6; i++) {
            await scrollToEnd();
            await sleep(200);
        }
        const log = await searches();
        assert.deepEqual(log.map((query) => query.offset), range(0, 10).map((n) => String(n * 24)), "loading went on past 240");
        assert.ok(log.every((query) => query.q === "loop" && query.limit === "24" && query.rating === "pg"), JSON.stringify(log[0]));
        const names = await tiles();
        assert.equal(new Set(names).size, 240);
        assert.equal(await page.run(() => document.querySelectorAll(".gif-foot .giphy-badge").length), 1);
        assert.equal(await page.run(() => document.querySelector(".load-more, .gif-grid + .btn")), null, "there is no button for more");

        // A total of 30: the second page holds the last six, then nothing more is asked.
        await server.control("requests", { method: "DELETE" });
        await server.answer(scriptedSearch(range(1001, 24), 30));
        await server.answer(scriptedSearch(range(1025, 6), 30));
        await page.run(() => {
            document.querySelector(".main-scroll").scrollTop = 0;
        });
        await enterQuery("short");
        await waitForLog(searches, 2, "searches");
        await page.waitFor(() => document.querySelectorAll(".gif-grid .gif-tile:not(.skeleton)").length === 30);
        for (let i = 0; i < 5; i++) {
            await scrollToEnd();
            await sleep(200);
        }
        assert.deepEqual((await searches()).map((query) => query.offset), ["0", "24"]);
        assert.deepEqual((await tracked("search")).map((props) => props.q), ["loop", "short"]);
        await forgetAnswers(server);
    });

    it("keep the GIFs held when a page fails, show the error with a retry, and load nothing more until it succeeds", async () => {
        await server.reset();
        await server.answer(scriptedSearch(range(1, 24), 100));
        await server.answer({ method: "GET", path: "/api/v1/gifs/search", status: 500, once: true, body: { error: { code: "RELAY_DOWN", message: "The GIF relay hiccupped" } } });
        await server.answer(scriptedSearch(range(25, 24), 100));
        await openGifs();
        await enterQuery("wave");
        await page.waitFor(() => document.querySelector(".gif-tile[aria-label='Loop 1']") !== null);
        await scrollToEnd();
        assert.match(await page.waitForText(".inline-error", "The GIF relay hiccupped"), /Try again/);
        assert.equal(await tileCount(), 24);
        for (let i = 0; i < 4; i++) {
            await scrollToEnd();
            await sleep(200);
        }
        assert.equal((await searches()).length, 2, "scrolling loaded while the error was shown");
        await page.click(".inline-error button");
        await page.waitFor(() => document.querySelectorAll(".gif-grid .gif-tile:not(.skeleton)").length >= 48);
        assert.equal(await page.run(() => document.querySelector(".inline-error")), null);
        assert.deepEqual((await searches()).slice(0, 3).map((query) => query.offset), ["0", "24", "24"]);
        await forgetAnswers(server);
    });
});

describe("a scroll to the end before a page that came is drawn", () => {
    const shown = ".gif-grid .gif-tile:not(.skeleton)";
    const failed = { method: "GET", path: "/api/v1/gifs/search", status: 500, once: true, body: { error: { code: "RELAY_DOWN", message: "The GIF relay hiccupped" } } };
    // [the held second page (made once the server runs), the requests the scroll sends, the GIFs then shown, the error shown]
    const cases = [
        ["a page with more after it", () => scriptedSearch(range(25, 24), 72), ["offset=48"], 72, null],
        ["the page that reaches the total", () => scriptedSearch(range(25, 24), 48), [], 48, null],
        ["a failed page", () => failed, [], 24, "The GIF relay hiccupped"],
    ];
    for (const [name, second, asked, count, error] of cases) {
        it(`asks for the page after the one that came, not for it again: ${name}`, async () => {
            await server.reset();
            await server.answer(scriptedSearch(range(1, 24), 1000));
            await server.answer(second());
            await server.answer(scriptedSearch(range(49, 24), 72));
            await openGifs();
            await page.run(holdPage, { path: "/api/v1/gifs/search", name: "offset", value: "24" });
            await enterQuery("loop");
            await page.waitFor(() => document.querySelector(".gif-tile[aria-label='Loop 24']") !== null);
            const held = await pollUntil(async () => {
                await scrollToEnd();
                return page.run(() => window.__paging.held?.url ?? null);
            }, Boolean, { message: "the second page was never asked for" });
            assert.equal(held, "/api/v1/gifs/search?q=loop&offset=24&limit=24&rating=pg");

            const { shownThen, asked: sent } = await page.run(answerThenNear, shown);
            assert.equal(shownThen, 24, "the page had drawn the held answer already");
            assert.deepEqual(sent.filter((url) => url.startsWith("/api/v1/gifs/")).map((url) => url.match(/offset=\d+/)[0]), asked);
            await page.waitFor((sel, wanted) => document.querySelectorAll(sel).length === wanted, { message: `the grid never showed ${count} GIFs` }, shown, count);
            if (error)
                await page.waitForText(".inline-error", error);
            await sleep(300);
            assert.equal(await tileCount(), count);
            await forgetAnswers(server);
        });
    }
});

describe("availability", () => {
    it("replaces the whole view with the not-configured panel when a page answers 503, until the view starts again", async () => {
        await server.reset();
        await server.answer({ method: "GET", path: "/api/v1/gifs/trending", status: 503, body: { error: { code: "GIPHY_NOT_CONFIGURED", message: "No GIPHY key" } } });
        await openWindow();
        await page.find(".app");
        await page.emit("kobalune://navigate", { view: "gifs" });
        const panel = await page.waitForText(".view-gifs .empty", "GIF search isn't set up yet");
        assert.match(panel, /The server has no GIPHY connection configured\. Built-in characters are always ready!/);
        assert.equal(await page.run(() => document.querySelector(".gif-search, .gif-grid, .view-gifs .view-title")), null);
        await page.screenshot("gifs-not-configured");

        // Back once the server answers again and the view starts over.
        await forgetAnswers(server);
        await page.emit("kobalune://navigate", { view: "home" });
        // Home drawn first: two routes that land in one render of the page
        // never take the GIF view away, so it would not start again.
        await page.find(".view-home");
        await page.emit("kobalune://navigate", { view: "gifs" });
        await page.waitFor(() => document.querySelectorAll(".gif-grid .gif-tile:not(.skeleton)").length === 10);
    });

    it("shows the not-configured panel without asking for GIFs when the server has GIF search off", async () => {
        await server.reset();
        await server.answer({ method: "GET", path: "/api/v1/gifs/status", status: 200, body: { enabled: false } });
        await openWindow();
        await page.find(".app");
        await pollUntil(() => requestsTo(server, "GET", "/api/v1/gifs/status"), (log) => log.length > 0, { message: "the page never asked for the GIF search's status" });
        await page.emit("kobalune://navigate", { view: "gifs" });
        await page.waitForText(".view-gifs .empty", "GIF search isn't set up yet");
        await sleep(500);
        assert.deepEqual([...(await trendings()), ...(await searches())], []);
        await forgetAnswers(server);
    });

    it("asks for a connection while offline and sends nothing", async () => {
        await openWindow("/shell.html", { apiBaseUrl: OFFLINE_API });
        await page.find(".app");
        await page.emit("kobalune://navigate", { view: "gifs" });
        const panel = await page.waitForText(".view-gifs .empty", "GIF search needs a connection");
        assert.match(panel, /Connect to the internet to search GIPHY\./);
        assert.equal(await page.run(() => document.querySelector(".gif-search")), null);
    });
});

describe("the GIF sheet", () => {
    it("plays the GIF, links its page, keeps it as a favourite, and adds it to the screen", async () => {
        await server.reset();
        const added = overlay({ assetId: "giphy:xT9IgG50Fb7Mi0prBC", slug: "giphy-xT9IgG50Fb7Mi0prBC", name: "Happy Dance" });
        await openGifs({ replies: { add_overlay: added } });
        await page.screenshot("gifs-trending");

        // A GIF without a clip shows its GIF picture.
        await page.click(".gif-tile[aria-label='Thumbs Up']");
        await page.find(".modal.gif-sheet");
        const still = await page.run(() => {
            const image = document.querySelector(".gif-sheet-media img");
            return { src: image?.getAttribute("src"), alt: image?.getAttribute("alt"), video: document.querySelector(".gif-sheet-media video") !== null };
        });
        assert.deepEqual(still, { src: `${server.url}/media/gif-03.gif`, alt: "Thumbs Up", video: false });
        await page.key(Key.ESCAPE);
        await page.waitFor(() => document.querySelector(".modal.gif-sheet") === null);

        await page.click(".gif-tile[aria-label='Happy Dance']");
        await page.find(".modal.gif-sheet");
        const sheet = await page.run(() => {
            const video = document.querySelector(".gif-sheet-media video");
            return {
                title: document.querySelector(".gif-sheet .modal-title").textContent,
                video: { src: video.getAttribute("src"), poster: video.getAttribute("poster"), muted: video.muted, loop: video.loop, autoplay: video.autoplay },
                meta: document.querySelector(".gif-sheet-meta").textContent,
                note: document.querySelector(".gif-sheet .muted").textContent,
                add: document.querySelector(".gif-sheet .gif-add").textContent,
            };
        });
        assert.deepEqual(sheet, {
            title: "Happy Dance",
            video: { src: `${server.url}/media/gif-clip.mp4`, poster: `${server.url}/media/gif-01.gif`, muted: true, loop: true, autoplay: true },
            meta: "@kobaluneView on GIPHYPowered by GIPHY",
            note: "Note: most GIFs aren't transparent, so they'll show as a rectangle on your screen.",
            add: "Add to Screen",
        });
        await page.screenshot("gif-sheet");

        await page.click(".gif-sheet-meta .link");
        await page.click(".gif-sheet-meta .giphy-badge");
        assert.deepEqual((await page.calls("open_external")).map((call) => call.args.url), ["https://giphy.com/gifs/xT9IgG50Fb7Mi0prBC", "https://giphy.com"]);

        // The favourite is kept under the GIF's slug.
        await page.click(".gif-sheet-actions .btn-soft");
        await page.waitFor(() => document.querySelector(".gif-sheet-actions .btn-soft")?.getAttribute("aria-pressed") === "true");
        assert.equal(await textOf(".gif-sheet-actions .btn-soft"), "Saved");
        const kept = await page.run(() => JSON.parse(localStorage.getItem("kobalune.favorites.v1") ?? "{}").items?.["giphy-xT9IgG50Fb7Mi0prBC"] ?? null);
        assert.deepEqual({ id: kept?.id, name: kept?.name }, { id: "giphy:xT9IgG50Fb7Mi0prBC", name: "Happy Dance" });

        await page.click(".gif-sheet .gif-add");
        await page.waitFor(() => document.querySelector(".modal.gif-sheet") === null, { message: "the sheet stayed open after the add" });
        const [call] = await page.calls("add_overlay");
        assert.equal(call.args.input.via, "library");
        const source = call.args.input.source;
        assert.deepEqual(
            { assetId: source.assetId, slug: source.slug, name: source.name, assetType: source.assetType, origin: source.origin, animation: source.character.states.idle.animation },
            { assetId: "giphy:xT9IgG50Fb7Mi0prBC", slug: "giphy-xT9IgG50Fb7Mi0prBC", name: "Happy Dance", assetType: "mp4", origin: "remote", animation: { type: "video", src: `${server.url}/media/gif-clip.mp4` } },
        );
        await page.waitForToast(".toast", "Happy Dance is on your screen");
        const uses = await waitForLog(() => requestsTo(server, "POST", "/api/v1/gifs/xT9IgG50Fb7Mi0prBC/use"), 1, "use records");
        assert.deepEqual(JSON.parse(uses[0].body), { action: "add" });
    });

    it("stays open when the add fails, and swaps the replace target's character with “Use this”", async () => {
        await server.reset();
        const target = overlay({ assetId: "seed:pimu", slug: "pimu", name: "Pimu", assetType: "svg", origin: "builtin", character: {}, width: 200, height: 200 });
        const swapped = overlay({ assetId: "giphy:13CoXDiaCcCoyk", slug: "giphy-13CoXDiaCcCoyk", name: "Coffee Time" });
        await openGifs({ state: { overlays: [target] }, replies: { replace_overlay_source: swapped }, rejections: { add_overlay: "The stage is not running" } });
        await page.click(".gif-tile[aria-label='Coffee Time']");
        await page.click(".gif-sheet .gif-add");
        await page.waitForToast(".toast", "Couldn't add Coffee Time: The stage is not running");
        await page.waitFor(() => document.querySelector(".gif-sheet .gif-add")?.disabled === false);
        assert.equal(await page.run(() => document.querySelector(".modal.gif-sheet") !== null), true);
        await page.key(Key.ESCAPE);

        await page.emit("kobalune://navigate", { view: "replace:ov-gif" });
        await page.find(".replace-banner");
        await page.emit("kobalune://navigate", { view: "gifs" });
        await page.waitFor(() => document.querySelectorAll(".gif-grid .gif-tile:not(.skeleton)").length === 10);
        await page.click(".gif-tile[aria-label='Coffee Time']");
        await page.find(".modal.gif-sheet");
        assert.equal(await textOf(".gif-sheet .gif-add"), "Use this");
        await page.click(".gif-sheet .gif-add");
        await page.waitFor(() => document.querySelector(".modal.gif-sheet") === null);
        const [swap] = await page.calls("replace_overlay_source");
        assert.equal(swap.args.id, "ov-gif");
        assert.equal(swap.args.source.assetId, "giphy:13CoXDiaCcCoyk");
        await page.waitForToast(".toast", "Swapped in Coffee Time");
    });
});
