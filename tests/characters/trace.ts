// Drives the stage page's character runtime through scripted scenarios and
// prints each one's inputs and what the characters did on every tick, as
// one JSON text. The native runtime replays the same inputs and must do the
// same (tests/characters/cross_check.cpp, run by cross_check.sh).
//
// A scenario is: the characters (their definitions as JSON texts, where and
// how they start), the world's start (clock, bounds, pointer, idle time,
// battery, platforms), scripted others ("puppets"), a list of random draws
// taken in turn (and again from the start when used up), and the ticks: each
// one's dt and clock, what changed in the world, and what was done to a
// character before it (events, a state set, a rectangle moved, pet mode or
// speed changed).
//
// How the characters see each other:
//   "cast"  the stage's own Cast and Crowd, each character kept inside the
//           stage after it moved, as the stage's views do (no puppets);
//   "list"  every other character and puppet as a fresh list, without
//           slots, and no neighbour search;
//   "none"  a world without others.
import catalog from "../../seed/catalog.json";
import type { OtherCharacter, Point, Rect, RuntimeEnv, WalkPlatform } from "../../web/shared/behaviors.ts";
import { Cast, type CastMember } from "../../web/stage/cast.ts";
import { baseSize, clampInto, computeBox } from "../../web/stage/geometry.ts";
import { type CharacterDef, CharacterRuntime } from "../../web/stage/runtime.ts";
import { mulberry32 } from "../../bench/stage_sim/seeded.ts";

type Mode = "cast" | "list" | "none";

interface CharacterSetup {
    id: string;
    tags: string[];
    /** The definition as the JSON text the stage receives. */
    definition: string;
    rect: Rect;
    petMode: boolean;
    speed: number;
}

interface Puppet {
    id: string;
    tags: string[];
}

interface Action {
    who: number;
    emit?: string;
    setState?: string;
    setRect?: Partial<Rect>;
    petMode?: boolean;
    speed?: number;
}

/** One tick's input; a world key is there only when it changed. */
interface TickInput {
    dt: number;
    now: number;
    cursor?: Point | null;
    idleMs?: number;
    battery?: number | null;
    bounds?: Rect;
    platforms?: WalkPlatform[];
    puppets?: Rect[];
    actions?: Action[];
}

interface World {
    now: number;
    bounds: Rect;
    cursor: Point | null;
    idleMs: number;
    battery: number | null;
    platforms: WalkPlatform[];
}

interface Scenario {
    name: string;
    mode: Mode;
    start: World;
    puppets: Puppet[];
    characters: CharacterSetup[];
    random: number[];
    ticks: TickInput[];
}

/** What one character shows after a tick (or after it was made). */
interface CharacterRecord {
    rect: [number, number, number, number];
    state: string;
    facing: number;
    hue: number | null;
    support: string | number | null;
    exclusive: string | null;
    /** The tick's answer (list and none modes). */
    changed: boolean | null;
    /** The events told to listeners: name, the other's id, whether a trigger fired. */
    events: [string, string | null, boolean][];
    /** The states entered, in turn. */
    entered: string[];
}

interface TickRecord {
    /** The cast's answer (cast mode). */
    changed: boolean | null;
    characters: CharacterRecord[];
}

// ---- building scenarios

const draws = (seed: number, count = 4096) => {
    const next = mulberry32(seed);
    return Array.from({ length: count }, () => next());
};

interface Entry {
    slug: string;
    width?: number;
    height?: number;
    character?: CharacterDef;
}

const seedEntries = (catalog.entries as Entry[]).filter((e) => e.character && typeof e.character === "object");

/** 22:58:30 UTC on a winter day: time-of-day spans start during the runs (the check runs with TZ=UTC). */
const START = Date.UTC(2026, 0, 5, 22, 58, 30);

const STAGE: Rect = { x: 0, y: 0, width: 1600, height: 1000 };

function startWorld(extra: Partial<World> = {}): World {
    return { now: START, bounds: { ...STAGE }, cursor: null, idleMs: 0, battery: null, platforms: [], ...extra };
}

