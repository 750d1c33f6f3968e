import type { KobaluneBridge } from "../../web/shared/bridge.ts";
import {
    animationTypeFor,
    categoryName,
    currentSeasonalEvent,
    formatBytes,
    formatCompact,
    formatRelativeTime,
    oneStateCharacter,
    slugify,
} from "../../web/shared/constants.ts";
import { EVENTS, on } from "../../web/shared/events.ts";
import { playableMedia, resolveFileUrl } from "../../web/shared/files.ts";
import { ipc } from "../../web/shared/ipc.ts";

type Global = { window?: { __kobalune?: KobaluneBridge } };
const global = globalThis as Global;

function fakeShell(reply: (cmd: string, args: object) => Promise<unknown> = () => Promise.resolve(null)) {
    const calls: [string, object][] = [];
    const listeners = new Map<string, (p: unknown) => void>();
    global.window = {
        __kobalune: {
            invoke: (cmd, args) => {
                calls.push([cmd, args ?? {}]);
                return reply(cmd, args ?? {});
            },
            shell: () => Promise.resolve(null),
            listen: (event, handler) => {
                listeners.set(event, handler);
                return () => listeners.delete(event);
            },
        },
    };
    return { calls, listeners };
}

afterEach(() => {
    delete global.window;
});

describe("commands and events", () => {
    it("each wrapper sends its command with exactly its argument object", async () => {
        const { calls } = fakeShell();
        await ipc.getState();
        await ipc.updateOverlay("o1", { size: 90 });
        await ipc.importLocalFile("/a.gif");
        await ipc.stageSetHitRects([{ id: "o1", x: 1, y: 2, width: 3, height: 4 }]);
        await ipc.stageSetDrawnRects([{ id: "ui", x: 0, y: 0, width: 32, height: 32 }]);
        const sprite = { id: "o1", picture: "seed/a.svg", kind: "svg", state: "idle", x: 1, y: 2, width: 3, height: 4, mirrored: false, opacity: 1, timeMs: 0, atMs: 9, speed: 1, paused: false, vx: 0, vy: 0 };
        const bubble = { id: "o1", text: "Hi", x: 1, y: 2, width: 30, height: 35, below: false, startMs: 9, outMs: 4009 };
        await ipc.stageSetSprites([sprite]);
        await ipc.stageSetBubbles([bubble]);
        await ipc.stageOverlayMoved("o1", 5, 6);
        await ipc.stageDragState(false);
        await ipc.breakSnooze(5);
        await ipc.quit();
        expect(calls).toEqual([
            ["get_state", {}],
            ["update_overlay", { id: "o1", patch: { size: 90 } }],
            ["import_local_file", { path: "/a.gif" }],
            ["stage_set_hit_rects", { rects: [{ id: "o1", x: 1, y: 2, width: 3, height: 4 }] }],
            ["stage_set_drawn_rects", { rects: [{ id: "ui", x: 0, y: 0, width: 32, height: 32 }] }],
            ["stage_set_sprites", { sprites: [sprite] }],
            ["stage_set_bubbles", { bubbles: [bubble] }],
            ["stage_overlay_moved", { id: "o1", x: 5, y: 6 }],
            ["stage_drag_state", { dragging: false }],
            ["break_snooze", { minutes: 5 }],
            ["quit_app", {}],
        ]);
        expect(Object.keys(ipc)).toHaveLength(35);
    });

    it("track swallows its failure; other commands reject with the message", async () => {
        fakeShell(() => Promise.reject("Overlay not found"));
        await expect(ipc.track("x", null, { kind: "water" })).resolves.toBeUndefined();
        await expect(ipc.removeOverlay("nope")).rejects.toBe("Overlay not found");
    });

    it("on hands the payload alone and resolves to a stop function", async () => {
        const { listeners } = fakeShell();
        const seen: unknown[] = [];
        const stop = await on(EVENTS.platforms, (p) => seen.push(p));
        listeners.get("kobalune://platforms")?.([{ id: 1 }]);
        stop();
        expect(seen).toEqual([[{ id: 1 }]]);
        expect(listeners.size).toBe(0);
        expect(Object.keys(EVENTS)).toHaveLength(12);
    });
});

