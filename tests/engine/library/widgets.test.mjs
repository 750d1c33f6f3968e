// The shared widgets and the stylesheet's themes in WebKitGTK, on the widget
// gallery (a test-only page over a fake store). The desktop's preferences
// are real ones: a dark colour scheme through MiniBrowser's dark mode, and
// reduced motion through GTK's animation setting (see harness.mjs).
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { openBrowser } from "./harness.mjs";

// The driver holds one session at a time: each group opens its own and
// closes it again.
function session(options) {
    const holder = { page: null };
    before(async () => {
        holder.page = await openBrowser(options);
    });
    after(async () => {
        await holder.page?.close();
    });
    return holder;
}

async function gallery(page, query = "") {
    await page.open("/test/gallery.html" + query);
    await page.waitFor(() => document.querySelectorAll("#grid .card").length === 24 && window.__gallery);
}

// The screenshots under docs/ come from here: the window at the desktop's
// size, and every picture in view decoded.
async function screenshot(page, name, query = "") {
    await page.driver.manage().window().setRect({ x: 0, y: 0, width: 1280, height: 800 });
    await gallery(page, query);
    await page.waitFor(
        () =>
            document.querySelector("#broken .preview-broken") &&
            [...document.querySelectorAll("#cards img, #players img")].every((img) => img.complete && img.naturalWidth > 0) &&
            [...document.querySelectorAll("#cards .anim-art, #players .anim-art")].every((art) => art.shadowRoot?.querySelector("svg")),
        { message: "the pictures never loaded" },
    );
    // On this virtual display WebKitGTK leaves parts that changed after the
    // first paint (a picture that loaded late) stale in its snapshot until
    // the page is painted again as a whole: force that first.
    await page.run(
        () =>
            new Promise((resolve) => {
                document.body.style.opacity = "0.999";
                requestAnimationFrame(() =>
                    requestAnimationFrame(() => {
                        document.body.style.opacity = "";
                        requestAnimationFrame(() => resolve());
                    }),
                );
            }),
    );
    await new Promise((resolve) => setTimeout(resolve, 500));
    await page.screenshot(name);
}

const card = (name) => `[aria-label="Open ${name}"]`;
const calls = (page) => page.run(() => window.__gallery.calls.splice(0));
const colours = (page, selector) =>
    page.run((sel) => {
        const style = getComputedStyle(document.querySelector(sel));
        return { background: style.backgroundColor, color: style.color };
    }, selector);

const label = (page, selector) => page.run((sel) => document.querySelector(sel).textContent, selector);

