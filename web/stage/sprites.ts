// Tells the backend which characters to draw natively and where, whenever that changes.
import { type SpriteReport, ipc } from "../shared/ipc.ts";

/** What the reporter needs of a view. */
export interface SpriteSource {
    readonly id: string;
    spriteReport(now: number, atMs: number): SpriteReport | null;
    setNative(native: boolean): void;
}

export type SendSprites = (sprites: SpriteReport[]) => Promise<{ native: string[] } | null | undefined>;

const tenths = (v: number) => Math.round(v * 10);
/** Equal numbers, NaN counting as itself (as when written out). */
const same = (a: number, b: number) => a === b || (Number.isNaN(a) && Number.isNaN(b));

/**
 * Whether two reports say the same besides the character's place and the
 * clock's reading: a running clock is worked out by the backend itself, and
 * so is a steady walk. Every tick asks for every character, so the fields
 * are compared one by one, with nothing made.
 */
function sameLook(a: SpriteReport, b: SpriteReport): boolean {
    return a.id === b.id && a.picture === b.picture && a.kind === b.kind && a.state === b.state
        && same(tenths(a.width), tenths(b.width)) && same(tenths(a.height), tenths(b.height))
        && a.mirrored === b.mirrored && same(a.opacity, b.opacity) && same(a.speed, b.speed) && a.paused === b.paused;
}

/** How far (logical pixels) the backend's drawing may run from where the page has a character before it is told again. */
const MOTION_SLACK_PX = 0.5;
/**
 * A step whose speed (pixels a second) changed by at most this since the step
 * before is a steady motion (a walk, a flight's curve), which the backend
 * draws on by itself; a turn, a start, a fall's growing speed or a leap is
 * not, and the character stands where it is until the next report.
 */
const STEADY_SPEED_CHANGE = 20;
/**
 * A moving character's motion is told again this often; the backend draws
 * it on for a little longer only, so a character whose page stopped stands.
 */
export const MOTION_REFRESH_MS = 1000;

/** A character's last step: where it stood when, and how fast it went. */
interface Track {
    x: number;
    y: number;
    at: number;
    vx: number;
    vy: number;
    steady: boolean;
}

/** A report sent, with the page's clock when its place held. */
interface Sent {
    report: SpriteReport;
    at: number;
}

export class SpriteReporter {
    private enabled = false;
    /** The reports last sent, bottom first; null when nothing is known to have arrived. */
    private sent: Sent[] | null = null;
    private readonly tracks = new Map<string, Track>();
    /** The step the last update was told of: a report sent late is of that step. */
    private stepAt: number | undefined;
    private inFlight = false;
    private again = false;
    private visible = true;
    /** Bumped whenever the reporter is switched, so that a late answer is ignored. */
    private generation = 0;

    constructor(
        private readonly views: () => Iterable<SpriteSource>,
        private readonly send: SendSprites = (sprites) => ipc.stageSetSprites(sprites),
        private readonly clock: { now: () => number; epoch: () => number } = { now: () => performance.now(), epoch: () => Date.now() },
    ) {}

    get active(): boolean {
        return this.enabled;
    }

    /**
     * Native drawing on or off, as the backend's update says; off paints
     * every character again, unless `handedOver`: the backend runs the
     * characters itself and goes on drawing them.
     */
    setEnabled(enabled: boolean, handedOver = false): void {
        if (enabled === this.enabled)
            return;
        this.enabled = enabled;
        this.generation++;
        this.sent = null;
        this.tracks.clear();
        if (!enabled && !handedOver) {
            for (const view of this.views())
                view.setNative(false);
            // Whatever the backend still draws goes.
            this.send([]).catch(() => {});
        }
    }

