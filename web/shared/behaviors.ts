// Behaviours move a character around its stage. Each one is a small object
// made from a definition entry and driven by the character runtime through a
// fresh context on every call. Everything here is pure: time and randomness
// come from the environment.

export interface Rect {
    x: number;
    y: number;
    width: number;
    height: number;
}

export interface Point {
    x: number;
    y: number;
}

/** A walkable window edge, in stage pixels. */
export interface WalkPlatform {
    id: string | number;
    x: number;
    y: number;
    width: number;
}

export interface OtherCharacter {
    id: string;
    rect: Rect;
    tags: string[];
    /**
     * A small number that names the character for as long as it is on the
     * stage and is never given to another, when the world has one: it lets
     * a character keep track of the others by index instead of by id.
     */
    slot?: number | undefined;
}

/** What a character can see of the world, as functions read on demand. */
export interface RuntimeEnv {
    now(): number;
    bounds(): Rect;
    cursor(): Point | null;
    userIdleMs(): number;
    batteryPercent(): number | null;
    random(): number;
    platforms?: (() => WalkPlatform[]) | undefined;
    others?: (() => OtherCharacter[]) | undefined;
    /**
     * The others that may lie within radius of a rectangle: a part of
     * others(), in its order, that holds every one at most radius away (and
     * may hold some a little further). Without it, others() is searched.
     */
    near?: ((rect: Rect, radius: number) => OtherCharacter[]) | undefined;
}

export interface StateDefLike {
    moves?: boolean;
    speedPxPerSec?: number;
    [key: string]: unknown;
}

export interface BehaviorContext {
    readonly env: RuntimeEnv;
    readonly stateKey: string;
    readonly state: StateDefLike | undefined;
    readonly speed: number;
    readonly rect: Rect;
    readonly dragging: boolean;
    move(dx: number, dy: number): void;
    setPosition(x: number, y: number): void;
    facing: number;
    emit(event: string): void;
    setVisual(key: string, value: unknown): void;
    setState(key: string): void;
    support: WalkPlatform | null;
    exclusive: string | null;
    readonly behaviorTypes: readonly string[];
}

export interface BehaviorDef {
    type: string;
    params?: Record<string, unknown> | undefined;
    enabled?: boolean | undefined;
}

export interface Behavior {
    readonly type: string;
    update(ctx: BehaviorContext, dt: number): void;
    onEvent?(ctx: BehaviorContext, event: string): void;
}

export type BehaviorFactory = (def: BehaviorDef) => Behavior;

const registry = new Map<string, BehaviorFactory>();

export function registerBehavior(type: string, factory: BehaviorFactory): void {
    registry.set(type, factory);
}

export function createBehavior(def: BehaviorDef): Behavior | null {
    const factory = def && typeof def.type === "string" ? registry.get(def.type) : undefined;
    return factory ? factory(def) : null;
}

// ---- shared helpers

function num(params: Record<string, unknown> | undefined, key: string, fallback: number): number {
    const value = params?.[key];
    return typeof value === "number" && Number.isFinite(value) ? value : fallback;
}

function str(params: Record<string, unknown> | undefined, key: string): string | null {
    const value = params?.[key];
    return typeof value === "string" ? value : null;
}

function blocked(ctx: BehaviorContext, type: string): boolean {
    return ctx.exclusive !== null && ctx.exclusive !== undefined && ctx.exclusive !== type;
}

function centre(r: Rect): Point {
    return { x: r.x + r.width / 2, y: r.y + r.height / 2 };
}

/** Keeps the character's rectangle inside the environment's bounds. */
export function clampToBounds(ctx: BehaviorContext): void {
    const b = ctx.env.bounds();
    const r = ctx.rect;
    const x = Math.min(Math.max(r.x, b.x), b.x + Math.max(0, b.width - r.width));
    const y = Math.min(Math.max(r.y, b.y), b.y + Math.max(0, b.height - r.height));
    if (x !== r.x || y !== r.y)
        ctx.setPosition(x, y);
}

/** The distance between two rectangles' edges; 0 when they overlap. */
export function rectDistance(a: Rect, b: Rect): number {
    // Every character measures itself against every other one on each tick:
    // no objects are made here.
    const gapX = Math.abs(a.x + a.width / 2 - (b.x + b.width / 2)) - (a.width + b.width) / 2;
    const gapY = Math.abs(a.y + a.height / 2 - (b.y + b.height / 2)) - (a.height + b.height) / 2;
    const dx = Math.max(0, gapX);
    const dy = Math.max(0, gapY);
    return Math.sqrt(dx * dx + dy * dy);
}

const tagged = (o: OtherCharacter, tag: string | null) => tag === null || (Array.isArray(o.tags) && o.tags.includes(tag));

