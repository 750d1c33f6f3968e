// The character detail sheet in WebKitGTK, inside the real shell: online
// against the fake product server (the server's record, states,
// recommendations, like, copying the share link, a report with its reasons)
// and offline (the built-in catalog's record, likes and reports that need a
// connection).
import assert from "node:assert/strict";
import { describe, it } from "node:test";
import { Key, page, pollUntil, server, sleep, useBrowserAndServer } from "./harness.mjs";
import { requestsTo, shellSetup } from "./library-fixtures.mjs";

useBrowserAndServer();

const textOf = (selector) => page.run((sel) => document.querySelector(sel)?.textContent ?? null, selector);

function waitForRequest(method, path) {
    return pollUntil(() => requestsTo(server, method, path), (found) => found.length > 0, { message: `no ${method} ${path}` });
}

/** Opens a character's sheet by its name from a list (discover unless told); `label` is its card's, in the page's language. */
async function openSheet(name, view = "discover", label = `Open ${name}`) {
    await page.emit("kobalune://navigate", { view });
    // The list may be drawn again while it settles (the first answers, the
    // reload once the server is known to be there), taking a click with the
    // card it replaces: click what is there then, until the sheet shows.
    const card = `.main-scroll .card-media[aria-label="${label}"]`;
    for (let attempt = 0; ; attempt++) {
        try {
            if (await page.run(() => document.querySelector(".modal.detail") !== null))
                return;
            await page.click(card);
            await page.waitFor(() => document.querySelector(".modal.detail") !== null, { timeout: 3000 });
            return;
        } catch (error) {
            if (attempt >= 4)
                throw error;
            await sleep(300);
        }
    }
}

/**
 * (In the page.) Keeps each state the open sheet's like shows (whether its
 * button is pressed, and the count beside it) in `window.__likeStates`, as
 * it comes, starting with the one shown now.
 */
function watchLikeStates() {
    const sheet = document.querySelector(".modal.detail");
    const states = [];
    window.__likeStates = states;
    const note = () => {
        const state = [sheet.querySelector(".detail-like")?.getAttribute("aria-pressed") ?? null, sheet.querySelector(".stats span:nth-child(2)")?.textContent ?? null];
        if (JSON.stringify(states.at(-1)) !== JSON.stringify(state))
            states.push(state);
    };
    new MutationObserver(note).observe(sheet, { subtree: true, childList: true, attributes: true, characterData: true });
    note();
}

/** What the clipboard holds, pasted into a field the way a user would. */
async function pasted() {
    await page.run(() => {
        const field = document.createElement("textarea");
        field.id = "paste-target";
        document.body.appendChild(field);
        field.focus();
    });
    await page.driver.actions({ async: true }).keyDown(Key.CONTROL).sendKeys("v").keyUp(Key.CONTROL).perform();
    await sleep(200);
    return page.run(() => {
        const field = document.getElementById("paste-target");
        const text = field.value;
        field.remove();
        return text;
    });
}