describe("cards and their buttons", () => {
    const browser = session();
    let page;
    it("opens the detail from the media and the name, but not from add or heart", async () => {
        page = browser.page;
        await gallery(page);
        await calls(page);
        // Untouched, a video card shows its poster and loads only the metadata.
        assert.deepEqual(
            await page.run(() => {
                const video = document.querySelector("#cards .card:nth-child(2) video");
                return { paused: video.paused, preload: video.preload, poster: video.getAttribute("poster") };
            }),
            { paused: true, preload: "metadata", poster: "/test/mixtape.png" },
        );
        const pandaCard = `#cards .card:nth-child(1)`;
        // Done shows for 1.6 s, which on a busy machine can pass before the
        // driver looks again.
        await page.watch(`${pandaCard} .add-btn.is-done`);
        await page.click(`${pandaCard} .add-btn`);
        await page.click(`${pandaCard} .card-heart`);
        await page.waitForSeen(`${pandaCard} .add-btn.is-done`);
        assert.deepEqual(await calls(page), [
            { name: "addToScreen", args: ["panda", "gallery"] },
            { name: "toggleFavorite", args: ["panda"] },
        ]);
        assert.equal(await page.run(() => document.querySelector("#cards .card:nth-child(1) .card-heart").getAttribute("aria-pressed")), "true");
        await page.click(card("Sleepy Panda"));
        await page.click(`${pandaCard} .card-name`);
        assert.deepEqual(await calls(page), [
            { name: "openDetail", args: ["panda"] },
            { name: "openDetail", args: ["panda"] },
        ]);
    });

    it("shows busy, then Added for 1.6 s; a failed add is idle at once", async (t) => {
        t.after(() => page.run(() => (window.__gallery.addMode = "ok")));
        const button = "#cards .card:nth-child(3) .add-btn";
        await page.run(() => (window.__gallery.addMode = "hold"));
        await page.click(button);
        const busy = await page.run((sel) => {
            const el = document.querySelector(sel);
            return { busy: el.getAttribute("aria-busy"), spinning: !!el.querySelector("svg.spin"), label: el.textContent };
        }, button);
        assert.deepEqual(busy, { busy: "true", spinning: true, label: "Add to Screen" });
        // A second click while busy is ignored.
        await page.click(button);
        assert.equal((await calls(page)).length, 1);
        await page.watch(`${button}.is-done`);
        const shownAt = await page.run(() => {
            window.__gallery.release(true);
            return performance.now();
        });
        assert.equal((await page.waitForSeen(`${button}.is-done`)).text, "Added");
        const idleAt = await page.waitFor((sel) => document.querySelector(sel).textContent === "Add to Screen" && performance.now(), {}, button);
        assert.ok(idleAt - shownAt >= 1550, `back to idle after ${idleAt - shownAt} ms`);

        await page.run(() => (window.__gallery.addMode = "hold"));
        await page.click(button);
        await page.run(() => window.__gallery.release(false));
        await page.waitFor((sel) => document.querySelector(sel).getAttribute("aria-busy") === "false", {}, button);
        assert.equal(await label(page, button), "Add to Screen");
    });

    it("reads Use this on every add button while a replace target is set, then Swapped", async () => {
        await page.run(() => window.__gallery.setReplace(true));
        await page.waitFor(() => [...document.querySelectorAll(".add-btn")].every((b) => b.textContent === "Use this"));
        const buttons = await page.run(() =>
            [...document.querySelectorAll("#cards .add-btn")].map((b) => ({ label: b.getAttribute("aria-label"), repeat: !!b.querySelector(".lucide-repeat") })),
        );
        assert.equal(buttons[0].label, "Use Sleepy Panda instead");
        assert.ok(buttons.every((b) => b.repeat), JSON.stringify(buttons));
        await page.watch("#cards .card:nth-child(2) .add-btn.is-done");
        await page.click("#cards .card:nth-child(2) .add-btn");
        assert.equal((await page.waitForSeen("#cards .card:nth-child(2) .add-btn.is-done")).text, "Swapped");
        await page.run(() => window.__gallery.setReplace(false));
        await page.waitFor(() => document.querySelector("#cards .card:nth-child(1) .add-btn").textContent === "Add to Screen");
        assert.equal(await page.run(() => document.querySelector("#cards .card:nth-child(1) .add-btn").getAttribute("aria-label")), "Add Sleepy Panda to screen");
    });

    it("keeps its cards and appends 8 placeholders while the grid loads more", async () => {
        await page.run(() => {
            for (const card of document.querySelectorAll("#grid .card"))
                card.dataset.seen = "yes";
            window.__gallery.setGridLoading(true);
        });
        await page.waitFor(() => document.querySelectorAll("#grid .card-grid > *").length === 32);
        const grid = await page.run(() => {
            const children = [...document.querySelectorAll("#grid .card-grid > *")];
            return {
                kept: children.slice(0, 24).every((el) => el.dataset.seen === "yes" && !el.classList.contains("is-skeleton")),
                placeholders: children.slice(24).every((el) => el.classList.contains("is-skeleton") && el.getAttribute("aria-hidden") === "true"),
            };
        });
        assert.deepEqual(grid, { kept: true, placeholders: true });
        assert.equal(await page.run(() => document.querySelectorAll("#row .card-row-lg .is-skeleton").length), 3);
    });

    it("shows server text as text and runs none of it", async () => {
        const shown = await page.run(() => ({
            name: document.querySelector("#cards .card:nth-child(4) .card-name").textContent,
            creator: document.querySelector("#cards .card:nth-child(4) .card-creator").textContent,
            chip: [...document.querySelectorAll(".chip")].map((c) => c.textContent).find((t) => t.startsWith("<")),
            body: document.querySelector(".empty p").textContent,
            subtitle: document.querySelector(".section-sub").textContent,
            owned: window.__owned ?? null,
            scripts: document.querySelectorAll("body script").length,
            strayImages: document.querySelectorAll('img[src="x"], img[onerror]').length,
        }));
        assert.deepEqual(shown, {
            name: '<img src=x onerror="window.__owned=1">Trap',
            creator: "@<script>window.__owned=2</script>",
            chip: "<script>window.__owned=2</script>",
            body: "<script>window.__owned=2</script>",
            subtitle: '<img src=x onerror="window.__owned=1">Trap',
            owned: null,
            scripts: 0,
            strayImages: 0,
        });
    });
});

describe("players", () => {
    const browser = session();
    // Before any click: WebKit's driver tracks the pointer of clicks apart
    // from that of pointer actions, so hovering is tested on a fresh page.
    it("plays a card's video only while the card is hovered", async () => {
        const page = browser.page;
        await gallery(page);
        const video = "#cards .card:nth-child(2) video";
        const hover = async (selector) => page.driver.actions({ async: true }).move({ origin: await page.find(selector) }).perform();
        await hover("#cards .card:nth-child(2) .card-media");
        await page.waitFor((sel) => !document.querySelector(sel).paused, { message: "the video never played" }, video);
        assert.equal(await page.run((sel) => document.querySelector(sel).preload, video), "auto");
        await hover("#controls .gallery-title");
        await page.waitFor((sel) => document.querySelector(sel).paused || null, { message: "the video never paused" }, video);
        assert.equal(await page.run((sel) => document.querySelector(sel).preload, video), "metadata");
    });

    it("steps frames, mirrors a character, and recovers a broken source", async () => {
        const page = browser.page;
        const seen = new Set();
        for (let i = 0; i < 8; i++) {
            seen.add(await page.run(() => document.querySelector("#frames img").getAttribute("src")));
            await new Promise((resolve) => setTimeout(resolve, 70));
        }
        assert.ok(seen.size >= 3, `frames shown: ${[...seen].join(", ")}`);
        assert.equal(await page.run(() => getComputedStyle(document.querySelector("#character .anim")).transform), "matrix(-1, 0, 0, 1, 0, 0)");
        assert.ok(await page.run(() => document.querySelector("#motion .anim-inner").getAnimations().length === 1));

        await page.waitFor(() => document.querySelector('#broken .preview-broken[aria-label="Star"]'));
        await page.run(() => window.__gallery.fixBroken());
        await page.waitFor(() => document.querySelector("#broken img")?.complete && document.querySelector("#broken img").naturalWidth > 0);
        assert.equal(await page.run(() => document.querySelector("#broken .preview-broken")), null);
    });
});

