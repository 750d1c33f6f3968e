// The create wizard's and the publish form's rules that need no page:
// which files are taken in, frame animation names, start positions, the
// drawn box, tags and the upload's metadata and parts.
import {
    drawnBox,
    frameAnimationName,
    FRAME_PICKER_TYPES,
    naturalSort,
    parseTags,
    planFrames,
    startPositionFields,
    uploadMeta,
    uploadParts,
    usableFiles,
} from "../../../web/library/views/create-logic.ts";
import { FRAME_FILE_TYPES } from "../../../web/shared/constants.ts";
import type { DisplayInfo, LocalAsset } from "../../../web/library/types.ts";

function asset(fields: Partial<LocalAsset>): LocalAsset {
    return {
        id: "la_1", name: "Cat", path: "/data/library/la_1.png", assetType: "png", fileSize: 10, width: 0, height: 0,
        motionPreset: null, frames: null, fps: null, createdAt: "2026-12-01T10:00:00Z", ...fields,
    };
}

const display = (id: string, primary: boolean, width: number, height: number): DisplayInfo => ({
    id, name: id, primary, workArea: { x: 0, y: 0, width, height }, scaleFactor: 1,
});

describe("taking files in", () => {
    it("keeps the importable extensions in any letter case, and browser blobs only outside the shell", () => {
        const given = ["/a/cat.GIF", "/a/notes.txt", "/a/photo.jpeg", "/a/clip.mp4", "/a/noext", "blob:http://x/1"];
        expect(usableFiles(given, true)).toEqual(["/a/cat.GIF", "/a/clip.mp4"]);
        expect(usableFiles(given, false)).toEqual(["/a/cat.GIF", "/a/clip.mp4", "blob:http://x/1"]);
    });

    it.each([
        ["/d/walk_1.png", "walk"],
        ["/d/walk-12.png", "walk"],
        ["/d/walk 3.webp", "walk"],
        ["/d/walk3.png", "walk"],
        ["/d/walk__3.png", "walk_"],
        ["/d/2024_07.png", "2024"],
        ["/d/0001.png", "My animation"],
        ["/d/cat.png", "cat"],
    ])("names the animation of %s %j", (first, name) => {
        expect(frameAnimationName(first, "My animation")).toBe(name);
    });

    it("caps a frame animation at 60 files, in the order given", () => {
        const paths = Array.from({ length: 61 }, (_, index) => `/d/f${index + 1}.png`);
        const plan = planFrames(paths, "x");
        expect(plan.paths).toEqual(paths.slice(0, 60));
        expect(plan.capped).toBe(true);
        expect(planFrames(paths.slice(0, 60), "x").capped).toBe(false);
    });

    it("sorts picked frames by the numbers in their names", () => {
        expect(naturalSort(["/f/step10.png", "/f/step2.png", "/f/step1.png", "/f/a.png"])).toEqual(["/f/a.png", "/f/step1.png", "/f/step2.png", "/f/step10.png"]);
    });

    it("offers only png and webp frames, leaving the shared list as it is", () => {
        expect(FRAME_PICKER_TYPES).toEqual(["png", "webp"]);
        expect(FRAME_FILE_TYPES).toEqual(["png", "webp", "gif", "apng", "jpg", "jpeg"]);
    });
});

