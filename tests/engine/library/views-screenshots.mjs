// The README's pictures of the library window's catalogue views, the
// detail sheet, the on-screen controls, the settings, the first-run welcome,
// my characters, the create wizard and GIF search, in the light and the dark
// theme, taken in WebKitGTK against
// the fake product server:
//
//   tools/library_screenshots.sh      (writes docs/library-*.png)
//
// Each picture is taken once the window shows what it should (the engine
// paints some time after the page has changed), never from the DOM alone.
// Not one of the page tests (its name does not end in .test.mjs): run.sh
// runs it only when named.
import { it } from "node:test";
import { Key, page, server, sleep, useBrowserAndServer } from "./harness.mjs";
import { requestsTo, shellSetup } from "./library-fixtures.mjs";
import { catLoaf, pimu, twoDisplays } from "./onscreen-fixtures.mjs";

useBrowserAndServer();

/** The pictures are of a 1280 x 800 window. Each test asks for it: the
 * browser opens in a hook of the harness, which may not have run before a
 * hook of this file. */
async function windowed() {
    await page.driver.manage().window().setRect({ width: 1280, height: 800 });
}

const UPNG = (await import(new URL("../../../web/node_modules/upng-js/UPNG.js", import.meta.url).href)).default;

/** Waits until every picture in view has loaded and the entry animations are over. */
async function settled() {
    // Vector art is drawn by the page itself once its text has arrived.
    await page.waitFor(
        () => [...document.images].every((image) => image.complete)
            && [...document.querySelectorAll(".anim-art")].every((art) => art.shadowRoot?.querySelector("svg")),
        { timeout: 15000 },
    );
    await sleep(1200);
}

/** The spread of brightness (0 to 255) of a screenshot inside a box given in CSS pixels. */
function contrastIn(shot, box) {
    const rgba = new Uint8Array(UPNG.toRGBA8(shot)[0]);
    const left = Math.max(0, Math.floor(box.left * box.scale));
    const top = Math.max(0, Math.floor(box.top * box.scale));
    const right = Math.min(shot.width, Math.ceil(box.right * box.scale));
    const bottom = Math.min(shot.height, Math.ceil(box.bottom * box.scale));
    let low = 255;
    let high = 0;
    for (let y = top; y < bottom; y++) {
        for (let x = left; x < right; x++) {
            const at = (y * shot.width + x) * 4;
            const light = 0.299 * rgba[at] + 0.587 * rgba[at + 1] + 0.114 * rgba[at + 2];
            low = Math.min(low, light);
            high = Math.max(high, light);
        }
    }
    return high - low;
}

/**
 * Saves the screenshot NAME once the window shows what the page holds: the
 * engine paints a new layer some time after its elements exist (a sheet can
 * be drawn as an empty box first), so the screenshot is taken again until
 * every element of `selectors` (each holding text or a picture) shows its
 * contrast where it lies, not a plain fill or a soft gradient.
 */
async function shotWhenDrawn(name, selectors) {
    const boxes = await page.run((list) => list.map((selector) => {
        const element = document.querySelector(selector);
        if (!element)
            return null;
        const rect = element.getBoundingClientRect();
        return { selector, left: rect.left, top: rect.top, right: rect.right, bottom: rect.bottom, scale: window.devicePixelRatio || 1 };
    }), selectors);
    const missing = selectors.filter((_, index) => !boxes[index]);
    if (missing.length > 0)
        throw new Error(`nothing to picture for ${missing.join(", ")}`);
    let blank = boxes;
    for (let attempt = 0; attempt < 40; attempt++) {
        const data = await page.screenshotBytes();
        const shot = UPNG.decode(data.buffer.slice(data.byteOffset, data.byteOffset + data.byteLength));
        blank = boxes.filter((box) => contrastIn(shot, box) < 96);
        if (blank.length === 0) {
            // Once drawn, a moment more for the rest of the layer and an entry animation, then the picture itself.
            await sleep(700);
            await page.screenshot(name);
            return;
        }
        await sleep(250);
    }
    throw new Error(`${name}: never drawn: ${blank.map((box) => box.selector).join(", ")}`);
}

