// The greetings' and tips' bubbles: shown by the page, or laid out and
// handed to the backend where it draws them, with the page taking them back
// when the backend does not.
vi.mock("../../web/shared/ipc.ts", () => ({ ipc: {} }));

import type { BubbleReport } from "../../web/shared/ipc.ts";
import { StageTexts, type TextSpeaker, type TextsHost } from "../../web/stage/texts.ts";

/** Just enough of an element for the texts: classes, data, style, a laid-out size. */
class FakeElement {
    className = "";
    textContent = "";
    readonly dataset: Record<string, string> = {};
    readonly style: Record<string, string> = {};
    parent: FakeRoot | null = null;
    readonly classList = {
        add: (name: string) => this.setClass(name, true),
        toggle: (name: string, on: boolean) => this.setClass(name, on),
        contains: (name: string) => this.classes().includes(name),
    };
    // A bubble of text is 9.5 px a letter wide, to a 220 px line, and 17 px a line high, plus its padding.
    get offsetWidth(): number {
        return Math.round(this.box().width);
    }
    get offsetHeight(): number {
        return Math.round(this.box().height);
    }
    getBoundingClientRect() {
        const { width, height } = this.box();
        const left = parseFloat(this.style["left"] ?? "0");
        const top = parseFloat(this.style["top"] ?? "0");
        return { left, top, width, height, x: left, y: top, right: left + width, bottom: top + height };
    }
    remove(): void {
        this.parent?.children.splice(this.parent.children.indexOf(this), 1);
        this.parent = null;
    }
    classes(): string[] {
        return this.className.split(/\s+/).filter(Boolean);
    }
    private box() {
        const text = this.textContent.length * 9.5;
        const lines = Math.max(1, Math.ceil(text / 220));
        return { width: Math.min(text, 220) + 26.25, height: lines * 16.9 + 18 };
    }
    private setClass(name: string, on: boolean): void {
        const rest = this.classes().filter((c) => c !== name);
        this.className = (on ? [...rest, name] : rest).join(" ");
    }
}

class FakeRoot {
    readonly children: FakeElement[] = [];
    /** Every element added, visible or not, in order. */
    readonly added: FakeElement[] = [];
    appendChild(el: FakeElement): void {
        el.parent = this;
        this.children.push(el);
        this.added.push(el);
    }
    querySelectorAll(selector: string): FakeElement[] {
        expect(selector).toBe(".tip:not(.break)");
        return this.children.filter((el) => el.classList.contains("tip") && !el.classList.contains("break"));
    }
    /** The bubbles a user sees: in the page and not hidden. */
    shown(): FakeElement[] {
        return this.children.filter((el) => el.style["visibility"] !== "hidden");
    }
}

function speaker(id: string, rect: { x: number; y: number; width: number; height: number }): TextSpeaker {
    return {
        id,
        character: { lines: { en: { greet: ["Hello there!"] } } },
        data: { petMode: true },
        react: () => {},
        rect: () => rect,
    } as unknown as TextSpeaker;
}

function stage(nativeBubbles: boolean, answer: (sent: BubbleReport[]) => Promise<{ native: string[] } | null>) {
    const root = new FakeRoot();
    const host: TextsHost & { hidden: boolean; nativeBubbles: boolean; views: Map<string, TextSpeaker> } = {
        hidden: false,
        settings: { locale: "en" },
        views: new Map([["pimu", speaker("pimu", { x: 400, y: 300, width: 100, height: 100 })]]),
        displayId: "D1",
        layer: "top",
        isPrimary: true,
        nativeBubbles,
        layoutChanged: () => {},
    };
    const sent: BubbleReport[][] = [];
    const texts = new StageTexts(root as unknown as HTMLElement, host, (bubbles) => {
        sent.push(bubbles);
        return answer(bubbles);
    });
    return { root, host, sent, texts };
}

const drawsAll = (bubbles: BubbleReport[]) => Promise.resolve({ native: bubbles.map((b) => b.id) });

