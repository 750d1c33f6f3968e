// The settings view in WebKitGTK, inside the shell (a fake shell records the
// commands and keeps settings the way the backend does): every control's
// change and what the backend answers, a refused change taken back, the
// language and the theme, shortcut capture, the break slider, the address
// fields, updates and the about box.
import assert from "node:assert/strict";
import { describe, it } from "node:test";
import { Key, page, sleep, useBrowser } from "./harness.mjs";

const OFFLINE = "http://127.0.0.1:9";
const WEB = "https://kobalune.example";

useBrowser();


/** Opens the settings view on the shell path (English unless told otherwise). */
async function openSettings({ locale = "en", state = {}, replies = {}, rejections = {} } = {}) {
    const setup = {
        state: { ...state, settings: { locale, apiBaseUrl: OFFLINE, webBaseUrl: WEB, ...state.settings } },
        replies,
        rejections,
    };
    await page.open("/shell.html", { storage: { "kobalune.locale": locale }, session: { "kobalune.test.fakeShell": setup } });
    await page.waitFor(() => document.querySelector(".app") !== null);
    await page.emit("kobalune://navigate", { view: "settings" });
    await page.find(".view-settings #set-about");
}

/** Clicks an element as the user would once it is scrolled to the middle of the view. */
async function press(selector) {
    await page.find(selector);
    await page.run((sel) => document.querySelector(sel).scrollIntoView({ block: "center" }), selector);
    await page.click(selector);
}

/** An element's whole text, shown on screen or not. */
const textOf = (selector) => page.run((sel) => document.querySelector(sel)?.textContent ?? null, selector);

const patches = async () => (await page.calls("set_settings")).map((call) => call.args.patch);
const forgetCalls = () => page.run(() => window.__fakeShell.calls.splice(0));

/** Whether the control is shown on: a switch's or a radio's aria-checked, a check box's state. */
const isOn = (selector) =>
    page.run((sel) => {
        const element = document.querySelector(sel);
        return element.type === "checkbox" ? element.checked : element.getAttribute("aria-checked") === "true";
    }, selector);

const BREAKS = { enabled: false, intervalMin: 50, kinds: { stretch: true, water: true, eyes: true }, quietWhenBusy: true };

