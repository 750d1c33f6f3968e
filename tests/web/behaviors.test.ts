import {
    type BehaviorContext,
    type BehaviorDef,
    clampToBounds,
    createBehavior,
    rectDistance,
    registerBehavior,
} from "../../web/shared/behaviors.ts";
import { applyMotionPreset, getMotionPreset, motionPresets } from "../../web/shared/motion.ts";
import { MOTION_PRESET_NAMES } from "../../web/shared/constants.ts";
import { CharacterRuntime, type CharacterDef } from "../../web/stage/runtime.ts";
import { fakeWorld } from "./stage-helpers.ts";

/** A hand-made context, for driving one behaviour directly. */
function context(world = fakeWorld(), init: Partial<{ rect: { x: number; y: number; width: number; height: number }; moves: boolean; speed: number; types: string[]; stateKey: string }> = {}) {
    const events: string[] = [];
    const visual: Record<string, unknown> = {};
    const states: string[] = [];
    const ctx = {
        env: world.env,
        stateKey: init.stateKey ?? "walk",
        state: { moves: init.moves ?? true },
        speed: init.speed ?? 100,
        rect: { ...(init.rect ?? { x: 100, y: 100, width: 80, height: 80 }) },
        dragging: false,
        move(dx: number, dy: number) {
            ctx.rect.x += dx;
            ctx.rect.y += dy;
        },
        setPosition(x: number, y: number) {
            ctx.rect.x = x;
            ctx.rect.y = y;
        },
        facing: 1,
        emit: (e: string) => events.push(e),
        setVisual: (k: string, v: unknown) => {
            visual[k] = v;
        },
        setState: (k: string) => {
            states.push(k);
            ctx.stateKey = k;
        },
        support: null,
        exclusive: null,
        behaviorTypes: init.types ?? [],
    } as BehaviorContext & { stateKey: string };
    return { ctx, events, visual, states, world };
}

function make(def: BehaviorDef) {
    const b = createBehavior(def);
    if (!b)
        throw new Error(`no behaviour ${def.type}`);
    return b;
}

describe("shared rules", () => {
    it("rectDistance is the gap between edges, 0 when overlapping", () => {
        const a = { x: 0, y: 0, width: 10, height: 10 };
        expect(rectDistance(a, { x: 5, y: 5, width: 10, height: 10 })).toBe(0);
        expect(rectDistance(a, { x: 13, y: 0, width: 10, height: 10 })).toBe(3);
        expect(rectDistance(a, { x: 13, y: 14, width: 10, height: 10 })).toBe(5);
    });

    it("clampToBounds keeps the rectangle inside and leaves a fitting one alone", () => {
        const { ctx } = context(undefined, { rect: { x: -5, y: 590, width: 80, height: 80 } });
        clampToBounds(ctx);
        expect(ctx.rect).toMatchObject({ x: 0, y: 520 });
    });

    it("registering replaces, and an unknown type makes nothing", () => {
        registerBehavior("test_only", () => ({ type: "first", update() {} }));
        registerBehavior("test_only", () => ({ type: "second", update() {} }));
        expect(createBehavior({ type: "test_only" })?.type).toBe("second");
        expect(createBehavior({ type: "nope" })).toBeNull();
    });
});

describe("random_walk", () => {
    const platform = (width: number) => ({ id: "p", x: 300, y: 400, width });

    it.each([
        // [platform width, draw, turns]
        [100, 0.3, true],
        [100, 0.29, false],
        [30, 0.99, false],
    ])("at the end of a %d px platform with draw %d it turns: %s", (width, draw, turns) => {
        const { ctx, events } = context(undefined, { rect: { x: 300 + width - 56 - 1, y: 320, width: 80, height: 80 } });
        ctx.support = platform(width);
        const b = make({ type: "random_walk" });
        ctx.env.random = () => draw;
        b.update(ctx, 100);
        expect(ctx.facing === -1).toBe(turns);
        expect(events.includes("edge_hit")).toBe(turns);
        if (turns)
            expect(ctx.rect.x).toBe(300 + width - 56);
        else
            expect(ctx.rect.x).toBeGreaterThan(300 + width - 56);
    });

    it("turns at the window edges and only walks in moving states", () => {
        const { ctx, events } = context(undefined, { rect: { x: 915, y: 0, width: 80, height: 80 } });
        const b = make({ type: "random_walk" });
        b.update(ctx, 100);
        expect(ctx.rect.x).toBe(920);
        expect(ctx.facing).toBe(-1);
        expect(events).toEqual(["edge_hit"]);
        const still = context(undefined, { moves: false });
        make({ type: "random_walk" }).update(still.ctx, 100);
        expect(still.ctx.rect.x).toBe(100);
    });

    it("is blocked while chase owns the movement", () => {
        const { ctx } = context();
        ctx.exclusive = "chase";
        make({ type: "random_walk" }).update(ctx, 100);
        expect(ctx.rect.x).toBe(100);
    });
});

