// The stage page's controller: learns which stage it is, draws the overlays
// of its display and layer, drives them all from one timer-based scheduler,
// reports where the page takes clicks, and shows tips, greetings, the break
// bubble and the mode toast.
import type { OtherCharacter, Rect, RuntimeEnv, WalkPlatform } from "../shared/behaviors.ts";
import { EVENTS, on } from "../shared/events.ts";
import { type HitRect, ipc } from "../shared/ipc.ts";
import { Crowd } from "./crowd.ts";
import { dueTime, frameInterval, placeBubble, sameNumbers, snapDrawn, snapDrawnInto, toastBelongsHere, toastMarkup, transientBox } from "./geometry.ts";
import { type OverlayInstance, OverlayView, type ViewHost } from "./view.ts";
import { SpriteReporter } from "./sprites.ts";

export interface StageSettings {
    fpsCap?: number;
    batterySaver?: boolean;
    windowWalking?: boolean;
    characterInteractions?: boolean;
    locale?: string;
    shortcuts?: { toggleMode?: string };
    [key: string]: unknown;
}

export interface StageUpdate {
    overlays: OverlayInstance[];
    mode: string;
    hidden: boolean;
    allPaused: boolean;
    settings: StageSettings;
    revision?: number;
    /** The backend draws the characters' pictures itself (see SpriteReporter). */
    nativeSprites?: boolean;
}

export interface StageReadyInfo extends StageUpdate {
    label: string;
    displayId: string;
    layer: string;
}

interface EnvInfo {
    idleMs: number;
    battery: number | null;
    onBattery: boolean;
    fullscreenApp: boolean;
}

interface BreakPayload {
    kind: string;
    text: string;
    okLabel: string;
    snoozeLabel: string;
    overlayId?: string | null;
}

const HIT_THROTTLE_MS = 100;
const TIP_MS = 4000;
const TIP_OUT_MS = 260;
const TOAST_MS = 1500;
const TOAST_OUT_MS = 320;
const BREAK_MS = 20000;
const GREET_SPACING_MS = 45000;

export const PAGE_CSS = `
html, body { background: transparent !important; }
#stage { position: fixed; inset: 0; overflow: hidden; pointer-events: none; }
.ovbox { position: absolute; left: 0; top: 0; overflow: clip; contain: strict; pointer-events: none; }
.ov { pointer-events: auto; will-change: auto; }
.tip { position: absolute; z-index: 10; max-width: 240px; padding: 9px 13px; border-radius: 14px;
  font: 600 13px/1.3 system-ui, "Segoe UI", sans-serif; color: #1b1530; background: #fff;
  box-shadow: 0 6px 24px rgba(20,10,50,.28), 0 0 0 1px rgba(22,96,208,.25); pointer-events: none;
  transform-origin: 50% 100%; animation: tip-pop .38s cubic-bezier(.2,1.4,.4,1) both; }
.tip::after { content: ""; position: absolute; left: 50%; bottom: -6px; width: 12px; height: 12px; margin-left: -6px;
  background: #fff; transform: rotate(45deg); box-shadow: 3px 3px 4px rgba(20,10,50,.08); }
.tip.below { transform-origin: 50% 0; }
.tip.below::after { bottom: auto; top: -6px; }
.tip.out { animation: tip-out .25s ease-in both; }
@keyframes tip-pop { from { opacity: 0; transform: scale(.6) translateY(8px); } to { opacity: 1; transform: none; } }
@keyframes tip-out { to { opacity: 0; transform: scale(.85) translateY(4px); } }
.toast { position: absolute; left: 50%; top: 18px; transform: translateX(-50%); z-index: 20; white-space: nowrap;
  padding: 9px 16px; border-radius: 999px; font: 600 13px/1 system-ui, "Segoe UI", sans-serif; color: #fff;
  background: rgba(22,17,38,.9); border: 1px solid rgba(255,255,255,.14); box-shadow: 0 8px 28px rgba(0,0,0,.3);
  pointer-events: none; animation: toast-in .3s cubic-bezier(.2,1.3,.4,1) both; }
.toast b { color: #c4b5fd; font-weight: 700; }
.toast.out { animation: toast-out .3s ease-in both; }
@keyframes toast-in { from { opacity: 0; transform: translateX(-50%) translateY(-12px) scale(.95); } to { opacity: 1; transform: translateX(-50%); } }
@keyframes toast-out { to { opacity: 0; transform: translateX(-50%) translateY(-8px); } }
.tip.say { max-width: 220px; }
.tip.break { pointer-events: auto; max-width: 260px; padding: 11px 13px 10px; cursor: default; }
.tip.break .t { display: block; margin-bottom: 9px; }
.tip.break .row { display: flex; gap: 6px; justify-content: flex-end; }
.tip.break button { font-weight: 700; font-size: 12px; line-height: 1; border: none; border-radius: 999px; padding: 7px 12px; cursor: pointer; }
.tip.break button.ok { color: #fff; background: linear-gradient(135deg, #1660d0, #0a9ea7); }
.tip.break button.snooze { color: #4b3a99; background: #efeaff; }
.tip.break button:hover { filter: brightness(1.08); }
`;

