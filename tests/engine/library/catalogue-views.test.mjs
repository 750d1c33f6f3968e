// The library window's catalogue views in WebKitGTK, inside the real shell,
// against the fake product server and without one: the list's pages (the
// repeats a server sends, the eight pages that load by scrolling, "Load
// more", a failed page and its retry, the page a scroll asks for before the
// last one is drawn), the search route's empty state, the categories, the
// favourites and the offline pill.
import assert from "node:assert/strict";
import { describe, it } from "node:test";
import { page, pollUntil, server, sleep, useBrowserAndServer } from "./harness.mjs";
import { answerThenNear, expectPillAfterFirstHealthCheck, forgetAnswers, holdPage, listedAsset, requestsTo, shellSetup } from "./library-fixtures.mjs";

const OFFLINE_API = "http://127.0.0.1:9";

useBrowserAndServer();

const go = (view) => page.emit("kobalune://navigate", { view });
const cards = () => page.run(() => [...document.querySelectorAll(".main-scroll .card:not(.is-skeleton) .card-name")].map((el) => el.textContent));
const listRequests = async () => (await requestsTo(server, "GET", "/api/v1/assets")).map((request) => request.query);

/** Opens the window on the server and waits until the home feed came from it (the page is online). */
async function openOnline(options = {}) {
    await page.open("/shell.html", shellSetup({ apiBaseUrl: server.url, ...options }));
    await pollUntil(() => requestsTo(server, "GET", "/api/v1/home"), (log) => log.length > 0, { message: "the page never asked the server for its home feed" });
    await page.find(".view-home .card");
}

function waitForRequests(count, what = "list requests") {
    return pollUntil(listRequests, (log) => log.length >= count, { message: (log) => `only ${log.length} ${what}, wanted ${count}` });
}

function scriptedPage(n, ids) {
    return { method: "GET", path: "/api/v1/assets", status: 200, once: true, body: { items: ids.map(listedAsset), page: n, limit: 24, total: 500, hasMore: true } };
}

const range = (from, count) => Array.from({ length: count }, (_, i) => from + i);

/** The last page of a list: nothing comes after it. */
function lastPage(n, ids) {
    const scripted = scriptedPage(n, ids);
    return { ...scripted, body: { ...scripted.body, total: ids.at(-1), hasMore: false } };
}

