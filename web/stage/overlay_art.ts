// The art of one overlay: a renderer for each picture its states use, the one shown, and the motion preset that carries it.
import { getMotionPreset } from "../shared/motion.ts";
import { animationKey } from "./geometry.ts";
import { type Renderer, afterFrames, createRenderer } from "./renderers.ts";
import type { AnimationDef, StateDef } from "./runtime.ts";

/** What the art needs of its view. */
export interface ArtHost {
    /** Something became ready to draw: the stage should tick. */
    wake(): void;
    /** A picture could not be made or loaded. */
    fail(error: unknown): void;
}

const monotonic = () => performance.now();

export class OverlayArt {
    readonly renderers = new Map<string, Renderer>();
    /** The same renderers in a list, for the loops of every tick. */
    private readonly rendererList: Renderer[] = [];
    /** The renderer of the state shown. */
    active: Renderer | null = null;
    motion: Animation | null = null;
    motionName: string | null = null;
    private motionT = 0;
    private motionLast = 0;
    private motionDue = 0;
    /** The backend draws the pictures; the renderers keep their clocks. */
    private native = false;
    private destroyed = false;
    private generation = 0;

    /** `layer`: the element the renderers' elements go in, and that the motion preset moves. */
    constructor(private readonly layer: HTMLElement, private readonly host: ArtHost) {}

    /** Drops the renderers; what they still load is ignored. */
    clear(): void {
        this.generation++;
        for (const r of this.renderers.values())
            r.destroy();
        this.renderers.clear();
        this.rendererList.length = 0;
        this.active = null;
    }

    /** A renderer for each picture of the states, at the picture's size. */
    build(states: Record<string, StateDef | undefined>, width: number, height: number): void {
        const generation = this.generation;
        for (const state of Object.values(states)) {
            const animation = state?.animation;
            if (!animation || typeof animation !== "object")
                continue;
            const key = animationKey(animation);
            if (this.renderers.has(key))
                continue;
            let renderer: Renderer;
            try {
                renderer = createRenderer(animation);
            } catch (error) {
                this.host.fail(error);
                continue;
            }
            renderer.resize(width, height);
            if (this.native)
                renderer.setNative?.(true);
            this.layer.appendChild(renderer.el);
            this.renderers.set(key, renderer);
            this.rendererList.push(renderer);
            renderer.ready.then(
                () => {
                    if (generation === this.generation && !this.destroyed)
                        afterFrames(2, 100, () => this.host.wake());
                },
                (error) => {
                    if (generation === this.generation && !this.destroyed)
                        this.host.fail(error);
                },
            );
        }
    }

    /** Shows the picture of a state, carried by the motion preset named (null for none). */
    show(animation: AnimationDef | undefined, motion: string | null): void {
        const renderer = animation ? this.renderers.get(animationKey(animation)) ?? null : null;
        if (renderer !== this.active) {
            if (this.active) {
                this.active.el.classList.remove("on");
                this.active.setActive(false);
            }
            this.active = renderer;
            if (renderer) {
                renderer.el.classList.add("on");
                renderer.setActive(true);
                // The page's picture is stepped once the engine has drawn it;
                // one the backend draws is not, so nothing waits for it.
                if (!this.native)
                    this.wakeAfterFrames();
            }
        }
        if (motion !== this.motionName) {
            this.motion?.cancel();
            this.motion = null;
            this.motionName = motion;
            const preset = getMotionPreset(motion);
            if (preset && typeof this.layer.animate === "function") {
                this.layer.style.transformOrigin = preset.origin;
                const a = this.layer.animate(preset.keyframes, {
                    duration: preset.duration,
                    iterations: Infinity,
                    easing: preset.easing,
                });
                a.pause();
                a.currentTime = this.motionT;
                this.motion = a;
                this.motionDue = monotonic();
            }
        }
    }

    setPlayback(speed: number, paused: boolean): void {
        for (const r of this.renderers.values()) {
            r.setSpeed(speed);
            r.setPaused(paused);
        }
        this.motionLast = monotonic();
    }

    /** Steps the renderers and the motion preset (at most once per interval) at `speed`. */
    step(now: number, interval: number, speed: number): void {
        for (const r of this.rendererList)
            r.tick(now, interval);
        if (this.motion && now >= this.motionDue) {
            this.motionT += (now - this.motionLast) * speed;
            this.motion.currentTime = this.motionT;
            this.motionLast = now;
            this.motionDue = now + interval;
        }
    }

    /** Paused: the motion preset's time stands still. */
    hold(now: number): void {
        this.motionLast = now;
    }

    /** When the art next needs a tick, or null when it doesn't. */
    get nextTick(): number | null {
        let due: number | null = this.motion ? this.motionDue : null;
        for (const r of this.rendererList) {
            const t = r.nextTickAt;
            if (t !== null && (due === null || t < due))
                due = t;
        }
        return due;
    }

    resize(width: number, height: number): void {
        for (const r of this.renderers.values())
            r.resize(width, height);
    }

    setNative(native: boolean): void {
        const painted = this.native && !native;
        this.native = native;
        for (const r of this.rendererList)
            r.setNative?.(native);
        // Painted again: the picture shown may have come while the backend
        // drew it, and is stepped once the engine has drawn it.
        if (painted && this.active)
            this.wakeAfterFrames();
    }

    private wakeAfterFrames(): void {
        afterFrames(2, 100, () => this.host.wake());
    }

    destroy(): void {
        this.destroyed = true;
        this.motion?.cancel();
        for (const r of this.renderers.values())
            r.destroy();
        this.renderers.clear();
        this.rendererList.length = 0;
    }
}
