// Where one character stands as the backend knows it: told once it settles (at most once a second while it walks), and the backend's own moves told apart from the echo of ours.
import type { Rect } from "../shared/behaviors.ts";
import { ipc } from "../shared/ipc.ts";

const REPORT_SPACING_MS = 1000;
const REPORT_STILL_MS = 400;

export type SendMove = (id: string, x: number, y: number) => Promise<unknown>;

export class PositionReport {
    /** The position in the backend's last update. */
    private lastServer = { x: NaN, y: NaN };
    /** The position last told to the backend (or taken from it). */
    reported = { x: NaN, y: NaN };
    private lastReportAt = 0;
    private lastMoveAt = 0;
    /** Moved since the last report. */
    dirty = false;

    /** `now`: the page's monotonic clock. */
    constructor(
        private readonly id: () => string,
        private readonly now: () => number = () => performance.now(),
        private readonly send: SendMove = (id, x, y) => ipc.stageOverlayMoved(id, x, y),
    ) {}

    /** A character made anew at the backend's position. */
    reset(x: number, y: number): void {
        this.lastServer = { x, y };
        this.reported = { x, y };
    }

    /**
     * An update's position: true when the backend moved the character itself
     * (it changed, and is more than 1 px from what the page last told).
     */
    fromServer(x: number, y: number): boolean {
        const serverMoved = x !== this.lastServer.x || y !== this.lastServer.y;
        this.lastServer = { x, y };
        const farFromReport = Math.abs(x - this.reported.x) > 1 || Math.abs(y - this.reported.y) > 1;
        return serverMoved && farFromReport;
    }

    /** The character moved at `now`. */
    moved(now: number): void {
        this.dirty = true;
        this.lastMoveAt = now;
    }

    /** Tells a move once the character stood still for 400 ms, or a second after the last report. */
    maybeReport(now: number, rect: Rect): void {
        if (!this.dirty)
            return;
        if (now - this.lastReportAt < REPORT_SPACING_MS && now - this.lastMoveAt <= REPORT_STILL_MS)
            return;
        this.report(now, rect);
    }

    /** Tells a move not yet told, as when the stage stops ticking. */
    flush(rect: Rect): void {
        if (this.dirty)
            this.report(this.now(), rect);
    }

    private report(now: number, rect: Rect): void {
        const x = Math.round(rect.x);
        const y = Math.round(rect.y);
        this.dirty = false;
        this.lastReportAt = now;
        if (x !== Math.round(this.reported.x) || y !== Math.round(this.reported.y)) {
            this.reported = { x, y };
            this.send(this.id(), x, y).catch(() => {});
        }
    }

    /** Tells the position now, even when unchanged (a drop). */
    tellNow(rect: Rect): void {
        const x = Math.round(rect.x);
        const y = Math.round(rect.y);
        this.reported = { x, y };
        this.lastReportAt = this.now();
        this.dirty = false;
        this.send(this.id(), x, y).catch(() => {});
    }
}
