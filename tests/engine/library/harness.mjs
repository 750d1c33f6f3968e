// Helpers for the library page's tests in WebKitGTK, the program's own web
// engine: MiniBrowser driven by WebKitWebDriver through selenium-webdriver.
// run.sh starts the driver, the virtual display and the page server and
// hands their addresses over in the environment.
//
//   useBrowserAndServer();      // or useBrowser(), without the product server
//   await page.open("/shell.html", { session: { "kobalune.test.fakeShell": {...} } });
//   await page.click("button"); await page.waitForText("li", "Version");
//   await page.calls("get_state");
import { spawn } from "node:child_process";
import { appendFileSync, mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before } from "node:test";
import { fileURLToPath } from "node:url";

const selenium = await import(new URL("../../../web/node_modules/selenium-webdriver/index.js", import.meta.url).href);
export const { By, Key, until } = selenium;

const env = (name) => {
    const value = process.env[name];
    if (!value)
        throw new Error(`${name} is not set: run the page tests through tests/engine/library/run.sh`);
    return value;
};

export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

/**
 * Asks `read` (run here, not in the page: the server's request log, say)
 * every 100 ms until `done` holds for its answer, and returns that answer;
 * fails with `message` once `timeout` has passed.
 */
export async function pollUntil(read, done, { timeout = WAIT_MS, message = "it never happened" } = {}) {
    const end = Date.now() + timeout;
    for (;;) {
        const value = await read();
        if (done(value))
            return value;
        if (Date.now() > end)
            throw new Error(typeof message === "function" ? message(value) : message);
        await sleep(100);
    }
}

// How long find and waitFor wait unless told otherwise. Only a failing test
// waits this long; a passing one goes on as soon as the page is there, which
// on a busy machine (other desktops running beside it) can take many seconds.
const WAIT_MS = 30000;

/**
 * Starts a MiniBrowser session; quit it with `page.close()`. WebDriver
 * cannot emulate the desktop's preferences, so a session gets real ones:
 * `darkMode` runs MiniBrowser in its dark mode (the desktop prefers a dark
 * colour scheme), and `reducedMotion` starts it through minibrowser.sh with
 * GTK's animations turned off, which WebKitGTK reports as
 * "prefers-reduced-motion: reduce".
 */
export async function openBrowser({ darkMode = false, reducedMotion = false } = {}) {
    const args = ["--automation"];
    if (darkMode)
        args.push("--dark-mode");
    if (reducedMotion)
        args.push("--kobalune-reduced-motion");
    const binary = reducedMotion ? new URL("./minibrowser.sh", import.meta.url).pathname : env("KOBALUNE_MINIBROWSER");
    const driver = await new selenium.Builder()
        .usingServer(env("KOBALUNE_WEBDRIVER_URL"))
        .withCapabilities({
            browserName: "MiniBrowser",
            "webkitgtk:browserOptions": { binary, args },
        })
        .build();
    recordCrashes(driver);
    await driver.manage().setTimeouts({ script: 20000, pageLoad: 20000 });
    return new Page(driver, env("KOBALUNE_PAGE_BASE"));
}

/**
 * Records each page that MiniBrowser reports crashed (its web process ended
 * by a signal, or hung) and a browser that went away: a line on stderr, and
 * one in the file that `KOBALUNE_PAGE_CRASH_LOG` names (run.sh counts them
 * at the end and fails the run), so that a run is checked for crashes even
 * where the tests passed.
 */
function recordCrashes(driver) {
    const execute = driver.execute.bind(driver);
    driver.execute = async (command) => {
        try {
            return await execute(command);
        } catch (error) {
            const message = String(error?.message ?? error);
            // WebKitWebDriver's "session deleted because of page crash or
            // hang", or "Session terminated without a reply" when MiniBrowser
            // itself went.
            if (/crash|terminated without a reply/i.test(message)) {
                const line = `MiniBrowser reported a crashed page during ${command?.getName?.() ?? "a command"}: ${message.split("\n")[0]}`;
                console.error(`[harness] ${line}`);
                if (process.env.KOBALUNE_PAGE_CRASH_LOG)
                    appendFileSync(process.env.KOBALUNE_PAGE_CRASH_LOG, `${new Date().toISOString()} ${process.argv[1] ?? ""}: ${line}\n`);
            }
            throw error;
        }
    };
}

// How long a screenshot may take before the test fails: only a stuck one
// comes near it.
const SHOT_MS = 60000;

/** `promise`, or an error with `message` once `ms` have passed. */
function within(promise, ms, message) {
    let timer;
    const late = new Promise((_, reject) => {
        timer = setTimeout(() => reject(new Error(message)), ms);
    });
    return Promise.race([promise, late]).finally(() => clearTimeout(timer));
}

