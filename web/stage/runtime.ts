// The character runtime: one character definition's states, timers, triggers
// and behaviours. It knows nothing of the DOM; the time and every random draw
// come from the environment it is given.
import {
    type Behavior,
    type BehaviorContext,
    type BehaviorDef,
    type OtherCharacter,
    type Rect,
    type RuntimeEnv,
    type WalkPlatform,
    createBehavior,
    othersNear,
    rectDistance,
} from "../shared/behaviors.ts";

export type { RuntimeEnv, Rect } from "../shared/behaviors.ts";

export interface AnimationDef {
    type?: string;
    src?: string;
    frames?: string[];
    fps?: number;
    motion?: string;
    mirror?: boolean;
}

export interface StateDef {
    animation?: AnimationDef;
    loop?: boolean;
    durationMs?: number | [number, number];
    next?: string | { state: string; weight: number }[];
    moves?: boolean;
    speedPxPerSec?: number;
    [key: string]: unknown;
}

export interface TriggerDef {
    on: string;
    state: string;
    priority?: number;
    fromStates?: string[];
    cooldownMs?: number;
    chance?: number;
    params?: Record<string, unknown>;
}

export interface CharacterDef {
    facing?: string;
    defaultState?: string;
    states?: Record<string, StateDef>;
    triggers?: TriggerDef[];
    behaviors?: BehaviorDef[];
    tags?: string[];
    lines?: Record<string, Record<string, unknown>>;
    baseSize?: { width?: number; height?: number };
    [key: string]: unknown;
}

export interface Snapshot {
    state: string;
    rect: Rect;
    facing: number;
    visual: Record<string, unknown>;
}

export interface RuntimeOptions {
    rect: Rect;
    petMode: boolean;
    speed?: number;
}

export type ChangeListener = (snapshot: Snapshot, previous: string) => void;
export type EventListener = (event: string, info: { other: OtherCharacter | null; fired: boolean }) => void;

export const continuousTriggers: ReadonlySet<string> = new Set([
    "idle", "active", "mouse_near", "mouse_far", "time_of_day", "battery_low", "random", "meet",
]);

const finite = (v: unknown): v is number => typeof v === "number" && Number.isFinite(v);

function param(t: TriggerDef, key: string, fallback: number): number {
    const v = t.params?.[key];
    return finite(v) ? v : fallback;
}

/** "H:MM" or "HH:MM" as minutes of the day (no range check); null otherwise. */
export function parseClockTime(text: unknown): number | null {
    if (typeof text !== "string")
        return null;
    const m = /^(\d{1,2}):(\d{2})$/.exec(text);
    if (!m)
        return null;
    return Number(m[1]) * 60 + Number(m[2]);
}

/** Whether a minute of the day lies in [from, to), wrapping past midnight. */
export function inClockSpan(minute: number, from: number, to: number): boolean {
    return from <= to ? minute >= from && minute < to : minute >= from || minute < to;
}

