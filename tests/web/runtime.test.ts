import { CharacterRuntime, type CharacterDef, parseClockTime } from "../../web/stage/runtime.ts";
import { at, fakeWorld } from "./stage-helpers.ts";

const rect = { x: 100, y: 100, width: 80, height: 80 };
const anim = { type: "image", src: "a.png" };

function runtime(def: CharacterDef, world = fakeWorld(), petMode = true, speed = 1) {
    return { rt: new CharacterRuntime(def, world.env, { rect, petMode, speed }), world };
}

describe("states and their timing", () => {
    it("starts in the default state, else the first state, and tells no listener", () => {
        expect(runtime({ defaultState: "b", states: { a: {}, b: {} } }).rt.state).toBe("b");
        expect(runtime({ defaultState: "zzz", states: { a: {}, b: {} } }).rt.state).toBe("a");
        expect(runtime({ states: { a: {} }, facing: "left" }).rt.facing).toBe(-1);
    });

    it.each([
        // [durationMs, speed, draw, ends after ms]
        [[4000, 9000], 2, 0, 2000],
        [[4000, 9000], 2, 1, 4500],
        [1000, 0.01, 0.5, 10000], // speed divisor never below 0.1
    ])("a timed state %j at speed %d (draw %d) ends after %d ms", (durationMs, speed, draw, ends) => {
        const world = fakeWorld();
        world.draws = [draw];
        const { rt } = runtime({ defaultState: "idle", states: { idle: {}, wave: { loop: false, durationMs: durationMs as never, next: "idle" } } }, world, true, speed);
        rt.setState("wave");
        world.advance(ends - 1);
        rt.tick(16);
        expect(rt.state).toBe("wave");
        world.advance(1);
        rt.tick(16);
        expect(rt.state).toBe("idle");
    });

    it("a looping state, or one without a duration, never ends by itself", () => {
        const { rt, world } = runtime({ defaultState: "a", states: { a: { loop: true, durationMs: 10 }, b: { loop: false } } });
        world.advance(60000);
        rt.tick(16);
        expect(rt.state).toBe("a");
        rt.setState("b");
        world.advance(60000);
        rt.tick(16);
        expect(rt.state).toBe("b");
    });

    it("a duration that is not a finite number does not stall the state", () => {
        for (const durationMs of [NaN, Infinity, ["x", "y"]]) {
            const { rt, world } = runtime({ defaultState: "idle", states: { idle: {}, wave: { loop: false, durationMs: durationMs as never } } });
            rt.setState("wave");
            expect(rt.stateDeadline).not.toBeNaN();
            world.advance(1);
            rt.tick(16);
            expect(rt.state).toBe("idle");
        }
    });

    it("weighted next picks by weight; negative and non-finite weights count as zero", () => {
        const next = [{ state: "walk", weight: 3 }, { state: "wave", weight: 1 }, { state: "sit", weight: -5 }, { state: "nap", weight: NaN }];
        const world = fakeWorld();
        const { rt } = runtime({ defaultState: "idle", states: { idle: {}, walk: {}, wave: {}, sit: {}, nap: {} } }, world);
        const picks = [0, 0.5, 0.74, 0.76, 0.99].map((draw) => {
            world.draws = [draw];
            return rt.pickNext(next);
        });
        expect(picks).toEqual(["walk", "walk", "walk", "wave", "wave"]);
        expect(rt.pickNext([{ state: "a", weight: 0 }, { state: "b", weight: 0 }])).toBe("a");
        expect(rt.pickNext([])).toBe("idle");
        expect(rt.pickNext(undefined)).toBe("idle");
        world.draws = [0];
        expect(rt.pickNext([{ state: "zero", weight: 0 }, { state: "one", weight: 1 }])).toBe("one");
    });

    it("a next that names a missing state falls back to the default", () => {
        const { rt, world } = runtime({ defaultState: "idle", states: { idle: {}, wave: { loop: false, durationMs: 10, next: "gone" } } });
        rt.setState("wave");
        world.advance(10);
        rt.tick(16);
        expect(rt.state).toBe("idle");
    });

    it("tells change listeners the snapshot and the previous state", () => {
        const { rt } = runtime({ defaultState: "idle", states: { idle: {}, happy: {} } });
        const seen: [string, string][] = [];
        const stop = rt.onChange((snap, prev) => seen.push([snap.state, prev]));
        rt.setState("happy");
        rt.setState("happy");
        stop();
        rt.setState("idle");
        expect(seen).toEqual([["happy", "idle"], ["happy", "happy"]]);
    });
});

