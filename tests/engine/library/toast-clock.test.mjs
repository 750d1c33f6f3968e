// Toasts rise in and leave on the preview clock, not at the display's rate:
// whatever draws them, a toast must end its entrance fully shown (not held
// part-way, faded or shifted), take the pointer, and go again, by itself or
// when closed, over a still window and under an open dialog alike.
import assert from "node:assert/strict";
import { describe, it } from "node:test";
import { page, sleep, useBrowser } from "./harness.mjs";
import { shellSetup } from "./library-fixtures.mjs";

useBrowser();

const OFFLINE = "http://127.0.0.1:9";

/** The toast showing `text`: its opacity, its transform and what still animates on it. */
const toastState = (text) =>
    page.run((wanted) => {
        const toast = [...document.querySelectorAll(".toast")].find((element) => element.textContent.includes(wanted));
        if (!toast)
            return null;
        const style = getComputedStyle(toast);
        return {
            opacity: style.opacity,
            transform: style.transform,
            running: toast.getAnimations().filter((animation) => animation.playState !== "finished").length,
        };
    }, text);

async function waitStanding(text) {
    return page.waitFor(
        (wanted) => {
            const toast = [...document.querySelectorAll(".toast")].find((element) => element.textContent.includes(wanted));
            if (!toast)
                return false;
            const style = getComputedStyle(toast);
            const still = toast.getAnimations().every((animation) => animation.playState === "finished");
            return still && style.opacity === "1" && (style.transform === "none" || style.transform === "matrix(1, 0, 0, 1, 0, 0)");
        },
        { timeout: 10000, message: `the toast "${text}" never stood fully shown` },
        text,
    );
}

async function openSettings() {
    await page.open("/shell.html", shellSetup({ apiBaseUrl: OFFLINE }));
    await page.find(".app");
    await page.waitFor(() => window.__fakeShell.listeners("kobalune://navigate") > 0, { message: "the page never listened for views" });
    await page.emit("kobalune://navigate", { view: "settings" });
    await page.find(".view-settings");
}

describe("a toast", () => {
    it("rises in fully shown over a still window, and goes by itself", async () => {
        await openSettings();
        await page.emit("kobalune://update", { available: false, error: "No route to the update server" });
        const text = "Update failed: No route to the update server";
        await page.waitForText(".toast-error", text);
        await waitStanding(text);
        // It answers the pointer where it stands.
        const hit = await page.run(() => {
            const toast = document.querySelector(".toast-error");
            const box = toast.getBoundingClientRect();
            return toast.contains(document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2));
        });
        assert.equal(hit, true);
        await page.screenshot("toast-standing");
        // An error toast shows for 5 s, then leaves.
        await page.waitFor(() => document.querySelector(".toast-error") === null, { timeout: 15000, message: "the toast never went" });
    });

    it("rises in under an open dialog, and goes at once when closed", async () => {
        await openSettings();
        // A dialog over the window: the update's notes.
        await page.emit("kobalune://update", { available: true, version: "9.9.9", notes: "Faster." });
        await page.click(".update-banner .link");
        await page.find(".modal");
        await page.emit("kobalune://update", { available: true, version: "9.9.9", notes: "Faster.", error: "The disk is full" });
        const text = "Update failed: The disk is full";
        await page.waitForText(".toast-error", text);
        await waitStanding(text);
        assert.notEqual(await page.run(() => document.querySelector(".modal")), null);
        await page.click(".toast-error .toast-close");
        await page.waitFor(() => document.querySelector(".toast-error") === null, { timeout: 5000, message: "the closed toast stayed" });
        await sleep(100);
        assert.equal(await toastState(text), null);
    });
});
