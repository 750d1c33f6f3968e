// The widgets' pure choices, and server text that stays text.
import { createElement } from "react";
import { renderToStaticMarkup } from "react-dom/server";
import { I18nProvider } from "../../../web/library/i18n/index.ts";
import { StoreContext } from "../../../web/library/store/context.ts";
import {
    AssetCard,
    assetMedia,
    characterAnimation,
    Chip,
    colorProperty,
    EmptyState,
    formatAccelerator,
    frameStepMs,
    isSvgUrl,
    isVideoUrl,
    KeyCaps,
    safeColor,
    SectionHead,
} from "../../../web/library/widgets/index.ts";
import {
    holdAnimations,
    moveAnimations,
    movingPreviews,
    onPreviewTick,
    passingAnimations,
    passOnPreviewClock,
    PREVIEW_FPS,
    PREVIEW_TICKS_PER_SECOND,
} from "../../../web/library/widgets/clock.ts";
import { addCover, type Sight, watchSeen, watchSight } from "../../../web/library/widgets/seen.ts";
import { assetRecord, fakeStore } from "./fake-store.ts";

describe("formatAccelerator", () => {
    it.each([
        ["CommandOrControl+Alt+L", "Ctrl + Alt + L"],
        ["CmdOrCtrl+Shift+H", "Ctrl + Shift + H"],
        ["Control+Space", "Ctrl + Space"],
        ["Super+Alt+K", "Super + Alt + K"],
        ["F8", "F8"],
        ["Alt+constructor", "Alt + constructor"],
    ])("%s reads %s", (accelerator, shown) => {
        expect(formatAccelerator(accelerator)).toBe(shown);
    });

    it("shows each part as its own key cap", () => {
        expect(renderToStaticMarkup(createElement(KeyCaps, { shortcut: "CommandOrControl+Alt+L" }))).toBe(
            '<span class="kbd-group"><kbd>Ctrl</kbd><kbd>Alt</kbd><kbd>L</kbd></span>',
        );
    });
});

describe("assetMedia", () => {
    const base = { previewUrl: null, assetType: "svg", assetUrl: "https://cdn.test/a.svg", thumbnailUrl: "https://cdn.test/t.png" };
    it.each([
        ["a webm preview", { previewUrl: "https://cdn.test/p.webm" }, "video", "https://cdn.test/p.webm"],
        ["an MP4 preview with a query", { previewUrl: "https://cdn.test/p.MP4?v=2" }, "video", "https://cdn.test/p.MP4?v=2"],
        ["a preview that only mentions webm", { previewUrl: "https://cdn.test/webm/p.png" }, "image", "https://cdn.test/webm/p.png"],
        ["a gif preview", { previewUrl: "https://cdn.test/p.gif" }, "image", "https://cdn.test/p.gif"],
        ["a webm asset without preview", { assetType: "webm", assetUrl: "https://cdn.test/a.webm" }, "video", "https://cdn.test/a.webm"],
        ["an mp4 asset without preview", { assetType: "mp4", assetUrl: "https://cdn.test/a" }, "video", "https://cdn.test/a"],
        ["an image asset", {}, "image", "https://cdn.test/a.svg"],
        ["frames with a thumbnail", { assetType: "frames" }, "image", "https://cdn.test/t.png"],
        ["frames without a thumbnail", { assetType: "frames", thumbnailUrl: null }, "image", "https://cdn.test/a.svg"],
    ] as const)("%s", (_name, fields, kind, src) => {
        expect(assetMedia({ ...base, ...fields })).toEqual({ kind, src });
    });

    it("tells videos by the path's ending only", () => {
        expect([isVideoUrl("x.webm"), isVideoUrl("x.webm#t=1"), isVideoUrl("x.webmx"), isVideoUrl("x.mp4?a=b.png")]).toEqual([true, false, false, true]);
    });
});

describe("isSvgUrl", () => {
    it("tells vector art by the path's ending or by SVG data", () => {
        expect([
            isSvgUrl("/seed/cat-idle.svg"),
            isSvgUrl("https://cdn.test/a.SVG?v=2"),
            isSvgUrl("data:image/svg+xml;base64,PHN2Zy8+"),
            isSvgUrl("https://cdn.test/svg/a.png"),
            isSvgUrl("https://cdn.test/a.svgz"),
        ]).toEqual([true, true, true, false, false]);
    });
});

