// The library window's previews move only where someone can see them, in
// WebKitGTK inside the real shell, offline on the built-in catalog with the
// New Year season pinned: a card in view moves, a card scrolled away (down
// the page, or sideways out of its row) holds still, the snow stops once its
// banner is scrolled away, everything under the detail sheet holds while the
// sheet's own preview moves, nothing moves in a minimized window, and under
// the opaque welcome the library is neither drawn nor holds any animation.
import assert from "node:assert/strict";
import { describe, it } from "node:test";
import { page, sleep, useBrowser } from "./harness.mjs";
import { shellSetup } from "./library-fixtures.mjs";

useBrowser();

const OFFLINE_API = "http://127.0.0.1:9";

async function openHome({ welcome = false } = {}) {
    await page.driver.manage().window().setRect({ x: 0, y: 0, width: 1280, height: 800 });
    const setup = shellSetup({ apiBaseUrl: OFFLINE_API });
    if (welcome)
        setup.session["kobalune.test.fakeShell"].state.settings.onboardingDone = false;
    await page.open("/shell.html", { ...setup, storage: { ...setup.storage, "kobalune.dev.seasonalEvent": "new-year" } });
    await page.waitFor(
        () => document.querySelectorAll(".home-section .card .anim-art").length >= 3
            && [...document.querySelectorAll(".view-home .anim-art")].every((host) => host.shadowRoot?.querySelector("svg")),
        { timeout: 60000, message: "the home previews never drew their art" },
    );
}

/**
 * Whether the named preview's animations move within `ms`, and where it
 * sits: its box and its row's end (the window's width when it has no row).
 * The wait is the test's own, so that a hidden window's slowed timers don't
 * stretch it.
 */
async function sample(name, ms = 500) {
    const read = () =>
        page.run((which) => {
            const sections = document.querySelectorAll(".home-section");
            const element = {
                seasonalFirst: () => document.querySelectorAll(".seasonal .card .anim-art")[0],
                seasonalLast: () => [...document.querySelectorAll(".seasonal .card .anim-art")].at(-1),
                mostUsedFirst: () => sections[2]?.querySelector(".card .anim-art"),
                detail: () => document.querySelector(".modal.detail .anim-art"),
                starter: () => document.querySelector(".onboarding .onb-card .anim-art"),
                snow: () => document.querySelector(".seasonal-snow"),
            }[which]();
            if (!element)
                return { missing: which };
            const target = element.shadowRoot?.querySelector("svg") ?? element;
            const box = element.getBoundingClientRect();
            const row = element.closest(".card-row")?.getBoundingClientRect();
            return {
                times: target.getAnimations({ subtree: true }).map((animation) => animation.currentTime),
                top: box.top,
                left: box.left,
                rowRight: row ? row.right : innerWidth,
                windowHeight: innerHeight,
            };
        }, name);
    const before = await read();
    await sleep(ms);
    const after = await read();
    if (before.missing || after.missing)
        return { missing: name, moved: null };
    return {
        ...after,
        animations: after.times.length,
        moved: after.times.length === before.times.length && after.times.some((time, k) => time !== before.times[k]),
    };
}

// Whether a preview moves settles a moment after what changed (the page
// learns where things are on its next frame): wait for the expected answer.
// Holding still is sampled over 1.5 s, so that a slow frame is not taken
// for a pause.
async function expectMoving(name, moving, message) {
    let last;
    for (let attempt = 0; attempt < 20; attempt++) {
        last = await sample(name, moving ? 500 : 1500);
        if (last.moved === moving)
            return last;
    }
    assert.fail(`${message} (${JSON.stringify(last)})`);
}

/**
 * Waits (up to 8 s) for the featured carousel to show its next item, then
 * reads the new card's animations as it is put in and on each frame after
 * (each [name, state, time]), until it has none or 5 s passed. Also gives
 * how long the card's rise lasts (`lasts`, ms) and each time the page set
 * on it or finished it meanwhile (`moves`: [time or "finish", when]).
 */
