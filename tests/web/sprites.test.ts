// What the stage page tells the backend about the characters it draws
// natively: a report only when something but the running clock changed, one
// at a time, and the answer deciding which characters the page still paints.
import type { SpriteReport } from "../../web/shared/ipc.ts";
import { PlayClock } from "../../web/stage/renderers.ts";
import { SpriteReporter, type SpriteSource } from "../../web/stage/sprites.ts";

class FakeView implements SpriteSource {
    native = false;
    report: SpriteReport | null;
    constructor(readonly id: string, x = 0) {
        this.report = { id, picture: `seed/${id}.svg`, kind: "svg", state: "idle", x, y: 0, width: 80, height: 80, mirrored: false, opacity: 1, timeMs: 0, atMs: 0, speed: 1, paused: false, vx: 0, vy: 0 };
    }
    spriteReport(now: number, atMs: number): SpriteReport | null {
        return this.report ? { ...this.report, timeMs: now, atMs } : null;
    }
    setNative(native: boolean): void {
        this.native = native;
    }
}

/** A backend that answers when told, drawing the ids it is given. */
function backend(draws: (ids: string[]) => string[] = (ids) => ids) {
    const sent: SpriteReport[][] = [];
    const pending: (() => void)[] = [];
    let failNext = false;
    const send = (sprites: SpriteReport[]) => {
        sent.push(sprites);
        const fail = failNext;
        failNext = false;
        return new Promise<{ native: string[] }>((resolve, reject) => {
            pending.push(() => (fail ? reject(new Error("gone")) : resolve({ native: draws(sprites.map((s) => s.id)) })));
        });
    };
    const answer = async () => {
        while (pending.length > 0)
            pending.shift()!();
        await new Promise((r) => setTimeout(r, 0));
    };
    return { sent, send, answer, failNext: () => (failNext = true) };
}

describe("SpriteReporter", () => {
    let clock = 1000;
    const clocks = { now: () => clock, epoch: () => clock + 1e12 };

    it("reports a change once, not the clock running on, and one report at a time", async () => {
        const views = [new FakeView("a"), new FakeView("b", 200)];
        const server = backend();
        const reporter = new SpriteReporter(() => views, server.send, clocks);
        reporter.setEnabled(true);
        reporter.update(true);
        expect(server.sent).toHaveLength(1);
        expect(server.sent[0]!.map((s) => s.id)).toEqual(["a", "b"]);
        // A move while the first report is on its way waits for its answer.
        views[0]!.report!.x = 5;
        reporter.update(true);
        expect(server.sent).toHaveLength(1);
        await server.answer();
        expect(views.map((v) => v.native)).toEqual([true, true]);
        expect(server.sent).toHaveLength(2);
        expect(server.sent[1]![0]!.x).toBe(5);
        await server.answer();
        // Nothing but the clock changes: nothing goes out.
        clock += 500;
        reporter.update(true);
        reporter.update(true);
        expect(server.sent).toHaveLength(2);
        // A pause, a new state or a new opacity does.
        for (const change of [(r: SpriteReport) => (r.paused = true), (r: SpriteReport) => (r.state = "walk"), (r: SpriteReport) => (r.opacity = 0.5)]) {
            change(views[1]!.report!);
            reporter.update(true);
            await server.answer();
        }
        expect(server.sent).toHaveLength(5);
        expect(server.sent[4]![1]).toMatchObject({ paused: true, state: "walk", opacity: 0.5, timeMs: clock, atMs: clock + 1e12 });
    });

    it("leaves to the page what the backend does not draw and what it cannot report", async () => {
        const views = [new FakeView("svg"), new FakeView("video"), new FakeView("hued")];
        views[2]!.report = null;
        const server = backend((ids) => ids.filter((id) => id !== "video"));
        const reporter = new SpriteReporter(() => views, server.send, clocks);
        reporter.setEnabled(true);
        reporter.update(true);
        await server.answer();
        expect(server.sent[0]!.map((s) => s.id)).toEqual(["svg", "video"]);
        expect(views.map((v) => v.native)).toEqual([true, false, false]);
        // A hidden stage draws nothing.
        reporter.update(false);
        await server.answer();
        expect(server.sent[1]).toEqual([]);
        expect(views.map((v) => v.native)).toEqual([false, false, false]);
    });

    it("paints everything again when the report is lost or native drawing ends", async () => {
        const views = [new FakeView("a")];
        const server = backend();
        const reporter = new SpriteReporter(() => views, server.send, clocks);
        reporter.setEnabled(true);
        server.failNext();
        reporter.update(true);
        await server.answer();
        expect(views[0]!.native).toBe(false);
        // The same characters go out again at the next chance.
        reporter.update(true);
        await server.answer();
        expect(server.sent).toHaveLength(2);
        expect(views[0]!.native).toBe(true);

        reporter.setEnabled(false);
        expect(views[0]!.native).toBe(false);
        expect(server.sent.at(-1)).toEqual([]);
        // Off, nothing is reported.
        reporter.update(true);
        expect(server.sent).toHaveLength(3);
    });
});

