// The stage's crowd: the neighbour search along the strip sorted by x must
// find exactly the characters the search over every pair finds, in the same
// order, or meetings, chases and flights would change.
import { type OtherCharacter, type Rect, rectDistance } from "../../web/shared/behaviors.ts";
import { Crowd } from "../../web/stage/crowd.ts";
import { CharacterRuntime } from "../../web/stage/runtime.ts";
import { fakeWorld } from "./stage-helpers.ts";

type Member = { id: string; rect: Rect };

const box = (id: string, x: number, y: number, width = 80, height = 80): Member => ({ id, rect: { x, y, width, height } });

/** A repeatable crowd of n characters of mixed sizes on a stage of the given width. */
function scattered(n: number, width: number, seed: number): Member[] {
    let s = seed;
    const next = () => ((s = (s * 16807) % 2147483647) / 2147483647);
    return Array.from({ length: n }, (_v, i) => {
        const w = 20 + Math.floor(next() * 180);
        // Every fifth character stands on a shared x: equal keys in the sort.
        const x = i % 5 === 0 ? 300 : Math.floor(next() * width);
        return box(`c${i}`, x, Math.floor(next() * 600), w, 20 + Math.floor(next() * 120));
    });
}

function filled(members: Member[]): Crowd {
    const crowd = new Crowd();
    crowd.begin();
    members.forEach((m, i) => crowd.add(m.id, i, m.rect, []));
    crowd.end();
    return crowd;
}

const within = (list: OtherCharacter[], rect: Rect, radius: number) =>
    list.filter((o) => rectDistance(rect, o.rect) <= radius).map((o) => o.id);

function expectSameAsFullSearch(crowd: Crowd, members: Member[], radius: number): void {
    for (const m of members) {
        const all = crowd.others(m.id).map((o) => o.id);
        const full = within(crowd.others(m.id), m.rect, radius);
        const near = crowd.near(m.id, m.rect, radius);
        expect(within(near, m.rect, radius), `${m.id} at radius ${radius}`).toEqual(full);
        // A part of others(), in its order.
        const ids = near.map((o) => o.id);
        expect(all.filter((id) => ids.includes(id))).toEqual(ids);
    }
}

describe("the neighbour search", () => {
    const crowds: [string, Member[]][] = [
        ["nobody else", [box("a", 10, 10)]],
        // Edges exactly 80 px apart across, down, and on the diagonal (48, 64).
        ["exactly at the radius", [box("a", 100, 100), box("b", 260, 100), box("c", 100, 260), box("d", 228, 244), box("e", 261, 100)]],
        ["on equal x", [box("a", 200, 0), box("b", 200, 90), box("c", 200, 170), box("d", 200, 400), box("e", 200, 161)]],
        ["a wide character reaching from far left", [box("wide", 0, 100, 900, 40), box("a", 950, 100), box("b", 1061, 100, 10)]],
        ["overlapping and empty boxes", [box("a", 50, 50), box("b", 60, 60), box("dot", 100, 100, 0, 0), box("c", 181, 50, 0, 0)]],
        ["non-finite places", [box("a", 0, 0), box("nan", NaN, 0), box("inf", 40, 0, Infinity), box("b", 100, 0), box("up", 0, -Infinity)]],
        ["fractional coordinates", [box("a", 0.1, 0.2, 79.7, 80.3), box("b", 160.0000001, 0.2), box("c", 159.8, 0.2), box("d", 0.1, 160.5 - 1e-9)]],
        ["a dense floor", Array.from({ length: 50 }, (_v, i) => box(`f${i}`, (i * 97) % 920, 620))],
        ["scattered", scattered(60, 1200, 7)],
    ];
    it.each(crowds)("finds what the full search finds: %s", (_name, members) => {
        const crowd = filled(members);
        for (const radius of [0, 1, 80, 80.5, 250, Infinity])
            expectSameAsFullSearch(crowd, members, radius);
        expect(crowd.near(members[0]!.id, members[0]!.rect, NaN)).toEqual([]);
        expect(crowd.near(members[0]!.id, members[0]!.rect, -1)).toEqual([]);
    });

    it("stays right as the characters move, come and go from tick to tick", () => {
        const crowd = new Crowd();
        let members = scattered(40, 1000, 3);
        for (let tick = 0; tick < 30; tick++) {
            // Some walk a little, some jump across the stage (the kept order is then far off).
            members = members.map((m, i) => box(m.id, i % 7 === tick % 7 ? (m.rect.x * 13 + 400) % 1100 : m.rect.x + ((i % 3) - 1) * 9, m.rect.y, m.rect.width, m.rect.height));
            if (tick === 10)
                members = members.slice(0, 25);
            if (tick === 20)
                members = [...members, ...scattered(30, 1000, 11).map((m) => box(`n${m.id}`, m.rect.x, m.rect.y, m.rect.width, m.rect.height))];
            crowd.begin();
            members.forEach((m, i) => crowd.add(m.id, i, m.rect, []));
            crowd.end();
            expectSameAsFullSearch(crowd, members, 80);
        }
    });
});