describe("the settings view", () => {
    it("lays out its twelve sections, each labelled by its heading", async () => {
        await openSettings();
        const sections = await page.run(() =>
            [...document.querySelectorAll(".view-settings > .set-section")].map((section) => [
                section.id,
                document.getElementById(section.getAttribute("aria-labelledby")).textContent,
            ]),
        );
        assert.deepEqual(sections, [
            ["set-language", "Language"],
            ["set-appearance", "Appearance"],
            ["set-startup", "Startup"],
            ["set-performance", "Performance"],
            ["set-behavior", "Behavior"],
            ["set-breaks", "Break reminders"],
            ["set-shortcuts", "Keyboard shortcuts"],
            ["set-privacy", "Privacy"],
            ["set-account", "Account"],
            ["set-advanced", "Advanced"],
            ["set-updates", "Updates"],
            ["set-about", "About"],
        ]);
        assert.equal(await textOf(".view-settings .view-sub"), "Make Kobalune feel like yours.");
    });

    it("sends every change, shows it at once and keeps what the backend answers", async () => {
        await openSettings();
        // [what the user clicks, what it reads back from, the patch sent]
        const cases = [
            ["#set-startup [role=switch]", null, { launchAtStartup: true }],
            ["#set-performance [role=radio]:nth-child(3)", null, { fpsCap: 60 }],
            ["#set-performance .set-row:nth-child(2) [role=switch]", null, { batterySaver: false }],
            ["#set-performance .set-row:nth-child(3) [role=switch]", null, { hideInFullscreen: false }],
            ["#set-behavior .set-row:nth-child(1) [role=switch]", null, { windowWalking: false }],
            ["#set-behavior .set-row:nth-child(2) [role=switch]", null, { characterInteractions: false }],
            ["#set-breaks [role=switch]", null, { breakBuddy: { ...BREAKS, enabled: true } }],
            ["#set-breaks .check:nth-child(2)", "#set-breaks .check:nth-child(2) input", { breakBuddy: { ...BREAKS, enabled: true, kinds: { ...BREAKS.kinds, water: false } } }],
            [
                "#set-breaks .break-body > .set-row:last-child [role=switch]",
                null,
                { breakBuddy: { ...BREAKS, enabled: true, kinds: { ...BREAKS.kinds, water: false }, quietWhenBusy: false } },
            ],
            ["#set-privacy [role=switch]", null, { analyticsEnabled: false }],
            ["#set-updates [role=switch]", null, { autoUpdate: false }],
        ];
        for (const [control, readBack, patch] of cases) {
            const shown = readBack ?? control;
            const wasOn = await isOn(shown);
            await forgetCalls();
            await press(control);
            await page.waitFor(async (sel, was) => {
                const element = document.querySelector(sel);
                const on = element.type === "checkbox" ? element.checked : element.getAttribute("aria-checked") === "true";
                return on !== was;
            }, { message: `${control} did not change` }, shown, wasOn);
            assert.deepEqual(await patches(), [patch], control);
        }
        // The backend kept them all: the states it sent since show the same.
        await sleep(200);
        assert.equal(await isOn("#set-performance [role=radio]:nth-child(3)"), true);
        assert.equal(await isOn("#set-breaks .check:nth-child(2) input"), false);
        assert.equal(await page.run(() => document.querySelector("#set-breaks .check:nth-child(2)").classList.contains("is-on")), false);
    });

    it("shows the settings the backend kept, which may differ from the change", async () => {
        const repaired = { fpsCap: 30 };
        await openSettings({ state: { settings: { fpsCap: 15 } } });
        await page.run((r) => {
            const settings = { ...window.__fakeShell.state.settings, ...r };
            window.__fakeShell.reply("set_settings", settings);
        }, repaired);
        await press("#set-performance [role=radio]:nth-child(3)");
        assert.deepEqual(await patches(), [{ fpsCap: 60 }]);
        await page.waitFor(() => document.querySelector("#set-performance [role=radio]:nth-child(2)").getAttribute("aria-checked") === "true");
    });

    it("takes a refused change back and says why", async () => {
        await openSettings({ rejections: { set_settings: "settings.json is read-only" } });
        await press("#set-appearance [role=radio]:nth-child(3)");
        await page.waitForToast(".toast-error", "Couldn't save: settings.json is read-only");
        assert.equal(await isOn("#set-appearance [role=radio]:nth-child(1)"), true);
        assert.equal(await page.run(() => document.documentElement.getAttribute("data-theme")), null);
        assert.deepEqual(await patches(), [{ theme: "dark" }]);
    });

    it("switches the theme, shown by data-theme on the page", async () => {
        await openSettings();
        const themeOf = () => page.run(() => document.documentElement.getAttribute("data-theme"));
        await press("#set-appearance [role=radio]:nth-child(3)");
        assert.equal(await themeOf(), "dark");
        const dark = await page.run(() => getComputedStyle(document.body).backgroundColor);
        await page.screenshot("settings-dark");
        await press("#set-appearance [role=radio]:nth-child(2)");
        assert.equal(await themeOf(), "light");
        assert.notEqual(await page.run(() => getComputedStyle(document.body).backgroundColor), dark);
        await press("#set-appearance [role=radio]:nth-child(1)");
        assert.equal(await themeOf(), null);
        assert.deepEqual(await patches(), [{ theme: "dark" }, { theme: "light" }, { theme: "system" }]);
    });

    it("switches the language: the texts, the page's lang, web storage and the backend", async () => {
        await openSettings({ locale: "tr" });
        assert.equal(await textOf(".view-settings .view-title"), "Ayarlar");
        const options = await page.run(() => [...document.querySelectorAll("#set-language [role=radio]")].map((option) => option.textContent));
        assert.deepEqual(options, ["🇹🇷 Türkçe", "🇬🇧 English"]);
        await press("#set-language [role=radio]:nth-child(2)");
        await page.waitForText(".view-settings .view-title", "Settings");
        const after = await page.run(() => ({
            lang: document.documentElement.lang,
            stored: localStorage.getItem("kobalune.locale"),
            nav: document.querySelector("[aria-current=page]").textContent,
        }));
        assert.deepEqual(after, { lang: "en", stored: "en", nav: "Settings" });
        assert.deepEqual(await patches(), [{ locale: "en" }]);
        // Choosing the language already chosen sends nothing.
        await press("#set-language [role=radio]:nth-child(2)");
        await sleep(200);
        assert.equal((await patches()).length, 1);
    });

    it("shows the account section at the top when opened for the account, also while the view still rises into place", async () => {
        const atTop = () => {
            const scroller = document.querySelector(".main-scroll").getBoundingClientRect();
            const section = document.getElementById("set-account").getBoundingClientRect();
            return Math.abs(section.top - scroller.top) < 2;
        };
        await openSettings();
        await page.emit("kobalune://navigate", { view: "settings:account" });
        await page.waitFor(atTop, { message: "the account section did not scroll to the top" });

        // A new route opens a new view, which rises into place. On a busy
        // machine, where frames come late, it can still be at its start for
        // seconds: hold it there as it comes.
        await openSettings();
        await page.run(() => {
            const before = document.querySelector(".view-settings");
            const hold = new MutationObserver(() => {
                const view = document.querySelector(".view-settings");
                if (!view || view === before)
                    return;
                hold.disconnect();
                window.__held = view.getAnimations();
                for (const animation of window.__held) {
                    animation.pause();
                    animation.currentTime = 0;
                }
            });
            hold.observe(document.getElementById("main"), { childList: true, subtree: true });
        });
        await page.emit("kobalune://navigate", { view: "settings:account" });
        // The new view can take seconds to come on a busy machine; once it
        // is there, held at its start, the page has a second to scroll.
        await page.waitFor(() => window.__held !== undefined, { message: "no new settings view came" });
        await sleep(1000);
        assert.ok(await page.run(() => window.__held.length > 0), "the view did not rise into place");
        await page.run(() => window.__held.forEach((animation) => animation.play()));
        await page.waitFor(() => window.__held.every((animation) => animation.playState === "finished"), { message: "the view did not finish rising" });
        await page.waitFor(atTop, { message: "the account section did not end at the top once the view had risen" });
        await sleep(600);
        assert.ok(await page.run(atTop), "the account section did not stay at the top");
    });
});