describe("reduced motion", () => {
    const browser = session({ reducedMotion: true });
    it("stops frames, motion presets and the snow, and zeroes the durations", async () => {
        const page = browser.page;
        await gallery(page);
        assert.equal(await page.run(() => matchMedia("(prefers-reduced-motion: reduce)").matches), true);
        const first = await page.run(() => document.querySelector("#frames img").getAttribute("src"));
        await new Promise((resolve) => setTimeout(resolve, 500));
        assert.equal(await page.run(() => document.querySelector("#frames img").getAttribute("src")), first);
        assert.match(first, /pixel-flame-001\.png$/);
        const still = await page.run(() => {
            const banner = document.querySelector("#snow .seasonal-snow").getBoundingClientRect();
            const flakes = [...document.querySelectorAll(".seasonal-flake")].map((el) => {
                const box = el.getBoundingClientRect();
                return { top: Math.round(((box.top - banner.top) / banner.height) * 100), animations: el.getAnimations().length };
            });
            const root = getComputedStyle(document.documentElement);
            return {
                durations: ["--dur-fast", "--dur-med", "--dur-slow"].map((name) => root.getPropertyValue(name).trim()),
                motion: document.querySelector("#motion .anim-inner").getAnimations().length,
                flakes,
            };
        });
        assert.ok(still.durations.every((value) => /^0m?s$/.test(value)), still.durations.join(", "));
        assert.equal(still.motion, 0);
        assert.ok(still.flakes.every((flake) => flake.animations === 0));
        // Flake k stands (37k mod 90) % from the top of the snow's box (the strip behind the banner's head, give or take a pixel).
        assert.deepEqual(
            still.flakes.map((flake) => flake.top),
            still.flakes.map((_, k) => (37 * k) % 90),
        );
    });
});

const LIGHT = "rgb(247, 246, 251)";
const DARK = "rgb(11, 10, 18)";
const TOAST = { background: "rgb(27, 24, 40)", color: "rgb(244, 242, 255)" };

describe("themes on a dark desktop", () => {
    const browser = session({ darkMode: true });

    it("follows a dark desktop, and stays light when light is chosen", async () => {
        const page = browser.page;
        await gallery(page);
        assert.equal(await page.run(() => document.documentElement.hasAttribute("data-theme")), false);
        assert.equal((await colours(page, "body")).background, DARK);
        assert.equal((await colours(page, "body")).color, "rgb(244, 242, 255)");
        assert.equal(await page.run(() => getComputedStyle(document.querySelector(".switch.is-on")).backgroundColor), "rgb(42, 111, 222)");
        await screenshot(page, "widgets-dark");

        await page.run(() => (document.documentElement.dataset.theme = "light"));
        assert.equal((await colours(page, "body")).background, LIGHT);
        assert.deepEqual(await colours(page, "#toast"), TOAST);
        await page.run(() => delete document.documentElement.dataset.theme);
        assert.equal((await colours(page, "body")).background, DARK);
    });

});

describe("themes on a light desktop", () => {
    const browser = session();
    it("is light on a light desktop, dark when dark is chosen, and keeps toasts dark and readable", async () => {
        const page = browser.page;
        await gallery(page);
        assert.equal((await colours(page, "body")).background, LIGHT);
        assert.deepEqual(await colours(page, "#toast"), TOAST);
        await screenshot(page, "widgets-light");
        await gallery(page, "?theme=dark");
        assert.equal((await colours(page, "body")).background, DARK);
        assert.deepEqual(await colours(page, "#toast"), TOAST);
        assert.equal(await page.run(() => getComputedStyle(document.querySelector(".card")).backgroundColor), "rgb(22, 20, 31)");
    });

    it("keeps only checked colours in a chip's accent", async () => {
        const page = browser.page;
        const accents = await page.run(() => [...document.querySelectorAll(".chip")].map((chip) => chip.style.getPropertyValue("--chip-color")));
        assert.deepEqual(accents, ["#ff6fb5", "#22cc8e", ""]);
    });
});
