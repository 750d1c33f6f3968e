// The README's pictures of the library window's catalogue views, the
// detail sheet, the on-screen controls, the settings, the first-run welcome,
// my characters, the create wizard and GIF search, in the light and the dark
// theme, taken in WebKitGTK against
// the fake product server:
//
//   tools/library_screenshots.sh      (writes docs/library-*.png)
//
// Not one of the page tests (its name does not end in .test.mjs): run.sh
// runs it only when named.
import { before, it } from "node:test";
import { Key, page, server, sleep, useBrowserAndServer } from "./harness.mjs";
import { requestsTo, shellSetup } from "./library-fixtures.mjs";
import { catLoaf, pimu, twoDisplays } from "./onscreen-fixtures.mjs";

useBrowserAndServer();
before(async () => {
    await page.driver.manage().window().setRect({ width: 1280, height: 800 });
});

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

for (const theme of ["light", "dark"]) {
    it(`pictures the views in the ${theme} theme`, async () => {
        await server.reset();
        await page.open("/shell.html", shellSetup({ apiBaseUrl: server.url, theme }));
        // The home feed from the server, not the built-in one shown until the server has answered.
        while ((await requestsTo(server, "GET", "/api/v1/home")).length === 0)
            await sleep(100);
        await page.waitFor(() => !document.querySelector(".view-home .seasonal") && document.querySelector(".view-home .featured"));
        await settled();
        await page.screenshot(`library-home-${theme}`);

        await page.emit("kobalune://navigate", { view: "discover" });
        await page.find(".view-browse .card:not(.is-skeleton)");
        await settled();
        await page.screenshot(`library-browse-${theme}`);

        await page.emit("kobalune://navigate", { view: "category:animals" });
        await page.waitForText(".view-title", "Animals");
        await page.find(".view-browse .card:not(.is-skeleton)");
        await settled();
        await page.screenshot(`library-category-${theme}`);

        await page.run(() => document.querySelector('.card-media[aria-label="Open Moss the Frog"]').click());
        await page.find(".recs-grid .rec");
        await page.waitForText(".detail-desc", "A calm frog");
        await settled();
        await page.waitForText(".detail-desc", "A calm frog");
        await page.screenshot(`library-detail-${theme}`);
        await page.key(Key.ESCAPE);
        await page.waitFor(() => document.querySelector(".modal.detail") === null);

        await page.emit("kobalune://navigate", { view: "settings" });
        await page.find(".view-settings #set-about");
        await settled();
        await page.screenshot(`library-settings-${theme}`);
    });

    it(`pictures the first-run welcome in the ${theme} theme`, async () => {
        await server.reset();
        const setup = shellSetup({ apiBaseUrl: server.url, theme });
        setup.session["kobalune.test.fakeShell"].state.settings.onboardingDone = false;
        await page.open("/shell.html", setup);
        while ((await requestsTo(server, "GET", "/api/v1/home")).length === 0)
            await sleep(100);
        await page.find(".onboarding .onb-card:not(.skeleton)");
        await settled();
        await page.screenshot(`library-onboarding-${theme}`);
    });
}

for (const theme of ["light", "dark"]) {
    it(`pictures the on-screen controls in the ${theme} theme`, async () => {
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
        await page.screenshot(`library-onscreen-${theme}`);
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
    await page.screenshot("library-mine-light");

    await page.emit("kobalune://navigate", { view: "create" });
    await page.find(".dropzone");
    await settled();
    await page.screenshot("library-create-upload-light");
    await page.click(".dropzone .btn-primary");
    await page.find('[aria-label="Motion"]');
    await page.run(() => [...document.querySelectorAll('[aria-label="Motion"] [role=radio]')].find((option) => option.textContent === "Bounce").click());
    await settled();
    await page.screenshot("library-create-preview-light");
    await page.click(".create-nav .btn-primary");
    await page.find(".mini-screen");
    await settled();
    await page.screenshot("library-create-size-light");
    await page.click(".create-nav .btn-primary");
    await page.run(() => document.querySelector('[aria-label="Middle right"]').click());
    await settled();
    await page.screenshot("library-create-position-light");
    await page.click(".create-nav .btn-lg");
    await page.find(".publish-form");
    await settled();
    await page.screenshot("library-create-done-light");
});

// GIF search, with the fixture's drawings standing in for the GIF service's
// pictures (its own GIFs are tiny test patterns).
const GIF_PICTURES = [
    ["rocket-launch", "Rocket Launch GIF", 480, 270], ["dancing-frog-remix", "Dancing Frog GIF by Kobalune", 320, 320],
    ["meme-doge", "Such Wow GIF", 360, 300], ["sakura-petals", "Spring Breeze GIF", 500, 250],
    ["vinyl-spin", "Vinyl Spin GIF", 300, 300], ["chibi-ninja", "Ninja Hop GIF", 260, 340],
    ["ghost-lantern", "Spooky Night GIF", 320, 320], ["tiny-dragon", "Tiny Dragon GIF", 420, 300],
    ["bubble-burst", "Pop GIF", 300, 300], ["sleepy-panda", "Nap Time GIF", 400, 300],
    ["tea-cup", "Tea Break GIF", 300, 300], ["firefly-swarm", "Fireflies GIF", 480, 270],
];

for (const theme of ["light", "dark"]) {
    it(`pictures GIF search in the ${theme} theme`, async () => {
        await server.reset();
        const items = GIF_PICTURES.map(([file, title, width, height], n) => ({
            id: `shot${n}`, title, previewUrl: `${server.url}/media/${file}.svg`, mp4Url: null, webpUrl: null, gifUrl: `${server.url}/media/${file}.svg`,
            width, height, pageUrl: `https://giphy.com/gifs/shot${n}`, username: "kobalune", rating: "g",
        }));
        await server.answer({ method: "GET", path: "/api/v1/gifs/trending", status: 200, body: { items, total: items.length } });
        await page.open("/shell.html", shellSetup({ apiBaseUrl: server.url, theme }));
        await page.find(".app");
        await page.emit("kobalune://navigate", { view: "gifs" });
        await page.waitFor(() => document.querySelectorAll(".gif-grid .gif-tile:not(.skeleton)").length === 12);
        await settled();
        await page.screenshot(`library-gifs-${theme}`);
    });
}
