// Tells the backend which characters to draw natively and where, whenever that changes.
import { type SpriteReport, ipc } from "../shared/ipc.ts";

/** What the reporter needs of a view. */
export interface SpriteSource {
    readonly id: string;
    spriteReport(now: number, atMs: number): SpriteReport | null;
    setNative(native: boolean): void;
}

export type SendSprites = (sprites: SpriteReport[]) => Promise<{ native: string[] } | null | undefined>;

/**
 * A report differs from the last one sent when anything but the clock's
 * reading changed: a running clock is worked out by the backend itself.
 */
function reportKey(r: SpriteReport): string {
    const tenths = (v: number) => Math.round(v * 10);
    return `${r.id}\n${r.picture}\n${r.kind}\n${r.state}\n${tenths(r.x)},${tenths(r.y)},${tenths(r.width)},${tenths(r.height)}\n${r.mirrored}\n${r.opacity}\n${r.speed}\n${r.paused}`;
}

export class SpriteReporter {
    private enabled = false;
    private sentKey: string | null = null;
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

    /** Native drawing on or off, as the backend's update says; off paints every character again. */
    setEnabled(enabled: boolean): void {
        if (enabled === this.enabled)
            return;
        this.enabled = enabled;
        this.generation++;
        this.sentKey = null;
        if (!enabled) {
            for (const view of this.views())
                view.setNative(false);
            // Whatever the backend still draws goes.
            this.send([]).catch(() => {});
        }
    }

    /**
     * Sends the characters when something changed since the last report
     * (`visible` false: the stage is hidden, nothing is drawn). One report is
     * on its way at a time; changes made meanwhile go out when it is answered.
     */
    update(visible: boolean): void {
        this.visible = visible;
        if (!this.enabled)
            return;
        if (this.inFlight) {
            this.again = true;
            return;
        }
        const now = this.clock.now();
        const atMs = this.clock.epoch();
        const sprites: SpriteReport[] = [];
        if (this.visible) {
            for (const view of this.views()) {
                const report = view.spriteReport(now, atMs);
                if (report)
                    sprites.push(report);
            }
        }
        const key = sprites.map(reportKey).join("\n\n");
        if (key === this.sentKey)
            return;
        this.sentKey = key;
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
                this.sentKey = null;
                for (const view of this.views())
                    view.setNative(false);
            }
            if (this.again) {
                this.again = false;
                this.update(this.visible);
            }
        };
        this.send(sprites).then(
            (answer) => settle(new Set(Array.isArray(answer?.native) ? answer.native : [])),
            () => settle(null),
        );
    }
}