function seedSetup(entry: Entry, id: string, x: number, y: number): CharacterSetup {
    const def = entry.character!;
    const box = computeBox(180, baseSize(def, entry));
    const tags = [...(Array.isArray(def.tags) ? def.tags.filter((t) => typeof t === "string") : []), entry.slug];
    return { id, tags, definition: JSON.stringify(def), rect: { x, y, ...box }, petMode: true, speed: 1 };
}

function handSetup(id: string, definition: unknown, rect: Rect = { x: 300, y: 300, width: 120, height: 100 }, extra: Partial<CharacterSetup> = {}): CharacterSetup {
    const text = typeof definition === "string" ? definition : JSON.stringify(definition);
    return { id, tags: [], definition: text, rect, petMode: true, speed: 1, ...extra };
}

/** Writes ticks from a function of the tick number; world keys are kept only when they change. */
function script(count: number, make: (i: number, now: number) => Partial<TickInput> & { dt?: number; skip?: number }): TickInput[] {
    const ticks: TickInput[] = [];
    let now = START;
    const last: Record<string, string> = {};
    for (let i = 0; i < count; i++) {
        const part = make(i, now);
        const dt = part.dt ?? 33;
        now += dt + (part.skip ?? 0);
        const tick: TickInput = { dt, now };
        for (const key of ["cursor", "idleMs", "battery", "bounds", "platforms", "puppets"] as const) {
            if (!(key in part))
                continue;
            const text = JSON.stringify(part[key]);
            if (last[key] === text)
                continue;
            last[key] = text;
            (tick as unknown as Record<string, unknown>)[key] = part[key];
        }
        if (part.actions && part.actions.length > 0)
            tick.actions = part.actions;
        ticks.push(tick);
    }
    return ticks;
}

/** A pointer that sweeps across the stage and rests now and then, gone for a while. */
function sweepingCursor(i: number): Point | null {
    if (i % 900 > 800)
        return null;
    const t = i / 60;
    return { x: 800 + 700 * Math.sin(t * 0.7), y: 500 + 420 * Math.sin(t * 1.3 + 1) };
}

/** Drags now and then: picked up, carried a little, dropped. */
function drags(i: number, who: number, every: number, at = 0): Action[] {
    const phase = (i + at) % every;
    if (phase === 0)
        return [{ who, emit: "drag_start" }];
    if (phase > 0 && phase < 12)
        return [{ who, setRect: { x: 200 + phase * 30, y: 100 + phase * 5 } }];
    if (phase === 12)
        return [{ who, emit: "drag_end" }];
    return [];
}

const shelf = (id: string | number, x: number, y: number, width: number): WalkPlatform => ({ id, x, y, width });

/** Window edges that come, move a little, jump, and go. */
function platformsAt(i: number): WalkPlatform[] {
    const phase = Math.floor(i / 300) % 4;
    // A ledge too narrow to turn on (shorter than 40 % of a character).
    if (phase === 0)
        return [shelf(1, 200, 600, 500), shelf("top", 900, 350, 400), shelf(3, 1250, 700, 20)];
    if (phase === 1)
        return [shelf(1, 200 + (i % 300) / 10, 600 - (i % 300) / 20, 500), shelf("top", 900, 350, 400)];
    if (phase === 2)
        return [shelf(1, 300, 540, 500), shelf("top", 960, 300, 400), shelf(2, 0, 800, 120), shelf(3, 480, 860, 25)];
    return [];
}

/** The puppets' places: a butterfly drifting, two cats and a duck walking, a mouse darting. */
function puppetRects(i: number): Rect[] {
    const t = i / 30;
    return [
        { x: 700 + 500 * Math.sin(t * 0.4), y: 400 + 250 * Math.cos(t * 0.6), width: 80, height: 70 },
        { x: (i * 4) % 1700 - 100, y: 830, width: 120, height: 100 },
        { x: 1500 - ((i * 3) % 1600), y: 860, width: 90, height: 90 },
        { x: 400 + 300 * Math.sin(t), y: 880, width: 40, height: 30 },
        { x: 1700 - ((i * 5) % 1900), y: 560 + 300 * Math.sin(t * 0.2), width: 110, height: 90 },
    ];
}

