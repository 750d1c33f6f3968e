// The on-screen view in WebKitGTK, inside the whole window on the shell path
// (a fake shell records every command), with the rows' patch clock moved by
// the test: a slider dragged with the pointer, the speed and the switches,
// the places and origins of the rows, duplicate, remove and remove-all, and
// scenes saved on and loaded from the fake product server.
import assert from "node:assert/strict";
import { describe, it } from "node:test";
import { Key, page, server, sleep, useBrowserAndServer } from "./harness.mjs";
import { requestsTo, shellSetup } from "./library-fixtures.mjs";
import { catLoaf, character, doodle, gif, overlay, pimu, twoDisplays } from "./onscreen-fixtures.mjs";

const OFFLINE = "http://127.0.0.1:9";

useBrowserAndServer();

const row = (id) => `.ov-row[data-overlay="${id}"]`;
const advance = (ms) => page.run((n) => window.__patchClock.advance(n), ms);
const waiting = () => page.run(() => window.__patchClock.waiting());
const patches = async () => (await page.calls("update_overlay")).map((call) => call.args);
const shown = (id, field) => page.run((sel) => document.querySelector(sel).closest(".slider").lastElementChild.textContent, `${row(id)} input[name="${field}"]`);
/** An element's text, also while it is still fading in (WebDriver's own text is only what shows). */
const textOf = (selector) => page.run((sel) => document.querySelector(sel)?.textContent ?? null, selector);
const pressedOf = (id) =>
    page.run((sel) => Object.fromEntries([...document.querySelectorAll(sel + " .tog")].map((b) => [b.textContent, b.getAttribute("aria-pressed")])), row(id));

/**
 * Opens the window on the on-screen view: English, `overlays` on screen,
 * talking to `api` (signed in with a registered account unless told).
 */
async function openView({ api = OFFLINE, overlays = [pimu], displays, account, replies = {}, rejections = {}, storage = {} } = {}) {
    const setup = shellSetup({ apiBaseUrl: api, ...(account === undefined ? {} : { account }) });
    const fake = setup.session["kobalune.test.fakeShell"];
    fake.state = { ...fake.state, overlays, ...(displays ? { displays } : {}) };
    fake.replies = replies;
    fake.rejections = rejections;
    await page.open("/test-shell/onscreen.html", { storage: { ...setup.storage, ...storage }, session: setup.session });
    await page.find(".app");
    await page.emit("kobalune://navigate", { view: "onscreen" });
    await page.find(".view-onscreen");
}

/** Sends the page a new state with these overlays, as the backend does after every change. */
async function emitOverlays(overlays) {
    await page.run((list) => {
        window.__revision = (window.__revision ?? 100) + 1;
        window.__fakeShell.emit("kobalune://state", { ...window.__fakeShell.state, overlays: list, revision: window.__revision });
    }, overlays);
}

/** Waits until the page has found the server reachable (the scene buttons need that). */
async function waitForOnline() {
    await page.waitFor(() => [...document.querySelectorAll(".view-onscreen .view-head-side button")].some((b) => b.textContent.includes("Load scene")), {
        message: "the page never went online",
    });
}

async function clickButton(scope, text) {
    await page.run(
        (sel, label) => {
            const button = [...document.querySelectorAll(sel + " button")].find((b) => b.textContent.trim() === label || b.getAttribute("aria-label") === label);
            if (!button)
                throw new Error(`no button "${label}" in ${sel}`);
            button.click();
        },
        scope,
        text,
    );
}