export class CharacterRuntime {
    readonly def: CharacterDef;
    env: RuntimeEnv;
    readonly behaviors: Behavior[] = [];
    readonly behaviorTypes: string[] = [];
    stateKey = "";
    stateDeadline: number | null = null;
    readonly cooldowns = new Map<TriggerDef, number>();
    readonly lastRandomCheck = new Map<TriggerDef, number>();
    wasIdle = false;
    wasNear = false;
    rect: Rect;
    facing: number;
    visual: Record<string, unknown> = {};
    dragging = false;
    support: WalkPlatform | null = null;
    exclusive: string | null = null;
    petMode: boolean;
    speed: number;
    private readonly listeners = new Set<ChangeListener>();
    private readonly eventListeners = new Set<EventListener>();
    private readonly triggers: TriggerDef[];
    private readonly hasContinuous: boolean;
    // The triggers each tick looks at, picked out once.
    private readonly idleTrigger: TriggerDef | undefined;
    private readonly nearTrigger: TriggerDef | undefined;
    private readonly hasTimeOfDay: boolean;
    private readonly randomTriggers: TriggerDef[];
    private readonly meetRadius: number;
    /**
     * For each character ever near, the last meeting round (one per tick
     * that looks for meetings) it was near in: one near in the round before
     * has been met already. Kept as numbers, by slot where the world gives
     * one, so that a crowded tick allocates nothing and looks nothing up by
     * text; a character that left stays as a stale round.
     */
    private readonly nearInSlot: number[] = [];
    private readonly nearIn = new Map<string, number>();
    private meetRound = 0;
    /**
     * The triggers of each event name in the order they are tried: highest
     * priority first, then as the definition lists them. Made on first use.
     */
    private readonly byName = new Map<string, TriggerDef[]>();
    /** The time-of-day triggers' spans as minutes of the day, or null where one doesn't parse. */
    private readonly clockSpans = new Map<TriggerDef, { from: number; to: number } | null>();
    /**
     * The local minute of the day last read, and the clock times it holds
     * for: a clock time in [minuteFrom, minuteUntil) is in the same local
     * minute, so a tick within it needs no date made and read again.
     */
    private minuteNow = 0;
    private minuteFrom = Infinity;
    private minuteUntil = -Infinity;

    constructor(def: CharacterDef, env: RuntimeEnv, options: RuntimeOptions) {
        this.def = def ?? {};
        this.env = env;
        this.rect = { ...options.rect };
        this.petMode = options.petMode;
        this.speed = finite(options.speed) ? options.speed : 1;
        this.facing = this.def.facing === "left" ? -1 : 1;
        this.triggers = Array.isArray(this.def.triggers)
            ? this.def.triggers.filter((t) => t && typeof t === "object")
            : [];
        this.hasContinuous = this.triggers.some((t) => continuousTriggers.has(t.on));
        this.idleTrigger = this.triggers.find((t) => t.on === "idle");
        this.nearTrigger = this.triggers.find((t) => t.on === "mouse_near");
        this.hasTimeOfDay = this.triggers.some((t) => t.on === "time_of_day");
        this.randomTriggers = this.triggers.filter((t) => t.on === "random");
        const meetTriggers = this.triggers.filter((t) => t.on === "meet");
        this.meetRadius = meetTriggers.length > 0 ? Math.max(...meetTriggers.map((t) => param(t, "radiusPx", 80))) : 80;
        if (Array.isArray(this.def.behaviors)) {
            for (const entry of this.def.behaviors) {
                if (!entry || typeof entry !== "object" || entry.enabled === false)
                    continue;
                const behavior = createBehavior(entry);
                if (behavior) {
                    this.behaviors.push(behavior);
                    this.behaviorTypes.push(behavior.type);
                }
            }
        }
        this.enterState(this.startingState(), true);
    }

    // ---- read-only views

    get state(): string {
        return this.stateKey;
    }

    get stateDef(): StateDef | undefined {
        return this.states()[this.stateKey];
    }

    get isAnimated(): boolean {
        return this.behaviors.length > 0 || Object.keys(this.states()).length > 1;
    }

    get standingOn(): WalkPlatform | null {
        return this.support;
    }

    get exclusiveMovement(): string | null {
        return this.exclusive;
    }

    get snapshot(): Snapshot {
        return { state: this.stateKey, rect: { ...this.rect }, facing: this.facing, visual: { ...this.visual } };
    }

    // ---- listeners and input

    onChange(listener: ChangeListener): () => void {
        this.listeners.add(listener);
        return () => this.listeners.delete(listener);
    }

    onEvent(listener: EventListener): () => void {
        this.eventListeners.add(listener);
        return () => this.eventListeners.delete(listener);
    }

    setRect(part: Partial<Rect>): void {
        for (const key of ["x", "y", "width", "height"] as const) {
            const v = part[key];
            if (v !== undefined)
                this.rect[key] = v;
        }
    }