/** The others that may lie within radius of a rectangle (all of them when the world can't narrow it). */
export function othersNear(env: RuntimeEnv, rect: Rect, radius: number): OtherCharacter[] {
    return env.near ? env.near(rect, radius) : env.others ? env.others() : [];
}

/** The nearest other with the tag at most radius away; of equals, the first. */
function nearestWithin(ctx: BehaviorContext, tag: string | null, radius: number): OtherCharacter | null {
    let best: OtherCharacter | null = null;
    let bestDistance = Infinity;
    for (const other of othersNear(ctx.env, ctx.rect, radius)) {
        if (!tagged(other, tag))
            continue;
        const d = rectDistance(ctx.rect, other.rect);
        if (d <= radius && d < bestDistance) {
            best = other;
            bestDistance = d;
        }
    }
    return best;
}

function findOther(ctx: BehaviorContext, id: string, tag: string | null): OtherCharacter | null {
    const others = ctx.env.others ? ctx.env.others() : [];
    for (const other of others)
        if (other.id === id && tagged(other, tag))
            return other;
    return null;
}

// ---- the eight behaviours

registerBehavior("random_walk", (def) => {
    const hopChance = num(def.params, "hopChance", 0.3);
    let walkOff: WalkPlatform["id"] | null = null;
    return {
        type: "random_walk",
        update(ctx, dt) {
            if (!ctx.state?.moves || blocked(ctx, "random_walk"))
                return;
            const r = ctx.rect;
            const b = ctx.env.bounds();
            let x = r.x + ctx.facing * ((ctx.speed * dt) / 1000);
            const support = ctx.support;
            if (support && support.id !== walkOff) {
                const left = support.x - 0.3 * r.width;
                const right = support.x + support.width - 0.7 * r.width;
                if ((ctx.facing < 0 && x <= left) || (ctx.facing > 0 && x >= right)) {
                    if (right - left > 4 && ctx.env.random() >= hopChance) {
                        x = Math.min(Math.max(x, left), right);
                        ctx.facing = -ctx.facing;
                        ctx.emit("edge_hit");
                    } else {
                        walkOff = support.id;
                    }
                }
            }
            if (!support)
                walkOff = null;
            const rightEdge = b.x + b.width;
            if (x <= b.x) {
                x = b.x;
                ctx.facing = 1;
                ctx.emit("edge_hit");
            } else if (x + r.width >= rightEdge) {
                x = rightEdge - r.width;
                ctx.facing = -1;
                ctx.emit("edge_hit");
            }
            ctx.setPosition(x, r.y);
        },
        onEvent(ctx, event) {
            if (event === "state_enter" && ctx.state?.moves && ctx.env.random() < 0.5)
                ctx.facing = -ctx.facing;
        },
    };
});

registerBehavior("wander", (def) => {
    const margin = num(def.params, "margin", 30);
    let target: Point | null = null;
    let t = 0;
    return {
        type: "wander",
        update(ctx, dt) {
            if (!ctx.state?.moves || blocked(ctx, "wander"))
                return;
            t += dt;
            const r = ctx.rect;
            const b = ctx.env.bounds();
            if (!target) {
                target = {
                    x: b.x + margin + ctx.env.random() * Math.max(1, b.width - r.width - 2 * margin),
                    y: b.y + margin + ctx.env.random() * Math.max(1, b.height - r.height - 2 * margin),
                };
            }
            const dx = target.x - r.x;
            const dy = target.y - r.y;
            const distance = Math.sqrt(dx * dx + dy * dy);
            if (distance < 4) {
                target = null;
                return;
            }
            const step = Math.min(distance, (ctx.speed * dt) / 1000);
            const x = r.x + (dx / distance) * step;
            const y = r.y + (dy / distance) * step + Math.sin(t / 300) * 0.6;
            if (Math.abs(dx) > 2)
                ctx.facing = dx > 0 ? 1 : -1;
            ctx.setPosition(x, y);
            clampToBounds(ctx);
        },
        onEvent(_ctx, event) {
            if (event === "drag_end")
                target = null;
        },
    };
});

registerBehavior("mouse_follow", (def) => {
    const keep = num(def.params, "distance", 120);
    return {
        type: "mouse_follow",
        update(ctx, dt) {
            if (blocked(ctx, "mouse_follow"))
                return;
            const cursor = ctx.env.cursor();
            if (!cursor)
                return;
            const c = centre(ctx.rect);
            const dx = cursor.x - c.x;
            const dy = cursor.y - c.y;
            const distance = Math.sqrt(dx * dx + dy * dy);
            if (distance <= keep)
                return;
            const step = Math.min(distance - keep, (Math.max(ctx.speed, 60) * dt) / 1000);
            ctx.move((dx / distance) * step, (dy / distance) * step);
            if (Math.abs(dx) > 2)
                ctx.facing = dx > 0 ? 1 : -1;
            clampToBounds(ctx);
        },
    };
});