const monotonic = () => performance.now();

/** The answer when characters don't see each other; never filled. */
const NOBODY: OtherCharacter[] = [];

function isList<T>(v: unknown): v is T[] {
    return Array.isArray(v);
}

export class StageController implements ViewHost {
    readonly root: HTMLDivElement;
    readonly views = new Map<string, OverlayView>();
    /** The views in the same order, for the loops of every tick. */
    private viewList: OverlayView[] = [];
    mode = "edit";
    hidden = false;
    allPaused = false;
    settings: StageSettings | undefined;
    envState: EnvInfo = { idleMs: 0, battery: null, onBattery: false, fullscreenApp: false };
    envAt = Date.now();
    cursorPos: { x: number; y: number } | null = null;
    timer: ReturnType<typeof setTimeout> | 0 = 0;
    timerAt = Infinity;
    lastTick = monotonic();
    hitKey = "";
    /** The boxes of the bubbles and the toast, measured as they come and go. */
    transientBoxes: HitRect[] = [];
    hitTimer: ReturnType<typeof setTimeout> | 0 = 0;
    lastHitSend = 0;
    isPrimary = false;
    label = "";
    displayId = "";
    layer = "top";
    errorShown = false;
    platformList: WalkPlatform[] = [];
    breakTip: { el: HTMLDivElement; overlayId: string; timer: ReturnType<typeof setTimeout> } | null = null;
    lastSay = new Map<string, number>();
    /** The revision of the last update applied, when the backend sends one. */
    lastRevision: number | null = null;
    readonly env: RuntimeEnv;
    private ready = false;
    private pending: (() => void)[] = [];
    private updatesWhileStarting = 0;
    private stops: (() => void)[] = [];
    /** Reports the characters to the backend when it draws them natively. */
    readonly sprites = new SpriteReporter(() => this.viewList);

    constructor() {
        const style = document.createElement("style");
        style.textContent = PAGE_CSS;
        document.head.appendChild(style);
        this.root = document.createElement("div");
        this.root.id = "stage";
        document.body.appendChild(this.root);
        // Bubbles, tips and the toast come and go as children of the stage;
        // they are measured then, and not on every frame.
        if (typeof MutationObserver === "function")
            new MutationObserver(() => this.measureTransients()).observe(this.root, { childList: true });
        document.addEventListener("contextmenu", (e) => e.preventDefault());
        document.addEventListener("dragstart", (e) => e.preventDefault());
        document.addEventListener("keydown", (e) => {
            if (e.key === "Escape")
                for (const view of this.views.values())
                    view.setResizing(false);
        });
        window.addEventListener("resize", () => {
            this.readSize();
            this.layoutChanged();
            this.wake();
        });
        const self = this;
        this.env = {
            now: () => Date.now(),
            bounds: () => self.stageBounds,
            cursor: () => self.cursorPos,
            userIdleMs: () => self.envState.idleMs + (Date.now() - self.envAt),
            batteryPercent: () => self.envState.battery,
            random: () => Math.random(),
            platforms: () => (self.settings?.windowWalking === false ? [] : self.platformList),
        };
    }

    // ---- derived values

    get edit(): boolean {
        return this.mode === "edit";
    }

    get movementPaused(): boolean {
        return this.settings?.batterySaver === true && this.envState.onBattery === true;
    }

    get bounds(): { width: number; height: number } {
        return this.size;
    }

    /**
     * The window size, read only when it changes: reading it between the
     * views' style writes would make the engine lay out the page once per
     * character and tick.
     */
    private size = { width: window.innerWidth, height: window.innerHeight };
    /** The stage's rectangle, as the characters see it; made anew only when the size changes. */
    private stageBounds: Rect = { x: 0, y: 0, ...this.size };

