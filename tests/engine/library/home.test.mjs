// The home view in WebKitGTK, inside the whole window on the shell path, with
// the fake product server answering a home feed the test writes and the
// carousel's timer on the test's clock (pages/home.tsx): the featured
// carousel (its steps, the pause under the pointer, the arrows and dots), the
// error state and its retry, the seasonal banner's gate, the hero title and
// the tag chips.
import assert from "node:assert/strict";
import { beforeEach, describe, it } from "node:test";
import { page, pollUntil, server, sleep, useBrowserAndServer } from "./harness.mjs";
import { forgetAnswers, listedAsset, requestsTo, shellSetup } from "./library-fixtures.mjs";

useBrowserAndServer();
beforeEach(async () => {
    await server.reset();
});

const go = (view) => page.emit("kobalune://navigate", { view });
const textOf = (selector) => page.run((sel) => document.querySelector(sel)?.textContent ?? null, selector);
const advance = (ms) => page.run((n) => window.__longClock.advance(n), ms);

const featured = [1, 2, 3].map((n) => ({ ...listedAsset(n), name: `Featured ${n}` }));
const halloween = { key: "halloween", title: "Halloween", emoji: "🎃", assets: [{ ...listedAsset(9), name: "Pumpkin" }] };

/** A home feed with these featured items, a seasonal section and two tags. */
function feed({ items = featured, seasonal = halloween } = {}) {
    return {
        featured: items, trending: [listedAsset(4)], newest: [listedAsset(5)], mostUsed: [listedAsset(6)], starter: [],
        categories: [{ slug: "animals", name: "Animals", emoji: "🐾", color: "#22aa66", assetCount: 3 }],
        popularTags: [{ id: "tag_cozy", slug: "cozy", name: "cozy" }, { id: "tag_pixel", slug: "pixel", name: "pixel" }],
        seasonal,
    };
}

/**
 * Opens the window on home with the server answering `home`, and waits until
 * the server's feed shows (the first one comes from the built-in catalog,
 * while the page does not know yet that the server is there).
 */
async function openHome({ home = feed(), overlays = [], flags = {}, storage = {} } = {}) {
    await server.answer({ method: "GET", path: "/api/v1/home", status: 200, body: home });
    // The server's flags come last and win over the backend's.
    if (Object.keys(flags).length > 0)
        await server.answer({ method: "GET", path: "/api/v1/flags", status: 200, body: { flags } });
    const setup = shellSetup({ apiBaseUrl: server.url });
    const fake = setup.session["kobalune.test.fakeShell"];
    fake.state = { ...fake.state, overlays };
    fake.replies = { get_flags: flags };
    await page.open("/test-shell/home.html", { storage: { ...setup.storage, ...storage }, session: setup.session });
    await page.waitFor(() => [...document.querySelectorAll(".view-home .card-name")].some((name) => name.textContent === "Paged 4"), { message: "the server's feed never showed" });
    await pollUntil(() => requestsTo(server, "GET", "/api/v1/flags"), (log) => log.length > 0, { message: "the page never asked for the server's flags" });
}

const shownFeatured = () => textOf(".featured-name");
const currentDot = () => page.run(() => document.querySelector(".featured-nav .dot[aria-current=true]")?.getAttribute("aria-label") ?? null);