registerBehavior("screen_bounce", (def) => {
    const hueShift = def.params?.["hueShift"] !== false;
    const dir = { x: 0.707, y: 0.707 };
    let hue = 0;
    return {
        type: "screen_bounce",
        update(ctx, dt) {
            if (!ctx.state?.moves || blocked(ctx, "screen_bounce"))
                return;
            const r = ctx.rect;
            const b = ctx.env.bounds();
            const step = (ctx.speed * dt) / 1000;
            let x = r.x + dir.x * step;
            let y = r.y + dir.y * step;
            let hit = false;
            if (x <= b.x) {
                x = b.x;
                dir.x = Math.abs(dir.x);
                hit = true;
            } else if (x + r.width >= b.x + b.width) {
                x = b.x + b.width - r.width;
                dir.x = -Math.abs(dir.x);
                hit = true;
            }
            if (y <= b.y) {
                y = b.y;
                dir.y = Math.abs(dir.y);
                hit = true;
            } else if (y + r.height >= b.y + b.height) {
                y = b.y + b.height - r.height;
                dir.y = -Math.abs(dir.y);
                hit = true;
            }
            ctx.setPosition(x, y);
            if (hit) {
                ctx.emit("edge_hit");
                if (hueShift) {
                    hue = (hue + 67) % 360;
                    ctx.setVisual("hue", hue);
                }
            }
        },
        onEvent(ctx, event) {
            if (event !== "drag_end")
                return;
            const a = ctx.env.random() * 2 * Math.PI;
            const cx = Math.cos(a);
            const cy = Math.sin(a);
            dir.x = cx === 0 ? 0.7 : cx;
            dir.y = cy === 0 ? 0.7 : cy;
        },
    };
});

/** Whether a platform spans a point along x. */
const spans = (p: WalkPlatform, at: number) => at >= p.x && at <= p.x + p.width;

registerBehavior("gravity", (def) => {
    const accel = num(def.params, "accel", 2400);
    let v = 0;
    let falling = false;
    return {
        type: "gravity",
        update(ctx, dt) {
            const r = ctx.rect;
            const b = ctx.env.bounds();
            const floor = b.y + b.height;
            const mid = r.x + r.width / 2;
            const feet = r.y + r.height;
            const platforms = ctx.env.platforms ? ctx.env.platforms() : [];

            const support = ctx.support;
            if (support) {
                const current = platforms.find((p) => p.id === support.id);
                if (current) {
                    const shift = current.x - support.x;
                    const lift = current.y - support.y;
                    if (Math.abs(shift) <= 40 && Math.abs(lift) <= 40 && spans(current, mid + shift)) {
                        ctx.support = current;
                        v = 0;
                        ctx.setPosition(r.x + shift, current.y - r.height);
                        return;
                    }
                }
                ctx.support = null;
                falling = true;
            }

            let spot = floor;
            let spotPlatform: WalkPlatform | null = null;
            for (const p of platforms) {
                if (p.y >= feet - 0.5 && p.y < spot && spans(p, mid) && p.y - r.height >= b.y) {
                    spot = p.y;
                    spotPlatform = p;
                }
            }

            if (r.y >= spot - r.height - 0.5) {
                v = 0;
                if (r.y !== spot - r.height)
                    ctx.setPosition(r.x, spot - r.height);
                ctx.support = spotPlatform;
                if (falling) {
                    falling = false;
                    ctx.emit("landed");
                }
                return;
            }

            falling = true;
            v += (accel * dt) / 1000;
            const y = Math.min(spot - r.height, r.y + (v * dt) / 1000);
            ctx.setPosition(r.x, y);
            if (y >= spot - r.height - 0.5) {
                v = 0;
                ctx.support = spotPlatform;
                falling = false;
                ctx.emit("landed");
            }
        },
        onEvent(_ctx, event) {
            if (event === "drag_start") {
                v = 0;
                falling = true;
            }
        },
    };
});

