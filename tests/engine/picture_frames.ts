// A picture file or a frame sequence shown by the stage's own renderer, in
// an overlay's box, stepped by hand to one of its frames: what the baked
// frames of the picture are checked against (tests/frames/baker_check.cpp).
// The program calls `show` and takes the snapshot itself.
import { PICTURE_LAYOUT_CSS } from "../../web/stage/layer_css.ts";
import { type Renderer, createRenderer } from "../../web/stage/renderers.ts";
import type { AnimationDef } from "../../web/stage/runtime.ts";

// What the image and frame-sequence renderers keep to themselves.
type Stepped = Renderer & {
    index: number;
    frameDelay?(index: number): number;
    delay?(): number;
    source?: { frameCount: number } | null;
    images?: HTMLImageElement[];
};

const BOX_CSS = `
:host { position: absolute; left: 0; top: 0; overflow: hidden; }
.r { position: absolute; inset: 0; display: none; }
.r.on { display: block; }
${PICTURE_LAYOUT_CSS}
`;

const settle = () => new Promise<void>((resolve) => setTimeout(resolve, 30));

/**
 * Shows the animation (an image's `src`, or a sequence's `frames` and `fps`,
 * references as a character gives them) in a box of `width` x `height` CSS
 * pixels at frame `frame`, after one whole loop so that every delay is
 * known, and answers with the renderer's delay of each frame.
 */
async function show(animation: AnimationDef, width: number, height: number, frame: number): Promise<{ delays: number[]; index: number }> {
    const renderer = createRenderer(animation) as Stepped;
    const host = document.createElement("div");
    host.style.width = `${width}px`;
    host.style.height = `${height}px`;
    const shadow = host.attachShadow({ mode: "open" });
    const sheet = new CSSStyleSheet();
    sheet.replaceSync(BOX_CSS);
    shadow.adoptedStyleSheets = [sheet];
    renderer.el.classList.add("on");
    shadow.appendChild(renderer.el);
    document.body.appendChild(host);
    renderer.resize(width, height);
    await renderer.ready;
    renderer.setActive(true);
    const count = renderer.images?.length ?? renderer.source?.frameCount ?? 1;
    for (let step = 0; step < count + frame && renderer.nextTickAt !== null; step++) {
        renderer.tick(Math.max(performance.now(), renderer.nextTickAt));
        await settle();
    }
    await settle();
    const delays = Array.from({ length: count }, (_, i) => (renderer.frameDelay ? renderer.frameDelay(i) : renderer.delay?.() ?? 0));
    return { delays, index: renderer.index };
}

Object.defineProperty(window, "__stageFrames", { value: Object.freeze({ show }) });