describe("the preview clock", () => {
    afterEach(() => {
        vi.useRealTimers();
    });

    // Each preview moves in a frame of its own: a tick moves one, in turn,
    // at PREVIEW_FPS each until the clock would tick faster than its limit,
    // then sharing the limit's ticks.
    it.each([
        { moving: 1, each: PREVIEW_FPS },
        { moving: 2, each: PREVIEW_FPS },
        { moving: 3, each: PREVIEW_TICKS_PER_SECOND / 3 },
        { moving: 6, each: PREVIEW_TICKS_PER_SECOND / 6 },
        { moving: 8, each: PREVIEW_TICKS_PER_SECOND / 8 },
    ])("moves $moving previews one a tick, each about $each times a second, and stops once none moves", ({ moving, each }) => {
        vi.useFakeTimers();
        const moves: number[][] = Array.from({ length: moving }, () => []);
        const ticks: number[] = [];
        const stops = moves.map((list) => onPreviewTick((now) => {
            list.push(now);
            ticks.push(now);
        }));
        // Each is placed at once, then moves in its turns.
        expect(moves.map((list) => list.length)).toEqual(moves.map(() => 1));
        ticks.length = 0;
        vi.advanceTimersByTime(2000);
        for (const list of moves) {
            expect(list.length - 1).toBeGreaterThanOrEqual(Math.floor(2 * each) - 1);
            expect(list.length - 1).toBeLessThanOrEqual(Math.ceil(2 * each) + 1);
        }
        // No two previews move in the same tick.
        expect(new Set(ticks).size).toBe(ticks.length);
        for (const stop of stops)
            stop();
        expect(movingPreviews()).toBe(0);
        expect(vi.getTimerCount()).toBe(0);
    });

    /** A stand-in for an animation of `endTime` ms that records the times it is moved to. */
    function fakeAnimation(endTime: number) {
        const times: number[] = [];
        let time = 0;
        return {
            times,
            finished: 0,
            playState: "running",
            effect: { getComputedTiming: () => ({ endTime }) },
            get currentTime() {
                return time;
            },
            set currentTime(value: number) {
                time = value;
                times.push(value);
            },
            pause() {
                this.playState = "paused";
            },
            finish() {
                this.finished++;
                time = endTime;
            },
        };
    }

    it("moves an entrance on every tick, beside the previews' turns, until it ends, then stops", () => {
        vi.useFakeTimers();
        const turns: number[] = [];
        const stopPreview = onPreviewTick((now) => turns.push(now));
        const rise = fakeAnimation(520);
        const forever = fakeAnimation(Number.POSITIVE_INFINITY);
        passOnPreviewClock([rise, forever] as unknown as Animation[]);
        // One that never ends is no entrance: it is left as it runs.
        expect([forever.playState, passingAnimations()]).toEqual(["running", 1]);
        expect(rise.playState).toBe("paused");
        turns.length = 0;
        rise.times.length = 0;
        vi.advanceTimersByTime(500);
        // Drawn at the clock's limit, not at the display's rate, in the
        // ticks that move the lone preview, which keeps its turns.
        const each = rise.times.length;
        expect(each).toBeGreaterThanOrEqual(Math.floor(0.5 * PREVIEW_TICKS_PER_SECOND) - 1);
        expect(each).toBeLessThanOrEqual(Math.ceil(0.5 * PREVIEW_TICKS_PER_SECOND) + 1);
        expect(turns.length).toBe(each);
        expect(rise.times.every((time, k) => k === 0 || time > rise.times[k - 1])).toBe(true);
        expect(rise.finished).toBe(0);
        vi.advanceTimersByTime(100);
        expect([rise.finished, passingAnimations()]).toEqual([1, 0]);
        // Back to the preview's own rate once the entrance is over.
        turns.length = 0;
        vi.advanceTimersByTime(1000);
        expect(turns.length).toBeGreaterThanOrEqual(PREVIEW_FPS - 1);
        expect(turns.length).toBeLessThanOrEqual(PREVIEW_FPS + 1);
        stopPreview();
        expect(vi.getTimerCount()).toBe(0);
    });

    it("finishes an entrance stopped early, and one already over at once", () => {
        vi.useFakeTimers();
        const rise = fakeAnimation(520);
        const stop = passOnPreviewClock([rise] as unknown as Animation[]);
        vi.advanceTimersByTime(100);
        expect(rise.finished).toBe(0);
        stop();
        expect([rise.finished, passingAnimations(), vi.getTimerCount()]).toEqual([1, 0, 0]);

        const over = fakeAnimation(520);
        over.currentTime = 600;
        passOnPreviewClock([over] as unknown as Animation[]);
        expect([over.finished, passingAnimations(), vi.getTimerCount()]).toEqual([1, 0, 0]);
    });

    it("holds animations at a time, and leaves one that can't be set alone", () => {
        const paused = { playState: "paused", currentTime: 0, pause: vi.fn() };
        const running = { playState: "running", currentTime: 0, pause: vi.fn() };
        const gone = {
            playState: "idle",
            pause: vi.fn(),
            set currentTime(_: number) {
                throw new Error("cancelled");
            },
        };
        holdAnimations([paused, running, gone] as unknown as Animation[], 1234);
        expect([paused.currentTime, running.currentTime]).toEqual([1234, 1234]);
        expect([paused.pause.mock.calls.length, running.pause.mock.calls.length]).toEqual([0, 1]);
    });

    it("moves held animations on a tick without pausing or asking them anything", () => {
        let asked = 0;
        const held = {
            currentTime: 0,
            pause: vi.fn(),
            get playState() {
                asked++;
                return "paused";
            },
        };
        const gone = {
            get playState() {
                asked++;
                return "idle";
            },
            set currentTime(_: number) {
                throw new Error("cancelled");
            },
        };
        moveAnimations([gone, held] as unknown as Animation[], 99);
        expect([held.currentTime, held.pause.mock.calls.length, asked]).toEqual([99, 0, 0]);
    });
});

