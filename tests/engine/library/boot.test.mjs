// The built library page in WebKitGTK: it boots on both paths, talks to its
// backend through the bridge, and its stand-in backend places overlays the
// way the preview promises.
//
// The page shows its frame (class "app") once the backend's state is in.
import assert from "node:assert/strict";
import { describe, it } from "node:test";
import { page, useBrowser } from "./harness.mjs";

const frame = () => document.querySelector(".app") !== null;

useBrowser();

describe("the browser path", () => {
    it("boots on the mock backend", async () => {
        await page.open("/index.html");
        await page.waitForText(".nav-item", "Ana sayfa");
        assert.equal(await page.run(() => typeof window.__kobalune), "undefined");
        assert.equal(await page.run(() => typeof window.__kobaluneMock), "object");
        await page.screenshot("browser-path");
    });

    it("places a new overlay by the preview's rules and tells the page", async () => {
        await page.open("/index.html");
        await page.waitFor(frame);
        const placed = await page.withChunk("mock", async (mock) => {
            const source = { assetId: "seed:sleepy-cat", slug: "sleepy-cat", name: "Sleepy Cat", assetType: "svg", origin: "builtin", character: { behaviors: [] }, motionPreset: null, thumbnailUrl: null, width: 200, height: 200 };
            const states = [];
            const stop = await mock.mockOn("kobalune://state", (state) => states.push(state.overlays.length));
            const corner = await mock.mockIpc.addOverlay({ source });
            const centre = await mock.mockIpc.addOverlay({ source, position: "center", size: 100, displayId: "display-2" });
            const point = await mock.mockIpc.addOverlay({ source, position: { x: 5, y: 6 } });
            await new Promise((resolve) => setTimeout(resolve, 20));
            stop();
            const stored = JSON.parse(localStorage.getItem("kobalune.mock.state.v1")).overlays.length;
            return { corner, centre, point, states, stored };
        });
        // 180 px near the bottom-right corner of the first display (1920 x 1032):
        // 120 from the right and 40 from the bottom, give or take 30 sideways.
        assert.equal(placed.corner.displayId, "display-1");
        assert.equal(placed.corner.size, 180);
        assert.ok(Math.abs(placed.corner.x - (1920 - 180 - 120)) <= 30, `x ${placed.corner.x}`);
        assert.equal(placed.corner.y, 1032 - 180 - 40);
        assert.deepEqual(
            { displayId: placed.centre.displayId, y: placed.centre.y },
            { displayId: "display-2", y: (1400 - 100) / 2 },
        );
        assert.ok(Math.abs(placed.centre.x - (2560 - 100) / 2) <= 30);
        assert.equal(placed.point.y, 6);
        assert.deepEqual(placed.states, [1, 2, 3]);
        assert.equal(placed.stored, 3);
    });
});

describe("the shell path", () => {
    it("asks the backend for its state and follows the state events", async () => {
        await page.open("/shell.html");
        await page.waitForText(".nav-item", "Ana sayfa");
        assert.deepEqual(await page.calls("get_state"), [{ kind: "invoke", name: "get_state", args: {} }]);
        // A state event carries the whole state, as the backend sends it.
        const snapshot = await page.run(() => window.__kobalune.invoke("get_state"));
        await page.emit("kobalune://state", { ...snapshot, appVersion: "0.2.0", settings: { ...snapshot.settings, locale: "en" } });
        await page.waitForText(".nav-item", "Home");
        await page.screenshot("shell-path-state-event");
    });

    it("never fetches the mock backend", async () => {
        await page.open("/shell.html");
        await page.waitFor(frame);
        const loaded = await page.run(() => performance.getEntriesByType("resource").map((entry) => new URL(entry.name).pathname));
        assert.ok(loaded.some((path) => path.startsWith("/assets/index-")), loaded.join(", "));
        assert.equal(loaded.filter((path) => path.startsWith("/assets/mock-")).length, 0, loaded.join(", "));
    });

    it("shows a rejected command's sentence unchanged", async () => {
        await page.open("/shell.html", { session: { "kobalune.test.fakeShell": { rejections: { set_mode: "mode must be edit or play" } } } });
        await page.click(".mode-toggle [role=radio]:last-of-type");
        assert.equal(await page.waitForToast(".toast-error", "mode must be edit or play"), "mode must be edit or play");
        const [call] = await page.calls("set_mode");
        assert.deepEqual(call.args, { mode: "play" });
    });

    it("hands picked and dropped files to the page as absolute paths", async () => {
        // The import is refused, so that the wizard stays where files are taken in.
        const fake = { replies: { "shell:dialog:open": "/home/me/Pictures/cat.png" }, rejections: { import_local_file: "not now" } };
        await page.open("/shell.html", { session: { "kobalune.test.fakeShell": fake } });
        await page.click(".nav-create");
        await page.click(".dropzone .btn-primary");
        await page.waitFor(() => window.__fakeShell.calls.some((call) => call.name === "import_local_file"));
        const [dialog] = await page.calls("dialog:open");
        assert.deepEqual(dialog.args, {
            multiple: false,
            title: "Bir dosya seç",
            filters: [{ name: "Media", extensions: ["gif", "png", "apng", "webp", "webm", "mp4"] }],
        });

        await page.waitFor(() => window.__fakeShell.listeners("shell://drag-drop") === 1);
        await page.emit("shell://drag-drop", { type: "enter" });
        await page.waitFor(() => document.querySelector(".dropzone.is-over") !== null);
        await page.emit("shell://drag-drop", { type: "drop", paths: ["/tmp/a b.gif"] });
        await page.waitFor(() => window.__fakeShell.calls.filter((call) => call.name === "import_local_file").length === 2);
        assert.deepEqual((await page.calls("import_local_file")).map((call) => call.args), [{ path: "/home/me/Pictures/cat.png" }, { path: "/tmp/a b.gif" }]);
        assert.equal(await page.run(() => document.querySelector(".dropzone.is-over")), null);
    });
});