describe("gravity", () => {
    it("falls, lands on the floor with one landed event", () => {
        const { ctx, events } = context(undefined, { rect: { x: 100, y: 0, width: 80, height: 80 } });
        const b = make({ type: "gravity" });
        b.onEvent?.(ctx, "drag_start");
        for (let i = 0; i < 100 && !events.includes("landed"); i++)
            b.update(ctx, 16);
        expect(ctx.rect.y).toBe(520);
        b.update(ctx, 16);
        expect(events).toEqual(["landed"]);
    });

    it("lands on a platform it spans, and ignores one that leaves no room above", () => {
        const world = fakeWorld();
        world.platforms = [{ id: "high", x: 0, y: 50, width: 500 }, { id: "bar", x: 50, y: 300, width: 300 }];
        const { ctx } = context(world, { rect: { x: 100, y: 0, width: 80, height: 80 } });
        const b = make({ type: "gravity" });
        for (let i = 0; i < 100; i++)
            b.update(ctx, 16);
        expect(ctx.rect.y).toBe(220);
        expect(ctx.support?.id).toBe("bar");
    });

    it.each([
        [40, true],
        [41, false],
    ])("a platform that moves %d px carries the character: %s", (shift, rides) => {
        const world = fakeWorld();
        world.platforms = [{ id: "bar", x: 50, y: 300, width: 300 }];
        const { ctx } = context(world, { rect: { x: 100, y: 220, width: 80, height: 80 } });
        const b = make({ type: "gravity" });
        b.update(ctx, 16);
        expect(ctx.support?.id).toBe("bar");
        world.platforms = [{ id: "bar", x: 50 + shift, y: 300 - shift, width: 300 }];
        b.update(ctx, 16);
        if (rides)
            expect(ctx.rect).toMatchObject({ x: 100 + shift, y: 220 - shift });
        else
            expect(ctx.support).toBeNull();
    });
});

describe("screen_bounce", () => {
    it("a corner flips both directions and shifts the hue once", () => {
        const { ctx, events, visual } = context(undefined, { rect: { x: 915, y: 515, width: 80, height: 80 } });
        const b = make({ type: "screen_bounce" });
        b.update(ctx, 100);
        expect(ctx.rect).toMatchObject({ x: 920, y: 520 });
        expect(events).toEqual(["edge_hit"]);
        expect(visual["hue"]).toBe(67);
        b.update(ctx, 100);
        expect(ctx.rect.x).toBeLessThan(920);
        expect(ctx.rect.y).toBeLessThan(520);
    });

    it("hueShift false keeps the colours", () => {
        const { ctx, visual } = context(undefined, { rect: { x: 0, y: 100, width: 80, height: 80 } });
        const b = make({ type: "screen_bounce", params: { hueShift: false } });
        b.onEvent?.(ctx, "drag_end");
        ctx.rect.x = -1;
        b.update(ctx, 16);
        expect(visual["hue"]).toBeUndefined();
    });
});

describe("chase and flee", () => {
    const target = (x: number, y = 100) => ({ id: "t", rect: { x, y, width: 80, height: 80 }, tags: ["mouse"] });

    it("starts no sooner than 4 s, gives up after maxMs and rests restMs", () => {
        const world = fakeWorld();
        world.others = [target(600)];
        const { ctx, states } = context(world, { stateKey: "idle" });
        const b = make({ type: "chase", params: { targetTag: "mouse" } });
        b.update(ctx, 16);
        expect(ctx.exclusive).toBeNull();
        world.advance(4000);
        b.update(ctx, 16);
        expect(ctx.exclusive).toBe("chase");
        expect(states).toEqual(["walk"]);
        world.advance(6001);
        world.others = [target(ctx.rect.x + 600)];
        b.update(ctx, 16);
        expect(ctx.exclusive).toBeNull();
        world.advance(19999);
        b.update(ctx, 16);
        expect(ctx.exclusive).toBeNull();
        world.advance(1);
        b.update(ctx, 16);
        expect(ctx.exclusive).toBe("chase");
    });

    it("with gravity catches only at about the same height", () => {
        const world = fakeWorld();
        const { ctx, events } = context(world, { stateKey: "walk", types: ["gravity"], rect: { x: 100, y: 500, width: 80, height: 20 } });
        world.others = [{ id: "t", rect: { x: 105, y: 0, width: 80, height: 20 }, tags: [] }];
        const b = make({ type: "chase" });
        b.update(ctx, 16);
        world.advance(4000);
        b.update(ctx, 16);
        expect(events).toEqual([]);
        world.others = [{ id: "t", rect: { x: 105, y: 440, width: 80, height: 20 } , tags: [] }];
        b.update(ctx, 16);
        expect(events).toEqual(["caught"]);
        expect(ctx.exclusive).toBeNull();
    });

    it("flee against the left edge with gravity stops and does not move vertically", () => {
        const world = fakeWorld();
        world.others = [target(60, 100)];
        const { ctx } = context(world, { types: ["gravity"], rect: { x: 0, y: 100, width: 80, height: 80 } });
        ctx.rect.x = 0;
        world.others = [{ id: "t", rect: { x: 30, y: 100, width: 80, height: 80 }, tags: [] }];
        make({ type: "flee" }).update(ctx, 100);
        expect(ctx.rect).toMatchObject({ x: 0, y: 100 });
        expect(ctx.exclusive).toBe("flee");
    });

    it("flee releases the movement when nobody is near", () => {
        const world = fakeWorld();
        const { ctx } = context(world);
        ctx.exclusive = "flee";
        make({ type: "flee" }).update(ctx, 100);
        expect(ctx.exclusive).toBeNull();
    });
});