for (const theme of ["light", "dark"]) {
    it(`pictures the views in the ${theme} theme`, async () => {
        await windowed();
        await server.reset();
        await page.open("/shell.html", shellSetup({ apiBaseUrl: server.url, theme }));
        // The home feed from the server, not the built-in one shown until the server has answered.
        while ((await requestsTo(server, "GET", "/api/v1/home")).length === 0)
            await sleep(100);
        await page.waitFor(() => !document.querySelector(".view-home .seasonal") && document.querySelector(".view-home .featured"));
        // The first featured item, with the pointer resting on the carousel's
        // text so that it holds still instead of moving on mid-picture.
        await page.driver.actions().move({ origin: await page.find(".featured-name") }).perform();
        await page.run(() => document.querySelector(".featured-nav .dot").click());
        await settled();
        // The item's entrance is over once no animation with an end still runs.
        await page.waitFor(() => document.querySelector(".featured .featured-media img, .featured .featured-media video")
            && document.getAnimations().every((animation) => animation.playState !== "running" || animation.effect?.getComputedTiming().iterations === Infinity));
        await shotWhenDrawn(`library-home-${theme}`, [".view-home .hero-title", ".view-home .featured-name"]);
        // The pointer leaves for a corner, where it hovers over nothing later on.
        await page.driver.actions().move({ x: 2, y: 2 }).perform();

        await page.emit("kobalune://navigate", { view: "discover" });
        await page.find(".view-browse .card:not(.is-skeleton)");
        await settled();
        await shotWhenDrawn(`library-browse-${theme}`, [".view-browse .view-title", ".view-browse .card:not(.is-skeleton) .card-name"]);

        await page.emit("kobalune://navigate", { view: "category:animals" });
        await page.waitForText(".view-title", "Animals");
        await page.find(".view-browse .card:not(.is-skeleton)");
        await settled();
        await shotWhenDrawn(`library-category-${theme}`, [".view-browse .view-title", ".view-browse .card:not(.is-skeleton) .card-name"]);

        await page.run(() => document.querySelector('.card-media[aria-label="Open Moss the Frog"]').click());
        await page.find(".recs-grid .rec");
        await page.waitForText(".detail-desc", "A calm frog");
        await settled();
        await shotWhenDrawn(`library-detail-${theme}`, [".modal.detail .detail-title", ".modal.detail .detail-desc", ".modal.detail .recs-grid"]);
        await page.key(Key.ESCAPE);
        await page.waitFor(() => document.querySelector(".modal.detail") === null);

        await page.emit("kobalune://navigate", { view: "settings" });
        await page.find(".view-settings #set-about");
        await settled();
        await shotWhenDrawn(`library-settings-${theme}`, [".view-settings .view-title", ".view-settings .set-row-title"]);
    });

    it(`pictures the first-run welcome in the ${theme} theme`, async () => {
        await windowed();
        await server.reset();
        const setup = shellSetup({ apiBaseUrl: server.url, theme });
        setup.session["kobalune.test.fakeShell"].state.settings.onboardingDone = false;
        await page.open("/shell.html", setup);
        while ((await requestsTo(server, "GET", "/api/v1/home")).length === 0)
            await sleep(100);
        // The server's starters, not the built-in ones shown until it has answered.
        await page.waitFor(() => [...document.querySelectorAll(".onboarding .onb-name")].some((name) => name.textContent === "Moss the Frog"), { timeout: 30000 });
        await settled();
        await page.waitFor(() => document.getAnimations().every((animation) => animation.playState !== "running" || animation.effect?.getComputedTiming().iterations === Infinity));
        await shotWhenDrawn(`library-onboarding-${theme}`, [".onboarding .onb-title", ".onboarding .onb-card:not(.skeleton) .onb-name"]);
    });
}

for (const theme of ["light", "dark"]) {
    it(`pictures the on-screen controls in the ${theme} theme`, async () => {
        await windowed();
        await server.reset();
        const setup = shellSetup({ apiBaseUrl: server.url, theme });
        const fake = setup.session["kobalune.test.fakeShell"];
        fake.state = { ...fake.state, overlays: [pimu, { ...catLoaf, displayId: "HDMI-1" }], displays: twoDisplays };
        setup.storage["kobalune.lastScene"] = { slug: "cozy-desk", name: "Cozy desk" };
        await page.open("/shell.html", setup);
        await page.find(".app");
        await page.emit("kobalune://navigate", { view: "onscreen" });
        // The scene buttons show once the server has answered.
        await page.waitForText(".view-onscreen .view-head-side", "Load scene");
        await settled();
        await shotWhenDrawn(`library-onscreen-${theme}`, [".view-onscreen .view-title", ".view-onscreen .ov-row"]);
    });
}

/** A local library record whose picture the page server hands out. */
function localPicture(id, name, file, fields = {}) {
    return {
        id, name, path: `${page.base}/__harness/media/${file}`, assetType: "png", fileSize: 554, width: 64, height: 48,
        motionPreset: null, frames: null, fps: null, createdAt: new Date(Date.now() - 26 * 60_000).toISOString(), ...fields,
    };
}

