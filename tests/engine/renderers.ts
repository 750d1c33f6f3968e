// The renderers in the real engine: which decoders the engine offers, GIF and
// APNG stepping with their frame delays, the plain-image fallback for still
// pictures, SVG animations stepped by the stage clock, and frame sequences.
import { createRenderer, type Renderer } from "../../web/stage/renderers.ts";
import { nativeImageDecoder } from "../../web/stage/decoders.ts";
import { Checks, done, log, sleep } from "./harness.ts";
import { blobUrl, makeApng, makeGif } from "./encode.ts";

type Inner = Renderer & { frameDelay(i: number): number; index: number; durations: (number | null)[] };

function mount(r: Renderer): void {
    r.el.classList.add("on");
    r.el.style.cssText = "position:absolute;width:64px;height:64px";
    document.body.appendChild(r.el);
    r.resize(64, 64);
}

function pixel(r: Renderer): number[] {
    const canvas = r.el.querySelector("canvas");
    if (!canvas)
        return [];
    return [...canvas.getContext("2d")!.getImageData(1, 1, 1, 1).data];
}

async function stepOnce(r: Renderer): Promise<void> {
    const due = r.nextTickAt;
    if (due === null)
        return;
    r.tick(Math.max(performance.now(), due));
    await sleep(20);
}