describe("shortcuts", () => {
    const captureButton = "#set-shortcuts .set-row:nth-of-type(1) .shortcut";
    const capturing = () => page.run((sel) => document.querySelector(sel).classList.contains("is-capturing"), captureButton);

    /** Presses keys together, the way a hand does: down in order, up in reverse. */
    async function chord(...keys) {
        const actions = page.driver.actions({ async: true });
        for (const key of keys)
            actions.keyDown(key);
        for (const key of [...keys].reverse())
            actions.keyUp(key);
        await actions.perform();
    }

    it("records a key combination, punctuation keys included, and ignores plain keys", async () => {
        await openSettings();
        const defaults = { toggleMode: "CommandOrControl+Alt+L", toggleHidden: "CommandOrControl+Alt+H", openLibrary: "CommandOrControl+Alt+O" };
        assert.equal(await page.run((sel) => document.querySelector(sel).getAttribute("aria-label"), captureButton), "Switch Edit / Play mode: Ctrl + Alt + L. Click to change");

        await press(captureButton);
        assert.equal(await capturing(), true);
        assert.equal(await textOf(captureButton), "Press keys… (Esc to cancel)");
        // A letter alone is no shortcut: capturing goes on.
        await page.key("k");
        assert.equal(await capturing(), true);
        await chord(Key.CONTROL, Key.ALT, "-");
        await page.waitFor(async (sel) => !document.querySelector(sel).classList.contains("is-capturing"), {}, captureButton);
        assert.deepEqual(await patches(), [{ shortcuts: { ...defaults, toggleMode: "CommandOrControl+Alt+-" } }]);
        const caps = await page.run((sel) => [...document.querySelectorAll(`${sel} kbd`)].map((cap) => cap.textContent), captureButton);
        assert.deepEqual(caps, ["Ctrl", "Alt", "-"]);

        // Shift and a digit, and a function key alone.
        await press("#set-shortcuts .set-row:nth-of-type(2) .shortcut");
        await chord(Key.CONTROL, Key.SHIFT, "1");
        await press("#set-shortcuts .set-row:nth-of-type(3) .shortcut");
        await page.key(Key.F9);
        const sent = (await patches()).map((patch) => patch.shortcuts);
        assert.deepEqual(sent.slice(1), [
            { ...defaults, toggleMode: "CommandOrControl+Alt+-", toggleHidden: "CommandOrControl+Shift+1" },
            { toggleMode: "CommandOrControl+Alt+-", toggleHidden: "CommandOrControl+Shift+1", openLibrary: "F9" },
        ]);
    });

    it("cancels with Escape or by leaving, and resets all three to the defaults", async () => {
        await openSettings({ state: { settings: { shortcuts: { toggleMode: "Alt+F4", toggleHidden: "F9", openLibrary: "CommandOrControl+K" } } } });
        await press(captureButton);
        await page.key(Key.ESCAPE);
        assert.equal(await capturing(), false);
        // Tab is taken too (and is no shortcut alone); clicking elsewhere leaves.
        await press(captureButton);
        await page.key(Key.TAB);
        assert.equal(await capturing(), true);
        await press(".view-settings .view-sub");
        assert.equal(await capturing(), false);
        // Space on the focused button starts listening again, and is not taken as the shortcut.
        await page.run((sel) => document.querySelector(sel).focus(), captureButton);
        await page.key(Key.SPACE);
        assert.equal(await capturing(), true);
        await page.key(Key.ESCAPE);
        assert.deepEqual(await patches(), []);

        await press("#set-shortcuts .set-foot .link");
        assert.deepEqual(await patches(), [{ shortcuts: { toggleMode: "CommandOrControl+Alt+L", toggleHidden: "CommandOrControl+Alt+H", openLibrary: "CommandOrControl+Alt+O" } }]);
    });

    it("warns about shortcuts another program holds", async () => {
        await openSettings({ state: { shortcutErrors: ["toggleMode: CommandOrControl+Alt+L (taken)", "openLibrary: CommandOrControl+Alt+O (taken)"] } });
        assert.equal(
            await textOf("#set-shortcuts .set-warning[role=alert]"),
            "These shortcuts are used by another app and don't work: toggleMode: CommandOrControl+Alt+L (taken), openLibrary: CommandOrControl+Alt+O (taken). Pick a different key combination below.",
        );
        await page.emit("kobalune://state", { ...(await page.run(() => window.__fakeShell.state)), shortcutErrors: [] });
        await page.waitFor(() => document.querySelector(".set-warning") === null);
    });
});