/**
 * (In the page.) Repaints a transparent pixel in the top left corner on
 * every frame, flipping its colour between two that both draw nothing, until
 * `stopRepainting` runs or a minute has passed.
 */
function repaintUntilStopped() {
    if (window.__harnessRepaint)
        return;
    const pixel = document.createElement("div");
    pixel.style.cssText = "position:fixed;left:0;top:0;width:1px;height:1px;pointer-events:none;z-index:2147483647";
    document.documentElement.append(pixel);
    const state = { pixel, frame: 0, until: performance.now() + 60000 };
    window.__harnessRepaint = state;
    const tick = () => {
        if (window.__harnessRepaint !== state || performance.now() > state.until) {
            pixel.remove();
            return;
        }
        pixel.style.backgroundColor = state.frame++ % 2 ? "rgba(0, 0, 0, 0)" : "rgba(255, 255, 255, 0)";
        requestAnimationFrame(tick);
    };
    tick();
}

/** (In the page.) Ends `repaintUntilStopped`. */
function stopRepainting() {
    window.__harnessRepaint?.pixel.remove();
    window.__harnessRepaint = undefined;
}

/**
 * (In the page.) Keeps every toast element the page shows, in the order
 * they came, in `window.__harnessToasts`, also after the page has taken it
 * away again.
 */
function watchToasts() {
    if (window.__harnessToasts)
        return;
    const toasts = [];
    window.__harnessToasts = toasts;
    const note = () => {
        for (const element of document.querySelectorAll(".toast")) {
            if (!toasts.some((entry) => entry.element === element))
                toasts.push({ element, taken: false });
        }
    };
    new MutationObserver(note).observe(document.documentElement, { subtree: true, childList: true });
    note();
}

/**
 * (In the page.) Notes in `window.__harnessSeen[selector]` when an element
 * matching the selector was first on the page (`at`, `performance.now()`)
 * and its text then, also when one is there already: a state the page shows
 * only for a moment.
 */
function watchSelector(selector) {
    const seen = (window.__harnessSeen ??= {});
    if (selector in seen)
        return;
    seen[selector] = null;
    const note = () => {
        const element = seen[selector] === null && document.querySelector(selector);
        if (!element)
            return false;
        seen[selector] = { at: performance.now(), text: element.textContent };
        return true;
    };
    if (note())
        return;
    const watch = new MutationObserver(() => {
        if (note())
            watch.disconnect();
    });
    watch.observe(document.documentElement, { subtree: true, childList: true, attributes: true, characterData: true });
}

/**
 * (In the page.) The whole text of the first toast (or the element in it)
 * that matches the selector and shows the text: a toast on screen, or one
 * gone already that no wait has taken yet. Marks it taken.
 */
function takeToast(selector, wanted) {
    for (const entry of window.__harnessToasts ?? []) {
        if (entry.taken && !entry.element.isConnected)
            continue;
        const element = entry.element.matches(selector) ? entry.element : entry.element.querySelector(selector);
        if (element && element.textContent.includes(wanted)) {
            entry.taken = true;
            return element.textContent;
        }
    }
    return null;
}

/**
 * Runs `act` (finding an element and doing something with it) again when
 * the page drew the element anew while the driver took hold of it: the
 * driver then answers "stale element" and has done nothing with it. A page
 * that keeps replacing it fails after a few tries.
 */
async function onFreshElement(act) {
    for (let attempt = 1; ; attempt++) {
        try {
            return await act();
        } catch (error) {
            if (error?.name !== "StaleElementReferenceError" || attempt >= 5)
                throw error;
            await sleep(100);
        }
    }
}

export class Page {
    constructor(driver, base) {
        this.driver = driver;
        this.base = base;
    }

    async close() {
        await this.driver.quit();
    }

    /**
     * Loads a page of the built site with fresh web storage: `storage` goes
     * into local storage and `session` into session storage first (values
     * that are not texts are stored as JSON). "/index.html" is the browser
     * path (the mock backend); "/shell.html" is the shell path (a fake shell).
     */
    async open(path = "/index.html", { storage = {}, session = {} } = {}) {
        await this.driver.get(this.base + "/__harness/blank.html");
        await this.driver.executeScript(
            (local, sessionItems) => {
                localStorage.clear();
                sessionStorage.clear();
                const text = (value) => (typeof value === "string" ? value : JSON.stringify(value));
                for (const [key, value] of Object.entries(local))
                    localStorage.setItem(key, text(value));
                for (const [key, value] of Object.entries(sessionItems))
                    sessionStorage.setItem(key, text(value));
            },
            storage,
            session,
        );
        await this.driver.get(this.base + path);
        await this.run(watchToasts);
    }

