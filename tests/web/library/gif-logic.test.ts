// GIF search's rules that need no page: a tile's shape, the merge of a page
// into the list, when scrolling may load more, and which failures mean the
// server has no GIF search.
import { ApiError, type GifRecord } from "../../../web/library/api.ts";
import { appendGifs, GIF_CAP, gifAspect, gifPageOf, isGifsOff, wantsMoreGifs } from "../../../web/library/views/gif-logic.ts";

const gif = (id: string): GifRecord => ({
    id, title: id, previewUrl: null, mp4Url: null, webpUrl: null, gifUrl: null, width: 1, height: 1, pageUrl: "", username: null, rating: "g",
});

describe("gifAspect", () => {
    it.each([
        [480, 270, 480 / 270],
        [100, 100, 1],
        [0, 0, 1],
        [200, 0, 1],
        [0, 200, 1],
        [Number.NaN, 100, 1],
        [-100, 50, 1],
        [1000, 100, 2],
        [200, 100, 2],
        [100, 1000, 0.6],
        [60, 100, 0.6],
    ])("%d × %d gives %d", (width, height, ratio) => {
        expect(gifAspect(width, height)).toBeCloseTo(ratio, 6);
    });
});

describe("the list of GIFs", () => {
    it("appends only GIFs not yet held, in the page's order, repeats within the page included", () => {
        const held = [gif("a"), gif("b")];
        expect(appendGifs(held, [gif("b"), gif("c"), gif("c"), gif("d")]).map((item) => item.id)).toEqual(["a", "b", "c", "d"]);
        expect(held.map((item) => item.id)).toEqual(["a", "b"]);
    });

    it.each([
        [0, 0, false],
        [24, 30, true],
        [30, 30, false],
        [216, 1000, true],
        [GIF_CAP, 1000, false],
        [GIF_CAP - 1, 1000, true],
    ])("with %d held of %d, more may load: %s", (held, total, more) => {
        expect(wantsMoreGifs(held, total)).toBe(more);
    });

    it("takes a page answer whatever it holds", () => {
        expect(gifPageOf({ items: [gif("a")], total: 40 })).toEqual({ items: [gif("a")], total: 40 });
        expect(gifPageOf({ items: [gif("a"), null, { title: "no id" }] })).toEqual({ items: [gif("a")], total: 1 });
        expect(gifPageOf(null)).toEqual({ items: [], total: 0 });
        expect(gifPageOf({ items: "nope", total: "12" })).toEqual({ items: [], total: 0 });
    });
});

describe("isGifsOff", () => {
    it.each([
        [new ApiError(503, "GIPHY_NOT_CONFIGURED", "off"), true],
        [new ApiError(404, "NOT_FOUND", "no route"), true],
        [new ApiError(501, "NOT_IMPLEMENTED", "later"), false],
        [new ApiError(500, "INTERNAL", "boom"), false],
        [new ApiError(0, "network", "offline"), false],
        [new Error("503"), false],
        [null, false],
    ])("%o → %s", (error, off) => {
        expect(isGifsOff(error)).toBe(off);
    });
});