describe("SpriteReporter, a moving character", () => {
    const STEP_MS = 1000 / 30;
    let clock = 0;
    const clocks = { now: () => clock, epoch: () => clock + 1e12 };

    /** Where the backend draws a report's character at the page clock `at`, as `sprite_position_at` does. */
    const drawnAt = (r: SpriteReport, at: number) => {
        const seconds = Math.min(Math.max(0, at + 1e12 - r.atMs), 2000) / 1000;
        return { x: r.x + r.vx * seconds, y: r.y + r.vy * seconds };
    };

    /**
     * Steps a character along a path (its place at each step) 30 times a
     * second, each report answered at once (or, late, every other step);
     * returns the reports sent and how far the backend's drawing ever was
     * from where the page had it at a step whose report was answered.
     */
    async function walk(path: (step: number) => { x: number; y: number }, steps: number, answerLate = false) {
        const view = new FakeView("a");
        const server = backend();
        const reporter = new SpriteReporter(() => [view], server.send, clocks);
        reporter.setEnabled(true);
        let worst = 0;
        const reportsAt: number[] = [];
        for (let i = 0; i < steps; i++) {
            clock = 5000 + i * STEP_MS;
            Object.assign(view.report!, path(i));
            const before = server.sent.length;
            reporter.update(true, clock);
            // Late: an answer comes every other step only, after the page's
            // clock moved on; what changed meanwhile goes out then, as of the
            // step it was last told.
            if (answerLate && i % 2 === 0)
                continue;
            if (answerLate)
                clock += STEP_MS / 2;
            await server.answer();
            if (server.sent.length > before)
                reportsAt.push(i);
            const drawn = drawnAt(server.sent.at(-1)![0]!, 5000 + i * STEP_MS);
            worst = Math.max(worst, Math.abs(drawn.x - view.report!.x), Math.abs(drawn.y - view.report!.y));
        }
        return { reportsAt, worst, sent: server.sent };
    }

    it("is drawn where the page has it at every step, reported only when its motion changes", async () => {
        const cases: { name: string; path: (i: number) => { x: number; y: number }; steps: number; most: number; least?: number }[] = [
            // 60 px a second: the first steps, then once a second to keep it going.
            { name: "a steady walk", path: (i) => ({ x: 100 + 2 * i, y: 0 }), steps: 90, most: 6 },
            { name: "a walk that turns", path: (i) => ({ x: 100 + 2 * (i < 40 ? i : 80 - i), y: 0 }), steps: 80, most: 8 },
            { name: "a walk that stops", path: (i) => ({ x: 100 + 2 * Math.min(i, 20), y: 0 }), steps: 80, most: 5 },
            { name: "a diagonal flight", path: (i) => ({ x: 100 + 1.5 * i, y: 300 - 0.75 * i }), steps: 60, most: 6 },
            // A butterfly's wave: told again each time the curve leaves the straight line last told, every few steps.
            { name: "a flight on a curve", path: (i) => ({ x: 100 + 1.5 * i, y: 300 + 20 * Math.sin(i / 15) }), steps: 90, most: 30 },
            // Faster at every step: no steady motion to go on with, so every step is told.
            { name: "a fall", path: (i) => ({ x: 50, y: 0.4 * i * i }), steps: 40, most: 40, least: 38 },
        ];
        for (const c of cases) {
            for (const late of [false, true]) {
                const name = `${c.name}${late ? ", answered late" : ""}`;
                const { sent, worst } = await walk(c.path, c.steps, late);
                expect(worst, name).toBeLessThanOrEqual(0.5 + 1e-9);
                // Late answers hold back reports: never more than one a step is answered.
                expect(sent.length, name).toBeLessThanOrEqual(late ? Math.min(c.most, c.steps / 2 + 1) : c.most);
                expect(sent.length, name).toBeGreaterThanOrEqual(late ? 1 : (c.least ?? 1));
            }
        }
    });

    it("tells a steady walk's speed and tells it again every second, and a put character stands", async () => {
        const { sent, reportsAt } = await walk((i) => ({ x: i < 60 ? 100 + 2 * i : 900, y: 0 }), 70);
        const gliding = sent.filter((s) => s[0]!.vx !== 0);
        expect(gliding.length).toBeGreaterThanOrEqual(2);
        for (const s of gliding)
            expect(s[0]!.vx).toBeCloseTo(60, 6);
        // Told again within a second of the last telling while it moves on.
        const moving = reportsAt.filter((i) => i < 60);
        for (let k = 1; k < moving.length; k++)
            expect((moving[k]! - moving[k - 1]!) * STEP_MS).toBeLessThanOrEqual(1000 + STEP_MS);
        // Put somewhere else: reported there at once, standing.
        expect(reportsAt).toContain(60);
        expect(sent.at(-1)![0]).toMatchObject({ x: 900, vx: 0, vy: 0 });
    });

    it("tells several walks again together, once a second, each drawn where the page has it", async () => {
        // Four characters that start their walks a few steps apart.
        const views = ["a", "b", "c", "d"].map((id, k) => new FakeView(id, 300 * k));
        const server = backend();
        const reporter = new SpriteReporter(() => views, server.send, clocks);
        reporter.setEnabled(true);
        let worst = 0;
        let sentFrom = 0;
        for (let i = 0; i < 150; i++) {
            clock = 5000 + i * STEP_MS;
            views.forEach((view, k) => {
                view.report!.x = 300 * k + 2 * Math.max(0, i - 7 * k);
            });
            reporter.update(true, clock);
            await server.answer();
            if (i === 60)
                sentFrom = server.sent.length;
            const last = server.sent.at(-1)!;
            views.forEach((view, k) => {
                const drawn = drawnAt(last[k]!, clock);
                worst = Math.max(worst, Math.abs(drawn.x - view.report!.x));
            });
        }
        expect(worst).toBeLessThanOrEqual(0.5 + 1e-9);
        // 3 s of four steady walks: about one report a second, not one a second for each.
        expect(server.sent.length - sentFrom).toBeLessThanOrEqual(4);
        expect(server.sent.length - sentFrom).toBeGreaterThanOrEqual(2);
    });

    it("stands a walking character that is paused, or that the page steps no more", async () => {
        const view = new FakeView("a");
        const server = backend();
        const reporter = new SpriteReporter(() => [view], server.send, clocks);
        reporter.setEnabled(true);
        // Steps `from` to `to` of a walk at 2 px a step, each answered.
        const walk = async (from: number, to: number) => {
            for (let i = from; i < to; i++) {
                clock = 5000 + i * STEP_MS;
                view.report!.x = 100 + 2 * i;
                reporter.update(true, clock);
                await server.answer();
            }
        };
        await walk(0, 10);
        expect(server.sent.at(-1)![0]!.vx).toBeCloseTo(60, 6);
        // Paused as the tray's pause does: no step comes, the update is of the last one.
        view.report!.paused = true;
        reporter.update(true, clock);
        await server.answer();
        expect(server.sent.at(-1)![0]).toMatchObject({ x: 118, vx: 0, vy: 0, paused: true });

        // The stage stops stepping (nothing needs a tick): the walk is stood still too.
        view.report!.paused = false;
        await walk(10, 20);
        expect(server.sent.at(-1)![0]!.vx).toBeCloseTo(60, 6);
        reporter.standStill();
        await server.answer();
        expect(server.sent.at(-1)![0]).toMatchObject({ x: 138, vx: 0, vy: 0 });
    });
});

describe("PlayClock", () => {
    it("runs at its speed while running and holds while not", () => {
        const clock = new PlayClock();
        expect(clock.at(100)).toBe(0);
        clock.set(100, true, 1);
        expect(clock.at(350)).toBe(250);
        clock.set(350, true, 2);
        expect(clock.at(450)).toBe(450);
        clock.set(450, false, 2);
        expect(clock.at(10_000)).toBe(450);
    });
});