    private readSize(): void {
        const width = window.innerWidth;
        const height = window.innerHeight;
        if (width === this.size.width && height === this.size.height)
            return;
        this.size = { width, height };
        this.stageBounds = { x: 0, y: 0, width, height };
    }

    /**
     * The characters a character can meet, chase or flee: every other view,
     * as it stood when the current tick began (one picture per tick, not one
     * per character, so a crowded stage stays cheap).
     */
    othersFor = (id: string): OtherCharacter[] => {
        if (this.settings?.characterInteractions === false)
            return NOBODY;
        return this.currentCrowd().others(id);
    };

    /** Of those, the ones that may lie within radius of rect. */
    nearFor = (id: string, rect: Rect, radius: number): OtherCharacter[] => {
        if (this.settings?.characterInteractions === false)
            return NOBODY;
        return this.currentCrowd().near(id, rect, radius);
    };

    private readonly crowd = new Crowd();
    private crowdStale = true;

    private currentCrowd(): Crowd {
        const crowd = this.crowd;
        if (this.crowdStale) {
            this.crowdStale = false;
            crowd.begin();
            for (const view of this.viewList)
                crowd.add(view.id, view.slot, view.runtime.rect, view.tags);
            crowd.end();
        }
        return crowd;
    }

    // ---- start-up

    async init(): Promise<void> {
        // Listen first: anything sent while the stage asks who it is is kept
        // and handled once the first update is drawn.
        await this.subscribe();
        let info: StageReadyInfo;
        try {
            info = await ipc.stageReady<StageReadyInfo>();
            // Updates that raced the reply can't be ordered against it without
            // a revision; asking again gives the newest state.
            for (let i = 0; i < 3 && this.updatesWhileStarting > 0 && typeof info.revision !== "number"; i++) {
                this.updatesWhileStarting = 0;
                this.pending = this.pending.filter((p) => !(p as { update?: boolean }).update);
                info = await ipc.stageReady<StageReadyInfo>();
            }
        } catch (error) {
            for (const stop of this.stops)
                stop();
            this.stops = [];
            this.pending = [];
            throw error;
        }
        this.label = String(info.label ?? "");
        this.layer = String(info.layer ?? "top");
        this.displayId = String(info.displayId ?? "");
        this.apply(info, true);
        this.ready = true;
        const queued = this.pending;
        this.pending = [];
        for (const run of queued)
            run();
        console.info(`[stage] ready ${this.label}`);
        ipc.getState<{ displays?: { id: string; primary?: boolean }[] }>().then((state) => {
            const display = (state?.displays ?? []).find((d) => d.id === this.displayId);
            this.isPrimary = Boolean(display?.primary);
        }, () => {});
    }

    /** Runs now when the stage is ready, else after the first update. */
    private whenReady(run: () => void, update = false): void {
        if (this.ready) {
            run();
            return;
        }
        if (update) {
            this.updatesWhileStarting++;
            (run as { update?: boolean }).update = true;
        }
        this.pending.push(run);
    }

    private async subscribe(): Promise<void> {
        const subscriptions = [
            on<StageUpdate>(EVENTS.stageUpdate, (u) => this.whenReady(() => this.apply(u, false), true)),
            on<{ x: number; y: number } | null>(EVENTS.cursor, (p) => {
                this.cursorPos = p && Number.isFinite(p.x) && Number.isFinite(p.y) ? { x: p.x, y: p.y } : null;
            }),
            on<EnvInfo>(EVENTS.env, (e) => this.onEnv(e)),
            on<{ overlayId: string; text: string }>(EVENTS.tip, (t) => this.whenReady(() => this.showTip(t?.overlayId, t?.text))),
            on<{ overlayId: string }>(EVENTS.customSize, (c) => this.whenReady(() => this.views.get(c?.overlayId)?.setResizing(true))),
            on<WalkPlatform[]>(EVENTS.platforms, (p) => {
                this.platformList = isList<WalkPlatform>(p) ? p : [];
                if (this.ready) {
                    this.wake();
                    this.tickSoon();
                }
            }),
            on<BreakPayload>(EVENTS.breakReminder, (b) => this.whenReady(() => this.showBreak(b))),
        ];
        this.stops = await Promise.all(subscriptions);
    }