describe("a row's sliders", () => {
    it("send one patch per interval while dragged, hold still against incoming values, and send the exact value on release", async () => {
        await openView({ overlays: [pimu, catLoaf] });
        const slider = await page.find(`${row("ov-pimu")} input[name="size"]`);
        const { width } = await slider.getRect();
        // Pointer positions along the track, as fractions from its left end.
        const at = (fraction) => ({ origin: slider, x: Math.round((fraction - 0.5) * (width - 20)), y: 0 });
        const pointer = () => page.driver.actions({ async: true });

        await pointer().move(at(0)).press().perform();
        await page.waitFor((sel) => document.querySelector(sel).value === "48", {}, `${row("ov-pimu")} input[name="size"]`);
        for (const fraction of [0.1, 0.2, 0.3])
            await pointer().move(at(fraction)).perform();
        // Nothing goes out before the interval is up, however many changes came.
        assert.deepEqual(await patches(), []);
        assert.equal(await waiting(), 1);
        await advance(69);
        assert.deepEqual(await patches(), []);
        await advance(1);
        const firstValue = Number((await shown("ov-pimu", "size")).replace("px", ""));
        assert.ok(firstValue > 48 + 0.2 * 672, `the first patch holds the latest value (${firstValue})`);
        assert.deepEqual(await patches(), [{ id: "ov-pimu", patch: { size: firstValue } }]);

        // The backend's state for the first patch arrives while the thumb is
        // held further on: the slider keeps showing where the pointer is.
        for (const fraction of [0.5, 0.7])
            await pointer().move(at(fraction)).perform();
        const held = await shown("ov-pimu", "size");
        await emitOverlays([{ ...pimu, size: firstValue }, catLoaf]);
        await sleep(200);
        assert.equal(await shown("ov-pimu", "size"), held);
        await advance(70);
        assert.equal((await patches()).length, 2);

        await pointer().move(at(1)).perform();
        await pointer().release().perform();
        const final = await patches();
        assert.deepEqual(final.at(-1), { id: "ov-pimu", patch: { size: 720 } });
        assert.equal(final.length, 3, "the release goes out at once, without waiting for the clock");
        assert.equal(await waiting(), 0);
        await advance(500);
        assert.equal((await patches()).length, 3);
        // The other row sent nothing.
        assert.ok(final.every((call) => call.id === "ov-pimu"));

        // Let go, the row follows the backend again.
        await emitOverlays([{ ...pimu, size: 600, opacity: 0.55 }, catLoaf]);
        await page.waitFor((sel) => document.querySelector(sel).closest(".slider").lastElementChild.textContent === "600px", {}, `${row("ov-pimu")} input[name="size"]`);
        assert.equal(await shown("ov-pimu", "opacity"), "55%");
    });

    it("send a change made with the keys after the interval, and what is pending when the view closes", async () => {
        await openView({ overlays: [catLoaf] });
        assert.equal(await shown("ov-cat", "opacity"), "80%");
        (await page.find(`${row("ov-cat")} input[name="opacity"]`)).sendKeys(Key.ARROW_RIGHT);
        await page.waitFor(() => window.__patchClock.waiting() === 1);
        assert.equal(await shown("ov-cat", "opacity"), "85%");
        await advance(70);
        assert.deepEqual(await patches(), [{ id: "ov-cat", patch: { opacity: 0.85 } }]);

        (await page.find(`${row("ov-cat")} input[name="size"]`)).sendKeys(Key.ARROW_RIGHT, Key.ARROW_RIGHT);
        await page.waitFor(() => window.__patchClock.waiting() === 1);
        await page.emit("kobalune://navigate", { view: "home" });
        await page.find(".view-home");
        assert.deepEqual((await patches()).at(-1), { id: "ov-cat", patch: { size: 148 } });
        assert.equal(await waiting(), 0);
    });

    it("take back what the backend refused or did not keep", async () => {
        await openView({ overlays: [catLoaf], rejections: { update_overlay: "Overlay not found" } });
        // A refused patch brings no state: the row shows the one it has.
        (await page.find(`${row("ov-cat")} input[name="opacity"]`)).sendKeys(Key.ARROW_RIGHT);
        await page.waitFor(() => window.__patchClock.waiting() === 1);
        assert.equal(await shown("ov-cat", "opacity"), "85%");
        await advance(70);
        await page.waitForToast(".toast-error", "Overlay not found");
        await page.waitFor((sel) => document.querySelector(sel).closest(".slider").lastElementChild.textContent === "80%", { message: "the refused opacity stayed" }, `${row("ov-cat")} input[name="opacity"]`);
        assert.equal(await page.run((sel) => document.querySelector(sel).value, `${row("ov-cat")} input[name="opacity"]`), "0.8");

        // A state that keeps the old size, the same as before the change, shows too.
        await page.reply("update_overlay", null);
        (await page.find(`${row("ov-cat")} input[name="size"]`)).sendKeys(Key.ARROW_RIGHT);
        await page.waitFor(() => window.__patchClock.waiting() === 1);
        assert.equal(await shown("ov-cat", "size"), "144px");
        await advance(70);
        assert.deepEqual((await patches()).at(-1), { id: "ov-cat", patch: { size: 144 } });
        await emitOverlays([catLoaf]);
        await page.waitFor((sel) => document.querySelector(sel).closest(".slider").lastElementChild.textContent === "140px", { message: "the size the backend kept never showed" }, `${row("ov-cat")} input[name="size"]`);
    });
});