it("pictures my characters and each step of the create wizard", async () => {
    await windowed();
    await server.reset();
    const blob = localPicture("la_blob", "Orange blob", "walk_1.png", { motionPreset: "bounce" });
    const walk = localPicture("la_walk", "walk", "walk_1.png", {
        assetType: "frames", frames: [`${page.base}/__harness/media/walk_1.png`, `${page.base}/__harness/media/walk_2.png`], fps: 6,
    });
    const setup = shellSetup({ apiBaseUrl: server.url, theme: "light" });
    setup.session["kobalune.test.fakeShell"].replies = {
        list_local_assets: [blob, walk],
        "shell:dialog:open": "/home/ayse/Pictures/blob.png",
        import_local_file: { ...blob, motionPreset: null },
        update_local_asset: blob,
        add_overlay: { id: "ov_blob" },
    };
    await page.open("/shell.html", setup);
    await page.waitFor(() => document.querySelector(".app") !== null);
    await page.emit("kobalune://navigate", { view: "mine" });
    await page.find(".card-local");
    await page.find(".card-upload");
    await settled();
    await shotWhenDrawn("library-mine-light", [".view-mine .view-title", ".view-mine .card-local .card-name"]);

    await page.emit("kobalune://navigate", { view: "create" });
    await page.find(".dropzone");
    await settled();
    await shotWhenDrawn("library-create-upload-light", [".view-create .view-title", ".dropzone"]);
    await page.click(".dropzone .btn-primary");
    await page.find('[aria-label="Motion"]');
    await page.run(() => [...document.querySelectorAll('[aria-label="Motion"] [role=radio]')].find((option) => option.textContent === "Bounce").click());
    await settled();
    await shotWhenDrawn("library-create-preview-light", [".create-panel", ".create-stage-col"]);
    await page.click(".create-nav .btn-primary");
    await page.find(".mini-screen");
    await settled();
    await shotWhenDrawn("library-create-size-light", [".create-panel", ".mini-screen"]);
    await page.click(".create-nav .btn-primary");
    await page.run(() => document.querySelector('[aria-label="Middle right"]').click());
    await settled();
    await shotWhenDrawn("library-create-position-light", [".create-panel", ".pos-grid"]);
    await page.click(".create-nav .btn-lg");
    await page.find(".publish-form");
    await settled();
    await shotWhenDrawn("library-create-done-light", [".done-hero", ".create-stage-col"]);
});

// GIF search, with the fixture's animations standing in for the GIF service's
// pictures (its own GIFs are tiny test patterns).
const GIF_PICTURES = [
    ["ninja-cat.gif", "Ninja Hop GIF", 128, 104], ["moss-walk.gif", "Frog Walk GIF by Kobalune", 140, 120],
    ["loud-duck.gif", "Quack GIF", 120, 120], ["frosty-snowman.gif", "Snow Day GIF", 112, 128],
    ["comet-fox-idle.gif", "Fox Sway GIF", 150, 140], ["haunted-pumpkin.gif", "Spooky Night GIF", 128, 120],
    ["cat-loaf.gif", "Loaf Mode GIF", 120, 96], ["firefly-swarm.gif", "Fireflies GIF", 112, 112],
    ["nap-cat.gif", "Nap Time GIF", 128, 96], ["confetti-pop.gif", "Party GIF", 112, 112],
    ["flying-saucer.webp", "Flying Saucer GIF", 128, 120], ["boss-slime.webp", "Boss Fight GIF", 128, 112],
];

for (const theme of ["light", "dark"]) {
    it(`pictures GIF search in the ${theme} theme`, async () => {
        await windowed();
        await server.reset();
        const items = GIF_PICTURES.map(([file, title, width, height], n) => ({
            id: `shot${n}`, title, previewUrl: `${server.url}/media/${file}`, mp4Url: null, webpUrl: null, gifUrl: `${server.url}/media/${file}`,
            width, height, pageUrl: `https://giphy.com/gifs/shot${n}`, username: "kobalune", rating: "g",
        }));
        await server.answer({ method: "GET", path: "/api/v1/gifs/trending", status: 200, body: { items, total: items.length } });
        await page.open("/shell.html", shellSetup({ apiBaseUrl: server.url, theme }));
        await page.find(".app");
        await page.emit("kobalune://navigate", { view: "gifs" });
        await page.waitFor(() => document.querySelectorAll(".gif-grid .gif-tile:not(.skeleton)").length === 12);
        await settled();
        await shotWhenDrawn(`library-gifs-${theme}`, [".view-gifs .view-title", ".gif-grid"]);
    });
}