    private onEnv(e: EnvInfo): void {
        if (!e || typeof e !== "object")
            return;
        const before = this.movementPaused;
        this.envState = {
            idleMs: Number.isFinite(e.idleMs) ? e.idleMs : 0,
            battery: typeof e.battery === "number" && Number.isFinite(e.battery) ? e.battery : null,
            onBattery: e.onBattery === true,
            fullscreenApp: e.fullscreenApp === true,
        };
        this.envAt = Date.now();
        if (!this.ready)
            return;
        if (before !== this.movementPaused)
            for (const view of this.views.values())
                view.setMovementPaused();
        this.wake();
    }

    // ---- updates

    apply(update: StageUpdate, initial: boolean): void {
        if (!update || typeof update !== "object")
            return;
        if (typeof update.revision === "number") {
            if (this.lastRevision !== null && update.revision <= this.lastRevision)
                return;
            this.lastRevision = update.revision;
        }
        const modeChanged = !initial && update.mode !== this.mode;
        this.readSize();
        this.mode = update.mode === "play" ? "play" : "edit";
        this.hidden = update.hidden === true;
        this.allPaused = update.allPaused === true;
        this.settings = update.settings && typeof update.settings === "object" ? update.settings : {};
        const overlays = isList<OverlayInstance>(update.overlays) ? update.overlays : [];
        const ids = new Set<string>();
        for (const overlay of overlays) {
            if (!overlay || typeof overlay.id !== "string")
                continue;
            ids.add(overlay.id);
            const view = this.views.get(overlay.id);
            if (view) {
                view.update(overlay);
            } else {
                const created = new OverlayView(overlay, this);
                this.views.set(overlay.id, created);
                this.root.appendChild(created.el);
            }
        }
        for (const [id, view] of [...this.views]) {
            if (ids.has(id))
                continue;
            view.destroy();
            this.views.delete(id);
            this.crowd.forget(id);
            this.speechBubble(id)?.remove();
        }
        this.viewList = [...this.views.values()];
        this.sprites.setEnabled(update.nativeSprites === true);
        this.root.style.display = this.hidden ? "none" : "";
        for (const view of this.views.values())
            view.applyProps(true);
        if (modeChanged)
            void this.maybeToast(this.mode);
        // No tick comes while everything is paused or hidden: the last move
        // is told now, or the store keeps a place the character has left.
        if (this.hidden || this.allPaused)
            for (const view of this.views.values())
                view.flushReport();
        this.layoutChanged(true);
        this.wake();
    }

    // ---- scheduler

    frameInterval(): number {
        return frameInterval(this.settings, this.envState.onBattery);
    }

    private cancelTimer(): void {
        if (this.timer)
            clearTimeout(this.timer);
        this.timer = 0;
        this.timerAt = Infinity;
    }

    wake = (): void => {
        if (this.hidden || this.allPaused) {
            this.cancelTimer();
            return;
        }
        const now = monotonic();
        const due = dueTime(this.viewList, now, this.lastTick, this.frameInterval());
        if (due === null) {
            this.cancelTimer();
            return;
        }
        if (this.timer && due >= this.timerAt - 1)
            return;
        this.cancelTimer();
        this.timerAt = due;
        this.timer = setTimeout(() => this.tick(), Math.max(0, due - now));
    };

    tickSoon(): void {
        if (this.hidden || this.allPaused)
            return;
        this.cancelTimer();
        this.timerAt = monotonic();
        this.timer = setTimeout(() => this.tick(), 0);
    }

    tick(): void {
        this.timer = 0;
        this.timerAt = Infinity;
        const now = monotonic();
        const dt = Math.min(now - this.lastTick, 250);
        this.lastTick = now;
        const interval = this.frameInterval();
        this.crowdStale = true;
        let changed = false;
        for (const view of this.viewList)
            if (view.advance(dt, now, interval))
                changed = true;
        this.crowdStale = true;
        for (const view of this.viewList)
            if (view.draw(now))
                changed = true;
        if (changed)
            this.layoutChanged();
        else
            this.sprites.update(!this.hidden);
        this.wake();
    }

    // ---- hit rectangles

    layoutChanged = (force = false): void => {
        this.reportDrawn();
        this.sprites.update(!this.hidden);
        const now = monotonic();
        if (force || now - this.lastHitSend >= HIT_THROTTLE_MS) {
            if (this.hitTimer)
                clearTimeout(this.hitTimer);
            this.hitTimer = 0;
            this.sendHitRects(force);
        } else if (!this.hitTimer) {
            this.hitTimer = setTimeout(() => {
                this.hitTimer = 0;
                this.sendHitRects(false);
            }, this.lastHitSend + HIT_THROTTLE_MS - now);
        }
    };