async function main(): Promise<void> {
    const checks = new Checks();
    const hasDecoder = nativeImageDecoder() !== null;
    log(`engine: ${navigator.userAgent}`);
    log(`ImageDecoder: ${hasDecoder ? "present" : "absent"}; getAnimations with subtree: ${typeof Element.prototype.getAnimations === "function"}; CompressionStream: ${typeof CompressionStream}`);

    const red: [number, number, number] = [255, 0, 0];
    const green: [number, number, number] = [0, 255, 0];
    const blue: [number, number, number] = [0, 0, 255];

    // GIF: delays 0 (counts as 100 ms), 20 ms and 50 ms.
    const gif = createRenderer({ type: "image", src: blobUrl(makeGif([red, green, blue], [0, 2, 5]), "image/gif") }) as Inner;
    mount(gif);
    await gif.ready;
    gif.setActive(true);
    checks.check("an animated GIF draws on a canvas", gif.el.querySelector("canvas") !== null && gif.el.querySelector("img") === null);
    checks.check("GIF frame 0 is drawn", pixel(gif).slice(0, 3).join() === "255,0,0", pixel(gif).join());
    await stepOnce(gif);
    checks.check("GIF steps to frame 1 only when ticked", pixel(gif).slice(0, 3).join() === "0,255,0", pixel(gif).join());
    await stepOnce(gif);
    await stepOnce(gif);
    checks.check("GIF wraps to frame 0", pixel(gif).slice(0, 3).join() === "255,0,0", pixel(gif).join());
    checks.check("GIF delays: none counts as 100 ms, 20 ms and 50 ms stay", [0, 1, 2].map((i) => Math.round(gif.frameDelay(i))).join() === "100,20,50",
        [0, 1, 2].map((i) => gif.frameDelay(i)).join());
    gif.setSpeed(2);
    checks.check("GIF delays at speed 2", [0, 1].map((i) => Math.round(gif.frameDelay(i))).join() === "50,10");
    gif.setPaused(true);
    checks.check("a paused GIF needs no ticks", gif.nextTickAt === null);
    gif.setPaused(false);
    gif.setActive(false);
    checks.check("an inactive GIF needs no ticks", gif.nextTickAt === null);
    gif.destroy();

    // APNG: two frames of 30 and 5 ms (5 counts as 100).
    const apng = createRenderer({ type: "image", src: blobUrl(await makeApng([blue, green], [30, 5]), "image/png") }) as Inner;
    mount(apng);
    await apng.ready;
    apng.setActive(true);
    checks.check("an animated PNG draws on a canvas", apng.el.querySelector("canvas") !== null);
    checks.check("APNG frame 0 is drawn", pixel(apng).slice(0, 3).join() === "0,0,255", pixel(apng).join());
    await stepOnce(apng);
    checks.check("APNG steps to frame 1", pixel(apng).slice(0, 3).join() === "0,255,0", pixel(apng).join());
    checks.check("APNG delays", [0, 1].map((i) => Math.round(apng.frameDelay(i))).join() === "30,100", [0, 1].map((i) => apng.frameDelay(i)).join());
    apng.destroy();

    // Still pictures use the plain image element.
    for (const [name, bytes, type] of [
        ["a single-frame GIF", makeGif([red], [0]), "image/gif"],
        ["a still PNG", await makeApng([red], [0]).then((b) => b), "image/png"],
    ] as const) {
        const still = createRenderer({ type: "image", src: blobUrl(bytes, type) });
        mount(still);
        await still.ready;
        checks.check(`${name} uses <img>, not a canvas`, still.el.querySelector("img") !== null && still.el.querySelector("canvas") === null);
        still.destroy();
    }
    const missing = createRenderer({ type: "image", src: "missing-file.png" });
    checks.check("a missing picture fails", await missing.ready.then(() => false, (e) => String(e).includes("HTTP 404") || String(e).includes("image failed to load")));
    missing.destroy();

    // SVG: its CSS animation is paused and stepped by the stage clock.
    const svgText = `<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 10 10"><style>@keyframes m{from{opacity:1}to{opacity:0}} rect{animation:m 1s linear infinite}</style><rect width="10" height="10"/></svg>`;
    const svg = createRenderer({ type: "svg", src: `data:image/svg+xml;charset=utf-8,${encodeURIComponent(svgText)}` });
    mount(svg);
    await svg.ready;
    svg.setActive(true);
    await sleep(150);
    const animation = svg.el.querySelector("svg")?.getAnimations({ subtree: true })[0];
    checks.check("the SVG's animations are found and paused", animation !== undefined && animation.playState === "paused", animation?.playState ?? "none");
    checks.check("an active animated SVG asks for ticks", svg.nextTickAt !== null);
    const t0 = Number(animation?.currentTime ?? 0);
    svg.tick(performance.now() + 500, 33);
    checks.check("a tick advances the SVG's animation time", Number(animation?.currentTime ?? 0) > t0, `${t0} -> ${animation?.currentTime}`);
    svg.destroy();
    const invalid = createRenderer({ type: "svg", src: "data:text/plain,hello" });
    checks.check("text that is not SVG fails with invalid svg", await invalid.ready.then(() => false, (e) => String(e).includes("invalid svg")));

    // Frame sequences.
    const frames = createRenderer({ type: "frames", frames: [blobUrl(makeGif([red], [0]), "image/gif"), blobUrl(makeGif([green], [0]), "image/gif")], fps: 0 });
    mount(frames);
    await frames.ready;
    frames.setActive(true);
    const due = frames.nextTickAt ?? 0;
    checks.check("a frame sequence at fps 0 runs at 12 fps", Math.abs(due - performance.now() - 1000 / 12) < 20, String(due - performance.now()));
    frames.tick(due);
    const shown = [...frames.el.querySelectorAll("img")].map((i) => i.style.visibility);
    checks.check("a tick shows the next frame", shown.join() === "hidden,visible", shown.join());
    frames.destroy();
    const empty = createRenderer({ type: "frames", frames: [] });
    checks.check("a sequence without frames fails", await empty.ready.then(() => false, (e) => String(e).includes("no frames")));

    let threw = "";
    try {
        createRenderer({ type: "video" });
    } catch (e) {
        threw = String(e);
    }
    checks.check("a video without src throws", threw.includes("video animation without src"));

    done(checks.failures.length === 0, { checks: checks.count, failures: checks.failures, imageDecoder: hasDecoder });
}

main().catch((error) => {
    log(`error: ${String(error)} ${(error as Error)?.stack ?? ""}`);
    done(false, { error: String(error) });
});
