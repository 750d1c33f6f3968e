// A controllable environment for the character runtime and its behaviours.
import type { OtherCharacter, Point, Rect, RuntimeEnv, WalkPlatform } from "../../web/shared/behaviors.ts";

export interface FakeWorld {
    env: RuntimeEnv;
    t: number;
    bounds: Rect;
    cursor: Point | null;
    idleMs: number;
    battery: number | null;
    platforms: WalkPlatform[] | undefined;
    others: OtherCharacter[] | undefined;
    /** Draws returned in turn; when empty, 0.5. */
    draws: number[];
    advance(ms: number): void;
}

export function fakeWorld(start = Date.UTC(2026, 0, 5, 12, 0, 0)): FakeWorld {
    const world: FakeWorld = {
        t: start,
        bounds: { x: 0, y: 0, width: 1000, height: 600 },
        cursor: null,
        idleMs: 0,
        battery: null,
        platforms: undefined,
        others: undefined,
        draws: [],
        advance(ms: number) {
            world.t += ms;
        },
        env: undefined as unknown as RuntimeEnv,
    };
    world.env = {
        now: () => world.t,
        bounds: () => world.bounds,
        cursor: () => world.cursor,
        userIdleMs: () => world.idleMs,
        batteryPercent: () => world.battery,
        random: () => (world.draws.length > 0 ? world.draws.shift()! : 0.5),
        platforms: () => world.platforms ?? [],
        others: () => world.others ?? [],
    };
    return world;
}

/** A local-time timestamp for a clock time on a fixed day. */
export function at(hours: number, minutes: number): number {
    return new Date(2026, 0, 5, hours, minutes, 0).getTime();
}
