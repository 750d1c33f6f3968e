import { cssPeriod } from "../../web/stage/bake.ts";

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