describe("the featured carousel", () => {
    it("moves on every 6.5 s, not while the pointer is over it, and follows the arrows and dots", async () => {
        await openHome();
        assert.equal(await shownFeatured(), "Featured 1");
        assert.equal(await page.run(() => document.querySelector(".featured-wrap").getAttribute("aria-roledescription")), "carousel");
        await advance(6499);
        assert.equal(await shownFeatured(), "Featured 1");
        await advance(1);
        await page.waitForText(".featured-name", "Featured 2");
        assert.equal(await currentDot(), "Show Featured 2");

        // Under the pointer the steps are skipped; once it leaves they go on.
        const carousel = await page.find(".featured-wrap");
        await page.driver.actions({ async: true }).move({ origin: carousel }).perform();
        await advance(6500 * 2);
        await sleep(200);
        assert.equal(await shownFeatured(), "Featured 2");
        await page.driver.actions({ async: true }).move({ origin: await page.find(".hero-title") }).perform();
        await advance(6500);
        await page.waitForText(".featured-name", "Featured 3");

        // The arrows wrap around; a dot shows its item.
        await page.run(() => document.querySelector('.featured-nav [aria-label="Next"]').click());
        await page.waitForText(".featured-name", "Featured 1");
        await page.run(() => document.querySelector('.featured-nav [aria-label="Previous"]').click());
        await page.waitForText(".featured-name", "Featured 3");
        await page.run(() => document.querySelector('.featured-nav [aria-label="Show Featured 2"]').click());
        await page.waitForText(".featured-name", "Featured 2");
        assert.equal(await currentDot(), "Show Featured 2");
        // A manual move does not restart the wait: the step already due comes on time.
        await advance(6500);
        await page.waitForText(".featured-name", "Featured 3");
    });

    it("has no arrows and no timer with one item, and is left out with none", async () => {
        await openHome({ home: feed({ items: [featured[0]] }) });
        assert.equal(await shownFeatured(), "Featured 1");
        assert.equal(await page.run(() => document.querySelector(".featured-nav")), null);
        assert.equal(await page.run(() => window.__longClock.waiting()), 0);

        await server.answer({ method: "GET", path: "/api/v1/home", status: 200, body: feed({ items: [] }) });
        await go("discover");
        await page.find(".view-browse");
        await go("home");
        await page.waitFor(() => [...document.querySelectorAll(".view-home .card-name")].some((name) => name.textContent === "Paged 4"));
        assert.equal(await page.run(() => document.querySelector(".view-home .featured-wrap, .view-home .featured")), null);
    });
});