    /** Runs a function in the page and returns its (JSON-like) result; it may return a promise. */
    async run(fn, ...args) {
        return this.driver.executeAsyncScript(
            `const done = arguments[arguments.length - 1];
             const fn = ${fn.toString()};
             Promise.resolve().then(() => fn(...Array.prototype.slice.call(arguments, 0, -1)))
                 .then((value) => done({ ok: true, value: value === undefined ? null : value }),
                       (error) => done({ ok: false, error: String(error && error.message ? error.message : error) }));`,
            ...args,
        ).then((result) => {
            if (!result.ok)
                throw new Error("in the page: " + result.error);
            return result.value;
        });
    }

    /**
     * Runs a function with one of the page's built chunks (by its name, such
     * as "mock"), the same module instance the page itself uses.
     */
    async withChunk(name, fn, ...args) {
        return this.run(
            `async (name, source, ...rest) => {
                const url = performance.getEntriesByType("resource").map((entry) => entry.name)
                    .find((entry) => new URL(entry).pathname.startsWith("/assets/" + name + "-"));
                if (!url)
                    throw new Error("the page has not loaded the chunk " + name);
                const module = await import(url);
                return (0, eval)("(" + source + ")")(module, ...rest);
            }`.replace(/^\s+/, ""),
            name,
            fn.toString(),
            ...args,
        );
    }

    async find(selector) {
        return onFreshElement(() => this.driver.wait(until.elementLocated(By.css(selector)), WAIT_MS, `no element ${selector}`));
    }

    async click(selector) {
        await onFreshElement(async () => (await this.find(selector)).click());
    }

    /** Types text into an element, as the keyboard would. */
    async type(selector, text) {
        await onFreshElement(async () => (await this.find(selector)).sendKeys(text));
    }

    /** Presses keys on whatever has the focus, for example `page.key(Key.TAB, Key.SPACE)`. */
    async key(...keys) {
        const actions = this.driver.actions({ async: true });
        for (const key of keys)
            actions.keyDown(key).keyUp(key);
        await actions.perform();
    }

    async text(selector) {
        return onFreshElement(async () => (await this.find(selector)).getText());
    }

    /** Waits until `check` (run in the page) returns something truthy, and returns it. */
    async waitFor(check, { timeout = WAIT_MS, message = "the page never got there" } = {}, ...args) {
        const end = Date.now() + timeout;
        let last;
        for (;;) {
            last = await this.run(check, ...args);
            if (last)
                return last;
            if (Date.now() > end)
                throw new Error(`${message} (last answer: ${JSON.stringify(last)})`);
            await sleep(100);
        }
    }

    /** Waits until some element matching the selector shows the text, and returns its whole text. */
    async waitForText(selector, text, timeout = WAIT_MS) {
        return this.waitFor(
            (sel, wanted) => [...document.querySelectorAll(sel)].map((el) => el.textContent).find((t) => t.includes(wanted)) ?? null,
            { timeout, message: `no ${selector} shows "${text}"` },
            selector,
            text,
        );
    }

    /**
     * The window's picture, as PNG bytes. Where the page draws without
     * compositing, WebKit answers a screenshot with the next paint of the
     * page, and a page at rest does not paint again: the screenshot would
     * wait for ever. So while one is on its way, the page repaints a
     * transparent pixel in its corner on every frame (the picture stays as
     * it is), and a screenshot that still does not come fails the test.
     */
    async screenshotBytes() {
        await this.run(repaintUntilStopped);
        try {
            const data = await within(this.driver.takeScreenshot(), SHOT_MS, `no screenshot came within ${SHOT_MS / 1000} s`);
            return Buffer.from(data, "base64");
        } finally {
            // A page that has gone (crashed, or navigated away) has stopped already.
            await this.run(stopRepainting).catch(() => {});
        }
    }

    /**
     * Waits until a toast matching the selector (".toast", ".toast-error",
     * ".toast-error .toast-msg") has shown the text, and returns its whole
     * text. A toast goes after a few seconds; on a busy machine the checks
     * can come further apart than that, so every toast the page has shown
     * since `open` counts, also one already gone, unless an earlier wait
     * took it.
     */
    async waitForToast(selector, text, timeout = WAIT_MS) {
        await this.run(watchToasts);
        try {
            return await this.waitFor(takeToast, { timeout }, selector, text);
        } catch (error) {
            const shown = await this.run(() => window.__harnessToasts.map((entry) => `${entry.element.className}: ${entry.element.textContent}`)).catch(() => []);
            throw new Error(`no ${selector} showed "${text}"; the toasts shown: ${JSON.stringify(shown)}`, { cause: error });
        }
    }