describe("a row's other controls", () => {
    it("show the speed, send the switches at once and show what the backend keeps", async () => {
        await openView({ overlays: [pimu, catLoaf] });
        // 1.25 is no preset: 1 shows as chosen until the user picks one.
        const chosen = (id) => page.run((sel) => document.querySelector(sel + ' [role="radio"][aria-checked="true"]').textContent, row(id));
        assert.equal(await chosen("ov-cat"), "1×");
        assert.equal(await chosen("ov-pimu"), "1×");
        await clickButton(row("ov-cat"), "2×");
        assert.deepEqual(await patches(), [{ id: "ov-cat", patch: { speed: 2 } }]);

        // Every switch sends the opposite of the overlay's value; a character
        // without behaviours has no pet-mode switch.
        assert.deepEqual(await pressedOf("ov-cat"), { Pause: "false", Mirror: "true", "Click-through": "false", Lock: "false", "On top": "true" });
        const flips = [
            ["Pause", { paused: true }],
            ["Mirror", { mirror: false }],
            ["Pet mode", { petMode: false }],
            ["Click-through", { clickThrough: true }],
            ["Lock", { locked: true }],
            ["On top", { alwaysOnTop: false }],
        ];
        for (const [label, patch] of flips) {
            await clickButton(row(label === "Pet mode" ? "ov-pimu" : "ov-cat"), label);
            assert.deepEqual((await patches()).at(-1).patch, patch, label);
        }
        assert.equal(await waiting(), 0);

        // A paused overlay offers to play; the backend refuses pet mode for a
        // character whose behaviours are all off, and the switch stays off.
        const lazy = { ...pimu, petMode: false, source: { ...pimu.source, character: character("pimu-idle.svg", [{ type: "wander", enabled: false }]) } };
        await emitOverlays([lazy, { ...catLoaf, paused: true }]);
        await page.waitForText(`${row("ov-cat")} .tog.is-on`, "Paused");
        await clickButton(row("ov-pimu"), "Pet mode");
        assert.deepEqual((await patches()).at(-1), { id: "ov-pimu", patch: { petMode: true } });
        await emitOverlays([lazy, { ...catLoaf, paused: true }]);
        await sleep(200);
        assert.equal((await pressedOf("ov-pimu"))["Pet mode"], "false");
    });

    it("name the display with two, the screen with one, and the origin of each character", async () => {
        const onSecond = { ...catLoaf, displayId: "HDMI-1" };
        const lost = { ...doodle, displayId: "DP-9" };
        await openView({ overlays: [pimu, onSecond, lost], displays: twoDisplays });
        const places = () => page.run(() => [...document.querySelectorAll(".ov-row")].map((r) => r.querySelector(".ov-where").textContent));
        assert.deepEqual(await places(), ["Dell U2720Q · Built-in", "LG TV · Kobalune", "Screen · My upload"]);
        await page.run((list, displays) => {
            window.__fakeShell.emit("kobalune://state", { ...window.__fakeShell.state, overlays: list, displays: [displays[0]], revision: 200 });
        }, [pimu, onSecond, lost], twoDisplays);
        await page.waitFor(() => document.querySelector(".ov-where").textContent.startsWith("Screen"));
        assert.deepEqual(await places(), ["Screen · Built-in", "Screen · Kobalune", "Screen · My upload"]);
    });

    it("duplicate and remove at once, change the character through the replace flow, and show a refusal", async () => {
        await openView({ overlays: [pimu, catLoaf], rejections: { remove_overlay: "That character is already gone." } });
        assert.equal(await textOf(".view-onscreen .view-sub"), "2 characters living on your desktop.");
        await clickButton(row("ov-pimu"), "Duplicate Pimu");
        assert.deepEqual((await page.calls("duplicate_overlay")).map((c) => c.args), [{ id: "ov-pimu" }]);
        await clickButton(row("ov-cat"), "Remove Cat Loaf");
        assert.deepEqual((await page.calls("remove_overlay")).map((c) => c.args), [{ id: "ov-cat" }]);
        assert.equal(await page.run(() => document.querySelector(".confirm") === null), true, "no question before removing one");
        await page.waitForToast(".toast-error", "That character is already gone.");

        await clickButton(row("ov-cat"), "Change");
        await page.waitForText(".replace-banner", "Pick a new character for Cat Loaf");
        await page.find(".view-browse");
    });
});

