const sent = vi.hoisted(() => ({ hits: [] as unknown[][], fail: false }));
vi.mock("../../web/shared/ipc.ts", () => ({
    ipc: {
        stageSetHitRects: (rects: unknown[]) => {
            sent.hits.push(rects);
            return sent.fail ? Promise.reject(new Error("no stage")) : Promise.resolve();
        },
        stageSetDrawnRects: () => Promise.resolve(),
    },
}));

import type { Rect } from "../../web/shared/behaviors.ts";
import { type RegionSource, StageRegions } from "../../web/stage/regions.ts";

function character(id: string, rect: Rect): RegionSource {
    return {
        id,
        drawnNatively: true,
        drawnBox: () => rect,
        hitRect: () => ({ id, ...rect }),
    };
}

function stage(edit: boolean) {
    const pet = { x: 10, y: 20, width: 80, height: 80 };
    const host = {
        edit,
        hidden: false,
        bubble: null as DOMRect | null,
        views: new Map([["a", character("a", pet)]]),
        viewList: () => [...host.views.values()],
        breakBox: () => host.bubble,
        breakOpen: () => host.bubble !== null,
        pointer: null as { x: number; y: number } | null,
        cursor: () => host.pointer,
    };
    const regions = new StageRegions({} as HTMLElement, host, () => Date.now());
    return { host, regions, pet };
}

/** Thirty steps a second for a second, as ticks ask: the rectangles' changes as they are sent. */
async function walk(regions: StageRegions, pet: Rect): Promise<void> {
    for (let i = 0; i < 30; i++) {
        pet.x += 2;
        regions.hitsChanged(false);
        await vi.advanceTimersByTimeAsync(33);
    }
}

describe("the stage's hit rectangles", () => {
    beforeEach(() => {
        vi.useFakeTimers();
        sent.hits.length = 0;
        sent.fail = false;
    });

    it("in play mode, once none are told, walking characters send none and keep no timer", async () => {
        const { regions, pet } = stage(false);
        regions.hitsChanged(true);
        expect(sent.hits).toEqual([[]]);
        await walk(regions, pet);
        expect(sent.hits).toEqual([[]]);
        regions.hitsChanged(false);
        expect(vi.getTimerCount()).toBe(0);
    });

    it("in edit mode a walking character is told at most every 100 ms, and where it ends", async () => {
        const { regions, pet } = stage(true);
        regions.hitsChanged(true);
        await walk(regions, pet);
        await vi.advanceTimersByTimeAsync(200);
        expect(sent.hits.length).toBeGreaterThanOrEqual(9);
        expect(sent.hits.length).toBeLessThanOrEqual(12);
        expect(sent.hits.at(-1)).toEqual([{ id: "a", x: 70, y: 20, width: 80, height: 80 }]);
    });

    it.each([
        ["a break bubble opened in play mode", false],
        ["a send that failed", true],
    ])("%s is told at the next change", async (_, failFirst) => {
        const { host, regions, pet } = stage(false);
        sent.fail = failFirst;
        regions.hitsChanged(true);
        await vi.advanceTimersByTimeAsync(0);
        sent.fail = false;
        if (!failFirst)
            host.bubble = { left: 100, top: 50, width: 40, height: 20 } as DOMRect;
        await walk(regions, pet);
        const expected = failFirst ? [] : [{ id: "ui:break", x: 96, y: 46, width: 48, height: 28 }];
        expect(sent.hits.at(-1)).toEqual(expected);
        expect(sent.hits.length).toBe(2);
    });

    describe("with the pointer the backend tells of", () => {
        it.each([
            // pointer, what is sent after the first list: a pointer far from
            // where the character is and was holds its steps back.
            ["far from the character", { x: 900, y: 700 }, 0],
            ["on its way", { x: 100, y: 60 }, "throttled"],
        ] as const)("%s", async (_, pointer, after) => {
            const { host, regions, pet } = stage(true);
            host.pointer = pointer;
            regions.hitsChanged(true);
            await walk(regions, pet);
            await vi.advanceTimersByTimeAsync(200);
            if (after === 0)
                expect(sent.hits).toEqual([[{ id: "a", x: 10, y: 20, width: 80, height: 80 }]]);
            else
                expect(sent.hits.length).toBeGreaterThanOrEqual(9);
        });

        it("a character that leaves the pointer is told, the backend having it under the pointer", async () => {
            const { host, regions, pet } = stage(true);
            host.pointer = { x: 50, y: 60 };
            regions.hitsChanged(true);
            pet.x = 600;
            await vi.advanceTimersByTimeAsync(200);
            regions.hitsChanged(false);
            expect(sent.hits.at(-1)).toEqual([{ id: "a", x: 600, y: 20, width: 80, height: 80 }]);
        });

        it("a held change goes out as soon as the pointer comes near, or the window takes it", async () => {
            const { host, regions, pet } = stage(true);
            host.pointer = { x: 900, y: 700 };
            regions.hitsChanged(true);
            await walk(regions, pet);
            regions.pointerMoved();
            expect(sent.hits.length).toBe(1);
            host.pointer = { x: 150, y: 60 };
            regions.pointerMoved();
            expect(sent.hits.at(-1)).toEqual([{ id: "a", x: 70, y: 20, width: 80, height: 80 }]);

            pet.x += 2;
            host.pointer = { x: 900, y: 700 };
            await vi.advanceTimersByTimeAsync(200);
            regions.hitsChanged(false);
            expect(sent.hits.length).toBe(2);
            // Over the window the pointer is on a rectangle the backend has, wherever it was last told.
            regions.pointerMoved(true);
            expect(sent.hits.at(-1)).toEqual([{ id: "a", x: 72, y: 20, width: 80, height: 80 }]);
            regions.pointerMoved(true);
            expect(sent.hits.length).toBe(3);
        });

        it("a rectangle that comes or goes is told even with the pointer far", async () => {
            const { host, regions } = stage(true);
            host.pointer = { x: 900, y: 700 };
            regions.hitsChanged(true);
            host.views.set("b", character("b", { x: 300, y: 20, width: 80, height: 80 }));
            await vi.advanceTimersByTimeAsync(200);
            regions.hitsChanged(false);
            expect(sent.hits.at(-1)?.map((r) => (r as { id: string }).id)).toEqual(["a", "b"]);
            host.views.delete("a");
            await vi.advanceTimersByTimeAsync(200);
            regions.hitsChanged(false);
            expect(sent.hits.at(-1)?.map((r) => (r as { id: string }).id)).toEqual(["b"]);
        });
    });
});
