// Stage tick benchmark in the real engine: the real controller, views,
// runtimes and renderers, behind a fake shell bridge that answers
// stage_ready with N characters. Reports tick time (p50, p99, and the mean,
// since the engine's clock has a resolution of 1 ms) and the
// achieved tick rate against the frame-rate cap, and checks that a stage of
// still characters schedules no ticks at all.
import { StageController } from "../../web/stage/controller.ts";
import { sameJson } from "../../web/stage/geometry.ts";
import { StageRegions } from "../../web/stage/regions.ts";
import { CharacterRuntime } from "../../web/stage/runtime.ts";
import { OverlayView } from "../../web/stage/view.ts";

// ?profile=1: where one tick's time goes, summed over the run.
const phases = new Map<string, number>();
function timed<T extends object>(proto: T, name: keyof T & string, label: string) {
    const original = (proto as Record<string, unknown>)[name] as (...a: unknown[]) => unknown;
    (proto as Record<string, unknown>)[name] = function (this: unknown, ...args: unknown[]) {
        const t0 = performance.now();
        try {
            return original.apply(this, args);
        } finally {
            phases.set(label, (phases.get(label) ?? 0) + performance.now() - t0);
        }
    };
}
const profiling = new URLSearchParams(location.search).get("profile") === "1";
if (profiling) {
    timed(CharacterRuntime.prototype, "tick", "runtime.tick");
    timed(OverlayView.prototype, "renderVisual", "view.renderVisual");
    timed(OverlayView.prototype as unknown as Record<string, unknown>, "maybeReport", "view.maybeReport");
    timed(OverlayView.prototype, "clamp", "view.clamp");
    for (const m of ["evaluateMeet", "evaluateContinuous", "enterState", "fire", "context"])
        timed(CharacterRuntime.prototype as unknown as Record<string, unknown>, m, `runtime.${m}`);
    timed(OverlayView.prototype as unknown as Record<string, unknown>, "showState", "view.showState");
    timed(StageRegions.prototype as unknown as Record<string, unknown>, "sendHitRects", "hitRects");
    timed(StageRegions.prototype, "reportDrawn", "drawnRects");
}

type Handler = (payload: unknown) => void;

const post = (message: object) =>
    (window as unknown as { webkit?: { messageHandlers?: { result?: { postMessage(t: string): void } } } })
        .webkit?.messageHandlers?.result?.postMessage(JSON.stringify(message));
const log = (text: string) => {
    post({ type: "log", text });
    console.log(text);
};
const sleep = (ms: number) => new Promise<void>((r) => setTimeout(r, ms));

// An animated picture: its own CSS keyframes, stepped by the stage clock.
const PICTURE = `<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 100 100">
<style>@keyframes bob{from{transform:translateY(0)}to{transform:translateY(-8px)}} .b{animation:bob .6s ease-in-out infinite alternate}
@keyframes blink{0%,90%{opacity:1}95%{opacity:0}} .e{animation:blink 3s infinite}</style>
<g class="b"><ellipse cx="50" cy="60" rx="34" ry="30" fill="#f4a"/><circle class="e" cx="38" cy="52" r="5"/><circle class="e" cx="62" cy="52" r="5"/></g></svg>`;
const STILL_PICTURE = PICTURE.replace(/animation:[^}]*/g, "");
const query = new URLSearchParams(location.search);
// anim=0 draws a picture without animations of its own; walk=0 keeps the
// characters standing (their pictures still animate).
const SRC = `data:image/svg+xml;charset=utf-8,${encodeURIComponent(query.get("anim") === "0" ? STILL_PICTURE : PICTURE)}`;
const WALKS = query.get("walk") !== "0";