describe("edge_sit and the rest", () => {
    it.each([
        [259, 0],
        [260, 520], // exactly halfway goes to the bottom
        [400, 520],
    ])("dropped at y %d it sits at %d", (y, expected) => {
        const { ctx } = context(undefined, { rect: { x: 100, y, width: 80, height: 80 } });
        make({ type: "edge_sit" }).onEvent?.(ctx, "drag_end");
        expect(ctx.rect.y).toBe(expected);
    });

    it("mouse_follow keeps its distance and moves at least 60 px/s", () => {
        const world = fakeWorld();
        world.cursor = { x: 640, y: 140 };
        const { ctx } = context(world, { speed: 0 });
        make({ type: "mouse_follow" }).update(ctx, 100);
        expect(ctx.rect.x).toBeCloseTo(106);
        world.cursor = { x: 200, y: 140 };
        const near = context(world);
        make({ type: "mouse_follow" }).update(near.ctx, 100);
        expect(near.ctx.rect.x).toBe(100);
    });

    it("wander walks to its target and stops there", () => {
        const world = fakeWorld();
        world.draws = [0, 0];
        const { ctx } = context(world, { rect: { x: 100, y: 100, width: 80, height: 80 }, speed: 1000 });
        const b = make({ type: "wander" });
        b.update(ctx, 100);
        expect(Math.abs(ctx.rect.x - 30)).toBeLessThan(4);
        expect(Math.abs(ctx.rect.y - 30)).toBeLessThan(4);
        const arrived = { ...ctx.rect };
        b.update(ctx, 100);
        expect(ctx.rect).toEqual(arrived);
    });
});

describe("one runtime, many behaviours", () => {
    it("while chase owns the movement the walker stands still but gravity acts", () => {
        const world = fakeWorld();
        world.others = [{ id: "t", rect: { x: 600, y: 520, width: 80, height: 80 }, tags: [] }];
        const def: CharacterDef = {
            defaultState: "idle",
            states: { idle: {}, walk: { moves: true } },
            behaviors: [{ type: "gravity" }, { type: "random_walk" }, { type: "chase" }],
        };
        const rt = new CharacterRuntime(def, world.env, { rect: { x: 100, y: 100, width: 80, height: 80 }, petMode: true });
        rt.tick(16);
        world.advance(4000);
        rt.tick(16);
        expect(rt.exclusiveMovement).toBe("chase");
        expect(rt.state).toBe("walk");
        const y = rt.rect.y;
        rt.tick(50);
        expect(rt.rect.y).toBeGreaterThan(y);
        expect(rt.facing).toBe(1);
    });
});

describe("motion presets", () => {
    it("the table holds the eleven presets in the names' order", () => {
        expect(["none", ...Object.keys(motionPresets)]).toEqual([...MOTION_PRESET_NAMES]);
        expect(getMotionPreset("bounce")).toMatchObject({ duration: 900, origin: "50% 100%" });
        expect(getMotionPreset("spin")?.easing).toBe("linear");
    });

    it.each(["none", "", "toString", "unknown"])("getMotionPreset(%j) is null", (name) => {
        expect(getMotionPreset(name)).toBeNull();
    });

    it("applyMotionPreset starts an endless animation at the rate", () => {
        const started: unknown[] = [];
        const animation = { playbackRate: 1 };
        const el = { style: { transformOrigin: "" }, animate: (...args: unknown[]) => (started.push(args), animation) };
        expect(applyMotionPreset(el as never, "swing", 2)).toBe(animation);
        expect(el.style.transformOrigin).toBe("50% 0%");
        expect(started[0]).toMatchObject([expect.any(Array), { duration: 2400, iterations: Infinity }]);
        expect(animation.playbackRate).toBe(2);
        expect(applyMotionPreset(el as never, "none")).toBeNull();
    });
});
