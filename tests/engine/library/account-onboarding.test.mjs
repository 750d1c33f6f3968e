// The account forms and the first-run welcome in WebKitGTK, against the fake
// product server: the form's checks and their messages, registering, signing
// out and in with the server's answers and the toasts; the welcome's
// starters, adding one, the hints and the way on, skipping it, and no
// welcome after a reload once it is done.
import assert from "node:assert/strict";
import { describe, it } from "node:test";
import { Key, page, pollUntil, server, sleep, useBrowserAndServer } from "./harness.mjs";
import { requestsTo } from "./library-fixtures.mjs";

const OFFLINE = "http://127.0.0.1:9";

useBrowserAndServer();

const textOf = (selector) => page.run((sel) => document.querySelector(sel)?.textContent ?? null, selector);

/** Opens the page on the shell path in English, with no account yet (the page signs the device in). */
async function openShell({ api, settings = {}, replies = {}, rejections = {}, holds = [] }) {
    const setup = { state: { account: null, settings: { locale: "en", apiBaseUrl: api, ...settings } }, replies, rejections, holds };
    await page.open("/shell.html", { storage: { "kobalune.locale": "en" }, session: { "kobalune.test.fakeShell": setup } });
    await page.waitFor(() => document.querySelector(".app") !== null);
}

/** Clicks an element once it is scrolled to the middle of the view. */
async function press(selector) {
    await page.find(selector);
    await page.run((sel) => document.querySelector(sel).scrollIntoView({ block: "center" }), selector);
    await page.click(selector);
}

/** Dismisses the toasts, which sit over the bottom of the window. */
async function closeToasts() {
    await page.run(() => document.querySelectorAll(".toast-close").forEach((button) => button.click()));
    await page.waitFor(() => document.querySelector(".toast") === null);
}

async function fill(selector, text) {
    await page.run((sel) => {
        const input = document.querySelector(sel);
        input.scrollIntoView({ block: "center" });
        input.select();
    }, selector);
    await page.key(Key.BACK_SPACE);
    if (text)
        await page.type(selector, text);
}