describe("a list of characters", () => {
    it("drops repeats, loads eight pages by scrolling, then one page per press, and retries a failed page", async () => {
        await server.reset();
        // Page 2 repeats four items of page 1; every other page is new.
        const pages = [range(1, 24), [...range(1, 4), ...range(25, 20)]];
        for (let n = 3; n <= 10; n++)
            pages.push(range(45 + (n - 3) * 24, 24));
        for (let n = 1; n <= 9; n++)
            await server.answer(scriptedPage(n, pages[n - 1]));
        await server.answer({ method: "GET", path: "/api/v1/assets", status: 503, once: true, body: { error: { code: "DOWN", message: "Back soon" } } });
        await server.answer(scriptedPage(10, pages[9]));

        await openOnline();
        await go("discover");
        await page.waitForText(".view-title", "Discover");
        await waitForRequests(1);
        await page.waitFor(() => document.querySelectorAll(".main-scroll .card:not(.is-skeleton)").length === 24);

        // Scrolling to the end keeps loading, until the eighth page is in.
        for (let i = 0; i < 80 && (await listRequests()).length < 8; i++) {
            await page.run(() => {
                const scroller = document.querySelector(".main-scroll");
                scroller.scrollTop = scroller.scrollHeight;
            });
            await sleep(150);
        }
        await page.waitFor(() => document.querySelectorAll(".main-scroll .card:not(.is-skeleton)").length === 24 + 20 + 6 * 24, { message: "eight pages never showed" });
        for (let i = 0; i < 6; i++) {
            await page.run(() => {
                const scroller = document.querySelector(".main-scroll");
                scroller.scrollTop = 0;
                scroller.scrollTop = scroller.scrollHeight;
            });
            await sleep(200);
        }
        assert.equal((await listRequests()).length, 8, "scrolling went on past the eighth page");
        const names = await cards();
        assert.equal(new Set(names).size, names.length, "a repeated item shows twice");
        assert.deepEqual(names.slice(0, 26), [...range(1, 24), 25, 26].map((n) => `Paged ${n}`));

        await page.waitForText(".load-more button", "Load more");
        await page.click(".load-more button");
        await waitForRequests(9);
        await page.waitFor(() => document.querySelectorAll(".main-scroll .card:not(.is-skeleton)").length === 188 + 24);

        // The next page fails: the cards stay, the error shows with a retry,
        // and nothing loads by itself meanwhile.
        await page.click(".load-more button");
        assert.match(await page.waitForText(".inline-error", "Back soon"), /Back soon/);
        assert.equal((await cards()).length, 212);
        assert.equal(await page.run(() => document.querySelector(".load-more")), null);
        await page.click(".inline-error button");
        await page.waitFor(() => document.querySelectorAll(".main-scroll .card:not(.is-skeleton)").length === 236);
        assert.equal(await page.run(() => document.querySelector(".inline-error")), null);

        const log = await listRequests();
        assert.deepEqual(log.map((query) => query.page), ["1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "10"]);
        assert.ok(log.every((query) => query.limit === "24" && query.sort === "trending"), JSON.stringify(log[0]));
        await page.screenshot("browse-paging");
    });

    it("quotes the search in its empty state and records the search once", async () => {
        await server.reset();
        await openOnline();
        await go("search:zebra kite");
        const empty = await page.waitForText(".empty", "Nothing alive here");
        assert.match(empty, /No characters match “zebra kite”\./);
        const [request] = await waitForRequests(1);
        assert.deepEqual({ q: request.q, sort: request.sort, page: request.page }, { q: "zebra kite", sort: "popular", page: "1" });
        await page.waitFor(async () => (window.__fakeShell.calls.filter((call) => call.args.name === "search").length === 1));
        const searches = (await page.calls("track_event")).filter((call) => call.args.name === "search");
        assert.deepEqual(searches.map((call) => call.args.props), [{ q: "zebra kite", results: 0 }]);
    });
});

describe("a scroll to the end before a page that came is drawn", () => {
    const shown = ".view-browse .card:not(.is-skeleton)";
    const failed = { method: "GET", path: "/api/v1/assets", status: 503, once: true, body: { error: { code: "DOWN", message: "Back soon" } } };
    // [what the held second page is, the requests the scroll sends, the cards then shown, the error shown]
    const cases = [
        ["a page with more after it", scriptedPage(2, range(25, 24)), ["page=3"], 72, null],
        ["the last page", lastPage(2, range(25, 24)), [], 48, null],
        ["a failed page", failed, [], 24, "Back soon"],
    ];
    for (const [name, second, asked, count, error] of cases) {
        it(`asks for the page after the one that came, not for it again: ${name}`, async () => {
            await server.reset();
            await server.answer(scriptedPage(1, range(1, 24)));
            await server.answer(second);
            await server.answer(lastPage(3, range(49, 24)));
            await openOnline();
            await page.run(holdPage, { path: "/api/v1/assets", name: "page", value: "2" });
            await go("discover");
            await page.waitFor((sel) => document.querySelectorAll(sel).length === 24, { message: "the first page never showed" }, shown);
            const held = await pollUntil(() => page.run(() => {
                const scroller = document.querySelector(".main-scroll");
                scroller.scrollTop = scroller.scrollHeight;
                return window.__paging.held?.url ?? null;
            }), Boolean, { message: "the second page was never asked for" });
            assert.match(held, /^\/api\/v1\/assets\?.*\bpage=2\b/);

            const { shownThen, asked: sent } = await page.run(answerThenNear, shown);
            assert.equal(shownThen, 24, "the page had drawn the held answer already");
            assert.deepEqual(sent.filter((url) => url.startsWith("/api/v1/assets?")).map((url) => url.match(/\bpage=\d+/)[0]), asked);
            await page.waitFor((sel, wanted) => document.querySelectorAll(sel).length === wanted, { message: `the list never showed ${count} cards` }, shown, count);
            if (error)
                await page.waitForText(".inline-error", error);
            await sleep(300);
            assert.equal((await cards()).length, count);
            await forgetAnswers(server);
        });
    }
});

describe("categories", () => {
    it("tiles every category with its count, puts only a #rrggbb colour into the style, and opens one", async () => {
        await server.reset();
        const { items } = await (await fetch(`${server.url}/api/v1/categories`)).json();
        // A colour that is not plainly "#rrggbb" must never reach the style rules.
        items[1] = { ...items[1], color: "red;background:url(http://127.0.0.1:9/x)" };
        await server.answer({ method: "GET", path: "/api/v1/categories", status: 200, body: { items } });
        await openOnline();
        await go("categories");
        await page.waitFor(() => document.querySelectorAll(".cat-tile:not(.skeleton)").length === 16);
        const tiles = await page.run(() => [...document.querySelectorAll(".cat-tile")].map((tile) => ({
            text: tile.textContent,
            cat: tile.style.getPropertyValue("--cat"),
        })));
        assert.equal(tiles[0].cat, items[0].color);
        assert.equal(tiles[1].cat, "");
        assert.match(tiles[0].text, new RegExp(`${items[0].name}${items[0].assetCount} characters?`));
        await page.screenshot("categories");

        await page.click(".cat-tile:nth-child(5)");
        await page.waitForText(".view-title", `${items[4].emoji} ${items[4].name}`);
        await page.waitFor(() => document.querySelectorAll(".main-scroll .card:not(.is-skeleton)").length > 0);
        const lists = await listRequests();
        assert.equal(lists.at(-1).category, items[4].slug);
        await forgetAnswers(server);
    });

    it("shows every built-in category offline with its count, and home offers those that have characters", async () => {
        await page.open("/shell.html", shellSetup({ apiBaseUrl: OFFLINE_API }));
        await page.find(".view-home .card");
        await page.find(".offline-pill");
        const homeChips = await page.run(() => document.querySelectorAll(".view-home .chip-row:not(.chip-row-wrap) .chip").length);
        await go("categories");
        await page.waitFor(() => document.querySelectorAll(".cat-tile:not(.skeleton)").length === 16);
        const counts = await page.run(() => [...document.querySelectorAll(".cat-count")].map((el) => el.textContent));
        // The built-in catalog's 33 entries over its 16 categories.
        assert.equal(counts.reduce((sum, text) => sum + Number.parseInt(text, 10), 0), 33);
        assert.ok(counts.includes("1 character"), counts.join(", "));
        assert.equal(homeChips, counts.filter((text) => text !== "0 characters").length);
        await page.find(".view-categories .offline-pill");
    });
});

describe("favourites", () => {
    it("lists the account's favourites and drops a card as soon as its heart is cleared", async () => {
        await server.reset();
        await openOnline();
        await go("favorites");
        await page.waitForText(".view-title", "Favorites");
        await page.waitFor(() => document.querySelectorAll(".view-favorites .card").length > 0);
        const before = await cards();
        await page.click(".view-favorites .card .card-heart");
        await page.waitFor((count) => document.querySelectorAll(".view-favorites .card").length === count - 1, {}, before.length);
        assert.deepEqual(await cards(), before.slice(1));
        const [removal] = await pollUntil(() => requestsTo(server, "DELETE"), (log) => log.length > 0, { message: "no DELETE asked of the server" });
        assert.match(removal.path, /^\/api\/v1\/assets\/[^/]+\/favorite$/);

        // The last one gone, the empty state leads back to discovering.
        for (let left = before.length - 1; left > 0; left--) {
            await page.click(".view-favorites .card .card-heart");
            await page.waitFor((count) => document.querySelectorAll(".view-favorites .card").length === count, {}, left - 1);
        }
        await page.waitForText(".empty", "No favorites yet");
        await page.click(".empty .btn-primary");
        await page.waitForText(".view-title", "Discover");
    });
});

describe("the offline pill", () => {
    it("stays away until the first check has failed", async () => {
        await server.reset();
        await server.answer({ method: "GET", path: "/api/v1/health", status: 503, latencyMs: 2500, body: { error: { code: "DOWN", message: "Down" } } });
        await page.open("/shell.html", shellSetup({ apiBaseUrl: server.url }));
        await page.watch(".offline-pill");
        // Until the server has answered, the page shows the built-in catalog without the pill.
        await page.find(".view-home .card");
        assert.equal((await requestsTo(server, "GET", "/api/v1/home")).length, 0);
        await expectPillAfterFirstHealthCheck(page);
        await forgetAnswers(server);
    });
});
