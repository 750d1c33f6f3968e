// The greetings' and tips' bubbles as the stage page lays them out and places
// them in the real engine (its stylesheet, StageTexts handing each to the
// backend), against the backend's own layout of the same lines: the page
// runner answers a "bubble" message with what bubble_for gives, its size from
// the GTK painter's measure. Each must come within a pixel of the page's box,
// stand where the page puts it, on the same side, for as long. Run at scale 1
// and again at scale 2 (GDK_SCALE), where the engine lays text out the same.
import type { BubbleReport } from "../../web/shared/ipc.ts";
import { StageTexts, type TextSpeaker, type TextsHost } from "../../web/stage/texts.ts";
import { Checks, done, log, sleep } from "./harness.ts";
import { stageRoot } from "./stage_root.ts";

type Rect = { x: number; y: number; width: number; height: number };

interface Row {
    name: string;
    text: string;
    kind: "say" | "tip";
    view?: Rect;
}

const MIDDLE: Rect = { x: 450, y: 400, width: 100, height: 100 };

const ROWS: Row[] = [
    { name: "one short line", text: "Meow! 🐾", kind: "say" },
    { name: "a tip on one line", text: "Drag me anywhere.", kind: "tip" },
    { name: "two lines", text: "Ctrl+Alt+L → Play Mode: clicks go right through me.", kind: "tip" },
    { name: "two lines of a greeting", text: "Welcome to your screen! What are we doing today?", kind: "say" },
    { name: "five lines", text: "Ho ho meow! 🎅 I brought your present… maybe. It is under the tree, beside the cat, behind the sofa, next to the other present that nobody opened.", kind: "say" },
    { name: "a word that cannot break", text: "Pneumonoultramicroscopicsilicovolcanoconiosis!", kind: "say" },
    { name: "a short word, then one that cannot break", text: "Hi Pneumonoultramicroscopicsilicovolcanoconiosis!", kind: "tip" },
    { name: "emoji alone", text: "👋🤖🎄🦌", kind: "say" },
    { name: "emoji", text: "Beep boop! Hello friend! 👋🤖🎄🦌", kind: "say" },
    { name: "Turkish with dotted capitals on one line", text: "İyi günler, İrem! İĞNE İPLİK", kind: "say" },
    { name: "Turkish with dotted capitals", text: "İSTANBUL'DA İYİ GÜNLER! İğne, iplik, ılık süt.", kind: "say" },
    { name: "a Turkish tip", text: "Boyut, hız ve fazlası için bana sağ tıkla.", kind: "tip" },
    { name: "the same line as a greeting", text: "Ctrl+Alt+L → Oyun Modu: tıklamalar arkaya geçer, düzenlemek için tekrar bas.", kind: "say" },
    { name: "the same line as a tip", text: "Ctrl+Alt+L → Oyun Modu: tıklamalar arkaya geçer, düzenlemek için tekrar bas.", kind: "tip" },
    { name: "white space collapsed", text: "  Hello \n\t there,   friend!  ", kind: "say" },
    { name: "nothing to say", text: "", kind: "say" },
    { name: "no room above: below", text: "Selam! Ben Pimu 👋", kind: "say", view: { x: 300, y: 20, width: 120, height: 90 } },
    { name: "at the left edge", text: "Bugün ne yapıyoruz?", kind: "say", view: { x: 0, y: 400, width: 60, height: 60 } },
    { name: "at the right edge", text: "Right-click me for size, speed & more.", kind: "tip", view: { x: 960, y: 400, width: 40, height: 40 } },
    { name: "a character wider than its bubble", text: "Hi!", kind: "say", view: { x: 200.5, y: 300.25, width: 400, height: 150 } },
];

/** The backend's report of a bubble, from the page runner. */
function backend(request: Record<string, unknown>): Promise<BubbleReport & { error?: string }> {
    return new Promise((resolve) => {
        (window as unknown as { __bubbleResult: (r: unknown) => void }).__bubbleResult = (r) => resolve(r as never);
        const w = window as unknown as { webkit?: { messageHandlers?: { result?: { postMessage(text: string): void } } } };
        w.webkit?.messageHandlers?.result?.postMessage(JSON.stringify({ type: "bubble", ...request }));
    });
}

async function main(): Promise<void> {
    const checks = new Checks();
    const root = stageRoot();

    const views = new Map<string, TextSpeaker>();
    const host: TextsHost = {
        hidden: false,
        settings: { locale: "en" },
        views,
        displayId: "1",
        layer: "top",
        isPrimary: true,
        nativeBubbles: true,
        layoutChanged: () => {},
    };
    let sent: BubbleReport[] = [];
    const texts = new StageTexts(root, host, (bubbles) => {
        sent = bubbles;
        return Promise.resolve({ native: bubbles.map((b) => b.id) });
    });
    log(`scale ${window.devicePixelRatio}, window ${window.innerWidth} px wide`);

    let worst = { width: 0, height: 0 };
    for (const [i, row] of ROWS.entries()) {
        const id = `c${i}`;
        const view = row.view ?? MIDDLE;
        views.set(id, { id, rect: () => ({ ...view }) } as unknown as TextSpeaker);
        texts.showTip(id, row.text, row.kind === "say" ? "say" : undefined);
        await sleep(0);
        const page = sent.find((b) => b.id === id);
        const native = await backend({ id, text: row.text, kind: row.kind, view, windowWidth: window.innerWidth, startMs: page?.startMs ?? 0 });
        texts.forget(id);
        views.delete(id);
        await sleep(0);
        if (!page || native.error !== undefined) {
            checks.check(row.name, false, `page ${JSON.stringify(page)}, backend ${JSON.stringify(native)}`);
            continue;
        }
        const dw = native.width - page.width;
        const dh = native.height - page.height;
        worst = { width: Math.max(worst.width, Math.abs(dw)), height: Math.max(worst.height, Math.abs(dh)) };
        log(`     ${row.name}: page ${page.width}x${page.height} at ${page.x},${page.y}; backend ${native.width}x${native.height} at ${native.x},${native.y}`);
        checks.check(`${row.name}: the backend's bubble within a pixel of the page's, where the page puts it, as long`,
            Math.abs(dw) <= 1 && Math.abs(dh) <= 1 && Math.abs(native.x - page.x) <= 1 && Math.abs(native.y - page.y) <= 1 && native.below === page.below
                && native.outMs - native.startMs === page.outMs - page.startMs && native.text === row.text.trim().replace(/\s+/g, " "),
            `page ${JSON.stringify(page)}, backend ${JSON.stringify(native)}`);
    }
    log(`largest difference: ${worst.width.toFixed(3)} px in width, ${worst.height.toFixed(3)} px in height`);
    done(checks.failures.length === 0, { failures: checks.failures });
}

main().catch((e) => {
    log(`FAIL ${String(e)}`);
    done(false);
});
