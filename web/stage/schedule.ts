// When the stage ticks next: one timer, due at the frame cap or a renderer's next frame, none while nothing moves or the stage is stopped.

/** The clock and timers the schedule runs on; the page's own by default. */
export interface ScheduleClock {
    now(): number;
    setTimeout(run: () => void, ms: number): ReturnType<typeof setTimeout>;
    clearTimeout(timer: ReturnType<typeof setTimeout>): void;
}

/** What the schedule asks of its stage. */
export interface ScheduleHost {
    /** Hidden or paused as a whole: no tick at all. */
    stopped(): boolean;
    /** When the next tick is due (on the schedule's clock), or null when nothing needs one. */
    due(now: number, lastTick: number): number | null;
    tick(): void;
}

const pageClock: ScheduleClock = {
    now: () => performance.now(),
    setTimeout: (run, ms) => setTimeout(run, ms),
    clearTimeout: (timer) => clearTimeout(timer),
};

/** The longest step one tick makes: after a stall the characters don't leap. */
const MAX_STEP_MS = 250;

export class TickSchedule {
    private timer: ReturnType<typeof setTimeout> | 0 = 0;
    private timerAt = Infinity;
    private lastTick: number;

    constructor(private readonly host: ScheduleHost, private readonly clock: ScheduleClock = pageClock) {
        this.lastTick = clock.now();
    }

    /** Whether a tick is waiting on the timer. */
    get pending(): boolean {
        return this.timer !== 0;
    }

    private cancel(): void {
        if (this.timer)
            this.clock.clearTimeout(this.timer);
        this.timer = 0;
        this.timerAt = Infinity;
    }

    /** Sets the timer for the next tick due, keeping one that comes as early. */
    wake(): void {
        if (this.host.stopped()) {
            this.cancel();
            return;
        }
        const now = this.clock.now();
        const due = this.host.due(now, this.lastTick);
        if (due === null) {
            this.cancel();
            return;
        }
        if (this.timer && due >= this.timerAt - 1)
            return;
        this.cancel();
        this.timerAt = due;
        this.timer = this.clock.setTimeout(() => this.host.tick(), Math.max(0, due - now));
    }

    /** Ticks as soon as the page is free. */
    soon(): void {
        if (this.host.stopped())
            return;
        this.cancel();
        this.timerAt = this.clock.now();
        this.timer = this.clock.setTimeout(() => this.host.tick(), 0);
    }

    /** Starts a tick: the time now and the step since the last one. */
    begin(): { now: number; dt: number } {
        this.timer = 0;
        this.timerAt = Infinity;
        const now = this.clock.now();
        const dt = Math.min(now - this.lastTick, MAX_STEP_MS);
        this.lastTick = now;
        return { now, dt };
    }
}