describe("the detail sheet online", () => {
    it("shows the server's record with its states and recommendations, and likes it", async () => {
        await server.reset();
        await page.open("/shell.html", shellSetup({ apiBaseUrl: server.url }));
        await waitForRequest("GET", "/api/v1/home");
        await openSheet("Moss the Frog");
        await page.waitForText(".detail-desc", "A calm frog who hops along your windows");
        const chips = await page.run(() => [...document.querySelectorAll(".state-chips .chip")].map((chip) => chip.textContent));
        assert.deepEqual(chips, ["Idle", "Walk", "Sleep"]);
        await page.click(".state-chips .chip:nth-child(3)");
        await page.waitFor(() => document.querySelector(".state-chips .chip:nth-child(3)").classList.contains("is-on"));
        assert.match(await textOf(".modal.detail .detail-pet"), /Interactive pet — .+\./);

        await page.waitFor(() => document.querySelectorAll(".recs-grid .rec").length > 0);
        const recs = await page.run(() => [...document.querySelectorAll(".recs-grid .rec")].map((rec) => rec.title));
        assert.ok(recs.length <= 4 && !recs.includes("Moss the Frog"), recs.join(", "));
        assert.deepEqual((await requestsTo(server, "GET", "/api/v1/assets/moss-the-frog/recommended")).length, 1);

        const likesBefore = await textOf(".stats span:nth-child(2)");
        await page.click(".detail-like");
        const [like] = await waitForRequest("POST", "/api/v1/assets/ast_7f3a91c2/like");
        assert.equal(like.headers.authorization, "Bearer fixture-token-ayse");
        await page.waitFor(() => document.querySelector(".detail-like").getAttribute("aria-pressed") === "true");
        assert.notEqual(await textOf(".stats span:nth-child(2)"), likesBefore);
        const tracked = (await page.calls("track_event")).map((call) => call.args.name);
        assert.ok(tracked.includes("character_viewed") && tracked.includes("like_added"), tracked.join(", "));
        await page.screenshot("detail-online");

        // A recommendation opens in the same sheet, without the old record.
        const next = recs[0];
        await page.click(".recs-grid .rec:first-child");
        await page.waitForText(".detail-title", next);
        assert.equal(await page.run(() => document.querySelectorAll(".modal.detail").length), 1);
    });

    it("copies the share link and tells the server", async () => {
        await server.reset();
        await page.open("/shell.html", shellSetup({ apiBaseUrl: server.url }));
        await waitForRequest("GET", "/api/v1/home");
        await openSheet("Moss the Frog");
        await page.waitForText(".detail-desc", "A calm frog");
        await page.click(".share-wrap > button");
        const items = await page.run(() => [...document.querySelectorAll(".share-wrap [role=menuitem]")].map((item) => item.textContent));
        assert.deepEqual(items, ["Copy link", "𝕏Share on X", "r/Share on Reddit", "◉Copy OBS browser-source link"]);
        await page.click(".share-wrap [role=menuitem]:first-child");
        await page.waitForToast(".toast", "Link copied — paste it anywhere");
        assert.equal(await page.run(() => document.querySelector(".share-wrap [role=menu]")), null);
        assert.equal(await pasted(), `${server.url}/c/moss-the-frog`);
        const [share] = await waitForRequest("POST", "/api/v1/assets/ast_7f3a91c2/share");
        assert.deepEqual(share.json, { channel: "link" });
        const shares = (await page.calls("track_event")).filter((call) => call.args.name === "share");
        assert.deepEqual(shares.map((call) => [call.args.assetId, call.args.props]), [["ast_7f3a91c2", { channel: "link" }]]);

        await page.click(".share-wrap > button");
        await page.click(".share-wrap [role=menuitem]:nth-child(2)");
        await page.waitFor(() => window.__fakeShell.calls.some((call) => call.name === "open_external"));
        const [opened] = await page.calls("open_external");
        const intent = new URL(opened.args.url);
        assert.equal(intent.pathname, "/intent/tweet");
        assert.equal(intent.searchParams.get("url"), `${server.url}/c/moss-the-frog`);
        assert.equal(intent.searchParams.get("text"), "Moss the Frog is living on my screen 👀 — get it on Kobalune");
    });

    it("copies the streaming link of the character, without telling the server", async () => {
        await server.reset();
        await page.open("/shell.html", shellSetup({ apiBaseUrl: server.url }));
        await waitForRequest("GET", "/api/v1/home");
        await openSheet("Moss the Frog");
        await page.waitForText(".detail-desc", "A calm frog");
        await page.click(".share-wrap > button");
        await page.click(".share-wrap [role=menuitem]:nth-child(4)");
        await page.waitForToast(".toast-success", "OBS browser-source link copied");
        assert.equal(await page.run(() => document.querySelector(".share-wrap [role=menu]")), null);
        // The website base of the settings ends in "/": one slash before the path.
        assert.equal(await pasted(), "https://kobalune.example/obs/c/moss-the-frog");
        const shares = (await page.calls("track_event")).filter((call) => call.args.name === "share");
        assert.deepEqual(shares.map((call) => [call.args.assetId, call.args.props]), [["ast_7f3a91c2", { channel: "obs" }]]);
        assert.deepEqual(await requestsTo(server, "POST", "/api/v1/assets/ast_7f3a91c2/share"), []);
    });

    it("takes a like back, with its count, when the server refuses it", async () => {
        await server.reset();
        const like = "/api/v1/assets/ast_7f3a91c2/like";
        await server.answer({ method: "POST", path: like, status: 503, latencyMs: 800, body: { error: { code: "DOWN", message: "Back soon" } } });
        await page.open("/shell.html", shellSetup({ apiBaseUrl: server.url }));
        await waitForRequest("GET", "/api/v1/home");
        await openSheet("Moss the Frog");
        await page.waitForText(".detail-desc", "A calm frog");
        const likes = () => textOf(".stats span:nth-child(2)");
        await page.run(watchLikeStates);
        const [[pressedBefore, before]] = await page.run(() => window.__likeStates);
        assert.equal(pressedBefore, "false");
        await page.click(".detail-like");
        await waitForRequest("POST", like);
        await page.find(".toast-error");
        await page.waitFor(() => document.querySelector(".detail-like").getAttribute("aria-pressed") === "false", { message: "the refused like stayed" });
        assert.equal(await likes(), before);
        // Liked at once, while the server took its time, and taken back once
        // it refused: read from what the sheet showed, since on a busy
        // machine the driver's look can come after the refusal.
        const states = await page.run(() => window.__likeStates);
        assert.ok(states.slice(1, -1).some(([pressed, count]) => pressed === "true" && count !== before), JSON.stringify(states));
        assert.deepEqual(states.at(-1), ["false", before]);
        const tracked = (await page.calls("track_event")).map((call) => call.args.name);
        assert.equal(tracked.includes("like_added"), false);
    });

    it("reports with a chosen reason, and sends no details of only blanks", async () => {
        await server.reset();
        await page.open("/shell.html", shellSetup({ apiBaseUrl: server.url }));
        await waitForRequest("GET", "/api/v1/home");
        await openSheet("Moss the Frog");
        await page.waitForText(".detail-desc", "A calm frog");
        await page.click(".detail-actions .icon-btn[aria-label=Report]");
        await page.waitForText(".modal.report .modal-title", "Report Moss the Frog");
        const reasons = await page.run(() => [...document.querySelectorAll(".reason-list [role=radio]")].map((reason) => reason.textContent));
        assert.deepEqual(reasons, ["Copyright / stolen art", "Sexual or explicit", "Violent or gory", "Hateful or harassing", "Spam or misleading", "Something else"]);
        assert.equal(await page.run(() => document.querySelector(".modal.report .btn-danger").disabled), true);
        await page.click(".reason-list [role=radio]:nth-child(5)");
        await page.type(".modal.report textarea", "   ");
        assert.equal(await page.run(() => document.querySelector(".modal.report .btn-danger").disabled), false);
        await page.screenshot("report-dialog");
        await page.click(".modal.report .btn-danger");
        await page.waitForToast(".toast", "Thanks — our team will take a look.");
        const [report] = await waitForRequest("POST", "/api/v1/assets/ast_7f3a91c2/report");
        assert.deepEqual(report.json, { reason: "spam" });
        assert.equal(await page.run(() => document.querySelector(".modal.report")), null);
        // The sheet itself stays open.
        await page.find(".modal.detail");
    });
});