describe("break reminders", () => {
    it("sends the interval once, when the slider is let go at a new value", async () => {
        await openSettings({ state: { settings: { breakBuddy: { ...BREAKS, enabled: true } } } });
        const slider = await page.find("#set-breaks input[type=range]");
        await page.run(() => document.querySelector("#set-breaks input[type=range]").scrollIntoView({ block: "center" }));
        assert.equal(await textOf("#set-breaks .slider"), "Every50 min");
        // The middle of the range (20 to 120) is 70; the press lands left of it, at about 50.
        const { width } = await slider.getRect();
        const actions = page.driver.actions({ async: true });
        await actions.move({ origin: slider, x: -Math.round(width * 0.2), y: 0 }).press().move({ origin: slider, x: 0, y: 0, duration: 300 }).perform();
        await page.waitForText("#set-breaks .slider", "70 min");
        assert.deepEqual(await patches(), []);
        await page.driver.actions({ async: true }).release().perform();
        await page.waitFor(() => window.__fakeShell.calls.some((call) => call.name === "set_settings"));
        assert.deepEqual(await patches(), [{ breakBuddy: { ...BREAKS, enabled: true, intervalMin: 70 } }]);

        // Let go where it already is: nothing more.
        await page.driver.actions({ async: true }).move({ origin: slider, x: 0, y: 0 }).press().release().perform();
        await sleep(300);
        assert.equal((await patches()).length, 1);
    });

    it("disables its controls while off, and tries a reminder", async () => {
        await openSettings({ rejections: {} });
        const disabled = await page.run(() => ({
            off: document.querySelector(".break-body").classList.contains("is-off"),
            controls: [...document.querySelectorAll(".break-body input, .break-body [role=switch]")].map((control) => control.disabled),
        }));
        assert.deepEqual(disabled, { off: true, controls: [true, true, true, true, true] });

        await press("#set-breaks .set-foot .btn");
        await page.waitForToast(".toast-info", "A character on your screen will show a break reminder now.");
        await page.reject("test_break_reminder", "No character on screen");
        await press("#set-breaks .set-foot .btn");
        await page.waitForToast(".toast-error", "No character on screen");
        assert.equal(await page.run(() => document.querySelector("#set-breaks .set-foot .btn").disabled), false);
        assert.equal((await page.calls("test_break_reminder")).length, 2);
    });
});

