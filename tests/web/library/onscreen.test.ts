// The on-screen rows' patch coalescer on a clock moved by hand, the record
// of the scene saved last, and the links made of a scene.
import { PATCH_INTERVAL_MS, PatchCoalescer, type PatchClock } from "../../../web/library/views/patcher.ts";
import { LAST_SCENE_EVENT, readLastScene, saveLastScene } from "../../../web/library/scenes.ts";
import { obsSceneLink, sceneLink } from "../../../web/library/views/scene-dialogs.tsx";
import { shownSpeed } from "../../../web/library/views/onscreen.tsx";
import type { OverlayPatch } from "../../../web/library/types.ts";
import { installBrowserWindow, removeGlobals } from "./fake-globals.ts";

function manualClock() {
    let now = 0;
    const timers = new Map<number, { due: number; fn: () => void }>();
    let next = 1;
    const clock: PatchClock = {
        setTimeout(fn, ms) {
            timers.set(next, { due: now + ms, fn });
            return next++;
        },
        clearTimeout: (handle) => void timers.delete(handle as number),
    };
    const advance = (ms: number) => {
        const end = now + ms;
        for (;;) {
            const due = [...timers].filter(([, t]) => t.due <= end).sort((a, b) => a[1].due - b[1].due)[0];
            if (!due)
                break;
            timers.delete(due[0]);
            now = due[1].due;
            due[1].fn();
        }
        now = end;
    };
    return { clock, advance, waiting: () => timers.size };
}

function coalescer() {
    const sent: OverlayPatch[] = [];
    const time = manualClock();
    return { sent, time, patcher: new PatchCoalescer((patch) => sent.push(patch), time.clock) };
}

describe("the patch coalescer", () => {
    it("sends a steady drag once per interval with the latest values, never restarting the interval", () => {
        const { sent, time, patcher } = coalescer();
        // A change every 10 ms from 48 up to 720, as a drag across the slider does.
        for (let size = 48; size <= 720; size += 16) {
            patcher.push({ size });
            time.advance(10);
        }
        // 43 changes over 430 ms: one patch when each 70 ms are up, holding
        // the last of the seven changes made meanwhile.
        expect(sent).toEqual([{ size: 144 }, { size: 256 }, { size: 368 }, { size: 480 }, { size: 592 }, { size: 704 }]);
        patcher.push({ size: 720 }, true);
        expect(sent.at(-1)).toEqual({ size: 720 });
        expect(time.waiting()).toBe(0);
        time.advance(PATCH_INTERVAL_MS * 3);
        expect(sent).toHaveLength(7);
    });

    it("merges fields, the later winning, and sends an immediate patch together with what waits", () => {
        const { sent, time, patcher } = coalescer();
        patcher.push({ size: 100 });
        patcher.push({ opacity: 0.5 });
        patcher.push({ size: 120 });
        patcher.push({ mirror: true }, true);
        expect(sent).toEqual([{ size: 120, opacity: 0.5, mirror: true }]);
        time.advance(PATCH_INTERVAL_MS);
        expect(sent).toHaveLength(1);
    });

    it("flushes what is pending, and sends nothing when nothing is", () => {
        const { sent, time, patcher } = coalescer();
        patcher.flush();
        expect(sent).toEqual([]);
        patcher.push({ opacity: 0.3 });
        patcher.flush();
        expect(sent).toEqual([{ opacity: 0.3 }]);
        expect(time.waiting()).toBe(0);
    });
});

describe("the scene saved last", () => {
    afterEach(removeGlobals);

    it("is stored, announced on the window and read back", () => {
        const { window } = installBrowserWindow();
        const heard = vi.fn();
        window.addEventListener(LAST_SCENE_EVENT, heard);
        expect(readLastScene()).toBeNull();
        saveLastScene("ab12cd34", "Stream desk");
        expect(heard).toHaveBeenCalledTimes(1);
        expect(localStorage.getItem("kobalune.lastScene")).toBe('{"slug":"ab12cd34","name":"Stream desk"}');
        expect(readLastScene()).toEqual({ slug: "ab12cd34", name: "Stream desk" });
    });

    it.each(["{not json", "null", '"text"', '{"name":"No slug"}', '{"slug":"","name":"x"}', '{"slug":3,"name":"x"}'])(
        "reads %s as no scene",
        (stored) => {
            installBrowserWindow();
            localStorage.setItem("kobalune.lastScene", stored);
            expect(readLastScene()).toBeNull();
        },
    );

    it("is still announced when storage refuses it", () => {
        const { window } = installBrowserWindow();
        (globalThis as { localStorage?: unknown }).localStorage = {
            setItem() {
                throw new Error("quota");
            },
            getItem() {
                throw new Error("denied");
            },
        };
        const heard = vi.fn();
        window.addEventListener(LAST_SCENE_EVENT, heard);
        expect(() => saveLastScene("x", "y")).not.toThrow();
        expect(heard).toHaveBeenCalledTimes(1);
        expect(readLastScene()).toBeNull();
    });
});

describe("the links of a scene", () => {
    it.each([
        ["https://kobalune.example", "https://kobalune.example/s/ab12", "https://kobalune.example/obs/s/ab12?pets=1"],
        ["https://kobalune.example/", "https://kobalune.example/s/ab12", "https://kobalune.example/obs/s/ab12?pets=1"],
        ["", "/s/ab12", "/obs/s/ab12?pets=1"],
    ])("on %j", (base, page, obs) => {
        expect(sceneLink(base, "ab12")).toBe(page);
        expect(obsSceneLink(base, "ab12")).toBe(obs);
    });
});

describe("the speed control", () => {
    it.each([
        [0.5, 0.5],
        [2, 2],
        [1.25, 1],
        [3, 1],
    ])("shows %d as %d", (speed, shown) => expect(shownSpeed(speed)).toBe(shown));
});