function overlay(i: number, walking: boolean) {
    const character = walking
        ? {
            defaultState: "walk",
            states: {
                walk: { animation: { type: "svg", src: SRC }, loop: true, moves: WALKS, speedPxPerSec: 60 },
                idle: { animation: { type: "svg", src: SRC }, loop: false, durationMs: 2000, next: "walk" },
            },
            behaviors: [{ type: "gravity" }, { type: "random_walk" }],
            triggers: [{ on: "random", state: "idle", params: { everyMs: 4000 } }],
        }
        : { defaultState: "idle", states: { idle: { animation: { type: "image", src: "data:image/gif;base64,R0lGODlhAQABAIAAAP///wAAACwAAAAAAQABAAACAkQBADs=" }, loop: true } } };
    return {
        id: `o${i}`,
        source: { slug: `pet-${i}`, character, width: 100, height: 100 },
        displayId: "1",
        x: (i * 97) % 900,
        y: 40 + ((i * 53) % 400),
        size: 80,
        opacity: 1,
        speed: 1,
        mirror: false,
        paused: false,
        clickThrough: false,
        locked: false,
        alwaysOnTop: true,
        petMode: walking,
    };
}

const listeners = new Map<string, Set<Handler>>();
let ready: unknown = null;
const sent = { hitRects: 0, moves: 0 };
(window as unknown as { __kobalune: unknown }).__kobalune = {
    invoke(cmd: string) {
        if (cmd === "stage_ready")
            return Promise.resolve(ready);
        if (cmd === "get_state")
            return Promise.resolve({ displays: [{ id: "1", primary: true }], overlays: [] });
        if (cmd === "stage_set_hit_rects")
            sent.hitRects++;
        if (cmd === "stage_overlay_moved")
            sent.moves++;
        return Promise.resolve(null);
    },
    shell: () => Promise.resolve(null),
    listen(event: string, handler: Handler) {
        let set = listeners.get(event);
        if (!set)
            listeners.set(event, (set = new Set()));
        set.add(handler);
        return () => set!.delete(handler);
    },
};

function percentile(sorted: number[], p: number): number {
    if (sorted.length === 0)
        return NaN;
    return sorted[Math.min(sorted.length - 1, Math.floor((p / 100) * sorted.length))]!;
}

async function measure(count: number, walking: boolean, fpsCap: number, seconds: number) {
    document.body.replaceChildren();
    listeners.clear();
    ready = {
        label: "stage-1-top", displayId: "1", layer: "top", mode: "play", hidden: false, allPaused: false,
        settings: { fpsCap, characterInteractions: true, windowWalking: true, locale: "en" },
        overlays: Array.from({ length: count }, (_v, i) => overlay(i, walking)),
    };
    const controller = new StageController();
    phases.clear();
    if (profiling) {
        // Arrow properties of the instance, not methods of the prototype.
        timed(controller as unknown as Record<string, unknown>, "layoutChanged", "layoutChanged");
        timed(controller as unknown as Record<string, unknown>, "wake", "wake");
    }
    const durations: number[] = [];
    const original = controller.tick.bind(controller);
    controller.tick = () => {
        const t0 = performance.now();
        original();
        durations.push(performance.now() - t0);
    };
    await controller.init();
    await sleep(1500); // pictures load, first layout
    durations.length = 0;
    phases.clear();
    if (profiling)
        for (const view of controller.views.values())
            for (const r of view.art.renderers.values())
                timed(r as unknown as Record<string, unknown>, "tick", "renderer.tick");
    const start = performance.now();
    await sleep(seconds * 1000);
    const elapsed = (performance.now() - start) / 1000;
    const ticks = durations.length;
    if (phases.size > 0) {
        for (const view of controller.views.values())
            void view;
        log(`  phases (ms per tick): ${[...phases].map(([k, v]) => `${k} ${(v / Math.max(1, ticks)).toFixed(2)}`).join(", ")}`);
    }
    const sorted = [...durations].sort((a, b) => a - b);
    // Stop this stage before the next run.
    controller.hidden = true;
    controller.wake();
    for (const view of controller.views.values())
        view.destroy();
    const mean = ticks > 0 ? durations.reduce((a, b) => a + b, 0) / ticks : NaN;
    return { count, walking, fpsCap, ticks, rate: ticks / elapsed, p50: percentile(sorted, 50), p99: percentile(sorted, 99), mean };
}

