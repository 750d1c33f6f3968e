// The stage's simulation alone, with no page around it: the characters'
// runtimes, their behaviours and the crowd they see each other through,
// ticked the way the stage page ticks them, in any JavaScript engine. Built
// into one script (bench/stage_sim/vite.config.mjs) that sets the global
// `StageSim`; bench/stage_sim_jsc.cpp runs it in JavaScriptCore inside a
// native program.
//
//   StageSim.create(count, seed, nowMs)
//                                 `count` characters from the seven walking
//                                 pets of the seed catalog, in turn, made at
//                                 that time
//   StageSim.step(nowMs)          one tick at that time; the boxes as a new
//                                 array [x, y, width, height, ...]
//   StageSim.stepInto(nowMs)      the same into one kept Float64Array
import catalog from "../../seed/catalog.json";
import type { OtherCharacter, Rect, RuntimeEnv } from "../../web/shared/behaviors.ts";
import { Crowd } from "../../web/stage/crowd.ts";
import { baseSize, clampInto, computeBox } from "../../web/stage/geometry.ts";
import { type CharacterDef, CharacterRuntime } from "../../web/stage/runtime.ts";
import { mulberry32 } from "./seeded.ts";

/** The pets of bench/desktop_bench.sh's seven-pet rows, in its order. */
export const SEVEN_PETS = ["pimu", "reindeer-walk", "santa-cat", "sleepy-cat", "tiny-robot", "waddle-duck", "blue-butterfly"];

/** A work area of 1600 × 1000 with no windows to walk on. */
export const WORK_AREA = { width: 1600, height: 1000 };

/** The size the program gives a new overlay. */
const OVERLAY_SIZE = 180;

/** The longest tick the stage page takes after a pause. */
const MAX_DT = 250;

interface Entry {
    slug: string;
    width?: number;
    height?: number;
    character?: CharacterDef;
}

interface Character {
    id: string;
    slot: number;
    tags: string[];
    runtime: CharacterRuntime;
}

function petEntry(slug: string): Entry {
    const entry = (catalog.entries as Entry[]).find((e) => e.slug === slug);
    if (!entry?.character)
        throw new Error(`the seed catalog has no character "${slug}"`);
    return entry;
}

let characters: Character[] = [];
let lastTick: number | null = null;
let clock = 0;
let out = new Float64Array(0);
const crowd = new Crowd();
let crowdStale = true;
const stageBounds: Rect = { x: 0, y: 0, ...WORK_AREA };

function currentCrowd(): Crowd {
    if (crowdStale) {
        crowdStale = false;
        crowd.begin();
        for (const c of characters)
            crowd.add(c.id, c.slot, c.runtime.rect, c.tags);
        crowd.end();
    }
    return crowd;
}

/** Puts `count` characters on the stage at time `now` (ms), replacing any there. */
export function create(count: number, seed = 1, now = 0): number {
    const random = mulberry32(seed);
    const env: RuntimeEnv = {
        now: () => clock,
        bounds: () => stageBounds,
        cursor: () => null,
        userIdleMs: () => 0,
        batteryPercent: () => null,
        random,
        platforms: () => [],
    };
    characters = [];
    clock = now;
    lastTick = null;
    crowdStale = true;
    for (let i = 0; i < count; i++) {
        const entry = petEntry(SEVEN_PETS[i % SEVEN_PETS.length]!);
        const def = entry.character!;
        const box = computeBox(OVERLAY_SIZE, baseSize(def, entry));
        const id = `o${i}`;
        const tags = [...(Array.isArray(def.tags) ? def.tags : []), entry.slug];
        const rect = {
            x: random() * (WORK_AREA.width - box.width),
            y: random() * (WORK_AREA.height - box.height),
            ...box,
        };
        const own: RuntimeEnv = {
            ...env,
            others: (): OtherCharacter[] => currentCrowd().others(id),
            near: (r: Rect, radius: number): OtherCharacter[] => currentCrowd().near(id, r, radius),
        };
        characters.push({ id, slot: i, tags, runtime: new CharacterRuntime(def, own, { rect, petMode: true, speed: 1 }) });
    }
    out = new Float64Array(count * 4);
    return count;
}

function tick(now: number): void {
    clock = now;
    const dt = lastTick === null ? 0 : Math.min(now - lastTick, MAX_DT);
    lastTick = now;
    crowdStale = true;
    for (const c of characters)
        if (c.runtime.tick(dt))
            clampInto(c.runtime.rect, WORK_AREA);
}

/** One tick at `now` (ms); the boxes as a new array. */
export function step(now: number): number[] {
    tick(now);
    const boxes: number[] = new Array(characters.length * 4);
    let i = 0;
    for (const c of characters) {
        const r = c.runtime.rect;
        boxes[i++] = r.x;
        boxes[i++] = r.y;
        boxes[i++] = r.width;
        boxes[i++] = r.height;
    }
    return boxes;
}

/** One tick at `now` (ms); the boxes in the one array kept for them. */
export function stepInto(now: number): Float64Array {
    tick(now);
    let i = 0;
    for (const c of characters) {
        const r = c.runtime.rect;
        out[i++] = r.x;
        out[i++] = r.y;
        out[i++] = r.width;
        out[i++] = r.height;
    }
    return out;
}

/** The characters' states, for a look at what they do. */
export function states(): string[] {
    return characters.map((c) => c.runtime.state);
}