describe("meetings through the crowd", () => {
    it("are the same events as with every other character searched, by id", () => {
        // Two runtimes walk through the same scripted crowd: one sees the
        // crowd's neighbour search and slots, the other a plain list.
        const def = {
            defaultState: "idle",
            states: { idle: {}, hi: { loop: false, durationMs: 50, next: "idle" }, cat: {} },
            triggers: [
                { on: "meet", state: "hi", params: { radiusPx: 40 }, cooldownMs: 100 },
                { on: "meet", state: "cat", priority: 1, params: { tag: "cat", radiusPx: 120 } },
            ],
        };
        const rect = { x: 500, y: 300, width: 80, height: 80 };
        const crowdWorld = fakeWorld();
        const listWorld = fakeWorld();
        const crowd = new Crowd();
        let members: OtherCharacter[] = [];
        crowdWorld.env.near = (r, radius) => crowd.near("me", r, radius);
        crowdWorld.env.others = () => crowd.others("me");
        listWorld.env.others = () => members.filter((m) => m.id !== "me").map((m) => ({ id: m.id, rect: { ...m.rect }, tags: m.tags }));
        const withCrowd = new CharacterRuntime(def, crowdWorld.env, { rect, petMode: true });
        const withList = new CharacterRuntime(def, listWorld.env, { rect, petMode: true });
        const log = (rt: CharacterRuntime) => {
            const seen: string[] = [];
            rt.onEvent((name, info) => seen.push(`${name}:${info.other?.id}:${info.fired}:${rt.state}`));
            return seen;
        };
        const seenWithCrowd = log(withCrowd);
        const seenWithList = log(withList);
        for (let tick = 0; tick < 120; tick++) {
            // Characters walk past at different speeds, one steps exactly onto the widest radius (120 px) and off.
            members = [
                { id: "dog", rect: { x: 100 + tick * 7, y: 300, width: 80, height: 80 }, tags: ["dog"] },
                { id: "cat", rect: { x: 900 - tick * 5, y: 320, width: 60, height: 60 }, tags: ["cat"] },
                { id: "edge", rect: { x: tick % 4 < 2 ? 700 : 701, y: 300, width: 80, height: 80 }, tags: [] },
                { id: "me", rect: { ...rect }, tags: [] },
            ];
            crowd.begin();
            members.forEach((m, i) => crowd.add(m.id, i, m.rect, m.tags));
            crowd.end();
            if (tick === 60)
                withCrowd.emit("drag_start"), withList.emit("drag_start");
            if (tick === 70)
                withCrowd.emit("drag_end"), withList.emit("drag_end");
            crowdWorld.advance(33);
            listWorld.advance(33);
            withCrowd.tick(33);
            withList.tick(33);
            expect(withCrowd.state).toBe(withList.state);
        }
        expect(seenWithCrowd.filter((e) => e.startsWith("meet")).length).toBeGreaterThan(10);
        expect(seenWithCrowd).toEqual(seenWithList);
    });
});