/**
 * ?payload=1: what one stage update of kobalune_bench's largest case (50
 * overlays with 100 KB definitions) costs this page: the bridge's JSON.parse
 * of the text, and the views' check whether each source changed.
 */
function measurePayload() {
    const overlays = Array.from({ length: 50 }, (_v, i) => ({
        id: `overlay-${i}`,
        source: {
            assetId: `asset-${i}`, slug: "slug", name: "Name", assetType: "svg", origin: "catalog",
            character: { notes: "x".repeat(100 * 1024), states: { idle: { animation: { src: "seed/a.svg" } } } },
            motionPreset: null, thumbnailUrl: null, width: 200.0, height: 200.0,
        },
        displayId: "D1", x: 10 * i, y: 10, size: 180, opacity: 1, speed: 1, mirror: false, paused: false,
        clickThrough: false, locked: false, alwaysOnTop: false, petMode: false, createdAt: "2026-01-01T00:00:00.000Z",
    }));
    const text = JSON.stringify({ overlays, mode: "play", hidden: false, allPaused: false, settings: { fpsCap: 30 }, revision: 1 });
    const previous = (JSON.parse(text) as { overlays: { source: unknown }[] }).overlays.map((o) => o.source);
    const time = (name: string, run: () => void) => {
        const samples: number[] = [];
        for (let i = 0; i < 23; i++) {
            const t0 = performance.now();
            run();
            if (i >= 3)
                samples.push(performance.now() - t0);
        }
        samples.sort((a, b) => a - b);
        log(`${name}: median ${samples[samples.length >> 1]!.toFixed(1)} ms, max ${samples[samples.length - 1]!.toFixed(1)} ms`);
    };
    const previousKeys = previous.map((source) => JSON.stringify(source));
    let parsed = JSON.parse(text) as { overlays: { source: unknown }[] };
    log(`stage update of 50 overlays with 100 KB definitions: ${(text.length / 1e6).toFixed(2)} MB`);
    time("JSON.parse", () => {
        parsed = JSON.parse(text);
    });
    time("source checks, compared in place", () => {
        if (!parsed.overlays.every((o, i) => sameJson(o.source, previous[i])))
            throw new Error("a source changed");
    });
    time("source checks, as text (JSON.stringify of each source)", () => {
        if (!parsed.overlays.every((o, i) => JSON.stringify(o.source) === previousKeys[i]))
            throw new Error("a source changed");
    });
}

async function main() {
    const rows: unknown[] = [];
    const show = (r: Awaited<ReturnType<typeof measure>>) => {
        rows.push(r);
        log(`${String(r.count).padStart(3)} ${r.walking ? "walking" : "still  "} fpsCap ${String(r.fpsCap).padStart(2)}: ${r.ticks} ticks, ${r.rate.toFixed(1)}/s, tick p50 ${r.p50.toFixed(0)} ms, p99 ${r.p99.toFixed(0)} ms, mean ${r.mean.toFixed(2)} ms`);
    };
    const params = new URLSearchParams(location.search);
    const seconds = Number(params.get("seconds") ?? "5");
    const hold = Number(params.get("hold") ?? "0");
    if (params.get("payload") === "1") {
        measurePayload();
        post({ type: "done", ok: true, rows });
        return;
    }
    if (hold > 0) {
        // One stage held for the whole run, for measuring from outside.
        const r = await measure(hold, true, Number(params.get("fps") ?? "30"), seconds);
        show(r);
        post({ type: "done", ok: true, rows });
        return;
    }
    for (const count of [1, 10, 50])
        show(await measure(count, true, 30, seconds));
    for (const fpsCap of [15, 30, 60])
        show(await measure(7, true, fpsCap, seconds));
    const still = await measure(10, false, 30, Math.min(seconds, 3));
    show(still);
    post({ type: "done", ok: still.ticks === 0, rows, note: "ok means the still stage scheduled no ticks" });
}

main().catch((e) => {
    log(`error: ${String(e)}`);
    post({ type: "done", ok: false, error: String(e) });
});