describe("advanced", () => {
    const serverField = "#set-advanced .field:nth-child(1) input";
    const fieldText = (n) => page.run((i) => document.querySelector(`#set-advanced .field:nth-child(${i}) :is(.field-hint, .field-error)`)?.textContent ?? null, n);

    async function retype(selector, text) {
        await page.run((sel) => document.querySelector(sel).select(), selector);
        await page.key(Key.BACK_SPACE);
        await page.type(selector, text);
    }

    it("checks the addresses, sends them on leaving without trailing slashes, and only when changed", async () => {
        await openSettings();
        // "Checking…" until the first health check has failed.
        await page.waitFor(() => document.querySelector("#set-advanced .field:nth-child(1) .field-hint")?.textContent === "Not reachable — using built-in characters");
        assert.equal(await page.run((sel) => document.querySelector(sel).value, serverField), OFFLINE);

        // Left unchanged: nothing.
        await press(serverField);
        await page.key(Key.TAB);
        // With a space inside: the error, and nothing sent.
        await retype(serverField, "http://api.example.com/a b");
        assert.equal(await fieldText(1), "Enter a full http(s) URL");
        await page.key(Key.TAB);
        await sleep(200);
        assert.deepEqual(await patches(), []);

        await retype(serverField, "  https://api.example.com/v1// ");
        assert.equal(await fieldText(1), "Not reachable — using built-in characters");
        await page.key(Key.TAB);
        await page.waitFor(() => window.__fakeShell.calls.some((call) => call.name === "set_settings"));
        assert.deepEqual(await patches(), [{ apiBaseUrl: "https://api.example.com/v1" }]);
        // The field follows the stored value.
        await page.waitFor((sel) => document.querySelector(sel).value === "https://api.example.com/v1", {}, serverField);

        await retype("#set-advanced .field:nth-child(2) input", "https://share.example.com/");
        await page.key(Key.TAB);
        await page.waitFor(() => window.__fakeShell.calls.filter((call) => call.name === "set_settings").length === 2);
        assert.deepEqual((await patches())[1], { webBaseUrl: "https://share.example.com" });
    });

    it("stores the seasonal event override and reloads the home", async () => {
        await openSettings();
        const options = await page.run(() => [...document.querySelectorAll("#set-advanced select option")].map((option) => [option.value, option.textContent]));
        assert.deepEqual(options, [
            ["auto", "Automatic (by date)"],
            ["none", "None"],
            ["new-year", "🎆 New Year"],
            ["halloween", "🎃 Halloween"],
            ["valentines", "💘 Valentine's Day"],
        ]);
        await page.run(() => document.querySelector("#set-advanced select").scrollIntoView({ block: "center" }));
        await page.click("#set-advanced select option[value=halloween]");
        await page.waitFor(() => localStorage.getItem("kobalune.dev.seasonalEvent") === "halloween", { message: "the override was not stored" });
        await page.waitForToast(".toast-info", "Seasonal event saved");
        await page.click("#set-advanced select option[value=auto]");
        await page.waitFor(() => localStorage.getItem("kobalune.dev.seasonalEvent") === null, { message: "auto did not remove the override" });
    });
});