describe("the account section", () => {
    const form = "#set-account .account-form";
    const email = `${form} input[type=email]`;
    const username = `${form} input[autocomplete=username]`;
    const password = `${form} input[type=password]`;

    /** The settings on the server, once the page has signed the device in there. */
    async function openAccount() {
        await server.reset();
        await openShell({ api: server.url });
        await pollUntil(() => requestsTo(server, "POST", "/api/v1/auth/device"), (log) => log.length > 0, { message: "no device sign-in asked of the server" });
        await page.waitFor(() => window.__fakeShell.calls.some((call) => call.name === "set_account"), { message: "no device sign-in" });
        await page.emit("kobalune://navigate", { view: "settings:account" });
        await page.find(form);
        await page.waitFor((sel) => !document.querySelector(sel).disabled, { message: "the form never went online" }, `${form} button[type=submit]`);
    }

    const submit = async () => {
        await press(`${form} button[type=submit]`);
    };
    const errorLine = () => page.waitFor((sel) => document.querySelector(sel)?.textContent ?? null, { message: "no error line" }, `${form} .error-text`);

    it("shows the form check's messages and sends nothing until the details are sound", async () => {
        await openAccount();
        assert.equal(await textOf(`${form} > p.muted`), "Publish characters, save scenes and keep favorites across devices. Your current favorites are kept.");
        // The username is lower-cased as it is typed.
        await fill(username, "Ayse_New");
        assert.equal(await page.run((sel) => document.querySelector(sel).value, username), "ayse_new");

        // [e-mail, username, password, the message]
        const cases = [
            ["ayse", "ayse_new", "longenough", "Enter a valid email address."],
            ["new@example.com", "ayse_new", "short", "Password must be at least 8 characters."],
            ["new@example.com", "a!", "longenough", "Username must be 3–24 characters: letters, numbers or _."],
        ];
        for (const [address, name, secret, message] of cases) {
            await fill(email, address);
            await fill(username, name);
            await fill(password, secret);
            await submit();
            await page.waitForText(`${form} .error-text`, message);
        }
        // Switching the form clears the message; the sign-in form has no username.
        await press(`${form} [role=radio]:nth-child(2)`);
        assert.equal(await page.run((sel) => document.querySelector(sel), `${form} .error-text`), null);
        assert.equal(await page.run((sel) => document.querySelector(sel), username), null);
        assert.equal(await textOf(`${form} > p.muted`), "Your favorites from this PC will be merged into your account.");
        await fill(email, "");
        await fill(password, "x");
        await submit();
        assert.equal(await errorLine(), "Enter a valid email address.");
        assert.deepEqual(await requestsTo(server, "POST", "/api/v1/auth/register"), []);
        assert.deepEqual(await requestsTo(server, "POST", "/api/v1/auth/login"), []);
    });

    it("registers, signs out after asking, and signs in again, with the server's own refusals shown", async () => {
        await openAccount();
        // An address the server already knows: its sentence in the form.
        await fill(email, "Ayse@Example.com");
        await fill(username, "newcomer");
        await fill(password, "longenough");
        await submit();
        assert.equal(await errorLine(), "That e-mail address already has an account.");

        await fill(email, "  New@Example.com ");
        await submit();
        await page.waitForToast(".toast-success", "Welcome to Kobalune! Your favorites came with you 💜");
        const registered = (await requestsTo(server, "POST", "/api/v1/auth/register")).at(-1);
        assert.deepEqual(JSON.parse(registered.body), { email: "new@example.com", password: "longenough", username: "newcomer" });
        const account = (await page.calls("set_account")).at(-1).args.account;
        assert.equal(account.isAnonymous, false);
        assert.equal(account.email, "new@example.com");
        assert.equal(account.username, "newcomer");
        assert.match(account.token, /^tok_/);
        await page.waitForText("#set-account .account-box", "@newcomer");
        assert.equal(await textOf("#set-account .account-box .avatar"), "N");
        await page.screenshot("settings-account-signed-in");

        // Signing out asks first; "Cancel" keeps the account.
        await press("#set-account .account-box .btn-ghost");
        assert.equal(await textOf(".modal.confirm .modal-title"), "Log out?");
        await page.click(".modal.confirm .btn-ghost");
        await sleep(200);
        assert.equal((await page.calls("set_account")).at(-1).args.account.isAnonymous, false);
        await press("#set-account .account-box .btn-ghost");
        await page.click(".modal.confirm .btn-primary");
        await page.waitForToast(".toast-info", "You're logged out");
        const signedOut = (await page.calls("set_account")).find((call) => call.args.account.isAnonymous && call.args.account.token === null);
        assert.deepEqual(signedOut.args.account, { token: null, userId: null, email: null, username: null, isAnonymous: true });
        await page.find(form);

        // Signing in: a wrong password, then the right one.
        await page.waitFor((sel) => !document.querySelector(sel).disabled, {}, `${form} button[type=submit]`);
        await press(`${form} [role=radio]:nth-child(2)`);
        await fill(email, "ayse@example.com");
        await fill(password, "not-her-password");
        await submit();
        assert.equal(await errorLine(), "Wrong e-mail address or password.");
        await fill(password, "kobalune-ayse");
        await submit();
        await page.waitForToast(".toast-success", "Welcome back!");
        await page.waitForText("#set-account .account-box", "@ayse_draws");
        assert.equal(await textOf("#set-account .account-box .set-row-desc"), "ayse@example.com");
    });

    it("brings a guest's favourite into the account signed in to, and keeps it after a restart", async () => {
        await openAccount();
        // As a guest: Moss the Frog goes to the device's account at once.
        await page.emit("kobalune://navigate", { view: "search:moss" });
        await page.waitFor(() => [...document.querySelectorAll(".view-browse .card")].some((card) => card.textContent.includes("Moss the Frog")), { message: "no Moss the Frog found" });
        await page.run(() => [...document.querySelectorAll(".view-browse .card")].find((card) => card.textContent.includes("Moss the Frog")).querySelector(".card-heart").click());
        const moss = "/api/v1/assets/ast_7f3a91c2/favorite";
        const sentWith = async (token) => (await requestsTo(server, "POST", moss)).filter((request) => request.headers.authorization === `Bearer ${token}`);
        const [asGuest] = await pollUntil(() => requestsTo(server, "POST", moss), (log) => log.length > 0, { message: `no POST ${moss}` });
        assert.match(asGuest?.headers.authorization ?? "", /^Bearer tok_/);
        await page.waitFor(() => JSON.parse(localStorage.getItem("kobalune.favorites.v1")).pending["moss-the-frog"] === undefined, { message: "the guest's favourite never settled" });
        // The favourite's toast sits over the form's button; a person waits for it to go.
        await closeToasts();

        // The section is made anew and waits to be online again before it takes input.
        await page.emit("kobalune://navigate", { view: "settings:account" });
        await page.find(form);
        await page.waitFor((sel) => !document.querySelector(sel).disabled, { message: "the form never went online" }, `${form} button[type=submit]`);
        await press(`${form} [role=radio]:nth-child(2)`);
        await fill(email, "ayse@example.com");
        await fill(password, "kobalune-ayse");
        assert.deepEqual(await page.run((a, b) => [document.querySelector(a).value, document.querySelector(b).value], email, password), ["ayse@example.com", "kobalune-ayse"]);
        await submit();
        await page.waitForToast(".toast-success", "Welcome back!");
        for (let i = 0; i < 100 && (await sentWith("fixture-token-ayse")).length === 0; i++)
            await sleep(100);
        assert.equal((await sentWith("fixture-token-ayse")).length, 1, "no favourite call for Moss the Frog with the account's token");

        // A restart: the favourites from web storage, the account from the backend.
        await page.waitFor(() => Object.keys(JSON.parse(localStorage.getItem("kobalune.favorites.v1")).pending).length === 0, { message: "the merge never settled" });
        const favorites = await page.run(() => localStorage.getItem("kobalune.favorites.v1"));
        const account = (await page.calls("set_account")).at(-1).args.account;
        const setup = { state: { account, settings: { locale: "en", apiBaseUrl: server.url } } };
        await page.open("/shell.html", { storage: { "kobalune.locale": "en", "kobalune.favorites.v1": favorites }, session: { "kobalune.test.fakeShell": setup } });
        await page.find(".app");
        await page.emit("kobalune://navigate", { view: "favorites" });
        // Comet Fox is one of the account's own: it shows once the sync rebuilt the list.
        const names = () => page.run(() => [...document.querySelectorAll(".view-favorites .card")].map((card) => card.querySelector(".card-name")?.textContent ?? card.textContent));
        await page.waitFor(() => [...document.querySelectorAll(".view-favorites .card")].some((card) => card.textContent.includes("Comet Fox")), { message: "the account's favourites never came" });
        await sleep(300);
        assert.ok((await names()).some((name) => name.includes("Moss the Frog")), (await names()).join(", "));
    });

    it("stays closed while the server cannot be reached", async () => {
        await openShell({ api: OFFLINE });
        await page.emit("kobalune://navigate", { view: "settings:account" });
        await page.waitForText(`${form} p`, "You're offline — accounts need a connection.");
        assert.equal(await page.run((sel) => document.querySelector(sel).disabled, `${form} button[type=submit]`), true);
    });
});

