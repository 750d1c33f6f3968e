// What the library views' page tests set up: the fake shell's state that
// points the page at a product server, the server's log narrowed to one
// route, asset records for scripted list pages, and the offline pill's
// check against the first health check.
import assert from "node:assert/strict";

const SIGNED_IN = { token: "fixture-token-ayse", userId: "usr_ayse", email: "ayse@example.com", username: "kobalune-ayse", isAnonymous: false };

/**
 * The page's set-up for `page.open`: English, talking to `apiBaseUrl`,
 * signed in as a fixture user (so no device sign-in runs in between), in
 * the given theme.
 */
export function shellSetup({ apiBaseUrl, theme = "light", account = SIGNED_IN, locale = "en" }) {
    const state = { account, settings: { apiBaseUrl, webBaseUrl: "https://kobalune.example/", theme, locale, onboardingDone: true } };
    return {
        storage: { "kobalune.locale": locale },
        session: { "kobalune.test.fakeShell": { state } },
    };
}

/** The server's logged requests of one method (and path, when given). */
export async function requestsTo(server, method, path) {
    return (await server.requests()).filter((request) => request.method === method && (!path || request.path === path));
}

/** Forgets the server's scripted answers, keeping its data. */
export function forgetAnswers(server) {
    return server.control("answers", { method: "DELETE" });
}

/**
 * Waits until the offline pill shows, watched since `page.watch(".offline-pill")`,
 * and checks that it came only once the page's first health check had
 * answered. Compared in the page: on a busy machine the driver's look at a
 * page without the pill can come after that answer.
 */
export async function expectPillAfterFirstHealthCheck(page) {
    await page.waitForText(".offline-pill", "Offline — showing built-in characters");
    const pill = (await page.waitForSeen(".offline-pill")).at;
    const health = await page.run(() =>
        performance.getEntriesByType("resource").filter((entry) => new URL(entry.name).pathname === "/api/v1/health").map((entry) => entry.responseEnd),
    );
    assert.ok(health.length > 0, "the page never asked for the server's health");
    assert.ok(pill >= health[0], `the pill showed at ${pill} ms, the first health check answered at ${health[0]} ms`);
}

/** An asset record as the server lists it, for scripted pages. */
export function listedAsset(n) {
    return {
        id: `ast_page_${n}`, slug: `paged-${n}`, name: `Paged ${n}`, assetType: "png", kind: "overlay",
        thumbnailUrl: null, previewUrl: null, assetUrl: "/seed/missing.png", width: 100, height: 100, transparent: true,
        category: null, creator: null, status: "published", visibility: "public", motionPreset: null, isFeatured: false,
        usesCount: 0, likesCount: 0, favoritesCount: 0, downloadsCount: 0, createdAt: "2026-01-01T00:00:00.000Z",
    };
}

/**
 * Puts the timing of a paged list in the test's hands (run it in the page
 * with `page.run` before the list's view opens): every request the page
 * sends is noted in `window.__paging.asked`; the answer to the first
 * request for `path` whose query parameter `name` is `value` is held back
 * until `answerThenNear` lets it land; and the observers the page makes are
 * kept, so the test can tell the list's own one that its end is in reach.
 */
export function holdPage({ path, name, value }) {
    const paging = { asked: [], held: null, watchers: [] };
    window.__paging = paging;
    const RealObserver = window.IntersectionObserver;
    window.IntersectionObserver = class extends RealObserver {
        constructor(callback, options) {
            super(callback, options);
            this.watch = { callback, targets: [], live: true };
            paging.watchers.push(this);
        }
        observe(target) {
            this.watch.targets.push(target);
            super.observe(target);
        }
        disconnect() {
            this.watch.live = false;
            super.disconnect();
        }
    };
    const realFetch = window.fetch.bind(window);
    let wanted = true;
    window.fetch = async (input, init) => {
        const url = new URL(String(input), location.href);
        paging.asked.push(url.pathname + url.search);
        const response = await realFetch(input, init);
        if (!wanted || url.pathname !== path || url.searchParams.get(name) !== value)
            return response;
        wanted = false;
        // Read whole now, so that letting it land later takes no more than
        // promise steps: no task of the page (a render) can come in between.
        const text = await response.text();
        const answer = { status: response.status, statusText: response.statusText, ok: response.ok, text: async () => text };
        return new Promise((resolve) => {
            paging.held = { url: url.pathname + url.search, land: () => resolve(answer) };
        });
    };
}

/**
 * Lets the held answer land and, before the page can draw it, tells the
 * list's observer that its end is in reach, as a scroll to the end at that
 * moment does. Returns how many of `shown` were on the page then and the
 * requests that went out from then on.
 */
export async function answerThenNear(shown) {
    const paging = window.__paging;
    // Only promise steps: the page's answer handling runs through, and a
    // render, which React leaves to a task of its own, cannot.
    const settle = async () => {
        for (let i = 0; i < 1000; i++)
            await null;
    };
    const from = paging.asked.length;
    paging.held.land();
    await settle();
    const scroller = document.querySelector(".main-scroll");
    scroller.scrollTop = scroller.scrollHeight;
    const sentinel = document.querySelector(".main-scroll .sentinel");
    const watcher = paging.watchers.filter((observer) => observer.watch.live && observer.watch.targets.includes(sentinel)).at(-1);
    if (!watcher)
        throw new Error("nothing watches the end of the list");
    const shownThen = document.querySelectorAll(shown).length;
    const box = sentinel.getBoundingClientRect();
    watcher.watch.callback([{ isIntersecting: true, intersectionRatio: 1, target: sentinel, time: performance.now(), boundingClientRect: box, intersectionRect: box, rootBounds: scroller.getBoundingClientRect() }], watcher);
    await settle();
    return { shownThen, asked: paging.asked.slice(from) };
}
