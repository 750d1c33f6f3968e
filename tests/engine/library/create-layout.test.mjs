// The create wizard fits its window: at the window's default inner size and
// at its minimum, no step draws anything beyond the view's box (the drawn
// desktop, the start grid, the panels), and nothing inside it is cut off by a
// box narrower than its content.
import assert from "node:assert/strict";
import { describe, it } from "node:test";
import { page, useBrowserAndServer } from "./harness.mjs";
import { shellSetup } from "./library-fixtures.mjs";

useBrowserAndServer();

const OFFLINE = "http://127.0.0.1:9";
const media = (name) => `${page.base}/__harness/media/${name}`;

/** Resizes the browser window until the page's viewport is `width` × `height` CSS pixels. */
async function setViewport(width, height) {
    const window = page.driver.manage().window();
    await window.setRect({ width, height });
    for (let attempt = 0; attempt < 4; attempt++) {
        const [innerWidth, innerHeight] = await page.driver.executeScript("return [window.innerWidth, window.innerHeight]");
        if (innerWidth === width && innerHeight === height)
            return;
        const rect = await window.getRect();
        await window.setRect({ width: rect.width + (width - innerWidth), height: rect.height + (height - innerHeight) });
    }
    throw new Error(`the viewport did not become ${width} × ${height}`);
}

/**
 * What of the wizard's view sticks out of it sideways, or is wider than a
 * box that clips it: a description of each offender.
 */
function overflowing() {
    const view = document.querySelector(".view-create");
    const box = view.getBoundingClientRect();
    const name = (element) => `${element.tagName.toLowerCase()}.${[...element.classList].join(".")}`;
    const found = [];
    for (const element of [view, ...view.querySelectorAll("*")]) {
        const rect = element.getBoundingClientRect();
        if (rect.width === 0 || rect.height === 0)
            continue;
        if (rect.left < box.left - 0.5 || rect.right > box.right + 0.5)
            found.push(`${name(element)} spans ${Math.round(rect.left)}..${Math.round(rect.right)} outside ${Math.round(box.left)}..${Math.round(box.right)}`);
        const style = getComputedStyle(element);
        if (style.overflowX !== "visible" && element.scrollWidth > element.clientWidth + 1)
            found.push(`${name(element)} clips ${element.scrollWidth} px of content to ${element.clientWidth} px`);
    }
    const scroller = view.closest(".main-scroll");
    if (scroller.scrollWidth > scroller.clientWidth + 1)
        found.push(`the scroll area is ${scroller.scrollWidth} px wide in ${scroller.clientWidth} px`);
    return found;
}

describe("the create wizard's layout", () => {
    for (const [width, height] of [[1180, 780], [960, 640]]) {
        it(`cuts nothing off on any step at ${width} × ${height}`, async () => {
            await setViewport(width, height);
            const asset = {
                id: "la_wide", name: "Racing Horse", path: media("walk_1.png"), assetType: "png", fileSize: 2048, width: 64, height: 48,
                motionPreset: null, frames: null, fps: null, createdAt: new Date().toISOString(),
            };
            const setup = shellSetup({ apiBaseUrl: OFFLINE });
            setup.session["kobalune.test.fakeShell"].replies = {
                "shell:dialog:open": "/p/horse.png", import_local_file: asset, update_local_asset: asset, add_overlay: { id: "ov_1" },
            };
            await page.open("/shell.html", setup);
            await page.waitFor(() => document.querySelector(".app") !== null);
            await page.emit("kobalune://navigate", { view: "create" });
            const check = async (step) => {
                await page.screenshot(`create-layout-${width}-${step}`);
                assert.deepEqual(await page.run(overflowing), [], `the ${step} step at ${width} × ${height}`);
            };

            await page.find(".dropzone");
            await check("upload");
            await page.click(".dropzone .btn-primary");
            await page.find(".create-panel .motion-grid");
            await check("preview");
            await page.run(() => [...document.querySelectorAll('[aria-label="Preview background"] button')].at(-1).click());
            await page.find(".create-stage-col .fake-desktop");
            await check("preview-desk");
            await page.click(".create-nav .btn-primary");
            await page.find('[role="radiogroup"][aria-label="Size"]');
            await check("size");
            await page.click(".create-nav .btn-primary");
            await page.find('[aria-label="Start position"]');
            await check("position");
            await page.click(".create-nav .btn-lg");
            await page.find(".done-hero");
            await check("done");
        });
    }
});