    hitRects(): HitRect[] {
        const rects: HitRect[] = [];
        if (this.edit && !this.hidden) {
            for (const view of this.views.values()) {
                const r = view.hitRect();
                if (r)
                    rects.push({ id: r.id, x: Math.round(r.x), y: Math.round(r.y), width: Math.round(r.width), height: Math.round(r.height) });
            }
        }
        const tip = this.breakTip;
        if (tip && !this.hidden) {
            this.positionTip(tip.el, tip.overlayId);
            const box = tip.el.getBoundingClientRect();
            rects.push({
                id: "ui:break",
                x: Math.round(box.left - 4),
                y: Math.round(box.top - 4),
                width: Math.round(box.width + 8),
                height: Math.round(box.height + 8),
            });
        }
        return rects;
    }

    // ---- where the page draws

    private measureTransients(): void {
        const boxes: HitRect[] = [];
        for (const el of this.root.children) {
            if (el.classList.contains("ovbox"))
                continue;
            const b = el.getBoundingClientRect();
            boxes.push({ id: "ui", ...transientBox({ x: b.left, y: b.top, width: b.width, height: b.height }) });
        }
        this.transientBoxes = boxes;
        this.reportDrawn();
    }

    /**
     * Everything drawn on the stage, in coarse boxes: where no compositor
     * runs, the backend cuts the window to them. A character the backend
     * draws is not among them: the window must not cover it.
     */
    drawnRects(): HitRect[] {
        if (this.hidden)
            return [];
        const rects: HitRect[] = [];
        for (const view of this.viewList)
            if (!view.drawnNatively)
                rects.push({ id: view.id, ...snapDrawn(view.drawnBox()) });
        for (const box of this.transientBoxes)
            rects.push({ id: box.id, ...snapDrawn(box) });
        return rects;
    }

    /**
     * Tells the backend where the page draws, when that changed. Every tick
     * asks, so the boxes are compared as numbers in two kept lists, and
     * written out only when one differs.
     */
    reportDrawn(): void {
        const next = this.drawnNext;
        next.length = 0;
        if (!this.hidden) {
            for (const view of this.viewList)
                if (!view.drawnNatively)
                    snapDrawnInto(view.drawnBox(), next, next.length);
            for (const box of this.transientBoxes)
                snapDrawnInto(box, next, next.length);
        }
        const last = this.drawnSent;
        if (sameNumbers(next, last))
            return;
        this.drawnNext = last;
        this.drawnSent = next;
        const sent = ++this.drawnSends;
        ipc.stageSetDrawnRects(this.drawnRects()).catch(() => {
            // Sent in vain: count it as nothing sent, so the next change goes out.
            if (this.drawnSends === sent)
                this.drawnSent.length = 0;
        });
    }

    /**
     * The boxes last sent (nothing at first), as x, y, width, height in turn,
     * and the list the next ones are measured into.
     */
    private drawnSent: number[] = [];
    private drawnNext: number[] = [];
    private drawnSends = 0;

    private sendHitRects(force: boolean): void {
        this.lastHitSend = monotonic();
        const rects = this.hitRects();
        const key = JSON.stringify(rects);
        // A forced send goes out even when unchanged: the backend may not
        // have had a place to keep the previous one yet.
        if (!force && key === this.hitKey)
            return;
        this.hitKey = key;
        ipc.stageSetHitRects(rects).catch(() => {
            if (this.hitKey === key)
                this.hitKey = "";
        });
    }

    overlayError = (): void => {
        if (this.errorShown)
            return;
        this.errorShown = true;
        this.layoutChanged(true);
    };

    // ---- bubbles

    private speechBubble(id: string): HTMLElement | null {
        for (const el of this.root.querySelectorAll<HTMLElement>(".tip:not(.break)"))
            if (el.dataset["for"] === id)
                return el;
        return null;
    }

    positionTip(el: HTMLElement, overlayId: string): void {
        const view = this.views.get(overlayId);
        if (!view)
            return;
        const place = placeBubble(view.rect(), { width: el.offsetWidth, height: el.offsetHeight }, window.innerWidth);
        el.classList.toggle("below", place.below);
        el.style.left = `${place.left}px`;
        el.style.top = `${place.top}px`;
    }