describe("triggers", () => {
    const states = { idle: {}, a: {}, b: {}, night: {}, low: {} };

    it("the highest priority wins; equal priorities keep list order", () => {
        const { rt } = runtime({ defaultState: "idle", states, triggers: [
            { on: "click", state: "a", priority: 1 },
            { on: "click", state: "b", priority: 5 },
        ] });
        rt.emit("click");
        expect(rt.state).toBe("b");
        const equal = runtime({ defaultState: "idle", states, triggers: [
            { on: "click", state: "a" },
            { on: "click", state: "b", priority: 0 },
        ] }).rt;
        equal.emit("click");
        expect(equal.state).toBe("a");
    });

    it("fromStates and missing target states stop a trigger", () => {
        const { rt } = runtime({ defaultState: "idle", states, triggers: [
            { on: "click", state: "missing", priority: 9 },
            { on: "click", state: "a", fromStates: ["b"] },
            { on: "click", state: "b" },
        ] });
        rt.emit("click");
        expect(rt.state).toBe("b");
        rt.emit("click");
        expect(rt.state).toBe("a");
    });

    it("a lost chance draw starts the cooldown", () => {
        const world = fakeWorld();
        const { rt } = runtime({ defaultState: "idle", states, triggers: [{ on: "click", state: "a", chance: 0.35, cooldownMs: 20000 }] }, world);
        world.draws = [0.9];
        rt.emit("click");
        expect(rt.state).toBe("idle");
        world.draws = [0];
        world.advance(19999);
        rt.emit("click");
        expect(rt.state).toBe("idle");
        world.advance(1);
        world.draws = [0.35];
        rt.emit("click");
        expect(rt.state).toBe("a");
    });

    it("clicks still fire out of pet mode, continuous triggers don't", () => {
        const world = fakeWorld();
        world.cursor = { x: 140, y: 140 };
        const { rt } = runtime({ defaultState: "idle", states, triggers: [
            { on: "click", state: "a" },
            { on: "mouse_near", state: "b" },
        ] }, world, false);
        rt.tick(16);
        expect(rt.state).toBe("idle");
        rt.emit("click");
        expect(rt.state).toBe("a");
    });

    it("idle and active fire on the crossing, only with an idle trigger's afterMs", () => {
        const world = fakeWorld();
        const { rt } = runtime({ defaultState: "idle", states, triggers: [
            { on: "idle", state: "a", params: { afterMs: 5000 } },
            { on: "active", state: "b" },
        ] }, world);
        const events: string[] = [];
        rt.onChange((s) => events.push(s.state));
        world.idleMs = 4999;
        rt.tick(16);
        world.idleMs = 5000;
        rt.tick(16);
        rt.tick(16);
        world.idleMs = 0;
        rt.tick(16);
        expect(events).toEqual(["a", "b"]);

        const without = runtime({ defaultState: "idle", states, triggers: [{ on: "active", state: "b" }, { on: "idle", state: "a" }] }, world).rt;
        world.idleMs = 1e9;
        without.tick(16);
        world.idleMs = 0;
        without.tick(16);
        expect(without.state).toBe("idle");
    });

    it("the pointer fires near once and far once, by the first near trigger's radius", () => {
        const world = fakeWorld();
        const { rt } = runtime({ defaultState: "idle", states, triggers: [
            { on: "mouse_near", state: "a", params: { radiusPx: 50 } },
            { on: "mouse_near", state: "a", params: { radiusPx: 500 } },
            { on: "mouse_far", state: "b" },
        ] }, world);
        const seen: string[] = [];
        rt.onChange((s) => seen.push(s.state));
        // centre (140, 140), half the longer side 40: near below 90 px from the centre
        world.cursor = { x: 140 + 91, y: 140 };
        rt.tick(16);
        world.cursor = { x: 140 + 89, y: 140 };
        rt.tick(16);
        world.cursor = { x: 150, y: 140 };
        rt.tick(16);
        world.cursor = null;
        rt.tick(16);
        world.cursor = { x: 900, y: 500 };
        rt.tick(16);
        expect(seen).toEqual(["a", "b"]);
    });

    it.each([
        [23, 15, true],
        [1, 0, true],
        [6, 29, true],
        [6, 30, false],
        [12, 0, false],
    ])("time_of_day 22:00-6:30 at %d:%d is %s", (h, m, active) => {
        const world = fakeWorld(at(h, m));
        const { rt } = runtime({ defaultState: "idle", states, triggers: [{ on: "time_of_day", state: "night", params: { from: "22:00", to: "6:30" } }] }, world);
        rt.tick(16);
        expect(rt.state === "night").toBe(active);
    });

    it("time_of_day does not re-enter its own state, and a bad clock time never matches", () => {
        const world = fakeWorld(at(23, 0));
        const { rt } = runtime({ defaultState: "idle", states, triggers: [
            { on: "time_of_day", state: "night", params: { from: "22:00", to: "06:30" } },
            { on: "time_of_day", state: "a", params: { from: "7pm", to: "06:30" } },
        ] }, world);
        let entries = 0;
        rt.onChange(() => entries++);
        rt.tick(16);
        rt.tick(16);
        expect(rt.state).toBe("night");
        expect(entries).toBe(1);
        expect(parseClockTime("7:05")).toBe(425);
        expect(parseClockTime("25:99")).toBe(25 * 60 + 99);
        expect(parseClockTime("7:5")).toBeNull();
    });

    it("time_of_day follows the clock tick by tick: on the tick a span starts, and again when the clock is set back", () => {
        const world = fakeWorld();
        const { rt } = runtime({ defaultState: "idle", states, triggers: [
            { on: "time_of_day", state: "a", params: { from: "21:00", to: "22:00" } },
            { on: "time_of_day", state: "b", params: { from: "22:00", to: "23:00" } },
        ] }, world);
        const ten = at(22, 0);
        const seen: [number, string][] = [];
        rt.onChange((snapshot) => seen.push([world.t - ten, snapshot.state]));
        // 33 ms ticks across 22:00:00, then the clock set back half an hour,
        // then on to the span's last millisecond and past its end.
        for (const t of [-100, -67, -34, -1, 32, 65, -1_800_000, -1_799_967, 3_599_999, 3_600_000]) {
            world.t = ten + t;
            rt.tick(33);
        }
        expect(seen).toEqual([[-100, "a"], [32, "b"], [-1_800_000, "a"], [3_599_999, "b"]]);
    });

    it("battery_low fires below the limit only with a reading", () => {
        const world = fakeWorld();
        const { rt } = runtime({ defaultState: "idle", states, triggers: [{ on: "battery_low", state: "low" }] }, world);
        rt.tick(16);
        world.battery = 20;
        rt.tick(16);
        expect(rt.state).toBe("idle");
        world.battery = 19;
        rt.tick(16);
        expect(rt.state).toBe("low");
    });

    it("random fires first one period after the first evaluation, each entry on its own", () => {
        const world = fakeWorld();
        const { rt } = runtime({ defaultState: "idle", states, triggers: [
            { on: "random", state: "a", params: { everyMs: 10000 } },
            { on: "random", state: "b", params: { everyMs: 15000 } },
        ] }, world);
        const seen: string[] = [];
        rt.onChange((s) => seen.push(s.state));
        rt.tick(16);
        world.advance(9999);
        rt.tick(16);
        expect(seen).toEqual([]);
        world.advance(1);
        rt.tick(16);
        world.advance(5000);
        rt.tick(16);
        expect(seen).toEqual(["a", "b"]);
    });
});

