// My characters and the create wizard in WebKitGTK, on the shell path: the
// fake shell answers the import commands with records whose files the page
// server hands out, so the page measures, previews and uploads real pictures.
import assert from "node:assert/strict";
import { describe, it } from "node:test";
import { Key, page, server, sleep, useBrowserAndServer } from "./harness.mjs";
import { requestsTo, shellSetup } from "./library-fixtures.mjs";

useBrowserAndServer();

const OFFLINE = "http://127.0.0.1:9";
const media = (name) => `${page.base}/__harness/media/${name}`;

function localAsset(fields) {
    return {
        id: "la_1", name: "walk", path: media("walk_1.png"), assetType: "png", fileSize: 2048, width: 0, height: 0,
        motionPreset: null, frames: null, fps: null, createdAt: new Date(Date.now() - 3 * 60_000).toISOString(), ...fields,
    };
}

const framesAsset = () => localAsset({ id: "la_frames", name: "walk", assetType: "frames", path: media("walk_1.png"), frames: [media("walk_1.png"), media("walk_2.png")], fps: 12 });

/** Opens the shell page in English on a route, with extra command answers. */
async function openAt(view, { replies = {}, rejections = {}, apiBaseUrl = OFFLINE, account } = {}) {
    const setup = shellSetup({ apiBaseUrl, ...(account === undefined ? {} : { account }) });
    const fake = setup.session["kobalune.test.fakeShell"];
    fake.replies = replies;
    fake.rejections = rejections;
    await page.open("/shell.html", setup);
    await page.waitFor(() => document.querySelector(".app") !== null);
    await page.emit("kobalune://navigate", { view });
}

const toasts = () => page.run(() => [...document.querySelectorAll(".toast")].map((toast) => toast.textContent));
const args = async (name) => (await page.calls(name)).map((call) => call.args);

/** Drops files onto the window, as the shell reports a drop. */
async function drop(paths) {
    await page.waitFor(() => window.__fakeShell.listeners("shell://drag-drop") > 0);
    await page.emit("shell://drag-drop", { type: "enter", paths: [] });
    await page.emit("shell://drag-drop", { type: "drop", paths });
}

/**
 * Types into the focused field with the keyboard, its text selected first.
 * (Typing into an element through the driver moves the focus, which would
 * close an inline editor before the keys arrive.)
 */
async function retype(text) {
    await page.driver.actions({ async: true }).keyDown(Key.CONTROL).sendKeys("a").keyUp(Key.CONTROL).sendKeys(text).perform();
}

/** Clicks an element from the page's side (for controls drawn over a picture, which the driver will not aim at). */
const press = (selector) => page.run((sel) => document.querySelector(sel).click(), selector);

async function waitForCalls(name, count = 1) {
    return page.waitFor((n, c) => window.__fakeShell.calls.filter((call) => call.name === n).length >= c, { message: `no ${name} call` }, name, count);
}