describe("the first-run welcome", () => {
    const overlay = (slug, name) => ({
        id: "ov-" + slug,
        source: { assetId: "ast_" + slug, slug, name, assetType: "png", origin: "remote", character: {}, motionPreset: null, thumbnailUrl: null, width: 100, height: 100 },
        displayId: "DP-1", x: 10, y: 20, size: 180, opacity: 1, speed: 1, mirror: false, paused: false, clickThrough: false,
        locked: false, alwaysOnTop: false, petMode: false, createdAt: "2026-12-01T10:00:00Z",
    });
    const steps = async () => (await page.calls("track_event")).filter((call) => call.args.name === "onboarding_step").map((call) => call.args);

    it("offers the server's starters, adds one, shows the hints and goes on", async () => {
        await server.reset();
        await openShell({ api: server.url, settings: { onboardingDone: false }, replies: { add_overlay: overlay("moss", "Moss the Frog") } });
        // Offline at first the catalog's starters show; once the server answers, its own.
        const feed = await (await fetch(`${server.url}/api/v1/home`, { headers: { "x-kobalune-locale": "en" } })).json();
        const expected = feed.starter.slice(0, 6).map((asset) => asset.name);
        assert.ok(expected.length > 0);
        const names = await page.waitFor(
            (wanted) => {
                const shown = [...document.querySelectorAll(".onb-card .onb-name")].map((name) => name.textContent);
                return JSON.stringify(shown) === JSON.stringify(wanted) ? shown : null;
            },
            { message: "the server's starters never showed" },
            expected,
        );
        assert.equal(names.length, expected.length);
        assert.equal(await textOf(".onb-title"), "Pick something for your screen.");
        assert.equal(await page.run(() => document.activeElement.classList.contains("onb-skip")), true);
        assert.equal(await page.run(() => document.querySelector(".onb-hints")), null);
        await page.screenshot("onboarding");

        await page.click(".onb-card:first-child");
        await page.waitForText(".onb-card:first-child .onb-tag", "On your screen ✓");
        const [added] = await page.calls("add_overlay");
        assert.equal(added.args.input.via, "onboarding");
        const hints = await page.run(() => [...document.querySelectorAll(".onb-hints[role=status] .onb-hint")].map((hint) => hint.textContent));
        assert.deepEqual(hints, [
            "Drag me anywhere.",
            "Resize me — right-click for sizes.",
            "Switch to Play Mode and I'll stay out of your way. CtrlAltL",
            "Drag a window and the cat will ride on top!",
        ]);
        assert.equal(await page.run(() => document.querySelector(".onb-skip")), null);
        // "Continue" takes the focus once it shows.
        assert.equal(await page.run(() => document.activeElement.classList.contains("onb-continue")), true);
        // A second add counts too, but the first character is recorded once.
        await page.click(".onb-card:nth-child(2)");
        await page.waitFor(() => document.querySelectorAll(".onb-card.is-added").length === 2);
        await page.screenshot("onboarding-added");
        await closeToasts();
        await press(".onb-continue");
        await page.waitFor(() => document.querySelector(".onboarding") === null);
        assert.deepEqual((await page.calls("set_settings")).map((call) => call.args.patch), [{ onboardingDone: true }]);
        const recorded = await steps();
        assert.deepEqual(recorded.map((step) => [step.props.step, step.assetId ?? null]), [
            ["welcome", null],
            ["first_character_added", added.args.input.source.assetId],
            ["done", null],
        ]);
        assert.equal(recorded.at(-1).props.added, 2);
    });

    it("is skipped from the keyboard, and closes even when the backend cannot keep that", async () => {
        await server.reset();
        await openShell({ api: server.url, settings: { onboardingDone: false }, rejections: { set_settings: "settings.json is read-only" } });
        await page.find(".onboarding .onb-skip");
        await page.key(Key.ENTER);
        await page.waitFor(() => document.querySelector(".onboarding") === null);
        await page.waitForToast(".toast-error", "settings.json is read-only");
        const recorded = await steps();
        assert.deepEqual(recorded.at(-1).props, { step: "skipped", added: 0 });
    });

    it("goes at once, before the backend has kept it, and the keys after it reach the library", async () => {
        await server.reset();
        await openShell({ api: server.url, settings: { onboardingDone: false }, holds: ["set_settings"] });
        await page.find(".onboarding .onb-skip");
        await page.key(Key.ENTER);
        await page.waitFor(() => document.querySelector(".onboarding") === null, { message: "the welcome waited for the backend" });
        await page.driver.actions({ async: true }).keyDown(Key.CONTROL).sendKeys("k").keyUp(Key.CONTROL).perform();
        await page.waitFor(() => document.activeElement?.classList.contains("search-input") ?? false, { message: "Ctrl+K did not reach the search box" });
        assert.deepEqual((await page.calls("set_settings")).map((call) => call.args.patch), [{ onboardingDone: true }]);
        await page.run(() => window.__fakeShell.release("set_settings"));
    });

    it("shows on a first run and not after a reload once finished", async () => {
        await page.open("/index.html", { storage: { "kobalune.locale": "en" } });
        await page.find(".onboarding .onb-card:not(.skeleton)");
        await page.click(".onb-card:first-child");
        await page.waitFor(() => document.querySelector(".onb-continue") !== null);
        await closeToasts();
        await press(".onb-continue");
        await page.waitFor(() => document.querySelector(".onboarding") === null);
        await page.driver.navigate().refresh();
        await page.waitFor(() => document.querySelector(".app") !== null);
        await sleep(500);
        assert.equal(await page.run(() => document.querySelector(".onboarding")), null);
        assert.equal(await page.run(() => document.querySelectorAll(".nav-badge").length), 1);
    });
});
