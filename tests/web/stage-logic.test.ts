import {
    animationKey,
    baseSize,
    clampInto,
    computeBox,
    dueTime,
    frameInterval,
    hitRectOf,
    isMirrored,
    motionReach,
    placeBubble,
    pointerReaches,
    resizeRect,
    sameJson,
    toastBelongsHere,
    toastMarkup,
} from "../../web/stage/geometry.ts";
import { getMotionPreset, motionPresets } from "../../web/shared/motion.ts";
import { canvasPixels, imageFrameDelay, isAnimatedPng, isAnimatedWebp, sequenceFrameDelay, sniffImageType } from "../../web/stage/timing.ts";

describe("boxes and resizing", () => {
    it.each([
        [{ width: 200, height: 100 }, 180, { width: 180, height: 90 }],
        [{ width: 100, height: 200 }, 180, { width: 90, height: 180 }],
    ])("base %j at size %d gives %j", (base, size, box) => {
        expect(computeBox(size, baseSize({ baseSize: base }, undefined))).toEqual(box);
    });

    it("a partial, zero or string base size falls back as a whole, like the backend", () => {
        expect(baseSize({ baseSize: { width: 300 } }, { width: 50, height: 100 })).toEqual({ width: 50, height: 100 });
        expect(baseSize({ baseSize: { width: "300" as never, height: 100 } }, undefined)).toEqual({ width: 200, height: 200 });
        expect(baseSize({ baseSize: { width: -5, height: 10 } }, { width: 0, height: 10 })).toEqual({ width: 200, height: 200 });
        expect(computeBox(100, baseSize({ baseSize: { width: 1e308, height: 1e308 } }, undefined))).toEqual({ width: 100, height: 100 });
    });

    it("the north-west handle keeps the south-east corner; sizes stop at 32 and 2000", () => {
        const start = { x: 100, y: 100, width: 200, height: 100 };
        const grown = resizeRect(start, "nw", -100, -10);
        expect(grown).toEqual({ x: 0, y: 50, width: 300, height: 150 });
        expect(grown.x + grown.width).toBe(300);
        expect(resizeRect(start, "se", -1000, -1000).width).toBe(32);
        expect(resizeRect(start, null, 5000, 0).width).toBe(2000);
    });

    it.each([
        ["inside", { x: 10, y: 20 }, false, { x: 10, y: 20 }],
        ["past the left and top", { x: -5, y: -1 }, true, { x: 0, y: 0 }],
        ["past the right and bottom", { x: 950, y: 560 }, true, { x: 900, y: 500 }],
        ["exactly at the far corner", { x: 900, y: 500 }, false, { x: 900, y: 500 }],
    ])("a 100 × 100 box %s of a 1000 × 600 stage", (_what, at, moved, to) => {
        const r = { ...at, width: 100, height: 100 };
        expect(clampInto(r, { width: 1000, height: 600 })).toBe(moved);
        expect(r).toEqual({ ...to, width: 100, height: 100 });
    });

    it("a box larger than the stage keeps to its top-left corner", () => {
        const r = { x: 30, y: -40, width: 300, height: 200 };
        expect(clampInto(r, { width: 200, height: 100 })).toBe(true);
        expect(r).toEqual({ x: 0, y: 0, width: 300, height: 200 });
    });

    it("animation keys join type, src, frames and fps", () => {
        expect(animationKey({ type: "frames", frames: ["a", "b"], fps: 8 })).toBe("frames||a,b|8");
        expect(animationKey({ type: "svg", src: "x.svg" })).toBe("svg|x.svg||");
    });

    it("mirroring: facing reversals and the mirror switches cancel", () => {
        const left = { facing: "left" };
        expect(isMirrored(left, 1, false, false)).toBe(true);
        expect(isMirrored(left, 1, true, false)).toBe(false);
        expect(isMirrored({}, 1, false, true)).toBe(true);
        expect(isMirrored({}, -1, true, true)).toBe(true);
    });

    it("a click-through overlay has no hit rectangle", () => {
        const r = { x: 10, y: 20, width: 30, height: 40 };
        expect(hitRectOf("o", r, false)).toEqual({ id: "o", x: -4, y: 6, width: 58, height: 68 });
        expect(hitRectOf("o", r, true)).toBeNull();
    });

    // A box that follows its character makes the engine compose the whole
    // stage on every step: a pointer left at rest brings it only once the
    // character is all but under it; one on its way, well ahead.
    it.each([
        ["inside the hit margin, at rest", { x: 95, y: 150 }, 60_000, true],
        ["a step beyond the hit margin, at rest", { x: 120, y: 150 }, 60_000, true],
        ["40 px beyond the hit margin, at rest", { x: 154, y: 150 }, 60_000, false],
        ["40 px beyond the hit margin, just moved", { x: 154, y: 150 }, 200, true],
        ["70 px beyond the hit margin, just moved", { x: 184, y: 150 }, 200, false],
        ["above the character, at rest", { x: 50, y: 50 }, 60_000, false],
    ])("the pointer %s reaches the box: %s", (_name, cursor, stillMs, reaches) => {
        const r = { x: 0, y: 100, width: 100, height: 100 };
        expect(pointerReaches(cursor, r, stillMs)).toBe(reaches);
    });

    it("no pointer reaches no box", () => {
        expect(pointerReaches(null, { x: 0, y: 0, width: 10, height: 10 }, 0)).toBe(false);
    });
});