describe("resolveFileUrl", () => {
    const data = "/home/me/.local/share/app.kobalune.desktop";
    /** A shell whose data folder is `data`; it records the paths it was asked about. */
    function shellWithDataFolder() {
        fakeShell();
        const asked: string[] = [];
        global.window!.__kobalune!.fileUrl = (path: string) => {
            asked.push(path);
            return path.startsWith(`${data}/`) ? `kobalune-asset://localhost${path.split("/").map(encodeURIComponent).join("/")}` : null;
        };
        return asked;
    }

    it.each([
        // [reference, inside the shell, in a plain browser]
        [`${data}/library/a b#1.gif`, "kobalune-asset://localhost/home/me/.local/share/app.kobalune.desktop/library/a%20b%231.gif", `/seed/${data}/library/a b#1.gif`],
        ["/cat-idle.svg", "/seed//cat-idle.svg", "/seed//cat-idle.svg"],
        ["/etc/passwd", "/seed//etc/passwd", "/seed//etc/passwd"],
        ["/home/me/Pictures/cat.png", "/seed//home/me/Pictures/cat.png", "/seed//home/me/Pictures/cat.png"],
        ["/seed/cat.svg", "/seed/cat.svg", "/seed/cat.svg"],
    ])("%s is a local file only inside the shell's data folder", (ref, inShell, inBrowser) => {
        expect(resolveFileUrl(ref)).toBe(inBrowser);
        const asked = shellWithDataFolder();
        expect(resolveFileUrl(ref)).toBe(inShell);
        // Only a path outside the catalog's folder is the shell's to judge.
        expect(asked).toEqual(ref.startsWith("/seed/") ? [] : [ref]);
    });

    it.each([
        ["HTTPS://Example.test/a.png", "HTTPS://Example.test/a.png"],
        ["data:image/png;base64,AA", "data:image/png;base64,AA"],
        ["blob:kobalune-app://x/1", "blob:kobalune-app://x/1"],
        ["seed/cat.svg", "/seed/cat.svg"],
        ["/seed/cat.svg", "/seed/cat.svg"],
        ["cat-idle.svg", "/seed/cat-idle.svg"],
        ["C:\\Users\\me\\cat.gif", "kobalune-asset://localhost/C%3A/Users/me/cat.gif"],
        ["kobalune-asset://localhost/x.png", "kobalune-asset://localhost/x.png"],
    ])("%s becomes %s", (ref, url) => {
        expect(resolveFileUrl(ref)).toBe(url);
    });
});

describe("playableMedia", () => {
    afterEach(() => vi.unstubAllGlobals());

    it("hands web and blob addresses over as they are, and reads a local file into a blob it frees on release", async () => {
        const fetched: string[] = [];
        const revoked: string[] = [];
        vi.stubGlobal("fetch", async (url: string) => {
            fetched.push(url);
            return new Response(new Blob(["webm bytes"]), { status: 200 });
        });
        vi.stubGlobal("URL", Object.assign(Object.create(URL), {
            createObjectURL: (blob: Blob) => `blob:test/${blob.type || "untyped"}/${blob.size}`,
            revokeObjectURL: (url: string) => revoked.push(url),
        }));
        for (const url of ["https://cdn.test/clip.mp4", "blob:kobalune-app://x/1"]) {
            const media = await playableMedia(url);
            expect(media.url).toBe(url);
            media.release();
        }
        expect(fetched).toEqual([]);
        expect(revoked).toEqual([]);

        const local = await playableMedia("kobalune-asset://localhost/home/me/clip.webm", "video/webm");
        expect(fetched).toEqual(["kobalune-asset://localhost/home/me/clip.webm"]);
        expect(local.url).toBe("blob:test/video/webm/10");
        local.release();
        expect(revoked).toEqual(["blob:test/video/webm/10"]);
    });

    it("fails when the file cannot be read", async () => {
        vi.stubGlobal("fetch", async () => new Response("", { status: 404 }));
        await expect(playableMedia("kobalune-asset://localhost/gone.webm")).rejects.toThrow("404");
    });
});

describe("shared constants and formatting", () => {
    it.each([
        [new Date(2026, 11, 31), "new-year"],
        [new Date(2026, 0, 10), "new-year"],
        [new Date(2026, 0, 11), null],
        [new Date(2026, 10, 2), "halloween"],
        [new Date(2026, 1, 7), "valentines"],
    ])("the seasonal event on %s is %s", (date, key) => {
        expect(currentSeasonalEvent(date)?.key ?? null).toBe(key);
    });

    it("slugify folds Turkish letters, symbols and long texts", () => {
        expect(slugify("Çılgın Ğüşö Kedi!")).toBe("cilgin-guso-kedi");
        expect(slugify("★★★")).toBe("character");
        const long = slugify(`${"a".repeat(59)} bcd`);
        expect(long).toBe(`${"a".repeat(59)}-`);
    });

    it.each([
        [1023, "1023 B"],
        [1536, "2 KB"],
        [1572864, "1.5 MB"],
    ])("formatBytes(%d) is %s", (n, text) => {
        expect(formatBytes(n)).toBe(text);
    });

    it("relative times round at each unit", () => {
        const now = 1_000_000_000;
        expect(formatRelativeTime(now - 89_000, now, "en")).toBe("1m ago");
        expect(formatRelativeTime(now - 3_570_000, now, "en")).toBe("1h ago");
        expect(formatRelativeTime(now - 300_000, now)).toBe("5 dk önce");
        expect(formatRelativeTime(now + 5000, now, "en")).toBe("just now");
    });

    it("the small builders", () => {
        expect(oneStateCharacter({ id: "x", name: "X", width: 0, height: 50, animation: { type: "image", src: "a" } }).baseSize)
            .toEqual({ width: 200, height: 50 });
        expect(["webm", "mp4", "svg", "frames", "gif"].map(animationTypeFor)).toEqual(["video", "video", "svg", "frames", "image"]);
        expect(categoryName("meme-lords", "tr")).toBe("meme-lords");
        expect(categoryName("animals", "tr")).toBe("Hayvanlar");
        expect(formatCompact(1500, "en")).toBe("1.5K");
    });
});