describe("updates and about", () => {
    const noUpdate = { available: false, version: null, notes: null, progress: null, error: null };

    it("checks for an update, offers it, and shows the download's progress", async () => {
        await openSettings({ replies: { check_for_update: noUpdate } });
        assert.equal(await textOf("#set-updates .set-row:nth-child(2) .set-row-title"), "Kobalune 0.1.0");
        assert.equal(await textOf("#set-updates .ok-line"), "Kobalune is up to date");
        await press("#set-updates .set-row:nth-child(2) .btn-soft");
        await page.waitForToast(".toast-success", "Kobalune is up to date");

        const offered = { available: true, version: "0.2.0", notes: "Faster", progress: null, error: null };
        await page.reply("check_for_update", offered);
        await press("#set-updates .set-row:nth-child(2) .btn-soft");
        await page.waitForText("#set-updates .set-row-desc", "Version 0.2.0 is available");
        await press("#set-updates .set-row:nth-child(2) .btn-primary");
        assert.equal((await page.calls("install_update")).length, 1);

        await page.emit("kobalune://update", { ...offered, progress: 40 });
        await page.waitForText("#set-updates .set-row-desc", "Downloading update… 40%");
        assert.equal(await page.run(() => document.querySelector("#set-updates .set-row:nth-child(2) .btn-soft").disabled), true);
        assert.equal(await page.run(() => document.querySelector("#set-updates .btn-primary")), null);

        // A check that answers with an error keeps the answer and shows the error.
        await page.emit("kobalune://update", noUpdate);
        await page.reply("check_for_update", { ...noUpdate, error: "The update feed is unreachable" });
        await press("#set-updates .set-row:nth-child(2) .btn-soft");
        await page.waitForToast(".toast-error", "The update feed is unreachable");
    });

    it("says the last check failed instead of up to date, in either language, until a check succeeds", async () => {
        const failed = { ...noUpdate, error: "Could not reach the update server" };
        await openSettings({ state: { update: failed }, replies: { check_for_update: noUpdate } });
        assert.equal(await textOf("#set-updates .set-row:nth-child(2) .set-row-desc"), "Update failed: Could not reach the update server");
        assert.equal(await textOf("#set-updates .ok-line"), null);

        // A good check clears it.
        await press("#set-updates .set-row:nth-child(2) .btn-soft");
        await page.waitForText("#set-updates .ok-line", "Kobalune is up to date");

        // A failed check after a good one, and an installation that failed:
        // the update found earlier can still be installed, and the row says what went wrong.
        await page.emit("kobalune://update", { ...noUpdate, error: "The update server did not answer in time" });
        await page.waitForText("#set-updates .set-row-desc", "Update failed: The update server did not answer in time");
        await page.emit("kobalune://update", { available: true, version: "0.2.0", notes: null, progress: null, error: "The update's signature is not valid" });
        await page.waitForText("#set-updates .set-row-desc", "Update failed: The update's signature is not valid");
        assert.notEqual(await page.run(() => document.querySelector("#set-updates .btn-primary")), null);

        await openSettings({ locale: "tr", state: { update: { ...noUpdate, error: "Güncelleme sunucusuna ulaşılamadı" } } });
        assert.equal(await textOf("#set-updates .set-row:nth-child(2) .set-row-desc"), "Güncelleme başarısız: Güncelleme sunucusuna ulaşılamadı");
        assert.equal(await textOf("#set-updates .ok-line"), null);
    });

    it("opens the product's pages and quits the program", async () => {
        await openSettings();
        assert.equal(await textOf("#set-about .set-row-title"), "Kobalune 0.1.0");
        await page.run(() => document.querySelectorAll("#set-about .about-links .link").forEach((link) => link.click()));
        await page.waitFor(() => window.__fakeShell.calls.filter((call) => call.name === "open_external").length === 3);
        assert.deepEqual((await page.calls("open_external")).map((call) => call.args.url), [WEB, WEB + "/privacy", WEB + "/terms"]);
        assert.equal(await page.run(() => document.querySelector("#set-about").textContent.includes("Browser preview")), false);
        await press("#set-about .btn-ghost");
        assert.equal((await page.calls("quit_app")).length, 1);
    });
});