describe("my characters", () => {
    it("renames a local item (blank and unchanged names send nothing) and deletes it after the confirmation", async () => {
        const cat = localAsset({ id: "la_cat", name: "Sleepy cat", fileSize: 3 * 1024 * 1024 });
        const walk = framesAsset();
        await openAt("mine", {
            replies: {
                list_local_assets: [cat, walk],
                update_local_asset: { ...cat, name: "Napping cat" },
            },
        });
        await page.waitForText(".card-local .card-name", "Sleepy cat");
        const badges = await page.run(() => [...document.querySelectorAll(".card-local .badge")].map((badge) => badge.textContent));
        assert.deepEqual(badges, ["PNG", "2 frames"]);
        assert.match(await page.run(() => document.querySelector(".card-local .card-meta").textContent), /^3.0 MB/);
        // No account: no uploads section.
        assert.equal(await page.run(() => document.querySelector(".mine-cloud")), null);

        const editor = '.card-local[data-asset-id="la_cat"] .inline-name input';
        await page.click('[aria-label="Rename Sleepy cat"]');
        await page.find(editor);
        await page.find(editor);
        await retype("   " + Key.ENTER);
        await page.waitFor(() => !document.querySelector(".inline-name input"));
        await page.click('[aria-label="Rename Sleepy cat"]');
        await page.find(editor);
        await page.key(Key.ESCAPE);
        await page.waitFor(() => !document.querySelector(".inline-name input"));
        assert.deepEqual(await args("update_local_asset"), []);

        await page.click('[aria-label="Rename Sleepy cat"]');
        await page.find(editor);
        await retype("  Napping cat  " + Key.ENTER);
        await page.waitForText(".card-local .card-name", "Napping cat");
        assert.deepEqual(await args("update_local_asset"), [{ id: "la_cat", patch: { name: "Napping cat" } }]);

        // A failed rename keeps the editor open with the text typed.
        await page.reject("update_local_asset", "the library is busy");
        await page.click('[aria-label="Rename Napping cat"]');
        await page.find(editor);
        await retype("Cat" + Key.ENTER);
        await page.waitForToast(".toast", "the library is busy");
        assert.equal(await page.run((sel) => document.querySelector(sel)?.value, editor), "Cat");
        await page.find(editor);
        await page.key(Key.ESCAPE);

        await page.click('[aria-label="Delete Napping cat"]');
        const dialog = await page.waitForText(".modal", "Delete Napping cat?");
        assert.ok(dialog.includes("It will be removed from your local library and from your screen."), dialog);
        await page.run(() => [...document.querySelectorAll(".modal button")].find((button) => button.textContent === "Delete").click());
        await page.waitFor(() => !document.querySelector('.card-local[data-asset-id="la_cat"]'));
        assert.deepEqual(await args("delete_local_asset"), [{ id: "la_cat" }]);
        assert.ok((await toasts()).some((text) => text.includes("Napping cat deleted")));

        // The add button puts the frame animation on the screen from the library.
        await page.click('.card-local[data-asset-id="la_frames"] .btn-primary');
        await waitForCalls("add_overlay");
        const [added] = await args("add_overlay");
        assert.equal(added.input.via, "library");
        assert.equal(added.input.source.assetId, "local:la_frames");
    });

    it("cuts a new name by characters: an emoji typed as the 60th stays whole, nothing goes past it", async () => {
        const cat = localAsset({ id: "la_cat", name: "Sleepy cat" });
        const named = "n".repeat(59) + "🐸";
        await openAt("mine", { replies: { list_local_assets: [cat], update_local_asset: { ...cat, name: named } } });
        await page.waitForText(".card-local .card-name", "Sleepy cat");
        const editor = '.card-local[data-asset-id="la_cat"] .inline-name input';
        await page.click('[aria-label="Rename Sleepy cat"]');
        await page.find(editor);
        await retype("n".repeat(59) + "🐸");
        // The field is full: a further letter or emoji is not taken.
        await page.driver.actions({ async: true }).sendKeys("x🐱").perform();
        assert.equal(await page.run((sel) => document.querySelector(sel).value, editor), named);
        await page.key(Key.ENTER);
        await page.waitForText(".card-local .card-name", named);
        assert.deepEqual(await args("update_local_asset"), [{ id: "la_cat", patch: { name: named } }]);
    });

    it("lists the account's uploads with their status, and keeps processing and blocked ones off the screen", async () => {
        await server.reset();
        const upload = (id, name, status, extra = {}) => ({
            id, slug: id, name, assetType: "png", kind: "overlay", thumbnailUrl: null, previewUrl: null, assetUrl: "/seed/missing.png",
            width: 64, height: 48, transparent: true, category: null, creator: null, status, visibility: "private", motionPreset: null,
            isFeatured: false, usesCount: 0, likesCount: 0, favoritesCount: 0, downloadsCount: 0, createdAt: "2026-12-01T10:00:00.000Z", ...extra,
        });
        await server.answer({
            method: "GET", path: "/api/v1/me/assets", status: 200,
            body: { items: [
                upload("up_1", "Moth", "processing"),
                upload("up_2", "Cloud", "rejected", { rejectionReason: "Not transparent", visibility: "public" }),
                upload("up_3", "Bat", "published"),
                upload("up_4", "Bug", "blocked"),
            ], page: 1, limit: 60, total: 4, hasMore: false },
        });
        await openAt("mine", { apiBaseUrl: server.url });
        await page.find(".mine-local .empty");
        await page.waitForText(".card-upload .card-name", "Bug");
        const cards = await page.run(() => [...document.querySelectorAll(".card-upload")].map((card) => ({
            badge: card.querySelector(".badge").className + " " + card.querySelector(".badge").textContent,
            addable: !card.querySelector(".card-actions .btn-primary").disabled,
            reason: card.querySelector(".inline-error")?.textContent ?? null,
        })));
        assert.deepEqual(cards, [
            { badge: "badge status status-info Processing", addable: false, reason: null },
            { badge: "badge status status-bad Rejected", addable: true, reason: "Reason: Not transparent" },
            { badge: "badge status status-ok Published", addable: true, reason: null },
            { badge: "badge status status-bad Blocked", addable: false, reason: null },
        ]);
        const [listed] = await requestsTo(server, "GET", "/api/v1/me/assets");
        assert.deepEqual(listed.query, { page: "1", limit: "60" });

        // Renaming sends PATCH; deleting sends DELETE after the confirmation.
        await server.answer({ method: "PATCH", path: "/api/v1/assets/up_3", status: 200, body: { ok: true } });
        await server.answer({ method: "DELETE", path: "/api/v1/assets/up_3", status: 204, body: null });
        await press('[aria-label="Rename Bat"]');
        await page.find('.card-upload[data-asset-id="up_3"] .inline-name input');
        await retype("Vampire bat" + Key.ENTER);
        await page.waitForText(".card-upload .card-name", "Vampire bat");
        const [patch] = await requestsTo(server, "PATCH", "/api/v1/assets/up_3");
        assert.deepEqual(patch.json, { name: "Vampire bat" });
        await page.click('[aria-label="Delete Vampire bat"]');
        const dialog = await page.waitForText(".modal", "Delete Vampire bat?");
        assert.ok(dialog.includes("This removes it from your Kobalune account and Discover."), dialog);
        await page.run(() => [...document.querySelectorAll(".modal button")].find((button) => button.textContent === "Delete").click());
        await page.waitFor(() => !document.querySelector('.card-upload[data-asset-id="up_3"]'));
        assert.equal((await requestsTo(server, "DELETE", "/api/v1/assets/up_3")).length, 1);
    });
});