describe("how far a motion preset reaches", () => {
    it.each([
        // The top of a bounce: 22 % up plus 5 % taller, about the bottom.
        ["bounce", 180, 180, 0.27 * 180],
        // A square at 45°: half its diagonal from the centre.
        ["spin", 100, 100, 50 * Math.SQRT2 - 50],
        ["spin", 200, 100, Math.hypot(100, 50) - 50],
        // 18 % up, and the raised corner of a 6° tilt about the bottom centre.
        ["hop", 100, 100, 18 + 50 * Math.sin(Math.PI / 30) + 100 * Math.cos(Math.PI / 30) - 100],
        ["float", 100, 100, 8],
        ["none", 100, 100, 0],
    ])("%s on %d × %d reaches %d px beyond the box", (name, width, height, reach) => {
        expect(motionReach(getMotionPreset(name), width, height)).toBeCloseTo(reach, 1);
    });

    it("every preset parses and stays within half of the box", () => {
        for (const [name, preset] of Object.entries(motionPresets)) {
            const reach = motionReach(preset, 120, 80);
            expect(Number.isFinite(reach), name).toBe(true);
            expect(reach, name).toBeLessThan(60);
            expect(reach, name).toBeGreaterThan(0);
        }
    });
});

describe("bubbles and the toast", () => {
    it("a bubble goes below an overlay near the top and stays 8 px inside the sides", () => {
        expect(placeBubble({ x: 0, y: 10, width: 100, height: 100 }, { width: 200, height: 40 }, 1000)).toEqual({ left: 8, top: 124, below: true });
        expect(placeBubble({ x: 950, y: 300, width: 50, height: 50 }, { width: 200, height: 40 }, 1000)).toEqual({ left: 792, top: 246, below: false });
    });

    it("toast texts in both languages, with the shortcut cleaned", () => {
        expect(toastMarkup("edit", "en", undefined)).toBe("<b>Edit Mode</b> — drag &amp; right-click characters");
        expect(toastMarkup("play", "tr", "CommandOrControl+Shift+<K>&")).toBe("<b>Oyun Modu</b> — tıklamalar arkaya geçer · düzenlemek için Ctrl+Shift+K");
        expect(toastMarkup("play", "en", undefined)).toBe("<b>Play Mode</b> — clicks go through · Ctrl+Alt+L to edit");
        expect(toastMarkup("edit", "de", undefined)).toContain("Düzenleme Modu");
    });

    it("exactly one stage shows the toast: primary display first, top layer when any overlay is on top", () => {
        const state = {
            displays: [{ id: "2", primary: false }, { id: "1", primary: true }],
            overlays: [{ displayId: "2" }, { displayId: "1" }, { displayId: "1", alwaysOnTop: true }],
        };
        const stages = [["1", "top"], ["1", "normal"], ["2", "top"], ["2", "normal"]] as const;
        expect(stages.filter(([d, l]) => toastBelongsHere(state, d, l))).toEqual([["1", "top"]]);
        const secondOnly = { displays: state.displays, overlays: [{ displayId: "2" }] };
        expect(stages.filter(([d, l]) => toastBelongsHere(secondOnly, d, l))).toEqual([["2", "normal"]]);
    });
});