    setEnvironment(env: RuntimeEnv): void {
        this.env = env;
    }

    setState(key: string): void {
        if (Object.prototype.hasOwnProperty.call(this.states(), key))
            this.enterState(key, false);
    }

    emit(event: string): void {
        if (event === "drag_start") {
            this.dragging = true;
            this.support = null;
        } else if (event === "drag_end") {
            this.dragging = false;
        }
        for (const behavior of this.behaviors)
            behavior.onEvent?.(this.context(), event);
        this.fire(event);
    }

    /** Advances by dt ms; true when the state, x or y changed. */
    tick(dt: number): boolean {
        const stateBefore = this.stateKey;
        const xBefore = this.rect.x;
        const yBefore = this.rect.y;
        const d = finite(dt) ? Math.min(Math.max(0, dt), 100) : 0;
        const now = this.env.now();
        if (this.stateDeadline !== null && now >= this.stateDeadline)
            this.enterState(this.pickNext(this.stateDef?.next), false);
        if (this.petMode && !this.dragging) {
            if (this.hasContinuous)
                this.evaluateContinuous(now);
            if (this.env.others)
                this.evaluateMeet();
            for (const behavior of this.behaviors)
                behavior.update(this.context(), d);
        }
        return stateBefore !== this.stateKey || xBefore !== this.rect.x || yBefore !== this.rect.y;
    }

    // ---- states

    private states(): Record<string, StateDef> {
        const states = this.def.states;
        return states && typeof states === "object" ? states : {};
    }

    private has(key: unknown): key is string {
        return typeof key === "string" && Object.prototype.hasOwnProperty.call(this.states(), key);
    }

    private startingState(): string {
        if (this.has(this.def.defaultState))
            return this.def.defaultState;
        return Object.keys(this.states())[0] ?? "";
    }

    private fallbackState(): string {
        return this.startingState();
    }

    private enterState(key: string, first: boolean): void {
        const previous = this.stateKey;
        const target = this.has(key) ? key : this.fallbackState();
        this.stateKey = target;
        const state = this.states()[target];
        this.stateDeadline = null;
        if (state && state.loop === false && state.durationMs !== undefined) {
            const d = this.drawDuration(state.durationMs);
            this.stateDeadline = this.env.now() + d / Math.max(0.1, this.speed);
        }
        for (const behavior of this.behaviors)
            behavior.onEvent?.(this.context(), "state_enter");
        if (!first) {
            const snapshot = this.snapshot;
            for (const listener of [...this.listeners])
                listener(snapshot, previous);
        }
    }

    /**
     * A duration that is not a finite number (or a pair of them) ends the
     * state at the next tick instead of never: a broken timing must not leave
     * a character stuck in a state meant to be brief.
     */
    private drawDuration(value: unknown): number {
        if (finite(value))
            return Math.max(0, value);
        if (Array.isArray(value) && value.length >= 2) {
            const [a, b] = value;
            if (finite(a) && finite(b))
                return Math.max(0, a + this.env.random() * (b - a));
            if (finite(a))
                return Math.max(0, a);
            if (finite(b))
                return Math.max(0, b);
        }
        return 0;
    }

    pickNext(next: StateDef["next"]): string {
        const fallback = this.fallbackState();
        if (next === undefined || next === null)
            return fallback;
        if (typeof next === "string")
            return next;
        if (!Array.isArray(next) || next.length === 0)
            return fallback;
        const weight = (e: { weight?: unknown }) => (finite(e?.weight) ? Math.max(0, e.weight) : 0);
        const total = next.reduce((sum, e) => sum + weight(e), 0);
        if (!(total > 0))
            return next[0]?.state ?? fallback;
        let r = this.env.random() * total;
        for (const entry of next) {
            const w = weight(entry);
            if (w <= 0)
                continue;
            r -= w;
            if (r <= 0)
                return entry.state;
        }
        return next[next.length - 1]?.state ?? fallback;
    }