    /**
     * Sends the characters when something changed since the last report
     * (`visible` false: the stage is hidden, nothing is drawn). `at` is the
     * page's clock at the step the characters' places are from (now unless
     * told). A character walking on as it did is not reported: the backend
     * draws it on from its last report's motion, and it is told again when
     * the motion changes (a turn, a stop, a fall), when the drawing would be
     * off by more than half a pixel, and every second while it moves. One
     * report is on its way at a time; changes made meanwhile go out when it
     * is answered.
     */
    update(visible: boolean, at?: number): void {
        this.visible = visible;
        if (at !== undefined)
            this.stepAt = at;
        if (!this.enabled)
            return;
        if (this.inFlight) {
            this.again = true;
            return;
        }
        const clockNow = this.clock.now();
        const now = at ?? clockNow;
        const atMs = this.clock.epoch() - (clockNow - now);
        const sprites: SpriteReport[] = [];
        if (this.visible) {
            for (const view of this.views()) {
                const report = view.spriteReport(now, atMs);
                if (report)
                    sprites.push(this.withMotion(report, now));
            }
        }
        if (this.tracks.size > sprites.length)
            for (const id of [...this.tracks.keys()])
                if (!sprites.some((r) => r.id === id))
                    this.tracks.delete(id);
        const last = this.sent;
        const next: Sent[] = [];
        let changed = last === null || last.length !== sprites.length;
        for (let i = 0; i < sprites.length; i++) {
            const report = sprites[i]!;
            const before = last?.[i];
            if (before && sameLook(before.report, report) && this.followsOn(before, report, now)) {
                // Drawn right as it stands: the report sent is kept as it was.
                next.push(before);
            } else {
                changed = true;
                next.push({ report, at: now });
            }
        }
        if (!changed)
            return;
        // Going out anyway: every other character walking on steadily is told
        // afresh with it, so that their refreshes fall on the same report
        // instead of one report a second each.
        for (let i = 0; i < next.length; i++) {
            const fresh = sprites[i]!;
            if (next[i] !== last?.[i] || (fresh.vx === 0 && fresh.vy === 0))
                continue;
            const kept = next[i]!.report;
            if (kept.vx !== 0 || kept.vy !== 0)
                next[i] = { report: fresh, at: now };
        }
        this.sent = next;
        this.inFlight = true;
        const generation = this.generation;
        const settle = (native: Set<string> | null) => {
            this.inFlight = false;
            if (generation !== this.generation)
                return;
            if (native) {
                for (const view of this.views())
                    view.setNative(native.has(view.id));
            } else {
                // Not delivered: the page paints everything and tries again at the next change.
                this.sent = null;
                for (const view of this.views())
                    view.setNative(false);
            }
            if (this.again) {
                this.again = false;
                this.update(this.visible, this.stepAt);
            }
        };
        this.send(next.map((s) => s.report)).then(
            (answer) => settle(new Set(Array.isArray(answer?.native) ? answer.native : [])),
            () => settle(null),
        );
    }

    /** The page steps no more for now: every character stands where its last step left it, and the backend is told. */
    standStill(): void {
        for (const track of this.tracks.values())
            Object.assign(track, { vx: 0, vy: 0, steady: false });
        this.update(this.visible, this.stepAt);
    }

    /**
     * The report with the character's motion: the speed of its last step
     * when it is about the speed of the step before (a steady motion), else
     * none (it stands where it is until the next report).
     */
    private withMotion(report: SpriteReport, now: number): SpriteReport {
        const track = this.tracks.get(report.id);
        if (!track) {
            this.tracks.set(report.id, { x: report.x, y: report.y, at: now, vx: 0, vy: 0, steady: false });
        } else if (now > track.at) {
            const vx = ((report.x - track.x) * 1000) / (now - track.at);
            const vy = ((report.y - track.y) * 1000) / (now - track.at);
            track.steady = Math.abs(vx - track.vx) <= STEADY_SPEED_CHANGE && Math.abs(vy - track.vy) <= STEADY_SPEED_CHANGE;
            Object.assign(track, { x: report.x, y: report.y, at: now, vx, vy });
        } else if (report.x !== track.x || report.y !== track.y) {
            // Moved without a step (put somewhere): no motion to go on with.
            Object.assign(track, { x: report.x, y: report.y, vx: 0, vy: 0, steady: false });
        }
        const t = this.tracks.get(report.id)!;
        // A paused character takes no more steps: it stands, whatever its last step was.
        if (t.steady && (t.vx !== 0 || t.vy !== 0) && !report.paused) {
            report.vx = t.vx;
            report.vy = t.vy;
        }
        return report;
    }

    /** Whether the backend, drawing from the report sent, shows the character where it is now. */
    private followsOn(sent: Sent, now: SpriteReport, at: number): boolean {
        const r = sent.report;
        const age = at - sent.at;
        const moving = r.vx !== 0 || r.vy !== 0;
        if (moving && age >= MOTION_REFRESH_MS)
            return false;
        // One that stopped moving on is told at once, even within the slack.
        if (moving && now.vx === 0 && now.vy === 0)
            return false;
        const x = r.x + (r.vx * age) / 1000;
        const y = r.y + (r.vy * age) / 1000;
        return Math.abs(now.x - x) <= MOTION_SLACK_PX && Math.abs(now.y - y) <= MOTION_SLACK_PX;
    }
}