    /**
     * Starts noting when an element matching the selector is first on the
     * page (`waitForSeen` waits for it): for a state the page shows only
     * for a moment, which on a busy machine can come and go between two
     * looks of the driver. Counts from now until the page is opened again.
     */
    async watch(selector) {
        await this.run(watchSelector, selector);
    }

    /**
     * Waits until an element matching the selector has been on the page
     * since `watch(selector)`, also if it has gone again; returns when it
     * first was (`at`, `performance.now()` of the page) and its `text` then.
     */
    async waitForSeen(selector, timeout = WAIT_MS) {
        return this.waitFor((sel) => window.__harnessSeen?.[sel] ?? null, { timeout, message: `no ${selector} showed` }, selector);
    }

    /** Saves a screenshot of the window as NAME.png in the test's screenshot folder; returns its path. */
    async screenshot(name) {
        const folder = process.env.KOBALUNE_PAGE_SHOTS ?? "/tmp";
        mkdirSync(folder, { recursive: true });
        const path = join(folder, `${name}.png`);
        writeFileSync(path, await this.screenshotBytes());
        return path;
    }

    // ---- the fake shell (shell path only)

    /** The recorded command calls (optionally of one name) with their argument objects. */
    async calls(name) {
        // As JSON text: the driver's own transfer does not keep the order of keys.
        const calls = JSON.parse(await this.run(() => JSON.stringify(window.__fakeShell.calls)));
        return name === undefined ? calls : calls.filter((call) => call.name === name);
    }

    /** Sends the page an event, as the backend would. */
    async emit(event, payload) {
        await this.run((e, p) => window.__fakeShell.emit(e, p), event, payload);
    }

    /** What a command ("shell:" + name for an operation) answers from now on. */
    async reply(name, value) {
        await this.run((n, v) => window.__fakeShell.reply(n, v), name, value);
    }

    /** Makes a command ("shell:" + name for an operation) reject with a plain sentence. */
    async reject(name, sentence) {
        await this.run((n, s) => window.__fakeShell.reject(n, s), name, sentence);
    }

    /** Every path the page server was asked for since it started. */
    async requests() {
        const response = await fetch(this.base + "/__harness/requests");
        return response.json();
    }
}

/**
 * Starts the fake product server (tests/support) on 127.0.0.1. Returns its
 * address, `control(path, body?)` for its control surface (a body makes it a
 * POST; DELETE with `{ method: "DELETE" }`), `requests(prefix)` for its
 * request log under /api/v1 (or only the paths that start with `prefix`),
 * and `stop()`.
 */
export async function startProductServer() {
    const binary = process.env.KOBALUNE_FAKE_SERVER ?? fileURLToPath(new URL("../../../build/tests/fake_product_server", import.meta.url));
    const server = spawn(binary, [], { stdio: ["ignore", "pipe", "inherit"] });
    const port = await new Promise((resolve, reject) => {
        server.stdout.once("data", (line) => resolve(String(line).trim()));
        server.once("exit", (code) => reject(new Error(`the fake product server ended with ${code}`)));
    });
    const url = `http://127.0.0.1:${port}`;
    const control = async (path, init = {}) => {
        const options = init.method ? init : init.body === undefined ? {} : { method: "POST", body: JSON.stringify(init.body) };
        const response = await fetch(`${url}/__control/${path}`, options);
        const text = await response.text();
        return text ? JSON.parse(text) : null;
    };
    return {
        url,
        control,
        /** Scripts a route: `{ method, path, status, body, latencyMs, once }`. */
        answer: (script) => control("answers", { body: script }),
        reset: () => control("reset", { method: "POST" }),
        requests: async (prefix = "/api/v1/") => (await control("requests")).filter((request) => request.path.startsWith(prefix) && request.method !== "OPTIONS"),
        stop: () => server.kill(),
    };
}

/** The browser and the fake product server of the test file that asked for them (see below). */
export let page;
export let server;

/** One browser for a test file: opened before its first test, closed after its last. */
export function useBrowser(options) {
    before(async () => {
        page = await openBrowser(options);
    });
    after(async () => {
        await page?.close();
    });
}

/** The same, with a fake product server started first and stopped last. */
export function useBrowserAndServer(options) {
    before(async () => {
        server = await startProductServer();
    });
    useBrowser(options);
    after(() => {
        server?.stop();
    });
}