describe("the home view", () => {
    // A page view drawn without compositing (no GPU) lays out and paints
    // again whatever a moving preview or flake touches: a preview in the
    // flow of its media box (sized by its aspect ratio) made every layout
    // run over every card, an uncontained flake repainted the banner, and
    // snow over the cards repainted their pictures with it.
    it("keeps its previews out of the cards' flow, the picture on the media's content box as before, and its snow contained", async () => {
        await openHome();
        const boxes = await page.run(() => [...document.querySelectorAll(".view-home .card-media")].map((media) => {
            const preview = media.querySelector(":scope > .anim");
            // The preview's content box (what the picture fills) against the media's.
            const content = (element) => {
                const box = element.getBoundingClientRect();
                const style = getComputedStyle(element);
                const pad = (side) => parseFloat(style.getPropertyValue(`padding-${side}`));
                return [box.left + pad("left"), box.right - pad("right"), box.top + pad("top"), box.bottom - pad("bottom")];
            };
            const inner = content(preview);
            return { position: getComputedStyle(preview).position, offsets: content(media).map((edge, at) => inner[at] - edge) };
        }));
        assert.ok(boxes.length >= 4, `only ${boxes.length} cards on home`);
        for (const box of boxes) {
            assert.equal(box.position, "absolute");
            assert.ok(box.offsets.every((offset) => Math.abs(offset) < 0.6), `a preview is off its media's content box by ${box.offsets.join(", ")} px`);
        }
        const snow = await page.run(() => {
            const element = document.querySelector(".view-home .seasonal-snow");
            if (!element)
                return null;
            const box = element.getBoundingClientRect();
            const banner = element.closest(".seasonal").getBoundingClientRect();
            const cards = element.closest(".seasonal").querySelector(".card").getBoundingClientRect();
            return {
                contain: getComputedStyle(element).contain,
                edges: [box.left - banner.left, box.top - banner.top, banner.right - box.right].map(Math.round),
                belowCards: Math.round(box.bottom - cards.top),
                height: Math.round(box.height),
            };
        });
        assert.ok(snow, "the banner has no snow");
        assert.ok(snow.contain === "strict" || ["size", "layout", "paint"].every((part) => snow.contain.includes(part)), `the snow is contained as "${snow.contain}"`);
        // It falls across the banner's head from its top edge and stops above
        // the cards: over them, each of its frames repainted the cards' pictures.
        assert.deepEqual(snow.edges, [0, 0, 0]);
        assert.ok(snow.belowCards <= 0 && snow.height > 40, `the snow's box reaches ${snow.belowCards} px into the cards, ${snow.height} px tall`);
    });

    it("shows the error with a retry when the feed fails with nothing loaded", async () => {
        await openHome();
        // A home view mounted while online asks the server only.
        await server.answer({ method: "GET", path: "/api/v1/home", status: 500, body: { error: { code: "BROKEN", message: "The feed is broken" } } });
        await go("discover");
        await page.find(".view-browse");
        await go("home");
        await page.waitForText(".view-home .empty", "Home didn't load");
        assert.match(await textOf(".view-home .empty"), /The feed is broken/);
        assert.equal(await page.run(() => document.querySelector(".view-home .featured-wrap")), null);
        const asked = (await requestsTo(server, "GET", "/api/v1/home")).length;

        await forgetAnswers(server);
        await page.run(() => [...document.querySelectorAll(".view-home .empty button")].find((b) => b.textContent === "Try again").click());
        await page.waitFor(() => document.querySelector(".view-home .featured-name") !== null, { message: "the retry never loaded the feed" });
        assert.equal((await requestsTo(server, "GET", "/api/v1/home")).length, asked + 1);
    });

    // [the flag, the seasonal override, the feed's section, whether the banner shows]
    const gates = [
        [undefined, null, halloween, true],
        [false, null, halloween, false],
        [false, "halloween", halloween, true],
        [undefined, null, { ...halloween, assets: [] }, false],
    ];
    for (const [flag, override, seasonal, shows] of gates) {
        it(`${shows ? "shows" : "hides"} the seasonal banner with the flag ${flag ?? "unset"}, ${override ? "an override" : "no override"} and ${seasonal.assets.length} items`, async () => {
            await openHome({
                home: feed({ seasonal }),
                flags: flag === undefined ? {} : { seasonal_events_enabled: flag },
                storage: override ? { "kobalune.dev.seasonalEvent": override } : {},
            });
            await sleep(300);
            const banner = await page.run(() => {
                const section = document.querySelector(".view-home .seasonal");
                return section && { label: section.getAttribute("aria-label"), title: section.querySelector(".seasonal-title").textContent, cls: section.className };
            });
            if (!shows) {
                assert.equal(banner, null);
                return;
            }
            assert.deepEqual(banner, { label: "Halloween", title: "🎃 Haunt your desktop", cls: "seasonal seasonal-halloween" });
        });
    }

    it("titles the hero by what is on screen, and leads a tag chip to its list", async () => {
        await openHome();
        assert.equal(await textOf(".hero-title"), "Pick something for your screen.");
        const overlay = {
            id: "ov-1", source: { assetId: "ast_page_1", slug: "paged-1", name: "Paged 1", assetType: "png", origin: "remote", character: {}, motionPreset: null, thumbnailUrl: null, width: 100, height: 100 },
            displayId: "DP-1", x: 0, y: 0, size: 180, opacity: 1, speed: 1, mirror: false, paused: false, clickThrough: false, locked: false, alwaysOnTop: false, petMode: false, createdAt: "2026-12-01T10:00:00Z",
        };
        await page.run((list) => window.__fakeShell.emit("kobalune://state", { ...window.__fakeShell.state, overlays: list, revision: 500 }), [overlay]);
        await page.waitForText(".hero-title", "What should live on your screen today?");

        const tags = await page.run(() => [...document.querySelectorAll(".view-home .chip-row-wrap .chip")].map((chip) => chip.textContent));
        assert.deepEqual(tags, ["cozy", "pixel"]);
        await page.run(() => [...document.querySelectorAll(".view-home .chip-row-wrap .chip")].find((chip) => chip.textContent === "pixel").click());
        await page.waitForText(".view-browse .view-title", "#pixel");
        await pollUntil(() => requestsTo(server, "GET", "/api/v1/assets"), (log) => log.some((request) => request.query.tag === "pixel"), { message: "the tag's list was never asked for" });
    });
});