const PUPPETS: Puppet[] = [
    { id: "p-butterfly", tags: ["butterfly", "prey"] },
    { id: "p-cat", tags: ["cat", "animal"] },
    { id: "p-duck", tags: ["duck"] },
    { id: "p-mouse", tags: ["mouse"] },
    { id: "p-cat-west", tags: ["cat"] },
];

/** The world a lone character lives through: pointer, drags, clicks, idle time, battery, edges, a clock jump, odd steps. */
function lifeTicks(count: number, who = 0): TickInput[] {
    return script(count, (i) => {
        const actions: Action[] = [...drags(i, who, 700, 350)];
        if (i % 250 === 40)
            actions.push({ who, emit: "click" });
        if (i % 333 === 100)
            actions.push({ who, emit: ["tap", "poke", "nudge"][(i / 333) % 3 | 0]! });
        if (i % 410 === 205)
            actions.push({ who, setState: ["a", "walk", "length", "9", "idle", "missing", "sleep"][(i / 410) % 7 | 0]! });
        if (i === 1500)
            actions.push({ who, petMode: false });
        if (i === 1560)
            actions.push({ who, petMode: true });
        if (i === 1800)
            actions.push({ who, speed: 2.5 });
        return {
            dt: i % 97 === 50 ? 250 : i % 131 === 7 ? 0 : i % 173 === 3 ? 17 : 33,
            skip: i === 1200 ? 61_000 : 0,
            cursor: sweepingCursor(i),
            idleMs: i < 1000 ? i * 150 : 0,
            battery: i < 400 ? null : Math.max(5, 60 - Math.floor((i - 400) / 20)),
            platforms: platformsAt(i),
            puppets: puppetRects(i),
            bounds: i < 2000 ? STAGE : { x: 0, y: 0, width: 1200, height: 900 },
            actions,
        };
    });
}

function seedScenarios(): Scenario[] {
    const alone: Scenario[] = seedEntries.map((entry, n) => ({
        name: `seed ${entry.slug} alone`,
        mode: "list",
        start: startWorld(),
        puppets: PUPPETS,
        characters: [seedSetup(entry, entry.slug, 500, 200)],
        random: draws(100 + n),
        ticks: lifeTicks(2400),
    }));
    const all: Scenario = {
        name: "every seed character on one stage",
        mode: "cast",
        start: startWorld(),
        puppets: [],
        characters: seedEntries.map((entry, n) => seedSetup(entry, `o${n}`, 60 + n * 140, 820 - (n % 3) * 200)),
        random: draws(7),
        ticks: script(3600, (i) => ({
            dt: i % 211 === 11 ? 250 : 33,
            cursor: sweepingCursor(i),
            platforms: i < 1800 ? platformsAt(i) : [],
            actions: [...drags(i, 4, 1300, 100), ...(i % 400 === 90 ? [{ who: (i / 400) % seedEntries.length | 0, emit: "click" }] : [])],
        })),
    };
    const sevenSlugs = ["pimu", "reindeer-walk", "santa-cat", "sleepy-cat", "tiny-robot", "waddle-duck", "blue-butterfly"];
    const seven: Scenario = {
        name: "seven walking pets",
        mode: "cast",
        start: startWorld(),
        puppets: [],
        characters: sevenSlugs.map((slug, n) => seedSetup(seedEntries.find((e) => e.slug === slug)!, `pet${n}`, 100 + n * 200, 500)),
        random: draws(1),
        ticks: script(3000, () => ({ dt: 33 })),
    };
    return [...alone, all, seven];
}

// ---- hand-made definitions that reach each rule

const plainStates = { idle: {}, a: {}, b: {}, night: {}, low: {}, hi: {}, far: {}, cat: {} };

