import { cssPeriod, frameAt } from "../../web/stage/bake.ts";

describe("the baking page's animation periods", () => {
    const timing = (over: Partial<Parameters<typeof cssPeriod>[0]>) => ({
        duration: 1200, iterations: Infinity, direction: "normal", delay: 0, endTime: Infinity, ...over,
    });

    it.each([
        ["a plain repeat", timing({}), { periodMs: 1200, endMs: null }],
        // A delay moves the phase, never the period.
        ["a delayed repeat", timing({ delay: -400 }), { periodMs: 1200, endMs: null }],
        ["an alternating one comes back after two runs", timing({ direction: "alternate" }), { periodMs: 2400, endMs: null }],
        ["so does a reversed alternating one", timing({ direction: "alternate-reverse" }), { periodMs: 2400, endMs: null }],
        ["a finite one ends", timing({ iterations: 3, endTime: 3600 }), { periodMs: 1200, endMs: 3600 }],
    ])("%s", (_name, input, expected) => {
        expect(cssPeriod(input)).toEqual(expected);
    });

    it.each([
        ["no duration", timing({ duration: 0 })],
        ["a duration the engine gives as text", timing({ duration: "auto" })],
    ])("%s has no period", (_name, input) => {
        expect(cssPeriod(input)).toBeNull();
    });
});

describe("the frame a picture of delays shows at a time", () => {
    // 40, 100 and 250 ms: a loop of 390 ms.
    const delays = [40, 100, 250];
    it.each([
        [0, 0], [39.9, 0], [40, 1], [139.9, 1], [140, 2], [389.9, 2],
        // The loop repeats, backwards in time too.
        [390, 0], [430.5, 1], [-10, 2],
    ])("at %s ms, frame %s", (t, index) => {
        expect(frameAt(delays, t)).toBe(index);
    });

    it("a still picture always shows its one frame", () => {
        expect(frameAt([100], 12345)).toBe(0);
    });
});
