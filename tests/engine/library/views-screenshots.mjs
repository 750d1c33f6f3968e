// The README's pictures of the library window's catalogue views, the
// detail sheet and GIF search, in the light and the dark theme, taken in WebKitGTK against
// the fake product server:
//
//   tools/library_screenshots.sh      (writes docs/library-*.png)
//
// Not one of the page tests (its name does not end in .test.mjs): run.sh
// runs it only when named.
import { after, before, it } from "node:test";
import { openBrowser, startProductServer } from "./harness.mjs";
import { requestsTo, shellSetup } from "./library-fixtures.mjs";

let page;
let server;
before(async () => {
    server = await startProductServer();
    page = await openBrowser();
    await page.driver.manage().window().setRect({ width: 1280, height: 800 });
});
after(async () => {
    await page?.close();
    server?.stop();
});

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

/** Waits until every picture in view has loaded and the entry animations are over. */
async function settled() {
    await page.waitFor(() => [...document.images].every((image) => image.complete), { timeout: 15000 });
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
    });
}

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