function nextFeaturedCard() {
    return page.run(() => new Promise((resolve) => {
        const wrap = document.querySelector(".featured-wrap");
        const first = wrap.querySelector(".featured");
        const read = (card) => card.getAnimations().map((animation) => [animation.animationName ?? null, animation.playState, animation.currentTime]);
        // What the page does to the new card's animations, between frames too.
        const moves = [];
        const ofNewCard = (animation) => {
            const target = animation.effect?.target;
            return target instanceof Element && target.matches(".featured") && target !== first;
        };
        const time = Object.getOwnPropertyDescriptor(Animation.prototype, "currentTime");
        const finish = Animation.prototype.finish;
        Object.defineProperty(Animation.prototype, "currentTime", {
            ...time,
            set(value) {
                if (ofNewCard(this))
                    moves.push([value, performance.now()]);
                time.set.call(this, value);
            },
        });
        Animation.prototype.finish = function () {
            if (ofNewCard(this))
                moves.push(["finish", performance.now()]);
            return finish.call(this);
        };
        const done = (answer) => {
            Object.defineProperty(Animation.prototype, "currentTime", time);
            Animation.prototype.finish = finish;
            resolve(answer);
        };
        const giveUp = setTimeout(() => {
            watch.disconnect();
            done(null);
        }, 8000);
        // Read in the same task as the card goes in, before any frame draws it.
        const watch = new MutationObserver(() => {
            const card = wrap.querySelector(".featured");
            if (!card || card === first)
                return;
            watch.disconnect();
            clearTimeout(giveUp);
            const seen = [read(card)];
            const lasts = card.getAnimations()[0]?.effect?.getComputedTiming().endTime ?? null;
            const started = performance.now();
            const frame = () => {
                const now = read(card);
                seen.push(now);
                if (now.length === 0 || performance.now() - started > 5000)
                    done({ seen, lasts, moves, opacity: getComputedStyle(card).opacity });
                else
                    requestAnimationFrame(frame);
            };
            requestAnimationFrame(frame);
        });
        watch.observe(wrap, { childList: true });
    }));
}

describe("the featured card's rise", () => {
    it("is drawn on the preview clock as each item shows, never at the display's rate, and ends", async () => {
        await openHome();
        const card = await nextFeaturedCard();
        assert.ok(card, "the featured carousel never showed its next item");
        const states = card.seen.flat();
        assert.ok(states.length > 0, `the card has no rise (${JSON.stringify(card)})`);
        // Held between the clock's ticks, it never runs by itself.
        assert.deepEqual([...new Set(states.map(([name, state]) => `${name} ${state}`))], ["rise paused"], JSON.stringify(card));
        const times = states.map(([, , time]) => time);
        assert.ok(times.every((time, k) => k === 0 || time >= times[k - 1]), `the rise goes back (${JSON.stringify(card)})`);
        if (!times.some((time) => time > 0)) {
            // On a starved machine no frame may come while the rise moves, or
            // the page's next turn may come only after the rise's whole time:
            // the clock then ends it at once, as it should. A rise ended
            // before its time without moving fails.
            const moved = card.moves.some(([time]) => typeof time === "number" && time > 0 && time < card.lasts);
            const ended = card.moves.findIndex(([time]) => time === "finish");
            const heldSince = card.moves.slice(0, ended).findLast(([time]) => time === 0)?.[1];
            // (The page reads its clock just before it holds the rise.)
            const late = ended > 0 && heldSince !== undefined && card.moves[ended][1] - heldSince >= card.lasts - 1;
            assert.ok(moved || late, `the rise never moved (${JSON.stringify(card)})`);
            console.error(`[previews.test] no frame showed the rise move on a busy machine (${JSON.stringify(card.moves)}, it lasts ${card.lasts} ms)`);
        }
        assert.deepEqual(card.seen.at(-1), [], `the rise is not over after 5 s (${JSON.stringify(card)})`);
        assert.equal(card.opacity, "1");
    });

    it("does not run under the welcome, where the card can't be seen", async () => {
        await openHome({ welcome: true });
        const card = await nextFeaturedCard();
        assert.ok(card, "the featured carousel never showed its next item");
        const states = card.seen.flat();
        assert.ok(states.every(([, state, time]) => state !== "running" && time === 0), `a card under the welcome rises (${JSON.stringify(card)})`);
        assert.deepEqual(card.seen.at(-1), []);
    });
});