describe("remove all", () => {
    it("asks first, sends nothing on cancel, and shows a failure", async () => {
        await openView({ overlays: [pimu, catLoaf], rejections: { remove_all_overlays: "The desktop is busy." } });
        await clickButton(".view-onscreen .view-head-side", "Remove all");
        await page.waitForText(".confirm .modal-title", "Remove everything?");
        assert.equal(await textOf(".confirm .confirm-body"), "All characters will leave your screen.");
        await clickButton(".confirm", "Cancel");
        await page.waitFor(() => document.querySelector(".confirm") === null);
        assert.deepEqual(await page.calls("remove_all_overlays"), []);

        await clickButton(".view-onscreen .view-head-side", "Remove all");
        await page.find(".confirm .btn-danger");
        await clickButton(".confirm", "Remove all");
        await page.waitForToast(".toast-error", "The desktop is busy.");
        assert.deepEqual((await page.calls("remove_all_overlays")).map((c) => c.args), [{}]);
    });

    it("leaves the empty view, which leads home", async () => {
        await openView({ overlays: [pimu] });
        await clickButton(".view-onscreen .view-head-side", "Remove all");
        await clickButton(".confirm", "Remove all");
        await page.waitFor(() => window.__fakeShell.calls.some((call) => call.name === "remove_all_overlays"));
        await emitOverlays([]);
        await page.waitForText(".view-onscreen .empty h3", "Your desktop is a little lonely");
        assert.equal(await textOf(".view-onscreen .view-sub"), "Nothing on your screen right now.");
        assert.equal(await page.run(() => document.querySelector(".view-onscreen .view-head-side").textContent.includes("Remove all")), false);
        await clickButton(".view-onscreen .empty", "Find something");
        await page.find(".view-home");
    });
});

