// The stage's tick schedule and the step of its cast, on a fake clock: when a
// tick is due, that a stopped or still stage keeps no timer, and that every
// character moves before any draws.
import type { Rect } from "../../web/shared/behaviors.ts";
import { Cast, type CastMember } from "../../web/stage/cast.ts";
import { type ScheduleClock, TickSchedule } from "../../web/stage/schedule.ts";

function fakeClock() {
    const timers = new Map<number, { at: number; run: () => void }>();
    let next = 1;
    const clock = {
        t: 1000,
        timers,
        now: () => clock.t,
        setTimeout: (run: () => void, ms: number) => {
            const id = next++;
            timers.set(id, { at: clock.t + ms, run });
            return id as unknown as ReturnType<typeof setTimeout>;
        },
        clearTimeout: (id: ReturnType<typeof setTimeout>) => {
            timers.delete(id as unknown as number);
        },
        /** The delays of the timers set, from now. */
        delays: () => [...timers.values()].map((t) => t.at - clock.t),
    };
    return clock satisfies ScheduleClock;
}

function schedule(due: (now: number, lastTick: number) => number | null) {
    const clock = fakeClock();
    const host = { stopped: false, ticks: 0, due };
    const s = new TickSchedule({ stopped: () => host.stopped, due: (now, last) => host.due(now, last), tick: () => host.ticks++ }, clock);
    return { clock, host, s };
}

describe("TickSchedule", () => {
    it("sets one timer for the tick due, and none when nothing needs one or the stage is stopped", () => {
        const { clock, host, s } = schedule((_now, last) => last + 33);
        s.wake();
        expect(clock.delays()).toEqual([33]);
        expect(s.pending).toBe(true);
        host.due = () => null;
        s.wake();
        expect(clock.timers.size).toBe(0);
        expect(s.pending).toBe(false);
        host.due = (_now, last) => last + 33;
        s.wake();
        host.stopped = true;
        s.wake();
        expect(clock.timers.size).toBe(0);
        s.soon();
        expect(clock.timers.size).toBe(0);
    });

    it.each([
        ["a later tick keeps the earlier timer", 2000, [33]],
        ["one within a millisecond keeps it too", 1032.5, [33]],
        ["an earlier one replaces it", 1010, [10]],
    ])("%s", (_name, second, delays) => {
        const { clock, host, s } = schedule(() => 1033);
        s.wake();
        host.due = () => second;
        s.wake();
        expect(clock.delays()).toEqual(delays);
    });

    it("a due time already past ticks at once; soon() does too, replacing the timer", () => {
        const { clock, s } = schedule(() => 900);
        s.wake();
        expect(clock.delays()).toEqual([0]);
        const again = schedule(() => 5000);
        again.s.wake();
        again.s.soon();
        expect(again.clock.delays()).toEqual([0]);
        again.clock.timers.values().next().value!.run();
        expect(again.host.ticks).toBe(1);
    });

    it("a tick's step is the time since the last one, at most 250 ms", () => {
        const { clock, s } = schedule(() => null);
        clock.t += 40;
        expect(s.begin()).toEqual({ now: 1040, dt: 40 });
        clock.t += 5000;
        expect(s.begin()).toEqual({ now: 6040, dt: 250 });
        // The next due time counts from the last tick.
        const seen: number[] = [];
        const { s: t, clock: c } = schedule((_now, last) => (seen.push(last), null));
        c.t = 1200;
        t.begin();
        t.wake();
        expect(seen).toEqual([1200]);
    });
});

function member(id: string, log: string[], moves = false, x = 0): CastMember & { runtime: { rect: Rect } } {
    return {
        id,
        slot: 0,
        runtime: { rect: { x, y: 0, width: 50, height: 50 } },
        tags: [],
        advance: () => (log.push(`advance ${id}`), moves),
        draw: () => (log.push(`draw ${id}`), false),
    };
}

describe("Cast", () => {
    it("moves every character before any draws, and tells whether anything changed", () => {
        const log: string[] = [];
        const still = [member("a", log), member("b", log)];
        const cast = new Cast(() => still, () => true);
        expect(cast.step(16, 0, 33)).toBe(false);
        expect(log).toEqual(["advance a", "advance b", "draw a", "draw b"]);
        const moving = [member("a", log), member("b", log, true)];
        expect(new Cast(() => moving, () => true).step(16, 0, 33)).toBe(true);
    });

    it("shows the others as they stand at the tick, and nobody when characters don't see each other", () => {
        const log: string[] = [];
        const members = [member("a", log, false, 0), member("b", log, false, 60)];
        let interactions = true;
        const cast = new Cast(() => members, () => interactions);
        expect(cast.others("a").map((o) => o.id)).toEqual(["b"]);
        members[1]!.runtime.rect.x = 400;
        expect(cast.others("a")[0]!.rect.x).toBe(60);
        cast.step(16, 0, 33);
        expect(cast.others("a")[0]!.rect.x).toBe(400);
        expect(cast.near("a", members[0]!.runtime.rect, 100)).toEqual([]);
        interactions = false;
        expect(cast.others("a")).toEqual([]);
        expect(cast.near("a", members[0]!.runtime.rect, 1000)).toEqual([]);
    });
});