describe("previews on Home", () => {
    it("move where they are seen, and hold still scrolled away, down the page or out of their row", async () => {
        await openHome();
        const inView = await expectMoving("seasonalFirst", true, "a card in view holds still");
        assert.ok(inView.animations > 0, "the first seasonal card's art has no animations");
        assert.ok(inView.top < inView.windowHeight, `the first seasonal card is not in view (top ${inView.top})`);

        const below = await sample("mostUsedFirst");
        assert.ok(below.top > below.windowHeight, `the most-used row is in view (top ${below.top}): no card below the window to check`);
        await expectMoving("mostUsedFirst", false, "a card below the window moves");

        const aside = await sample("seasonalLast");
        assert.ok(aside.left >= aside.rowRight, `the last seasonal card is in its row's view (left ${aside.left}, row ends at ${aside.rowRight})`);
        await expectMoving("seasonalLast", false, "a card scrolled out of its row moves");

        const snow = await expectMoving("snow", true, "the snow holds still in view");
        assert.equal(snow.animations, 18);

        // Scrolled down: the banner and its snow hold, the lower row moves.
        await page.run(() => {
            document.querySelectorAll(".home-section")[2].scrollIntoView({ block: "center" });
        });
        await page.waitFor(() => document.querySelectorAll(".home-section")[2].getBoundingClientRect().top < innerHeight);
        await expectMoving("mostUsedFirst", true, "a card scrolled into view holds still");
        await expectMoving("seasonalFirst", false, "a card scrolled out of view moves");
        await expectMoving("snow", false, "the snow moves with its banner scrolled away");
    });

    it("hold still under the detail sheet, whose own preview moves, and move again once it closes", async () => {
        await openHome();
        await expectMoving("seasonalFirst", true, "a card in view holds still");
        await page.click(".seasonal .card .card-media");
        await page.waitFor(() => document.querySelector(".modal.detail .anim-art")?.shadowRoot?.querySelector("svg"), {
            timeout: 30000,
            message: "the detail sheet's preview never drew",
        });
        await expectMoving("detail", true, "the sheet's preview holds still");
        await expectMoving("seasonalFirst", false, "a card under the sheet moves");
        await expectMoving("snow", false, "the snow under the sheet moves");

        await page.click(".modal.detail .modal-head .icon-btn");
        await page.waitFor(() => !document.querySelector(".modal-backdrop"));
        await expectMoving("seasonalFirst", true, "a card holds still after the sheet closed");
    });

    it("under the welcome are not drawn and hold no animations, and move once it is skipped", async () => {
        await openHome({ welcome: true });
        await page.waitFor(() => document.querySelector(".onboarding .onb-card .anim-art")?.shadowRoot?.querySelector("svg"), {
            timeout: 30000,
            message: "the welcome's previews never drew",
        });
        const starter = await expectMoving("starter", true, "the welcome's first preview holds still");
        assert.ok(starter.animations > 0, "the welcome's first preview has no animations");
        // Let go, not held: a held animation would still be listed, paused.
        const card = await expectMoving("seasonalFirst", false, "a card under the welcome moves");
        assert.equal(card.animations, 0, "a card under the welcome still holds its animations");
        const snow = await sample("snow");
        assert.equal(snow.animations, 0, "the snow under the welcome still holds its animations");
        assert.deepEqual(
            await page.run(() => [...document.querySelectorAll(".app > :not(.onboarding)")].map((part) => getComputedStyle(part).contentVisibility)),
            ["hidden", "hidden"],
        );

        await page.click(".onboarding .onb-skip");
        await page.waitFor(() => document.querySelector(".onboarding") === null);
        const after = await expectMoving("seasonalFirst", true, "a card holds still once the welcome is gone");
        assert.ok(after.animations > 0);
        await expectMoving("snow", true, "the snow holds still once the welcome is gone");
        assert.equal((await sample("snow")).animations, 18);
        assert.deepEqual(
            await page.run(() => [...document.querySelectorAll(".app > *")].map((part) => getComputedStyle(part).contentVisibility)),
            ["visible", "visible"],
        );
    });

    it("hold still while the window is minimized", async () => {
        await openHome();
        await expectMoving("seasonalFirst", true, "a card in view holds still");
        await page.driver.manage().window().minimize();
        await page.waitFor(() => document.visibilityState === "hidden", { message: "the minimized window's page still counts as shown" });
        await expectMoving("seasonalFirst", false, "a card moves in a minimized window");
        await page.driver.manage().window().setRect({ x: 0, y: 0, width: 1280, height: 800 });
        await page.waitFor(() => document.visibilityState === "visible");
        await expectMoving("seasonalFirst", true, "a card holds still once the window is back");
    });
});