/** Walks the wizard from preview to the position step. */
async function toPosition({ size } = {}) {
    await page.click(".create-nav .btn-primary");
    await page.find('[role="radiogroup"][aria-label="Size"]');
    if (size)
        await page.run((label) => [...document.querySelectorAll('[aria-label="Size"] button')].find((b) => b.textContent === label).click(), size);
    await page.click(".create-nav .btn-primary");
    await page.find('[aria-label="Start position"]');
}

describe("the create wizard", () => {
    it("makes a character of one picked PNG: measured, moving, large and starting at the right edge", async () => {
        const picked = "/home/user/Pictures/walk_1.png";
        const imported = localAsset({ id: "la_one", name: "walk_1" });
        await openAt("create", {
            replies: {
                "shell:dialog:open": picked,
                import_local_file: imported,
                update_local_asset: { ...imported, width: 64, height: 48 },
                add_overlay: { id: "ov_new", source: {}, displayId: "DP-1", x: 0, y: 0, size: 320 },
            },
        });
        await page.click(".dropzone .btn-primary");
        await page.waitForText(".create-panel", "64 × 48px · PNG");
        const [dialog] = await args("dialog:open");
        assert.deepEqual(dialog, { multiple: false, title: "Choose a file", filters: [{ name: "Media", extensions: ["gif", "png", "apng", "webp", "webm", "mp4"] }] });
        assert.deepEqual(await args("import_local_file"), [{ path: picked }]);
        assert.deepEqual(await args("update_local_asset"), [{ id: "la_one", patch: { width: 64, height: 48 } }]);
        await page.screenshot("create-preview");

        // A still picture: "Still" and the eleven motions.
        const motions = await page.run(() => [...document.querySelectorAll('[aria-label="Motion"] [role=radio]')].map((option) => option.textContent));
        assert.deepEqual(motions, ["Still", "Float", "Bounce", "Wiggle", "Breathe", "Spin", "Jelly", "Swing", "Hop", "Shake", "Pulse", "Drift"]);
        await page.reply("update_local_asset", { ...imported, width: 64, height: 48, motionPreset: "bounce" });
        await page.run(() => [...document.querySelectorAll('[aria-label="Motion"] [role=radio]')].find((option) => option.textContent === "Bounce").click());
        await waitForCalls("update_local_asset", 2);
        assert.deepEqual((await args("update_local_asset"))[1], { id: "la_one", patch: { motionPreset: "bounce" } });

        await toPosition({ size: "Large" });
        await press('[aria-label="Middle right"]');
        await page.screenshot("create-position");
        await page.click(".create-nav .btn-lg");
        await page.waitForText(".done-hero", "walk_1 is alive on your screen!");
        const [add] = await args("add_overlay");
        // The fake display's work area is 1600 × 1000: x = 1600 − 320 − 40, y = (1000 − 320) / 2.
        assert.deepEqual({ ...add.input, source: add.input.source.assetId }, {
            source: "local:la_one", via: "create", size: 320, position: { x: 1240, y: 340 }, displayId: "DP-1",
        });
        assert.equal(add.input.source.motionPreset, "bounce");
        // Offline, the publish form is only a line.
        assert.ok((await page.text(".publish")).includes("Connect to the internet to publish to Kobalune."));
    });

    it("sends a corner by its name and steps back without losing the choices", async () => {
        const imported = localAsset({ id: "la_two", width: 64, height: 48 });
        await openAt("create", { replies: { "shell:dialog:open": "/p/a.png", import_local_file: imported, update_local_asset: imported, add_overlay: { id: "ov" } } });
        await page.click(".dropzone .btn-primary");
        await page.find(".create-panel");
        await toPosition();
        await press('[aria-label="Top left"]');
        await page.click(".create-nav .btn-ghost");
        await page.find('[aria-label="Size"]');
        await page.click(".create-nav .btn-primary");
        assert.equal(await page.run(() => document.querySelector('[aria-label="Top left"]').getAttribute("aria-checked")), "true");
        await page.click(".create-nav .btn-lg");
        await page.find(".done-hero");
        const [add] = await args("add_overlay");
        assert.equal(add.input.size, 180);
        assert.equal(add.input.position, "top-left");
        assert.equal("displayId" in add.input, false);
    });

    it("makes frame animations of dropped and picked pictures, named after the first, at most 60 frames", async () => {
        await openAt("create", { replies: { import_local_frames: framesAsset(), update_local_asset: framesAsset() } });
        await drop(["/d/walk_1.png", "/d/walk_2.png", "/d/walk_3.png"]);
        await page.waitForText(".create-panel", "2 frames");
        assert.deepEqual(await args("import_local_frames"), [{ paths: ["/d/walk_1.png", "/d/walk_2.png", "/d/walk_3.png"], name: "walk", fps: 12 }]);
        // No motion choices, the rate slider instead.
        assert.equal(await page.run(() => document.querySelector('[aria-label="Motion"]')), null);
        assert.equal(await page.run(() => document.querySelector(".create-panel .slider-value").textContent), "12 fps");
        // Drops on other steps are ignored.
        await page.click(".create-nav .btn-primary");
        await drop(["/d/other.png"]);
        await sleep(300);
        assert.equal((await args("import_local_frames")).length + (await args("import_local_file")).length, 1);

        // More than 60 files: the first 60, and a notice.
        await openAt("create", { replies: { import_local_frames: framesAsset(), update_local_asset: framesAsset() } });
        const many = Array.from({ length: 61 }, (_, index) => `/d/Run ${index + 1}.png`);
        await drop(many);
        await page.waitForToast(".toast", "Using the first 60 frames");
        const [capped] = await args("import_local_frames");
        assert.deepEqual(capped, { paths: many.slice(0, 60), name: "Run", fps: 12 });

        // The frame picker offers png and webp only, and sorts what comes back by number.
        await openAt("create", { replies: { import_local_frames: framesAsset(), update_local_asset: framesAsset(), "shell:dialog:open": ["/f/step10.png", "/f/step2.png", "/f/step1.png"] } });
        await page.click(".create-alt button.alt-card");
        await waitForCalls("import_local_frames");
        const [dialog] = await args("dialog:open");
        assert.deepEqual(dialog.filters, [{ name: "Media", extensions: ["png", "webp"] }]);
        assert.equal(dialog.multiple, true);
        assert.deepEqual((await args("import_local_frames"))[0], { paths: ["/f/step1.png", "/f/step2.png", "/f/step10.png"], name: "step", fps: 12 });

        // One picked frame is not an animation.
        await openAt("create", { replies: { "shell:dialog:open": ["/f/only.png"] } });
        await page.click(".create-alt button.alt-card");
        await page.waitForToast(".toast", "Pick at least 2 images to make a frame animation.");
        assert.deepEqual(await args("import_local_frames"), []);
    });

    it("stores a frame rate changed just before leaving the wizard", async () => {
        await openAt("create", { replies: { import_local_frames: framesAsset(), update_local_asset: framesAsset() } });
        await drop(["/d/walk_1.png", "/d/walk_2.png"]);
        await page.waitForText(".create-panel .slider-value", "12 fps");
        const rates = async () => (await args("update_local_asset")).filter((call) => "fps" in call.patch);
        // The rate waits for the slider to settle; moved and left at once, it still goes.
        await page.run(() => {
            const slider = document.querySelector(".create-panel input[type=range]");
            Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set.call(slider, "20");
            slider.dispatchEvent(new Event("input", { bubbles: true }));
            window.__fakeShell.emit("kobalune://navigate", { view: "home" });
        });
        await page.find(".view-home");
        assert.deepEqual(await rates(), [{ id: "la_frames", patch: { fps: 20 } }]);

        // Staying, it goes once the slider has settled.
        await openAt("create", { replies: { import_local_frames: framesAsset(), update_local_asset: framesAsset() } });
        await drop(["/d/walk_1.png", "/d/walk_2.png"]);
        await page.waitForText(".create-panel .slider-value", "12 fps");
        (await page.find(".create-panel input[type=range]")).sendKeys(Key.ARROW_RIGHT);
        await page.waitForText(".create-panel .slider-value", "13 fps");
        await sleep(600);
        assert.deepEqual(await rates(), [{ id: "la_frames", patch: { fps: 13 } }]);
    });

    it("refuses unsupported files and reports a failed import, staying on the first step", async () => {
        await openAt("create", { rejections: { import_local_frames: "Frame animations take PNG, WebP or GIF pictures" } });
        await drop(["/d/notes.txt", "/d/photo.jpeg"]);
        await page.waitForToast(".toast", "That file type isn’t supported. Try GIF, PNG, WebP, APNG, WebM or MP4.");
        assert.deepEqual((await page.calls()).filter((call) => call.name.startsWith("import_")), []);

        await drop(["/d/a.mp4", "/d/b.mp4"]);
        await page.waitForToast(".toast", "Couldn't import: Frame animations take PNG, WebP or GIF pictures");
        assert.ok(await page.run(() => document.querySelector(".dropzone") !== null));
    });

    it("publishes a frame animation as a multipart upload with its metadata, frames and a thumbnail", async () => {
        await server.reset();
        const imported = framesAsset();
        const measured = { ...imported, width: 64, height: 48 };
        await openAt("create", {
            apiBaseUrl: server.url,
            replies: { import_local_frames: imported, update_local_asset: measured, add_overlay: { id: "ov_frames" } },
        });
        await drop(["/d/walk_1.png", "/d/walk_2.png"]);
        await page.find(".create-panel .slider");
        await toPosition();
        await page.click(".create-nav .btn-lg");
        await page.find(".publish-form");
        await page.screenshot("create-done");

        await page.click(".publish-form input.input");
        await retype("  Walking blob  ");
        await page.run(() => {
            const select = document.querySelector(".publish-form select");
            select.value = "animals";
            select.dispatchEvent(new Event("change", { bubbles: true }));
        });
        await page.type('.publish-form input[placeholder="cat, cute, pixel"]', "#Blob, ,walk  BLOB");
        await page.run(() => [...document.querySelectorAll('.publish-form [role=radio]')].find((b) => b.textContent.includes("Public")).click());
        await page.click(".publish-form > .btn-primary");
        await page.waitForToast(".toast", "Submitted for review 🎉");
        await page.waitForText(".publish", "We'll review it quickly");

        const [upload] = await requestsTo(server, "POST", "/api/v1/assets");
        assert.deepEqual(upload.parts.map((part) => [part.name, part.filename, part.contentType]), [
            ["meta", null, "text/plain"],
            ["frames", "frame-001.png", "image/png"],
            ["frames", "frame-002.png", "image/png"],
            ["thumbnail", "thumbnail.png", "image/png"],
        ]);
        // The meta part's text keeps the key order.
        assert.equal(upload.parts[0].text, JSON.stringify({
            name: "Walking blob", categorySlug: "animals", tags: ["blob", "walk", "blob"], visibility: "public", fps: 12, transparent: true, width: 64, height: 48,
        }));
        assert.ok(upload.parts[3].size > 0);
    });
});