    // ---- triggers

    private canFire(t: TriggerDef, now: number): boolean {
        if (Array.isArray(t.fromStates) && !t.fromStates.includes(this.stateKey))
            return false;
        if (!this.has(t.state))
            return false;
        const until = this.cooldowns.get(t);
        if (until !== undefined && now < until)
            return false;
        if (finite(t.chance) && this.env.random() > t.chance) {
            if (finite(t.cooldownMs))
                this.cooldowns.set(t, now + t.cooldownMs);
            return false;
        }
        return true;
    }

    /** The triggers of an event name, highest priority first, ties in the definition's order. */
    private triggersFor(name: string): TriggerDef[] {
        let list = this.byName.get(name);
        if (!list) {
            const priority = (t: TriggerDef) => (finite(t.priority) ? t.priority : 0);
            // Array.prototype.sort is stable: equal priorities keep their order.
            list = this.triggers.filter((t) => t.on === name).sort((a, b) => priority(b) - priority(a));
            this.byName.set(name, list);
        }
        return list;
    }

    private fire(name: string, filter?: (t: TriggerDef) => boolean, other: OtherCharacter | null = null): void {
        const skipCurrent = name === "time_of_day" || name === "battery_low";
        let fired = false;
        const now = this.env.now();
        for (const t of this.triggersFor(name)) {
            if ((filter && !filter(t)) || (skipCurrent && t.state === this.stateKey))
                continue;
            if (!this.canFire(t, now))
                continue;
            if (finite(t.cooldownMs))
                this.cooldowns.set(t, now + t.cooldownMs);
            this.enterState(t.state, false);
            fired = true;
            break;
        }
        if (this.eventListeners.size > 0 && (name === "meet" || !continuousTriggers.has(name))) {
            for (const listener of [...this.eventListeners])
                listener(name, { other, fired });
        }
    }

    private evaluateContinuous(now: number): void {
        const env = this.env;
        const afterMs = this.idleTrigger?.params?.["afterMs"];
        const idle = finite(afterMs) && env.userIdleMs() >= afterMs;
        if (idle !== this.wasIdle) {
            this.wasIdle = idle;
            this.fire(idle ? "idle" : "active");
        }

        const cursor = env.cursor();
        if (cursor && finite(cursor.x) && finite(cursor.y)) {
            const nearTrigger = this.nearTrigger;
            const radius = nearTrigger ? param(nearTrigger, "radiusPx", 100) : 100;
            const cx = this.rect.x + this.rect.width / 2;
            const cy = this.rect.y + this.rect.height / 2;
            const d = Math.hypot(cursor.x - cx, cursor.y - cy) - Math.max(this.rect.width, this.rect.height) / 2;
            const near = d < radius;
            if (near !== this.wasNear) {
                this.wasNear = near;
                this.fire(near ? "mouse_near" : "mouse_far");
            }
        }

        if (this.hasTimeOfDay) {
            const minute = this.localMinute(now);
            this.fire("time_of_day", (t) => {
                const span = this.clockSpan(t);
                return span !== null && inClockSpan(minute, span.from, span.to);
            });
        }

        const battery = env.batteryPercent();
        if (finite(battery))
            this.fire("battery_low", (t) => battery < param(t, "belowPercent", 20));

        for (const t of this.randomTriggers) {
            const period = param(t, "everyMs", 10000);
            const last = this.lastRandomCheck.get(t);
            if (last === undefined) {
                this.lastRandomCheck.set(t, now);
            } else if (now - last >= period) {
                this.lastRandomCheck.set(t, now);
                this.fire("random", (x) => x === t);
            }
        }
    }