describe("the detail sheet offline", () => {
    it("shows the built-in record, asks for a connection to like or report, and fetches no recommendations", async () => {
        await page.open("/shell.html", shellSetup({ apiBaseUrl: "http://127.0.0.1:9" }));
        await page.find(".offline-pill");
        await openSheet("Race Horse (transparent)", "search:horse");
        const description = await page.waitFor(() => document.querySelector(".detail-desc")?.textContent);
        assert.ok(description.length > 10, description);
        assert.match(await textOf(".credits"), /License: Public Domain/);
        await page.click(".detail-like");
        await page.waitForToast(".toast", "Likes need a connection — try again when you’re online.");
        assert.equal(await page.run(() => document.querySelector(".detail-like").getAttribute("aria-pressed")), "false");
        assert.equal(await page.run(() => document.querySelector(".recs-grid")), null);

        await page.click(".detail-actions .icon-btn[aria-label=Report]");
        await page.click(".reason-list [role=radio]:nth-child(1)");
        await page.click(".modal.report .btn-danger");
        await page.waitForToast(".toast", "You're offline — try reporting again once you're connected.");
        await page.find(".modal.report");
    });
});

describe("the detail sheet's controls", () => {
    /**
     * (In the page.) How the sheet's switch and share menu sit: how far the
     * switch's track runs past its last option, and each share entry that
     * does not show whole on its one line or lies outside the sheet.
     */
    function controlsLayout() {
        const sheet = document.querySelector(".modal.detail").getBoundingClientRect();
        const track = document.querySelector(".detail-media .segmented");
        const beyondOptions = Math.round(track.getBoundingClientRect().right - track.lastElementChild.getBoundingClientRect().right);
        const misfits = [...document.querySelectorAll(".share-wrap [role=menuitem]")]
            .filter((item) => {
                const box = item.getBoundingClientRect();
                const cut = item.scrollHeight > item.clientHeight || item.scrollWidth > item.clientWidth;
                const outside = box.left < sheet.left || box.right > sheet.right || box.top < sheet.top;
                return cut || outside;
            })
            .map((item) => item.textContent);
        return { beyondOptions, misfits };
    }

    for (const { locale, name, label } of [
        { locale: "tr", name: "Noel Kedisi", label: "Aç: Noel Kedisi" },
        { locale: "en", name: "Santa Cat", label: "Open Santa Cat" },
    ]) {
        it(`keeps the background switch to its options and each share entry whole inside the sheet (${locale})`, async () => {
            await page.open("/shell.html", shellSetup({ apiBaseUrl: "http://127.0.0.1:9", locale }));
            await page.find(".offline-pill");
            await openSheet(name, "discover", label);
            await page.waitFor(() => document.querySelector(".detail-desc")?.textContent);
            await page.click(".share-wrap > button");
            await page.find(".share-wrap [role=menu]");
            const layout = await page.run(controlsLayout);
            // The track's own padding and border, no more.
            assert.ok(layout.beyondOptions <= 6, `the switch runs ${layout.beyondOptions} px past its last option`);
            assert.deepEqual(layout.misfits, []);
            await page.screenshot(`detail-share-${locale}`);
        });
    }
});
