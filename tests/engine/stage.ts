// The stage controller and overlay views in the real engine, behind a fake
// shell bridge that records every command: start-up ordering, revisions,
// hit rectangles, the toast, the break bubble, and the ends of a drag.
import { StageController } from "../../web/stage/controller.ts";
import { Checks, done, isGreen, log, probe, sleep } from "./harness.ts";

type Handler = (payload: unknown) => void;
type Reply = (args: Record<string, unknown>) => Promise<unknown>;

const listeners = new Map<string, Set<Handler>>();
const calls: [string, Record<string, unknown>][] = [];
const replies = new Map<string, Reply>();
(window as unknown as { __kobalune: unknown }).__kobalune = {
    invoke(cmd: string, args: Record<string, unknown> = {}) {
        calls.push([cmd, args]);
        const reply = replies.get(cmd);
        return reply ? reply(args) : Promise.resolve(null);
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

function emit(event: string, payload: unknown): void {
    for (const h of listeners.get(event) ?? [])
        h(JSON.parse(JSON.stringify(payload)));
}

const sent = (cmd: string) => calls.filter(([c]) => c === cmd).map(([, a]) => a);
const clear = () => {
    calls.length = 0;
};

const PICTURE = `data:image/svg+xml;charset=utf-8,${encodeURIComponent('<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 10 10"><rect width="10" height="10" fill="#0a0"/></svg>')}`;

function overlay(id: string, x: number, y: number, extra: Record<string, unknown> = {}) {
    return {
        id,
        source: {
            slug: id,
            character: {
                states: { idle: { animation: { type: "svg", src: PICTURE } }, happy: { animation: { type: "svg", src: PICTURE } } },
                defaultState: "idle",
                lines: { en: { greet: ["hi"] } },
            },
            width: 100,
            height: 100,
        },
        displayId: "1", x, y, size: 100, opacity: 1, speed: 1, mirror: false, paused: false,
        clickThrough: false, locked: false, alwaysOnTop: true, petMode: true, ...extra,
    };
}

function update(overlays: unknown[], extra: Record<string, unknown> = {}) {
    return { overlays, mode: "edit", hidden: false, allPaused: false, settings: { locale: "en", fpsCap: 30 }, ...extra };
}

function pointer(target: Element, type: string, x: number, y: number) {
    target.dispatchEvent(new PointerEvent(type, { bubbles: true, composed: true, cancelable: true, pointerId: 7, button: 0, buttons: type === "pointerup" ? 0 : 1, clientX: x, clientY: y, isPrimary: true }));
}

/** The progress at which CSS ease-in-out (cubic-bezier(.42, 0, .58, 1)) reaches `y`. */
function easeInOutInverse(y: number): number {
    const bezier = (a: number, b: number, s: number) => 3 * a * s * (1 - s) ** 2 + 3 * b * s * s * (1 - s) + s ** 3;
    let low = 0;
    let high = 1;
    for (let i = 0; i < 40; i++) {
        const mid = (low + high) / 2;
        if (bezier(0, 1, mid) < y)
            low = mid;
        else
            high = mid;
    }
    return bezier(0.42, 0.58, (low + high) / 2);
}

async function main(): Promise<void> {
    const checks = new Checks();
    const state = { displays: [{ id: "1", primary: true }], overlays: [{ displayId: "1", alwaysOnTop: true }] };
    replies.set("get_state", () => Promise.resolve(state));

    // A stage that can't learn who it is stays inert.
    {
        replies.set("stage_ready", () => Promise.reject("not a stage window"));
        const inert = new StageController();
        const failed = await inert.init().then(() => false, (e) => e === "not a stage window");
        const subscribed = [...listeners.values()].reduce((n, s) => n + s.size, 0);
        checks.check("a refused stage_ready fails init and leaves no subscriptions", failed && subscribed === 0, `subscriptions ${subscribed}`);
        inert.root.remove();
        clear();
    }

    // Events sent while the stage asks who it is are kept; an update that
    // raced the reply makes the stage ask again.
    let readyCalls = 0;
    let release: () => void = () => {};
    replies.set("stage_ready", () => {
        readyCalls++;
        const info = {
            label: "stage-1-top", displayId: "1", layer: "top",
            ...update([overlay("a", 100, 100), overlay("b", 400, 300)], { mode: "edit" }),
        };
        if (readyCalls === 1)
            return new Promise((resolve) => (release = () => resolve({ ...info, overlays: [overlay("a", 100, 100)] })));
        return Promise.resolve(info);
    });
    const stage = new StageController();
    const started = stage.init();
    await sleep(50);
    emit("kobalune://platforms", [{ id: "w1", x: 0, y: 500, width: 300 }]);
    emit("kobalune://stage-update", update([overlay("a", 100, 100), overlay("b", 400, 300)]));
    emit("kobalune://tip", { overlayId: "b", text: "Drag me anywhere" });
    release();
    await started;
    checks.check("an update racing stage_ready makes the stage ask again", readyCalls === 2, `stage_ready calls ${readyCalls}`);
    checks.check("the newest overlays are drawn", [...stage.views.keys()].join() === "a,b");
    checks.check("platforms sent before the first update are kept", stage.platformList.length === 1);
    const tip = stage.root.querySelector(".tip");
    checks.check("a tip sent before the first update is shown", tip?.textContent === "Drag me anywhere" && tip.getAttribute("data-for") === "b");

    // Revisions: an older update is ignored.
    emit("kobalune://stage-update", { ...update([overlay("a", 100, 100)]), revision: 5 });
    emit("kobalune://stage-update", { ...update([overlay("a", 100, 100), overlay("b", 400, 300)]), revision: 4 });
    checks.check("an update older than the last one applied is ignored", [...stage.views.keys()].join() === "a");
    emit("kobalune://stage-update", { ...update([overlay("a", 100, 100), overlay("b", 400, 300)]), revision: 6 });
    checks.check("a newer one is applied", [...stage.views.keys()].join() === "a,b");
    await sleep(200);

    // Greetings: meeting another character shows one of its lines, at most
    // once per 45 s for each character.
    const greetings: HTMLElement[] = [];
    const watcher = new MutationObserver((records) => {
        for (const r of records)
            for (const n of r.addedNodes)
                if (n instanceof HTMLElement && n.matches(".tip.say"))
                    greetings.push(n);
    });
    watcher.observe(stage.root, { childList: true });
    emit("kobalune://stage-update", { ...update([overlay("a", 100, 100), overlay("b", 210, 100)]), revision: 6.1 });
    await sleep(1500);
    checks.check("two characters that meet greet each other", greetings.length === 2 && greetings.every((t) => t.textContent === "hi"), String(greetings.length));
    emit("kobalune://stage-update", { ...update([overlay("a", 100, 100), overlay("b", 700, 500)]), revision: 6.2 });
    await sleep(1200);
    emit("kobalune://stage-update", { ...update([overlay("a", 100, 100), overlay("b", 210, 100)]), revision: 6.3 });
    await sleep(1500);
    checks.check("meeting again within 45 s greets no more", greetings.length === 2, String(greetings.length));
    watcher.disconnect();
    for (const t of stage.root.querySelectorAll(".tip.say"))
        t.remove();

    // Hit rectangles.
    clear();
    emit("kobalune://stage-update", { ...update([overlay("a", 100, 100), overlay("b", 400, 300, { clickThrough: true })]), revision: 7 });
    const edit = sent("stage_set_hit_rects").at(-1)?.["rects"] as { id: string; x: number; width: number }[] | undefined;
    checks.check("edit mode sends each overlay's box grown by 14 px, none for click-through", JSON.stringify(edit) === JSON.stringify([{ id: "a", x: 86, y: 86, width: 128, height: 128 }]), JSON.stringify(edit));
    clear();
    emit("kobalune://stage-update", { ...update([overlay("a", 100, 100)], { mode: "play" }), revision: 8 });
    await sleep(400);
    const play = sent("stage_set_hit_rects");
    checks.check("play mode sends an empty list", play.length === 1 && (play[0]?.["rects"] as unknown[]).length === 0, JSON.stringify(play));
    const toast = document.querySelector(".toast");
    checks.check("the mode change shows the toast on this stage", toast?.innerHTML === "<b>Play Mode</b> — clicks go through · Ctrl+Alt+L to edit", toast?.innerHTML ?? "none");
    // Marked stepped-motion (composed on the CPU) the texts pop and fade in
    // steps; unmarked, smoothly.
    emit("kobalune://tip", { overlayId: "a", text: "Hello" });
    const fresh = stage.root.querySelector(".tip");
    const easing = (): string => [fresh, toast].map((el) => (el ? getComputedStyle(el).animationTimingFunction : "none")).join(" / ");
    const smooth = easing();
    document.documentElement.classList.add("stepped-motion");
    const stepped = easing();
    document.documentElement.classList.remove("stepped-motion");
    checks.check("texts animate smoothly unless the page is marked stepped-motion",
        /^cubic-bezier\(.*\) \/ cubic-bezier\(.*\)$/.test(smooth) && /^steps\(4, (jump-)?start\) \/ steps\(4, (jump-)?start\)$/.test(stepped), `${smooth} | ${stepped}`);

    // Where the backend draws the greetings and tips, the page lays a tip out
    // at rest, unscaled by its pop, places it where it would show it itself,
    // reports it and shows none.
    const rest = fresh ? { width: fresh.getBoundingClientRect().width / (fresh as HTMLElement).offsetWidth, w: (fresh as HTMLElement).offsetWidth, h: (fresh as HTMLElement).offsetHeight, x: parseFloat((fresh as HTMLElement).style.left), y: parseFloat((fresh as HTMLElement).style.top) } : null;
    replies.set("stage_set_bubbles", (args) => Promise.resolve({ native: (args["bubbles"] as { id: string }[]).map((b) => b.id) }));
    emit("kobalune://stage-update", { ...update([overlay("a", 100, 100)], { mode: "play", nativeBubbles: true }), revision: 8.5 });
    await sleep(50);
    emit("kobalune://tip", { overlayId: "a", text: "Hello" });
    await sleep(50);
    const reported = (sent("stage_set_bubbles").at(-1)?.["bubbles"] ?? []) as { id: string; text: string; x: number; y: number; width: number; height: number; below: boolean }[];
    const b0 = reported[0];
    checks.check("a tip the backend draws is reported at the page's own place and size at rest, and not shown by the page",
        rest !== null && rest.width < 0.99 && reported.length === 1 && b0?.id === "a" && b0.text === "Hello" && !b0.below
            && Math.abs(b0.width - rest.w) < 1 && Math.abs(b0.height - rest.h) < 1 && b0.x === rest.x && b0.y === rest.y
            && stage.root.querySelectorAll(".tip").length === 0,
        `${JSON.stringify(rest)} | ${JSON.stringify(reported)} | ${stage.root.querySelectorAll(".tip").length} in the page`);
    emit("kobalune://stage-update", { ...update([overlay("a", 100, 100)], { mode: "play" }), revision: 8.6 });
    await sleep(50);
    checks.check("the bubbles the backend draws go when it may draw them no more", JSON.stringify(sent("stage_set_bubbles").at(-1)?.["bubbles"]) === "[]");

    // The break bubble is clickable in play mode and snoozes for 5 minutes.
    clear();
    emit("kobalune://break-reminder", { kind: "stretch", text: "Time to stretch", okLabel: "OK", snoozeLabel: "Later", overlayId: null });
    const bubble = stage.root.querySelector<HTMLElement>(".tip.break");
    const rects = sent("stage_set_hit_rects").at(-1)?.["rects"] as { id: string }[] | undefined;
    checks.check("the break bubble opens on the pet with lines", bubble?.getAttribute("data-for") === "a" && bubble.querySelector(".t")?.textContent === "Time to stretch");
    checks.check("in play mode its rectangle is the only one", rects?.length === 1 && rects[0]?.id === "ui:break", JSON.stringify(rects));
    checks.check("the character reacts with its happy state", stage.views.get("a")?.runtime.state === "happy");
    bubble?.querySelector<HTMLButtonElement>("button.snooze")?.click();
    await sleep(20);
    checks.check("snooze sends 5 minutes", JSON.stringify(sent("break_snooze")) === JSON.stringify([{ minutes: 5 }]));
    checks.check("closing the bubble clears its rectangle", (sent("stage_set_hit_rects").at(-1)?.["rects"] as unknown[])?.length === 0);

    // A drop outside that doesn't transfer brings the character back.
    emit("kobalune://stage-update", { ...update([overlay("a", 100, 100)], { mode: "edit" }), revision: 9 });
    await sleep(50);
    clear();
    const view = stage.views.get("a")!;
    pointer(view.ov, "pointerdown", 150, 150);
    pointer(view.ov, "pointermove", 152, 152);
    checks.check("moving less than 4 px is not a drag", sent("stage_drag_state").length === 0);
    pointer(view.ov, "pointermove", 60, 150);
    pointer(view.ov, "pointermove", -40, 150);
    checks.check("beyond 4 px the drag starts", JSON.stringify(sent("stage_drag_state")) === JSON.stringify([{ dragging: true }]));
    replies.set("stage_transfer", () => Promise.resolve(null));
    pointer(view.ov, "pointerup", -1, 150);
    await sleep(50);
    checks.check("a drop at x -1 asks for a transfer", JSON.stringify(sent("stage_transfer")) === JSON.stringify([{ id: "a" }]));
    checks.check("the drag ends", JSON.stringify(sent("stage_drag_state")) === JSON.stringify([{ dragging: true }, { dragging: false }]));
    const moved = sent("stage_overlay_moved").at(-1);
    checks.check("still here after the transfer: clamped back and reported", moved?.["x"] === 0 && moved?.["y"] === 100 && view.rect().x === 0, JSON.stringify(moved));

    // A click is a press and release within the slop.
    clear();
    pointer(view.ov, "pointerdown", 50, 150);
    pointer(view.ov, "pointerup", 53, 150);
    checks.check("a click moves nothing", sent("stage_overlay_moved").length === 0 && sent("stage_drag_state").length === 0);

    // Server positions: its own report coming back doesn't move the view; a
    // size change keeps the bottom centre.
    emit("kobalune://stage-update", { ...update([overlay("a", 300, 200)], { mode: "edit" }), revision: 9.5 });
    checks.check("a new server position far from the last report moves the view", view.rect().x === 300 && view.rect().y === 200, JSON.stringify(view.rect()));
    view.runtime.setRect({ x: 330 }); // walked on since
    emit("kobalune://stage-update", { ...update([overlay("a", 300.8, 200)], { mode: "edit" }), revision: 9.6 });
    checks.check("one within 1 px of the last report is ignored", view.rect().x === 330, JSON.stringify(view.rect()));
    view.runtime.setRect({ x: 300 });
    emit("kobalune://stage-update", { ...update([overlay("a", 300.8, 200, { size: 60 })], { mode: "edit" }), revision: 9.7 });
    const small = view.rect();
    checks.check("a smaller size keeps the bottom centre", small.x === 320 && small.y === 240 && small.width === 60, JSON.stringify(small));
    emit("kobalune://stage-update", { ...update([overlay("a", 100, 100)], { mode: "edit" }), revision: 9.8 });

    // Resizing by the north-west handle keeps the south-east corner.
    clear();
    const nw = view.shadow.querySelector(".h.nw")!;
    view.setResizing(true);
    pointer(nw, "pointerdown", 100, 100);
    pointer(nw, "pointermove", 75, 88);
    pointer(nw, "pointermove", 50, 75);
    pointer(nw, "pointerup", 50, 75);
    const resized = sent("update_overlay").at(-1);
    checks.check("a north-west resize sends the new size with the far corner fixed",
        JSON.stringify(resized) === JSON.stringify({ id: "a", patch: { size: 150, x: 50, y: 50 } }), JSON.stringify(resized));
    checks.check("the handles stay shown after a resize", view.ov.hasAttribute("data-resizing"));
    checks.check("a resize is not a drag", sent("stage_drag_state").length === 0);

    // Destroying a view mid-drag releases the drag.
    clear();
    pointer(view.ov, "pointerdown", 50, 150);
    pointer(view.ov, "pointermove", 80, 150);
    emit("kobalune://stage-update", { ...update([]), revision: 10 });
    checks.check("a view removed during its drag sends stage_drag_state(false)", JSON.stringify(sent("stage_drag_state")) === JSON.stringify([{ dragging: true }, { dragging: false }]), JSON.stringify(sent("stage_drag_state")));
    checks.check("and its element is gone", stage.root.querySelectorAll(".ovbox").length === 0);

    // Motion presets keep the whole picture at their furthest point: the top
    // of a bounce and the corners of a spin at 45° are drawn, not clipped
    // by the overlay's box. Both are paused, so only the test moves them.
    const moving = (id: string, x: number, preset: string) => {
        const o = overlay(id, x, 300, { paused: true });
        return { ...o, source: { ...o.source, motionPreset: preset } };
    };
    emit("kobalune://stage-update", { ...update([moving("bounce", 200, "bounce"), moving("spin", 500, "spin")], { mode: "play" }), revision: 11 });
    await sleep(300);
    // The bounce's easing runs over the whole cycle; its peak (the keyframe
    // at 45 %) is where the eased progress reaches 0.45.
    stage.views.get("bounce")!.art.motion!.currentTime = 900 * easeInOutInverse(0.45);
    stage.views.get("spin")!.art.motion!.currentTime = 500;
    await sleep(200);
    const column = Array.from({ length: 60 }, (_, i): [number, number] => [250, 255 + i]);
    const row = Array.from({ length: 60 }, (_, i): [number, number] => [465 + i, 350]);
    const pixels = await probe([...column, ...row]);
    const first = (points: [number, number][], offset: number, axis: 0 | 1) => {
        const i = points.findIndex((_, j) => isGreen(pixels[offset + j] ?? null));
        return i < 0 ? NaN : points[i]![axis];
    };
    // A 100 px picture at y 300: the top of the bounce is 27 px higher.
    const bounceTop = first(column, 0, 1);
    checks.check("the top of a bounce is drawn above the box", Math.abs(bounceTop - 273) <= 2, `top at ${bounceTop}`);
    // A 100 px square centred at x 550, turned 45°: its corner is 70.7 px out.
    const spinLeft = first(row, column.length, 0);
    checks.check("the corner of a spin is drawn beyond the box", Math.abs(spinLeft - 479) <= 2, `left edge at ${spinLeft}`);
    emit("kobalune://stage-update", { ...update([], { mode: "play" }), revision: 12 });

    // Characters the backend runs: the page neither steps nor paints nor
    // reports them, keeps them where the backend says, and runs them again
    // from there once it gets them back.
    {
        replies.set("stage_set_sprites", (args) => Promise.resolve({ native: (args["sprites"] as { id: string }[]).map((s) => s.id) }));
        const walker = overlay("w", 100, 400);
        const character = walker.source.character as Record<string, unknown>;
        character["states"] = { walk: { animation: { type: "svg", src: PICTURE }, moves: true, speedPxPerSec: 200 } };
        character["defaultState"] = "walk";
        character["behaviors"] = [{ type: "random_walk" }];
        clear();
        emit("kobalune://stage-update", { ...update([walker], { mode: "play", nativeSprites: true, castInBackend: true }), revision: 13 });
        await sleep(400);
        const view = stage.views.get("w")!;
        checks.check("with the backend running them the page does not tick", !stage.schedule.pending && view.rect().x === 100, `x ${view.rect().x}`);
        checks.check("nor reports sprites or places", sent("stage_set_sprites").length === 0 && sent("stage_overlay_moved").length === 0,
            `${sent("stage_set_sprites").length} sprite reports, ${sent("stage_overlay_moved").length} moves`);
        checks.check("nor paints the picture", view.drawnNatively);
        emit("kobalune://cast-places", [{ id: "w", x: 321, y: 400, width: 100, height: 100 }]);
        checks.check("the backend's places move the view", view.rect().x === 321, `x ${view.rect().x}`);
        emit("kobalune://stage-update", { ...update([{ ...walker, x: 340 }], { mode: "play", nativeSprites: true }), revision: 14 });
        await sleep(400);
        const x = view.rect().x;
        checks.check("given back, the page runs the character from the record's place", x !== 340 && Math.abs(x - 340) <= 200, `x ${x}`);
        checks.check("and reports it again", sent("stage_set_sprites").length > 0);
        emit("kobalune://stage-update", { ...update([], { mode: "play" }), revision: 15 });
    }

    // A still stage schedules nothing.
    await sleep(100);
    checks.check("with no views no tick is pending", !stage.schedule.pending);

    log(`commands seen: ${calls.length}`);
    done(checks.failures.length === 0, { checks: checks.count, failures: checks.failures });
}

main().catch((error) => {
    log(`error: ${String(error)} ${(error as Error)?.stack ?? ""}`);
    done(false, { error: String(error) });
});