function handScenarios(): Scenario[] {
    const triggers = {
        defaultState: "idle",
        states: plainStates,
        triggers: [
            { on: "click", state: "a", priority: 1 },
            { on: "click", state: "b", priority: 5, fromStates: ["idle", "night"] },
            { on: "click", state: "missing", priority: 9 },
            { on: "click", state: "hi", chance: 0.35, cooldownMs: 2000 },
            { on: "idle", state: "night", params: { afterMs: 5000 } },
            { on: "idle", state: "a", params: { afterMs: 1 } },
            { on: "active", state: "idle" },
            { on: "mouse_near", state: "hi", params: { radiusPx: 60 }, cooldownMs: 500 },
            { on: "mouse_near", state: "a", params: { radiusPx: 500 } },
            { on: "mouse_far", state: "b", chance: 0.5 },
            { on: "time_of_day", state: "night", params: { from: "23:00", to: "6:30" }, cooldownMs: 3000 },
            { on: "time_of_day", state: "a", params: { from: "7pm", to: "06:30" } },
            { on: "time_of_day", state: "low", params: { from: "22:59", to: "23:00" }, fromStates: ["idle", "a", "b"] },
            { on: "battery_low", state: "low", params: { belowPercent: 30 }, cooldownMs: 4000 },
            { on: "battery_low", state: "b" },
            { on: "random", state: "a", params: { everyMs: 1500 }, chance: 0.5 },
            { on: "random", state: "b", params: { everyMs: 2500 } },
            { on: "random", state: "hi" },
            { on: "meet", state: "hi", params: { radiusPx: 40 }, cooldownMs: 700 },
            { on: "meet", state: "cat", priority: 2, params: { tag: "cat", radiusPx: 200 } },
            { on: "meet", state: "far", params: { radiusPx: 300, tag: "mouse" }, fromStates: ["idle"] },
            { on: "edge_hit", state: "a" },
        ],
    };
    const timing = {
        defaultState: "idle",
        states: {
            idle: { loop: false, durationMs: [300, 900], next: [{ state: "walk", weight: 3 }, { state: "wave", weight: 1 }, { state: "sit", weight: -5 }, { state: "nap", weight: "x" }, null, 5] },
            walk: { loop: false, durationMs: 400, next: "gone" },
            wave: { loop: false, durationMs: [200, "x"], next: [{ state: "a", weight: 0 }, { state: "b", weight: 0 }] },
            sit: { loop: false, durationMs: ["x", 250], next: [{ state: 7, weight: 1 }] },
            nap: { loop: false, durationMs: ["x", "y"], next: [] },
            a: { loop: false, durationMs: null, next: "b" },
            b: { loop: false, durationMs: [5], next: [{ weight: 1 }, { state: "c", weight: 2 }] },
            c: { loop: false, durationMs: "soon", next: { state: "idle" } },
            d: { loop: true, durationMs: 10, next: "idle" },
            e: { loop: false, durationMs: -50, next: [{ state: "d", weight: 1 }, { state: "idle", weight: 1 }] },
            f: { durationMs: 100, next: "idle" },
        },
        triggers: [{ on: "click", state: "e" }, { on: "poke", state: "f" }, { on: "nudge", state: "d" }],
    };
    // Key order matters here: keys that are array indexes come first, in numeric order.
    const badText = `{"facing":"left","states":{"walk":{"moves":"yes","speedPxPerSec":"fast"},"10":{"moves":0},"9":{"moves":[]},"b":{"moves":""},"a":null,"c":5,"d":{"moves":{}, "speedPxPerSec": 90}},
        "triggers":[null,5,"x",[],{"on":5,"state":"a"},{"on":"click","state":"b","priority":"high","fromStates":"walk"},{"on":"click","state":"d","fromStates":[1,"walk","10"],"cooldownMs":"1","chance":"0"},{"on":"tap","state":"walk","params":"radiusPx"},{"on":"tap","state":"9","params":[1,2]}],
        "behaviors":[null,"random_walk",{"type":5},{"type":"teleport"},{"type":"gravity","enabled":false},{"type":"random_walk","enabled":"no","params":"x"},{"type":"gravity","enabled":0,"params":{"accel":"9"}}]}`;
    const arrayStates = {
        defaultState: "length",
        states: [{ moves: true }, { loop: false, durationMs: 300, next: "length" }],
        triggers: [{ on: "click", state: "1" }, { on: "tap", state: "length" }, { on: "poke", state: "2" }],
        behaviors: [{ type: "random_walk" }, { type: "gravity" }],
    };
    const walker = (params: Record<string, unknown> = {}) => ({
        defaultState: "walk",
        states: { walk: { loop: false, durationMs: [2000, 5000], moves: true, speedPxPerSec: 120, next: [{ state: "walk", weight: 4 }, { state: "stand", weight: 1 }] }, stand: { loop: false, durationMs: 700, next: "walk" } },
        triggers: [{ on: "edge_hit", state: "stand", chance: 0.2 }, { on: "landed", state: "stand", priority: 1 }],
        behaviors: [{ type: "random_walk", params }, { type: "gravity", params: { accel: 1800 } }],
    });
    const hunter = (withGravity: boolean, params: Record<string, unknown>) => ({
        defaultState: "idle",
        states: { idle: { loop: false, durationMs: [500, 1500], next: [{ state: "walk", weight: 1 }, { state: "idle", weight: 1 }] }, walk: { loop: false, durationMs: [800, 2000], next: "idle", moves: true, speedPxPerSec: 50 }, run: { moves: true, speedPxPerSec: 90 }, happy: { loop: false, durationMs: 600, next: "idle" }, dragged: {} },
        triggers: [{ on: "caught", state: "happy", priority: 6 }, { on: "drag_start", state: "dragged" }, { on: "drag_end", state: "idle" }],
        behaviors: [...(withGravity ? [{ type: "gravity" }] : []), { type: "random_walk" }, { type: "chase", params }],
    });
    const prey = (withGravity: boolean, params: Record<string, unknown>) => ({
        defaultState: "float",
        states: { float: { loop: true, moves: true, speedPxPerSec: 30 }, scared: { loop: false, durationMs: 900, next: "float" } },
        triggers: [{ on: "meet", state: "scared", params: { radiusPx: 120, tag: "cat" }, cooldownMs: 1500 }],
        behaviors: [...(withGravity ? [{ type: "gravity" }] : []), { type: "wander", params: { margin: 25 } }, { type: "flee", params }],
    });
    const lone = (name: string, definition: unknown, rect?: Rect, ticks = 1800, extra: Partial<Scenario> = {}): Scenario => ({
        name,
        mode: "list",
        start: startWorld(),
        puppets: PUPPETS,
        characters: [handSetup("me", definition, rect)],
        random: draws(name.length * 31 + 5),
        ticks: lifeTicks(ticks),
        ...extra,
    });
    return [
        lone("triggers of every kind", triggers, undefined, 2400),
        lone("triggers with no others in the world", triggers, undefined, 1200, { mode: "none" }),
        lone("timed states and their next", timing, undefined, 2400),
        {
            ...lone("timed states at double speed", timing),
            characters: [handSetup("me", timing, undefined, { speed: 2 })],
        },
        {
            ...lone("timed states at a crawl", timing),
            characters: [handSetup("me", timing, undefined, { speed: 0.01 })],
        },
        lone("wrongly typed keys", badText, undefined, 1500),
        lone("states given as an array", arrayStates, undefined, 1500),
        lone("a definition that is text", "\"a cat\"", undefined, 200),
        lone("a definition that is an array", "[1,2]", undefined, 200),
        lone("a definition that is null", "null", undefined, 200),
        lone("no states", { behaviors: [{ type: "gravity" }, { type: "mouse_follow" }], triggers: [{ on: "click", state: "" }] }, undefined, 600),
        lone("walker on window edges", walker(), { x: 300, y: 100, width: 100, height: 90 }, 2400),
        lone("walker that always hops off", walker({ hopChance: 1 }), { x: 300, y: 100, width: 100, height: 90 }, 1800),
        lone("walker that never hops off", walker({ hopChance: 0 }), { x: 300, y: 100, width: 100, height: 90 }, 1800),
        lone("walker on a ledge too narrow to turn on", { ...walker({ hopChance: 0 }), defaultState: "stand" }, { x: 1210, y: 500, width: 100, height: 90 }, 600),
        lone("wanderer", { states: { fly: { loop: true, moves: true, speedPxPerSec: 200 }, rest: { loop: false, durationMs: 400, next: "fly" } }, triggers: [{ on: "click", state: "rest" }], behaviors: [{ type: "wander", params: { margin: 60 } }] }, undefined, 1800),
        lone("follower of the pointer", { states: { idle: {} }, behaviors: [{ type: "mouse_follow", params: { distance: 80 } }, { type: "gravity", enabled: true }] }, undefined, 1500),
        lone("follower that keeps close", { states: { idle: { speedPxPerSec: 10 } }, behaviors: [{ type: "mouse_follow" }] }, undefined, 900),
        lone("bouncer with hues", { states: { bounce: { moves: true, speedPxPerSec: 400 } }, behaviors: [{ type: "screen_bounce" }] }, undefined, 1800),
        lone("bouncer without hues", { states: { bounce: { moves: true, speedPxPerSec: 260 } }, behaviors: [{ type: "screen_bounce", params: { hueShift: false } }] }, undefined, 1200),
        lone("edge sitter", { states: { sit: {} }, behaviors: [{ type: "edge_sit" }, { type: "mouse_follow", params: { distance: 300 } }] }, undefined, 1500),
        lone("hunter with gravity", hunter(true, { targetTag: "butterfly", speed: 2, maxMs: 3000, restMs: 5000, state: "run", fromStates: "idle,walk,run" }), { x: 600, y: 700, width: 140, height: 110 }, 2400),
        lone("hunter of anyone, flying", hunter(false, { radiusPx: 400, maxMs: 2000, restMs: 2500 }), { x: 600, y: 300, width: 140, height: 110 }, 2400),
        lone("hunter from one state only", hunter(false, { targetTag: "mouse", fromStates: "walk", state: "walk", restMs: 1000 }), { x: 200, y: 700, width: 100, height: 80 }, 2400),
        lone("prey on the ground", prey(true, { fromTag: "cat", radiusPx: 200, speed: 2 }), { x: 500, y: 700, width: 100, height: 100 }, 2400),
        lone("prey in the air", prey(false, { radiusPx: 120 }), { x: 500, y: 500, width: 100, height: 100 }, 2400),
        {
            name: "hunters and prey through the stage's crowd",
            mode: "cast",
            start: startWorld(),
            puppets: [],
            characters: [
                { ...handSetup("cat1", hunter(true, { targetTag: "bird", restMs: 3000, maxMs: 4000 }), { x: 100, y: 850, width: 120, height: 100 }), tags: ["cat"] },
                { ...handSetup("cat2", hunter(false, { targetTag: "bird", radiusPx: 300 }), { x: 1300, y: 200, width: 120, height: 100 }), tags: ["cat"] },
                { ...handSetup("bird1", prey(false, { fromTag: "cat" }), { x: 700, y: 400, width: 80, height: 70 }), tags: ["bird"] },
                { ...handSetup("bird2", prey(true, { fromTag: "cat", radiusPx: 250 }), { x: 900, y: 900, width: 80, height: 70 }), tags: ["bird"] },
                { ...handSetup("greeter", triggers, { x: 800, y: 880, width: 110, height: 110 }), tags: ["mouse"] },
            ],
            random: draws(99),
            ticks: script(3000, (i) => ({ dt: 33, cursor: sweepingCursor(i), actions: drags(i, 2, 800, 200) })),
        },
    ];
}