describe("meetings", () => {
    const other = (id: string, x: number, tags: string[] = []) => ({ id, rect: { x, y: 100, width: 80, height: 80 }, tags });

    it("an overlapping character is met once until it leaves the radius", () => {
        const world = fakeWorld();
        const { rt } = runtime({ defaultState: "idle", states: { idle: {}, hi: {} }, triggers: [{ on: "meet", state: "hi" }] }, world);
        const events: string[] = [];
        rt.onEvent((name, info) => events.push(`${name}:${info.other?.id}:${info.fired}`));
        world.others = [other("o", 120)];
        rt.tick(16);
        rt.tick(16);
        world.others = [other("o", 100 + 80 + 81)];
        rt.tick(16);
        world.others = [other("o", 100 + 80 + 80)];
        rt.tick(16);
        expect(events).toEqual(["meet:o:true", "meet:o:true"]);
    });

    it("the widest radius notices; only triggers whose own radius holds can fire", () => {
        const world = fakeWorld();
        const { rt } = runtime({ defaultState: "idle", states: { idle: {}, near: {}, far: {} }, triggers: [
            { on: "meet", state: "near", params: { radiusPx: 80 }, priority: 1 },
            { on: "meet", state: "far", params: { radiusPx: 200 } },
        ] }, world);
        world.others = [other("o", 100 + 80 + 150)];
        rt.tick(16);
        expect(rt.state).toBe("far");
        rt.setState("idle");
        world.others = [other("o", 100 + 80 + 50)];
        rt.tick(16);
        expect(rt.state).toBe("idle");
    });

    it("a tag restricts the trigger; the event still reaches listeners without any trigger", () => {
        const world = fakeWorld();
        const { rt } = runtime({ defaultState: "idle", states: { idle: {}, hi: {} }, triggers: [{ on: "meet", state: "hi", params: { tag: "cat" } }] }, world);
        const fired: boolean[] = [];
        rt.onEvent((_n, info) => fired.push(info.fired));
        world.others = [other("dog", 150, ["dog"])];
        rt.tick(16);
        world.others = [other("dog", 150, ["dog"]), other("cat", 150, ["cat"])];
        rt.tick(16);
        expect(fired).toEqual([false, true]);
    });
});

describe("behaviours inside the runtime", () => {
    it("unknown and disabled behaviours are skipped; animation needs behaviours or states", () => {
        const { rt } = runtime({ states: { idle: { animation: anim } }, behaviors: [
            { type: "teleport" }, { type: "gravity", enabled: false }, { type: "random_walk" },
        ] });
        expect(rt.behaviorTypes).toEqual(["random_walk"]);
        expect(rt.isAnimated).toBe(true);
        expect(runtime({ states: { idle: {} } }).rt.isAnimated).toBe(false);
    });

    it("behaviours see at most 100 ms, and none run while dragged or out of pet mode", () => {
        const world = fakeWorld();
        const def = { states: { walk: { moves: true, speedPxPerSec: 100 } }, behaviors: [{ type: "random_walk" }] };
        world.draws = [0.9]; // no turn on entering
        const { rt } = runtime(def, world);
        const x0 = rt.rect.x;
        expect(rt.tick(1000)).toBe(true);
        expect(Math.abs(rt.rect.x - x0)).toBeCloseTo(10);
        rt.emit("drag_start");
        expect(rt.tick(100)).toBe(false);
        rt.emit("drag_end");
        rt.petMode = false;
        expect(rt.tick(100)).toBe(false);
    });
});