describe("scenes", () => {
    const added = (n) => overlay(`ov-new-${n}`, { source: pimu.source });

    it("need a connection and a registered account, and something on screen for the streaming link", async () => {
        await openView({ overlays: [pimu] });
        assert.equal(await page.run(() => document.querySelector(".view-onscreen .view-head-side").textContent.includes("Load scene")), false);
        await clickButton(".view-onscreen .view-head-side", "Save as scene");
        await page.waitForToast(".toast-info", "Scenes need a connection to Kobalune.");

        await server.reset();
        await openView({ api: server.url, overlays: [], account: null });
        await waitForOnline();
        assert.equal(await page.run(() => document.querySelector(".view-onscreen .view-head-side").textContent.includes("Save as scene")), false);
        await clickButton(".obs-panel", "Save as scene");
        await page.waitForToast(".toast-info", "Create a free account to save and share scenes.");
        await page.waitFor(() => document.querySelector(".view-onscreen") === null);

        await openView({ api: server.url, overlays: [] });
        await waitForOnline();
        assert.equal(await textOf(".obs-panel .obs-empty p"), "Save your current setup as a scene first.");
        await clickButton(".obs-panel", "Save as scene");
        await page.waitForToast(".toast-info", "Add a few characters to your screen first.");
        assert.equal(await page.run(() => document.querySelector(".scene-dialog") === null), true);
    });

    it("save what can travel, give its links at once, and load it back from a link with a query and a trailing slash", async () => {
        await server.reset();
        const adds = [added(1), added(2)];
        await openView({ api: server.url, overlays: [pimu, catLoaf, doodle, gif], replies: { add_overlay: adds[0] } });
        await waitForOnline();
        assert.equal(await textOf(".obs-panel .obs-empty p"), "Save your current setup as a scene first.");

        await clickButton(".view-onscreen .view-head-side", "Save as scene");
        await page.find(".scene-dialog");
        assert.equal(await page.run(() => document.activeElement.name), "name");
        assert.equal(await page.run(() => document.activeElement.value), "My desk setup");
        assert.equal(
            await textOf(".scene-dialog .scene-count"),
            "2 characters will be saved with their positions and settings. 2 private uploads or GIPHY GIFs can't be included.",
        );
        await page.run(() => (document.activeElement.value = ""));
        await page.type(".scene-dialog input[name=name]", "  Stream desk  ");
        await clickButton(".scene-dialog", "Everyone");
        await clickButton(".scene-dialog", "Save scene");
        await page.waitForText(".scene-dialog .modal-title", "Scene saved 🎉");

        const [post] = await requestsTo(server, "POST", "/api/v1/scenes");
        const body = JSON.parse(post.body);
        assert.equal(body.name, "Stream desk");
        assert.equal(body.visibility, "public");
        assert.deepEqual(body.items.map((item) => [item.assetSlug, item.size, item.mirror]), [["pimu", 180, false], ["cat-loaf", 140, true]]);
        const { slug } = JSON.parse(await page.run(() => localStorage.getItem("kobalune.lastScene")));
        assert.match(slug, /^[0-9a-f]{8}$/);
        assert.equal(await page.run(() => document.querySelector(".scene-dialog input[readonly]").value), `https://kobalune.example/s/${slug}`);
        assert.equal(await textOf(".scene-dialog code"), `kobalune://scene/${slug}`);
        const saved = (await page.calls("track_event")).find((call) => call.args.name === "scene_saved");
        assert.deepEqual(saved.args.props, { count: 2, visibility: "public" });

        // The streaming panel behind the dialog already has the new scene.
        assert.equal(await page.run(() => document.querySelector(".obs-panel input[readonly]").value), `https://kobalune.example/obs/s/${slug}?pets=1`);
        assert.equal(await textOf(".obs-panel .muted.small"), "Scene: Stream desk. Save the scene again if you change your setup.");
        await clickButton(".scene-dialog", "Done");
        await page.waitFor(() => document.querySelector(".scene-dialog") === null);

        // Loading it back from its page's link, as pasted from a browser.
        await clickButton(".view-onscreen .view-head-side", "Load scene");
        await page.find(".scene-dialog");
        assert.equal(await page.run(() => document.querySelector(".scene-dialog button[type=submit]").disabled), true);
        await page.type(".scene-dialog input[name=scene]", `https://kobalune.example/s/${slug}/?utm_source=share`);
        await page.key(Key.ENTER);
        await page.waitForToast(".toast-success", "Loaded “Stream desk” — 2 characters on screen");
        await page.waitFor(() => document.querySelector(".scene-dialog") === null);
        assert.equal((await requestsTo(server, "GET", `/api/v1/scenes/${slug}`)).length, 1);
        assert.deepEqual((await page.calls("add_overlay")).map((call) => call.args.input.source.slug), ["pimu", "cat-loaf"]);
        assert.equal(await page.run(() => document.querySelectorAll(".toast-error").length), 0);
    });

    it("keep the dialogs open on a failure, and count the characters that could not come", async () => {
        await server.reset();
        const unknown = overlay("ov-ghost", { source: { assetId: "ast_gone", slug: "no-such-character", name: "Gone", origin: "remote", character: character("pixel-ghost.svg") } });
        const many = Array.from({ length: 21 }, (_, n) => ({ ...catLoaf, id: `ov-many-${n}` }));
        await openView({ api: server.url, overlays: many, replies: { add_overlay: overlay("ov-new", { source: pimu.source }) } });
        await waitForOnline();

        // More than the server takes: its own sentence, and the form stays.
        await clickButton(".view-onscreen .view-head-side", "Save as scene");
        await page.waitForText(".scene-dialog .scene-count", "21 characters will be saved");
        await clickButton(".scene-dialog", "Save scene");
        await page.waitForToast(".toast-error", "A scene has 1 to 20 items");
        assert.equal(await textOf(".scene-dialog .modal-title"), "Save as scene");
        assert.equal(await page.run(() => localStorage.getItem("kobalune.lastScene")), null);

        // Only GIFs and uploads: nothing to save.
        await emitOverlays([doodle, gif]);
        await page.waitForText(".scene-dialog .scene-count", "0 characters will be saved");
        assert.equal(await page.run(() => document.querySelector(".scene-dialog button[type=submit]").disabled), true);

        // A scene with a character the server does not know.
        await emitOverlays([pimu, unknown]);
        await page.waitForText(".scene-dialog .scene-count", "2 characters will be saved");
        await clickButton(".scene-dialog", "Save scene");
        await page.waitForText(".scene-dialog .modal-title", "Scene saved 🎉");
        const { slug } = JSON.parse(await page.run(() => localStorage.getItem("kobalune.lastScene")));
        await clickButton(".scene-dialog", "Done");

        await clickButton(".view-onscreen .view-head-side", "Load scene");
        await page.type(".scene-dialog input[name=scene]", "no-such-scene");
        await page.key(Key.ENTER);
        await page.waitForToast(".toast-error", "Scene not found");
        assert.equal(await page.run(() => document.querySelector(".scene-dialog input[name=scene]").value), "no-such-scene");

        await page.run(() => {
            const input = document.querySelector(".scene-dialog input[name=scene]");
            Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set.call(input, "");
            input.dispatchEvent(new Event("input", { bubbles: true }));
        });
        await page.type(".scene-dialog input[name=scene]", slug);
        await page.key(Key.ENTER);
        await page.waitForToast(".toast-success", "Loaded “My desk setup” — 1 character on screen");
        await page.waitForToast(".toast-error", "1 character couldn't be loaded");
    });
});