    /** The local minute of the day at a clock time (ms since the epoch). */
    private localMinute(now: number): number {
        if (now >= this.minuteFrom && now < this.minuteUntil)
            return this.minuteNow;
        const date = new Date(now);
        this.minuteNow = date.getHours() * 60 + date.getMinutes();
        // Offsets from UTC change only on a whole minute, so the local minute
        // holds from its start for 60 s.
        this.minuteFrom = now - (date.getSeconds() * 1000 + date.getMilliseconds());
        this.minuteUntil = this.minuteFrom + 60_000;
        return this.minuteNow;
    }

    private clockSpan(t: TriggerDef): { from: number; to: number } | null {
        let span = this.clockSpans.get(t);
        if (span === undefined) {
            const from = parseClockTime(t.params?.["from"]);
            const to = parseClockTime(t.params?.["to"]);
            span = from !== null && to !== null ? { from, to } : null;
            this.clockSpans.set(t, span);
        }
        return span;
    }

    private evaluateMeet(): void {
        const radius = this.meetRadius;
        const round = ++this.meetRound;
        for (const other of othersNear(this.env, this.rect, radius)) {
            if (!other || !other.rect)
                continue;
            const d = rectDistance(this.rect, other.rect);
            if (!(d <= radius))
                continue;
            const slot = other.slot;
            let last: number | undefined;
            if (slot !== undefined && Number.isInteger(slot) && slot >= 0) {
                last = this.nearInSlot[slot];
                this.nearInSlot[slot] = round;
            } else {
                last = this.nearIn.get(other.id);
                this.nearIn.set(other.id, round);
            }
            if (last === round - 1)
                continue;
            this.fire("meet", (t) => {
                const tag = t.params?.["tag"];
                return d <= param(t, "radiusPx", 80)
                    && (typeof tag !== "string" || (Array.isArray(other.tags) && other.tags.includes(tag)));
            }, other);
        }
    }

    // ---- behaviour context

    private context(): BehaviorContext {
        const state = this.stateDef;
        const pxPerSec = finite(state?.speedPxPerSec) ? state.speedPxPerSec : 60;
        return new RuntimeContext(this, state, pxPerSec * this.speed);
    }

    /** For the behaviour context: fires an event as the character. */
    fireEvent(event: string): void {
        this.fire(event);
    }

    /** For the behaviour context: enters another of the character's states. */
    switchState(key: string): void {
        if (this.has(key) && key !== this.stateKey)
            this.enterState(key, false);
    }
}

/**
 * The context a behaviour is called with: the state, speed and drag flag as
 * they were when it was made, and the character's live rectangle, facing,
 * support and movement lock. A class, so that making one per call (every
 * behaviour, every tick, every character) costs one small object and no
 * closures.
 */
class RuntimeContext implements BehaviorContext {
    readonly env: RuntimeEnv;
    readonly stateKey: string;
    readonly rect: Rect;
    readonly dragging: boolean;
    readonly behaviorTypes: readonly string[];

    constructor(private readonly rt: CharacterRuntime, readonly state: StateDef | undefined, readonly speed: number) {
        this.env = rt.env;
        this.stateKey = rt.stateKey;
        this.rect = rt.rect;
        this.dragging = rt.dragging;
        this.behaviorTypes = rt.behaviorTypes;
    }

    move(dx: number, dy: number): void {
        this.rt.rect.x += dx;
        this.rt.rect.y += dy;
    }

    setPosition(x: number, y: number): void {
        this.rt.rect.x = x;
        this.rt.rect.y = y;
    }

    get facing(): number {
        return this.rt.facing;
    }

    set facing(value: number) {
        this.rt.facing = value;
    }

    emit(event: string): void {
        this.rt.fireEvent(event);
    }

    setVisual(key: string, value: unknown): void {
        this.rt.visual[key] = value;
    }

    setState(key: string): void {
        this.rt.switchState(key);
    }

    get support(): WalkPlatform | null {
        return this.rt.support;
    }

    set support(value: WalkPlatform | null) {
        this.rt.support = value;
    }

    get exclusive(): string | null {
        return this.rt.exclusive;
    }

    set exclusive(value: string | null) {
        this.rt.exclusive = value;
    }
}
