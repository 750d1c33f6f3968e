// Dialogs cover the whole window wherever they are opened from. The page's
// scroller is a contained box, so a fixed-position dialog drawn inside it
// would be placed in (and clipped to) the scroller instead of the window:
// opened from a scrolled Home (the detail sheet) and from a scrolled
// on-screen view (the scene dialog), the backdrop must be the window's size,
// answer the pointer in every corner, and darken the sidebar on screen.
import assert from "node:assert/strict";
import { describe, it } from "node:test";
import { page, server, sleep, useBrowserAndServer } from "./harness.mjs";
import { shellSetup } from "./library-fixtures.mjs";
import { overlay, pimu } from "./onscreen-fixtures.mjs";

useBrowserAndServer();

const UPNG = (await import(new URL("../../../web/node_modules/upng-js/UPNG.js", import.meta.url).href)).default;

/** Scrolls the page's scroller down by `by` px and tells how far it went. */
const scrollDown = (by) =>
    page.run((distance) => {
        const scroller = document.querySelector(".main-scroll");
        scroller.scrollTop = distance;
        return scroller.scrollTop;
    }, by);

/**
 * Where the open dialog's backdrop lies against the window, and what the
 * pointer would reach in each corner of the window.
 */
const coverage = (selector) =>
    page.run((dialog) => {
        const backdrop = document.querySelector(dialog)?.closest(".modal-backdrop");
        if (!backdrop)
            return null;
        const box = backdrop.getBoundingClientRect();
        const w = window.innerWidth;
        const h = window.innerHeight;
        const corners = [[2, 2], [w - 3, 2], [2, h - 3], [w - 3, h - 3]];
        return {
            box: [box.left, box.top, box.width, box.height].map(Math.round),
            window: [0, 0, w, h],
            cornersCovered: corners.map(([x, y]) => backdrop.contains(document.elementFromPoint(x, y))),
            scrollerContained: getComputedStyle(document.querySelector(".main-scroll")).contain,
        };
    }, selector);

/** The mean brightness (0 to 255) of a screenshot inside a box given in CSS pixels. */
function brightnessIn(shot, box) {
    const rgba = new Uint8Array(UPNG.toRGBA8(shot)[0]);
    const scale = box.scale;
    let sum = 0;
    let n = 0;
    for (let y = Math.floor(box.top * scale); y < Math.ceil(box.bottom * scale); y++) {
        for (let x = Math.floor(box.left * scale); x < Math.ceil(box.right * scale); x++) {
            const at = (y * shot.width + x) * 4;
            sum += 0.299 * rgba[at] + 0.587 * rgba[at + 1] + 0.114 * rgba[at + 2];
            n++;
        }
    }
    return sum / n;
}

/** A box in the sidebar's empty lower part, outside the scroller, in CSS pixels. */
const sidebarBox = () =>
    page.run(() => {
        const side = document.querySelector(".sidebar").getBoundingClientRect();
        return { left: side.left + 8, right: side.left + 40, top: side.bottom - 60, bottom: side.bottom - 28, scale: window.devicePixelRatio || 1 };
    });

/**
 * The sidebar's brightness once the window shows it: screenshots are taken
 * again until two in a row agree (the engine paints some time after the page
 * has changed).
 */
async function settledSidebar(name) {
    const box = await sidebarBox();
    let last = null;
    for (let attempt = 0; attempt < 20; attempt++) {
        const bytes = await page.screenshotBytes();
        const value = brightnessIn(UPNG.decode(bytes), box);
        if (last !== null && Math.abs(value - last) < 1) {
            await page.screenshot(name);
            return value;
        }
        last = value;
        await sleep(300);
    }
    return last;
}

async function assertCoversWindow(selector, shotName, before) {
    const seen = await page.waitFor((dialog) => document.querySelector(dialog) !== null, { message: `${selector} never opened` }, selector);
    assert.ok(seen);
    const found = await coverage(selector);
    assert.ok(found, `no backdrop around ${selector}`);
    assert.match(found.scrollerContained, /paint|strict|content/, "the scroller is meant to be contained");
    assert.deepEqual(found.box, found.window, "the backdrop is the window's size, where the window is");
    assert.deepEqual(found.cornersCovered, [true, true, true, true], "the backdrop takes the pointer in every corner");
    // The sidebar lies outside the scroller: on screen it shows darker under the backdrop.
    const after = await settledSidebar(shotName);
    assert.ok(after < before - 20, `the sidebar is not darkened by the backdrop (${before.toFixed(1)} before, ${after.toFixed(1)} after)`);
}

describe("a dialog opened from a scrolled view", () => {
    it("covers the whole window from Home (the detail sheet)", async () => {
        await server.reset();
        await page.open("/shell.html", shellSetup({ apiBaseUrl: server.url }));
        await page.emit("kobalune://navigate", { view: "home" });
        await page.waitFor(() => document.querySelectorAll(".view-home .card-media[aria-label]").length > 3, { message: "Home never showed its cards" });
        const scrolled = await scrollDown(400);
        assert.ok(scrolled > 100, `Home did not scroll (${scrolled} px)`);
        const before = await settledSidebar("dialog-cover-home-before");
        // A card in view after the scroll: the last row's first one.
        for (let attempt = 0; attempt < 5; attempt++) {
            const clicked = await page.run(() => {
                const cards = [...document.querySelectorAll(".view-home .home-section .card-media[aria-label]")];
                const inView = cards.find((card) => {
                    const box = card.getBoundingClientRect();
                    return box.top > 80 && box.bottom < window.innerHeight - 20;
                });
                inView?.click();
                return Boolean(inView);
            });
            assert.ok(clicked, "no card in view after the scroll");
            if (await page.run(() => document.querySelector(".modal.detail") !== null))
                break;
            await sleep(300);
        }
        await assertCoversWindow(".modal.detail", "dialog-cover-home-detail", before);
    });

    it("covers the whole window from the on-screen view (the scene dialog)", async () => {
        await server.reset();
        const many = Array.from({ length: 10 }, (_, n) => overlay(`ov-more-${n}`, { source: pimu.source, x: 100 + n * 50 }));
        const setup = shellSetup({ apiBaseUrl: server.url });
        const fake = setup.session["kobalune.test.fakeShell"];
        fake.state = { ...fake.state, overlays: [pimu, ...many] };
        await page.open("/shell.html", setup);
        await page.find(".app");
        await page.emit("kobalune://navigate", { view: "onscreen" });
        await page.find(".view-onscreen .ov-row");
        // The scene buttons need the server found reachable.
        await page.waitFor(() => [...document.querySelectorAll(".view-onscreen .view-head-side button")].some((b) => b.textContent.includes("Load scene")), {
            message: "the page never went online",
        });
        const scrolled = await scrollDown(300);
        assert.ok(scrolled > 100, `the on-screen view did not scroll (${scrolled} px)`);
        const before = await settledSidebar("dialog-cover-onscreen-before");
        // The save button of the streaming panel, at the view's foot, in view after the scroll.
        await page.run(() => {
            const button = [...document.querySelectorAll(".obs-panel button, .view-onscreen .view-head-side button")]
                .find((b) => b.textContent.trim() === "Save as scene");
            button.click();
        });
        await assertCoversWindow(".scene-dialog", "dialog-cover-onscreen-scene", before);
    });
});