describe("whether a preview can be seen", () => {
    // Without an intersection observer (as here) every element counts as in view.
    const element = (inside: object[] = []) => ({ contains: (other: object) => inside.includes(other) }) as unknown as Element;

    it("is unseen under a cover that does not hold it, and seen again once the cover goes", () => {
        const card = element();
        const sheetPreview = element();
        const sheet = element([sheetPreview]);
        const cardSeen: boolean[] = [];
        const sheetSeen: boolean[] = [];
        const stopCard = watchSeen(card, (seen) => cardSeen.push(seen));
        const stopSheet = watchSeen(sheetPreview, (seen) => sheetSeen.push(seen));
        const remove = addCover(sheet);
        remove();
        stopCard();
        stopSheet();
        expect(cardSeen).toEqual([true, false, true]);
        expect(sheetSeen).toEqual([true]);
    });

    // Under a see-through dialog a card stands still where it is; under the
    // opaque welcome it can't be seen at all, not even under a dialog opened
    // over the welcome, while the welcome's own previews stand still there;
    // the topmost cover's own preview moves.
    it("tells held from hidden by what covers it", () => {
        const card = element();
        const starter = element();
        const welcome = element([starter]);
        const dialogPreview = element();
        const dialog = element([dialogPreview]);
        const sights: Record<string, Sight[]> = { card: [], starter: [], dialog: [] };
        const stops = [
            watchSight(card, (sight) => sights.card.push(sight)),
            watchSight(starter, (sight) => sights.starter.push(sight)),
            watchSight(dialogPreview, (sight) => sights.dialog.push(sight)),
        ];
        const removeDialog = addCover(dialog);
        removeDialog();
        const removeWelcome = addCover(welcome, true);
        const removeDialogAgain = addCover(dialog);
        removeDialogAgain();
        removeWelcome();
        for (const stop of stops)
            stop();
        expect(sights).toEqual({
            card: ["seen", "held", "seen", "hidden", "seen"],
            starter: ["seen", "held", "seen", "held", "seen"],
            dialog: ["seen", "hidden", "seen", "hidden", "seen"],
        });
    });
});

