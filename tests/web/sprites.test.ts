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
        this.report = { id, picture: `seed/${id}.svg`, kind: "svg", state: "idle", x, y: 0, width: 80, height: 80, mirrored: false, opacity: 1, timeMs: 0, atMs: 0, speed: 1, paused: false };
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