registerBehavior("chase", (def) => {
    const p = def.params;
    const targetTag = str(p, "targetTag");
    const speedFactor = num(p, "speed", 1.8);
    const maxMs = num(p, "maxMs", 6000);
    const restMs = num(p, "restMs", 20000);
    const radius = num(p, "radiusPx", 700);
    const chaseState = str(p, "state") ?? "walk";
    const fromRaw = str(p, "fromStates");
    const fromStates = fromRaw === null ? ["idle", "walk"] : fromRaw.split(",");
    let target: string | null = null;
    let startedAt = 0;
    let nextStart: number | null = null;

    const end = (ctx: BehaviorContext, now: number) => {
        target = null;
        nextStart = now + restMs;
        if (ctx.exclusive === "chase")
            ctx.exclusive = null;
    };

    return {
        type: "chase",
        update(ctx, dt) {
            const now = ctx.env.now();
            if (nextStart === null)
                nextStart = now + Math.min(restMs, 4000);
            if (target === null) {
                if (now < nextStart || !fromStates.includes(ctx.stateKey) || blocked(ctx, "chase"))
                    return;
                const nearest = nearestWithin(ctx, targetTag, radius);
                if (!nearest)
                    return;
                target = nearest.id;
                startedAt = now;
                ctx.exclusive = "chase";
                ctx.setState(chaseState);
            }
            const other = findOther(ctx, target, targetTag);
            if (!other || now - startedAt > maxMs) {
                end(ctx, now);
                return;
            }
            if (ctx.stateKey !== chaseState) {
                if (!fromStates.includes(ctx.stateKey)) {
                    end(ctx, now);
                    return;
                }
                ctx.setState(chaseState);
            }
            const r = ctx.rect;
            const own = centre(r);
            const theirs = centre(other.rect);
            const withGravity = ctx.behaviorTypes.includes("gravity");
            let dx: number;
            let dy: number;
            let catchDistance: number;
            let sameHeight = true;
            if (withGravity) {
                dx = theirs.x - own.x;
                dy = 0;
                catchDistance = Math.max(16, 0.25 * Math.min(r.width, other.rect.width));
                const ownBottom = r.y + r.height;
                const theirBottom = other.rect.y + other.rect.height;
                sameHeight = Math.abs(theirBottom - ownBottom) <= 4 * r.height;
            } else {
                dx = theirs.x - own.x;
                dy = theirs.y - own.y;
                catchDistance = 0.3 * (r.width + other.rect.width);
            }
            const distance = Math.sqrt(dx * dx + dy * dy);
            if (distance <= catchDistance && sameHeight) {
                end(ctx, now);
                ctx.emit("caught");
                return;
            }
            if (distance > 0) {
                const step = Math.min(distance, (Math.max(ctx.speed, 40) * speedFactor * dt) / 1000);
                ctx.move((dx / distance) * step, (dy / distance) * step);
            }
            if (Math.abs(dx) > 1)
                ctx.facing = dx > 0 ? 1 : -1;
            clampToBounds(ctx);
        },
        onEvent(ctx, event) {
            if (event === "drag_start" && target !== null)
                end(ctx, ctx.env.now());
        },
    };
});

registerBehavior("flee", (def) => {
    const fromTag = str(def.params, "fromTag");
    const radius = num(def.params, "radiusPx", 150);
    const speedFactor = num(def.params, "speed", 1.6);
    return {
        type: "flee",
        update(ctx, dt) {
            const other = nearestWithin(ctx, fromTag, radius);
            if (!other) {
                if (ctx.exclusive === "flee")
                    ctx.exclusive = null;
                return;
            }
            if (blocked(ctx, "flee"))
                return;
            ctx.exclusive = "flee";
            const r = ctx.rect;
            const b = ctx.env.bounds();
            const withGravity = ctx.behaviorTypes.includes("gravity");
            const own = centre(r);
            const theirs = centre(other.rect);
            let dx = own.x - theirs.x;
            let dy = withGravity ? 0 : own.y - theirs.y;
            if (Math.abs(dx) < 1 && Math.abs(dy) < 1)
                dx = ctx.env.random() < 0.5 ? -1 : 1;
            const length = Math.sqrt(dx * dx + dy * dy);
            dx /= length;
            dy /= length;
            if ((dx < 0 && r.x <= b.x + 1) || (dx > 0 && r.x + r.width >= b.x + b.width - 1)) {
                dx = 0;
                if (!withGravity)
                    dy = dy >= 0 ? 1 : -1;
            }
            const step = (Math.max(ctx.speed, 40) * speedFactor * dt) / 1000;
            ctx.move(dx * step, dy * step);
            if (Math.abs(dx) > 0.1)
                ctx.facing = dx > 0 ? 1 : -1;
            clampToBounds(ctx);
        },
    };
});

registerBehavior("edge_sit", () => ({
    type: "edge_sit",
    update() {},
    onEvent(ctx, event) {
        if (event !== "drag_end")
            return;
        const b = ctx.env.bounds();
        const r = ctx.rect;
        const top = b.y;
        const bottom = b.y + b.height - r.height;
        const y = Math.abs(r.y - top) < Math.abs(r.y - bottom) ? top : bottom;
        ctx.setPosition(r.x, y);
    },
}));