describe("the start position", () => {
    const displays = [display("HDMI-1", false, 1280, 1024), display("DP-1", true, 1920, 1040)];

    it.each([
        ["right", { position: { x: 1700, y: 430 }, displayId: "DP-1" }],
        ["left", { position: { x: 40, y: 430 }, displayId: "DP-1" }],
        ["top", { position: { x: 870, y: 40 }, displayId: "DP-1" }],
        ["bottom", { position: { x: 870, y: 820 }, displayId: "DP-1" }],
        ["bottom-right", { position: "bottom-right" }],
        ["center", { position: "center" }],
        ["top-left", { position: "top-left" }],
    ] as const)("of %s on the primary display, size 180", (cell, fields) => {
        expect(startPositionFields(cell, displays, 180)).toEqual(fields);
    });

    it("uses the first display without a primary one, and the centre without any", () => {
        expect(startPositionFields("left", [display("A", false, 800, 601)], 96)).toEqual({ position: { x: 40, y: 253 }, displayId: "A" });
        expect(startPositionFields("right", [], 96)).toEqual({ position: "center" });
        expect(startPositionFields("right", null, 96)).toEqual({ position: "center" });
    });

    it.each([
        [200, 100, 180, { width: 180, height: 90 }],
        [100, 200, 180, { width: 90, height: 180 }],
        [0, 100, 180, { width: 180, height: 180 }],
        [null, null, 96, { width: 96, height: 96 }],
    ])("draws %s × %s at %s as %j", (width, height, size, box) => {
        expect(drawnBox(width, height, size)).toEqual(box);
    });
});

describe("the upload", () => {
    it("splits tags at commas, # and blanks, lower-cases them and keeps repeats, at most 10 of 24 characters", () => {
        expect(parseTags("#Cat, ,cute  CAT##pixel")).toEqual(["cat", "cute", "cat", "pixel"]);
        expect(parseTags("a b c d e f g h i j k l")).toHaveLength(10);
        expect(parseTags("x".repeat(30))).toEqual(["x".repeat(24)]);
        expect(parseTags("  ")).toEqual([]);
        // Characters, not UTF-16 units: an emoji as the 24th character stays whole.
        expect(parseTags("x".repeat(23) + "🐸🐸")).toEqual(["x".repeat(23) + "🐸"]);
        expect(parseTags("🐸".repeat(30))).toEqual(["🐸".repeat(24)]);
    });

    it("orders the metadata's keys and leaves out those without a value", () => {
        const frames = asset({ assetType: "frames", frames: ["/f/1.png", "/f/2.png"], fps: null, width: 64, height: 48, motionPreset: "none" });
        const meta = uploadMeta(frames, { name: "  ", categorySlug: "", tags: "#A", visibility: "private" }, "My character");
        expect(JSON.stringify(meta)).toBe('{"name":"My character","tags":["a"],"visibility":"private","fps":12,"transparent":true,"width":64,"height":48}');

        const still = asset({ motionPreset: "bounce" });
        const named = uploadMeta(still, { name: "x".repeat(70), categorySlug: "animals", tags: "", visibility: "public" }, "My character");
        expect(Object.keys(named)).toEqual(["name", "categorySlug", "tags", "visibility", "motionPreset", "transparent"]);
        expect(named.name).toHaveLength(60);

        const emoji = uploadMeta(still, { name: " " + "y".repeat(59) + "🐱🐱 ", categorySlug: "", tags: "", visibility: "private" }, "My character");
        expect(emoji.name).toBe("y".repeat(59) + "🐱");
    });

    it("names the file parts: numbered frames, or the one file after the name", () => {
        const frames = asset({ assetType: "frames", frames: ["/f/a.webp", "/f/b", "/f/c.PNG"] });
        expect(uploadParts(frames, "Walk").map((part) => [part.field, part.filename, part.type])).toEqual([
            ["frames", "frame-001.webp", "image/webp"],
            ["frames", "frame-002.png", "image/png"],
            ["frames", "frame-003.png", "image/png"],
        ]);
        expect(uploadParts(asset({ path: "/d/clip.webm", assetType: "webm" }), "Dancing Çat!")[0]).toMatchObject({ field: "file", filename: "dancing-cat.webm", type: "video/webm" });
        expect(uploadParts(asset({ path: "/d/blob", assetType: "gif" }), "G")[0]).toMatchObject({ filename: "g.gif", type: "image/gif" });
        expect(uploadParts(asset({ path: "/d/blob", assetType: "svg" }), "S")[0]).toMatchObject({ filename: "s.svg", type: "application/octet-stream" });
    });
});