describe("frameStepMs", () => {
    it.each([
        [12, 1000 / 12],
        [0, 1000],
        [-5, 1000],
        [0.5, 1000],
        [60, 1000 / 60],
        [240, 1000 / 60],
        [Number.NaN, 1000 / 12],
        [Number.POSITIVE_INFINITY, 1000 / 12],
    ])("at %s fps steps every %s ms", (fps, ms) => {
        expect(frameStepMs(fps)).toBeCloseTo(ms, 6);
    });
});

describe("characterAnimation", () => {
    const idle = { type: "image", src: "idle.svg" };
    const walk = { type: "frames", frames: ["w1.png", "w2.png"], fps: 8 };
    const character = { defaultState: "walk", states: { idle: { animation: idle }, walk: { animation: walk } } };
    it.each([
        ["the asked state", character, "idle", idle],
        ["the default state when none is asked", character, undefined, walk],
        ["the default state for an unknown one", character, "fly", walk],
        ["the first state without a default", { states: { idle: { animation: idle }, walk: { animation: walk } } }, null, idle],
        ["a state without animation", { states: { idle: {} } }, null, {}],
        ["nothing without states", { states: {} }, null, null],
        ["nothing for a broken definition", { states: "idle" }, null, null],
        ["nothing for no definition", null, null, null],
    ] as const)("%s", (_name, def, state, expected) => {
        expect(characterAnimation(def, state)).toEqual(expected);
    });
});

describe("server colours", () => {
    it.each([
        ["#1a2B3c", "#1a2B3c"],
        ["#fff", undefined],
        ["#12345678", undefined],
        ["red", undefined],
        ["#123456; background: url(https://evil.test/x)", undefined],
        ["url(https://evil.test/x)", undefined],
        ["var(--danger)", undefined],
        [" #123456", undefined],
        ["#123456\n", undefined],
        [42, undefined],
        [null, undefined],
    ])("%j is taken as %j", (value, expected) => {
        expect(safeColor(value)).toBe(expected);
        expect(colorProperty("--cat", value)).toEqual(expected === undefined ? {} : { "--cat": expected });
    });

    it("falls back to the given default", () => {
        expect(safeColor("expression(alert(1))", "#1660d0")).toBe("#1660d0");
    });

    it("puts only a checked colour into a chip's style", () => {
        const chip = (color: string) => renderToStaticMarkup(createElement(Chip, { color, active: true }, "Cats"));
        expect(chip("#22cc8e")).toBe('<button type="button" class="chip is-on" aria-pressed="true" style="--chip-color:#22cc8e">Cats</button>');
        expect(chip("#22cc8e;background:url(x)")).toBe('<button type="button" class="chip is-on" aria-pressed="true">Cats</button>');
    });
});

describe("server text", () => {
    const hostile = {
        name: '<img src=x onerror="window.__owned=1">Cat',
        script: "<script>window.__owned=2</script>",
    };

    function render(element: ReturnType<typeof createElement>) {
        return renderToStaticMarkup(
            createElement(I18nProvider, { initial: "en" }, createElement(StoreContext.Provider, { value: fakeStore() }, element)),
        );
    }

    it("shows names, creators, tags and descriptions as text", () => {
        const asset = assetRecord({
            id: "x",
            name: hostile.name,
            kind: "character",
            creator: { id: "u", username: hostile.script, displayName: hostile.script, avatarUrl: null, verified: false },
            usesCount: 1200,
        });
        const html = [
            render(createElement(AssetCard, { asset })),
            render(createElement(Chip, null, hostile.script)),
            render(createElement(EmptyState, { emoji: "🙀", title: hostile.name, body: hostile.script })),
            render(createElement(SectionHead, { title: hostile.script, subtitle: hostile.name })),
        ].join("\n");
        expect(html).not.toMatch(/<script|<img src=x|onerror="/i);
        expect(html).toContain("&lt;img src=x onerror=");
        expect(html).toContain("@&lt;script&gt;window.__owned=2&lt;/script&gt;");
        expect(html).toContain('aria-label="Open &lt;img src=x onerror=&quot;window.__owned=1&quot;&gt;Cat"');
        // The one picture is the asset's own, through an image element.
        expect(html.match(/<img /g)?.length).toBe(1);
    });
});