describe("scheduling", () => {
    it.each([
        [{}, false, 1000 / 30],
        [{ fpsCap: 60 }, false, 1000 / 60],
        [{ fpsCap: 15, batterySaver: true }, true, 100],
        [{ fpsCap: 15, batterySaver: true }, false, 1000 / 15],
        [{ fpsCap: 30, batterySaver: true }, true, 1000 / 15],
    ])("frame interval for %j on battery %s", (settings, onBattery, ms) => {
        expect(frameInterval(settings, onBattery)).toBeCloseTo(ms);
    });

    it("still views schedule nothing; slow ones 250 ms; renderers no sooner than one interval", () => {
        const still = { wantsFast: false, wantsSlow: false, nextRendererTick: null };
        expect(dueTime([still, still], 1000, 990, 33)).toBeNull();
        expect(dueTime([{ ...still, wantsSlow: true }], 1000, 990, 33)).toBe(1250);
        expect(dueTime([{ ...still, wantsFast: true }, { ...still, wantsSlow: true }], 1000, 990, 33)).toBe(1023);
        expect(dueTime([{ ...still, nextRendererTick: 900 }], 1000, 990, 33)).toBe(1023);
        expect(dueTime([{ ...still, nextRendererTick: 1100 }], 1000, 990, 33)).toBe(1100);
    });
});

describe("frame timing and sniffing", () => {
    it.each([
        [0, 1, 100], [10, 1, 100], [20, 1, 20], [null, 2, 50], [20, 2, 10], [20, 0, 200],
    ])("an image frame of %s ms at speed %d lasts %d ms", (recorded, speed, ms) => {
        expect(imageFrameDelay(recorded, speed)).toBeCloseTo(ms);
    });

    it.each([
        [0, 1000 / 12], [120, 1000 / 60], [0.5, 1000], [undefined, 1000 / 12],
    ])("a frame sequence at fps %s waits %d ms", (fps, ms) => {
        expect(sequenceFrameDelay(fps, 1)).toBeCloseTo(ms);
    });

    it("canvas pixels use at most twice the size", () => {
        expect(canvasPixels(100.4, 3)).toBe(201);
        expect(canvasPixels(0, 1)).toBe(1);
    });

    it("sniffs the four picture types, and animated PNGs", () => {
        const bytes = (...parts: (string | number)[]) => new Uint8Array(parts.flatMap((p) => (typeof p === "string" ? [...p].map((c) => c.charCodeAt(0)) : [p])));
        expect(sniffImageType(bytes("GIF89a"))).toBe("image/gif");
        expect(sniffImageType(bytes(0x89, "PNG\r\n"))).toBe("image/png");
        expect(sniffImageType(bytes("RIFF", 0, 0, 0, 0, "WEBP"))).toBe("image/webp");
        expect(sniffImageType(bytes(0xff, 0xd8, 0xff))).toBe("image/jpeg");
        expect(sniffImageType(bytes("<svg"))).toBeNull();
        const chunk = (type: string, length = 0) => [0, 0, 0, length, type, ...new Array(length + 4).fill(0)];
        const png = (...chunks: (string | number)[][]) => bytes(0x89, "PNG", 13, 10, 26, 10, ...chunks.flat());
        expect(isAnimatedPng(png(chunk("IHDR", 13), chunk("acTL", 8), chunk("IDAT")))).toBe(true);
        expect(isAnimatedPng(png(chunk("IHDR", 13), chunk("IDAT"), chunk("acTL", 8)))).toBe(false);
        // A WebP's extended header: flags 0x12 are alpha and animation, 0x10 alpha alone.
        const webp = (header: string, flags: number) => bytes("RIFF", 0, 0, 0, 0, "WEBP", header, 10, 0, 0, 0, flags, 0, 0, 0);
        expect(isAnimatedWebp(webp("VP8X", 0x12))).toBe(true);
        expect(isAnimatedWebp(webp("VP8X", 0x10))).toBe(false);
        expect(isAnimatedWebp(webp("VP8L", 0x12))).toBe(false);
    });
});

describe("sameJson", () => {
    it("compares parsed values in depth, keys in any order", () => {
        const cases: [unknown, unknown, boolean][] = [
            [{ a: 1, b: [1, { c: "x" }] }, { b: [1, { c: "x" }], a: 1 }, true],
            [{ a: 1 }, { a: 1, b: null }, false],
            [{ a: null }, { b: null }, false],
            [[1, 2], [2, 1], false],
            [[1, 2], { 0: 1, 1: 2 }, false],
            [{}, [], false],
            ["x".repeat(1000), "x".repeat(1000), true],
            [1, "1", false],
            [null, {}, false],
            [{ a: { b: { c: [true] } } }, { a: { b: { c: [false] } } }, false],
        ];
        for (const [a, b, same] of cases) {
            expect(sameJson(a, b)).toBe(same);
            expect(sameJson(b, a)).toBe(same);
        }
    });
});