    showTip(overlayId: string | undefined, text: unknown, kind?: string): void {
        if (typeof overlayId !== "string" || !this.views.has(overlayId) || this.hidden)
            return;
        if (this.breakTip?.overlayId === overlayId)
            return;
        this.speechBubble(overlayId)?.remove();
        const el = document.createElement("div");
        el.className = kind ? `tip ${kind}` : "tip";
        el.dataset["for"] = overlayId;
        el.textContent = String(text ?? "");
        this.root.appendChild(el);
        this.positionTip(el, overlayId);
        setTimeout(() => {
            el.classList.add("out");
            setTimeout(() => el.remove(), TIP_OUT_MS);
        }, TIP_MS);
    }

    characterEvent = (view: OverlayView, event: string): void => {
        if (event !== "meet" || this.hidden)
            return;
        const language = this.settings?.locale === "en" ? "en" : "tr";
        const lines = view.character.lines?.[language]?.["greet"];
        const greet = isList<unknown>(lines) ? lines.filter((l): l is string => typeof l === "string") : [];
        if (greet.length === 0)
            return;
        const now = Date.now();
        const last = this.lastSay.get(view.id);
        if (last !== undefined && now - last < GREET_SPACING_MS)
            return;
        this.lastSay.set(view.id, now);
        this.showTip(view.id, greet[Math.floor(Math.random() * greet.length)], "say");
    };

    private breakTarget(overlayId: unknown): OverlayView | null {
        if (typeof overlayId === "string") {
            const view = this.views.get(overlayId);
            if (view)
                return view;
        }
        const all = [...this.views.values()];
        return all.find((v) => v.data.petMode && v.character.lines && typeof v.character.lines === "object")
            ?? all.find((v) => v.data.petMode)
            ?? all[0]
            ?? null;
    }

    showBreak(payload: BreakPayload): void {
        if (this.hidden || !payload || typeof payload !== "object")
            return;
        const target = this.breakTarget(payload.overlayId);
        if (!target)
            return;
        this.closeBreak();
        this.speechBubble(target.id)?.remove();
        const el = document.createElement("div");
        el.className = "tip break";
        el.dataset["for"] = target.id;
        const text = document.createElement("span");
        text.className = "t";
        text.textContent = String(payload.text ?? "");
        const row = document.createElement("div");
        row.className = "row";
        const snooze = document.createElement("button");
        snooze.className = "snooze";
        snooze.textContent = String(payload.snoozeLabel ?? "");
        const ok = document.createElement("button");
        ok.className = "ok";
        ok.textContent = String(payload.okLabel ?? "");
        row.append(snooze, ok);
        el.append(text, row);
        for (const type of ["pointerdown", "contextmenu", "dblclick"])
            el.addEventListener(type, (e) => e.stopPropagation());
        ok.addEventListener("click", () => {
            void ipc.track("break_reminder_ok", null, { kind: payload.kind });
            this.closeBreak();
        });
        snooze.addEventListener("click", () => {
            ipc.breakSnooze(5).catch(() => {});
            this.closeBreak();
        });
        this.root.appendChild(el);
        this.positionTip(el, target.id);
        this.breakTip = { el, overlayId: target.id, timer: setTimeout(() => this.closeBreak(), BREAK_MS) };
        target.react(payload.kind === "stretch" ? ["stretch", "happy"] : ["happy", "stretch"]);
        this.layoutChanged(true);
    }

    closeBreak(): void {
        const tip = this.breakTip;
        if (!tip)
            return;
        this.breakTip = null;
        clearTimeout(tip.timer);
        tip.el.classList.add("out");
        setTimeout(() => tip.el.remove(), TIP_OUT_MS);
        this.layoutChanged(true);
    }

    // ---- the mode toast

    async maybeToast(mode: string): Promise<void> {
        let here: boolean;
        try {
            const state = await ipc.getState<{ displays?: { id: string; primary?: boolean }[]; overlays?: OverlayInstance[] }>();
            here = toastBelongsHere(state ?? {}, this.displayId, this.layer);
        } catch {
            here = this.isPrimary && this.layer === "top";
        }
        if (here)
            this.toast(mode);
    }

    toast(mode: string): void {
        for (const old of document.querySelectorAll(".toast"))
            old.remove();
        const el = document.createElement("div");
        el.className = "toast";
        el.innerHTML = toastMarkup(mode, this.settings?.locale, this.settings?.shortcuts?.toggleMode);
        this.root.appendChild(el);
        setTimeout(() => {
            el.classList.add("out");
            setTimeout(() => el.remove(), TOAST_OUT_MS);
        }, TOAST_MS);
    }
}