describe("the stage's greetings and tips", () => {
    beforeEach(() => {
        vi.useFakeTimers();
        vi.setSystemTime(Date.UTC(2026, 0, 5, 12, 0, 0));
        vi.stubGlobal("document", { createElement: () => new FakeElement() });
        vi.stubGlobal("window", { innerWidth: 1600 });
    });
    afterEach(() => {
        vi.useRealTimers();
        vi.unstubAllGlobals();
    });

    it("where the backend draws them, a greeting is laid out, placed and reported, and never shown in the page", async () => {
        const { root, sent, texts } = stage(true, drawsAll);
        texts.characterEvent(speaker("pimu", { x: 400, y: 300, width: 100, height: 100 }), "meet");
        await vi.advanceTimersByTimeAsync(0);
        expect(root.shown()).toEqual([]);
        expect(root.children).toEqual([]);
        // Measured at rest: no pop animation scaling the box it was measured by.
        expect(root.added.map((el) => el.style["animation"])).toEqual(["none"]);
        const now = Date.now();
        const width = 12 * 9.5 + 26.25;
        expect(sent).toEqual([[{
            id: "pimu", text: "Hello there!",
            x: Math.round(450 - Math.round(width) / 2), y: Math.round(300 - Math.round(16.9 + 18) - 14),
            width, height: 16.9 + 18, below: false, startMs: now, outMs: now + 4000,
        }]]);
        // It goes by itself: the page tells nothing more, and shows nothing then.
        await vi.advanceTimersByTimeAsync(5000);
        expect(sent).toHaveLength(1);
        expect(root.shown()).toEqual([]);
    });

    it("where the backend does not draw them, the greeting is the page's, as before", async () => {
        const { root, sent, texts } = stage(false, drawsAll);
        texts.showTip("pimu", "Drag me around", undefined);
        expect(sent).toEqual([]);
        expect(root.shown().map((el) => [el.className, el.textContent])).toEqual([["tip", "Drag me around"]]);
        expect(root.shown()[0]!.style["animation"]).toBeUndefined();
        await vi.advanceTimersByTimeAsync(4000);
        expect(root.shown()[0]!.classList.contains("out")).toBe(true);
        await vi.advanceTimersByTimeAsync(300);
        expect(root.shown()).toEqual([]);
    });

    it.each([
        ["answers without it", () => Promise.resolve({ native: [] as string[] })],
        ["fails", () => Promise.reject(new Error("no stage"))],
        ["answers nothing", () => Promise.resolve(null)],
    ])("a bubble the backend %s is shown in the page for the rest of its time", async (_what, answer) => {
        const { root, texts } = stage(true, answer);
        texts.showTip("pimu", "Right-click me", "say");
        await vi.advanceTimersByTimeAsync(0);
        expect(root.shown().map((el) => [el.className, el.textContent, el.dataset["for"]])).toEqual([["tip say", "Right-click me", "pimu"]]);
        await vi.advanceTimersByTimeAsync(4000);
        expect(root.shown()[0]?.classList.contains("out")).toBe(true);
    });

    it("a bubble drawn by the backend goes when its character leaves, a new one replaces it, and a hidden stage takes them all", async () => {
        let answered: (() => void) | null = null;
        const { host, sent, texts } = stage(true, (bubbles) => new Promise((resolve) => {
            answered = () => resolve({ native: bubbles.map((b) => b.id) });
        }));
        host.views.set("bobo", speaker("bobo", { x: 900, y: 300, width: 100, height: 100 }));
        texts.showTip("pimu", "one", "say");
        // While the first list is on its way the next ones wait, and only the last goes.
        texts.showTip("pimu", "two", "say");
        texts.showTip("bobo", "three", "say");
        expect(sent.map((list) => list.map((b) => b.text))).toEqual([["one"]]);
        answered!();
        await vi.advanceTimersByTimeAsync(0);
        expect(sent.map((list) => list.map((b) => b.text))).toEqual([["one"], ["two", "three"]]);
        answered!();
        await vi.advanceTimersByTimeAsync(0);
        texts.forget("bobo");
        answered!();
        await vi.advanceTimersByTimeAsync(0);
        expect(sent.at(-1)!.map((b) => b.text)).toEqual(["two"]);
        host.hidden = true;
        texts.stageChanged();
        answered!();
        await vi.advanceTimersByTimeAsync(0);
        expect(sent.at(-1)).toEqual([]);
        // Nothing left to take: no more lists.
        texts.stageChanged();
        expect(sent).toHaveLength(4);
    });

    it("a bubble near the top of the stage goes below its character, and says so", async () => {
        const { sent, texts, host } = stage(true, drawsAll);
        host.views.set("pimu", speaker("pimu", { x: 10, y: 20, width: 100, height: 100 }));
        texts.showTip("pimu", "Hi", "say");
        expect(sent[0]![0]).toMatchObject({ below: true, x: 38, y: 134 });
    });
});