// ---- running one

/** A character's listeners write what it did into the record of the tick running. */
interface Running {
    setup: CharacterSetup;
    runtime: CharacterRuntime;
    events: CharacterRecord["events"];
    entered: string[];
}

function record(run: Running, changed: boolean | null): CharacterRecord {
    const rt = run.runtime;
    const r = rt.rect;
    const hue = rt.visual["hue"];
    const out: CharacterRecord = {
        rect: [r.x, r.y, r.width, r.height],
        state: rt.state,
        facing: rt.facing,
        hue: typeof hue === "number" ? hue : null,
        support: rt.standingOn ? rt.standingOn.id : null,
        exclusive: rt.exclusiveMovement,
        changed,
        events: run.events.splice(0),
        entered: run.entered.splice(0),
    };
    return out;
}

function run(scenario: Scenario): TickRecord[] {
    const world: World = structuredClone(scenario.start);
    let drawn = 0;
    let puppetRects: Rect[] = scenario.puppets.map(() => ({ x: -10000, y: -10000, width: 0, height: 0 }));
    const base: RuntimeEnv = {
        now: () => world.now,
        bounds: () => world.bounds,
        cursor: () => world.cursor,
        userIdleMs: () => world.idleMs,
        batteryPercent: () => world.battery,
        random: () => scenario.random[drawn++ % scenario.random.length]!,
        platforms: () => world.platforms,
    };
    const runs: Running[] = [];
    const listFor = (id: string): OtherCharacter[] => [
        ...runs.filter((r) => r.setup.id !== id).map((r) => ({ id: r.setup.id, rect: { ...r.runtime.rect }, tags: r.setup.tags })),
        ...scenario.puppets.map((p, i) => ({ id: p.id, rect: { ...puppetRects[i]! }, tags: p.tags })),
    ];
    const members: CastMember[] = [];
    const cast = new Cast(() => members, () => true);
    for (const [slot, setup] of scenario.characters.entries()) {
        const env: RuntimeEnv = { ...base };
        if (scenario.mode === "cast") {
            env.others = () => cast.others(setup.id);
            env.near = (rect, radius) => cast.near(setup.id, rect, radius);
        } else if (scenario.mode === "list") {
            env.others = () => listFor(setup.id);
        }
        const runtime = new CharacterRuntime(JSON.parse(setup.definition) as CharacterDef, env, { rect: { ...setup.rect }, petMode: setup.petMode, speed: setup.speed });
        const running: Running = { setup, runtime, events: [], entered: [] };
        runtime.onChange((snapshot) => running.entered.push(snapshot.state));
        runtime.onEvent((name, info) => running.events.push([name, info.other?.id ?? null, info.fired]));
        runs.push(running);
        members.push({
            id: setup.id,
            slot,
            tags: setup.tags,
            get runtime() {
                return runtime;
            },
            advance(dt: number) {
                const changed = runtime.tick(dt);
                if (changed)
                    clampInto(runtime.rect, world.bounds);
                return changed;
            },
            draw: () => false,
        });
    }
    const trace: TickRecord[] = [{ changed: null, characters: runs.map((r) => record(r, null)) }];
    for (const tick of scenario.ticks) {
        world.now = tick.now;
        if (tick.cursor !== undefined)
            world.cursor = tick.cursor;
        if (tick.idleMs !== undefined)
            world.idleMs = tick.idleMs;
        if (tick.battery !== undefined)
            world.battery = tick.battery;
        if (tick.bounds !== undefined)
            world.bounds = { ...tick.bounds };
        if (tick.platforms !== undefined)
            world.platforms = tick.platforms.map((p) => ({ ...p }));
        if (tick.puppets !== undefined)
            puppetRects = tick.puppets.map((r) => ({ ...r }));
        for (const action of tick.actions ?? []) {
            const rt = runs[action.who]!.runtime;
            if (action.setRect !== undefined)
                rt.setRect(action.setRect);
            if (action.setState !== undefined)
                rt.setState(action.setState);
            if (action.petMode !== undefined)
                rt.petMode = action.petMode;
            if (action.speed !== undefined)
                rt.speed = action.speed;
            if (action.emit !== undefined)
                rt.emit(action.emit);
        }
        if (scenario.mode === "cast") {
            const changed = cast.step(tick.dt, tick.now, 33);
            trace.push({ changed, characters: runs.map((r) => record(r, null)) });
        } else {
            const changed = runs.map((r) => r.runtime.tick(tick.dt));
            trace.push({ changed: null, characters: runs.map((r, i) => record(r, changed[i]!)) });
        }
    }
    return trace;
}

const scenarios = [...seedScenarios(), ...handScenarios()];
const out = scenarios.map((scenario) => ({ ...scenario, trace: run(scenario) }));
const host = globalThis as unknown as { process: { stdout: { write(text: string): boolean } } };
host.process.stdout.write(JSON.stringify({ scenarios: out }));
