// The stage page's controller: learns which stage it is, applies the backend's updates to its overlays and wires the page's parts together.
import type { OtherCharacter, Rect, RuntimeEnv, WalkPlatform } from "../shared/behaviors.ts";
import { EVENTS, on } from "../shared/events.ts";
import { ipc } from "../shared/ipc.ts";
import { Cast } from "./cast.ts";
import { dueTime, frameInterval } from "./geometry.ts";
import { StageRegions } from "./regions.ts";
import { TickSchedule } from "./schedule.ts";
import { type BreakPayload, StageTexts, TEXTS_CSS } from "./texts.ts";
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
    /** The backend draws the greetings' and tips' bubbles itself (see StageTexts). */
    nativeBubbles?: boolean;
    /** The backend runs the characters too: the page leaves its views still. */
    castInBackend?: boolean;
    /** The page was loaded again for a change of mode: its first update shows it. */
    modeToast?: boolean;
}

export interface StageReadyInfo extends StageUpdate {
    label: string;
    displayId: string;
    layer: string;
}

/** Where the backend has one of its characters. */
interface CastPlace {
    id: string;
    x: number;
    y: number;
    width: number;
    height: number;
}

interface EnvInfo {
    idleMs: number;
    battery: number | null;
    onBattery: boolean;
    fullscreenApp: boolean;
}

/** How long after the pointer last moved over the window it counts as near. */
const POINTER_NEAR_MS = 1500;

export const PAGE_CSS = `
html, body { background: transparent !important; }
#stage { position: fixed; inset: 0; overflow: hidden; pointer-events: none; }
.ovbox { position: absolute; left: 0; top: 0; overflow: clip; contain: strict; pointer-events: none; }
.ov { pointer-events: auto; will-change: auto; }
` + TEXTS_CSS;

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
    nativeBubbles = false;
    /** The backend runs the characters (play mode, all drawn natively): the views stand still and paint nothing. */
    castInBackend = false;
    settings: StageSettings | undefined;
    envState: EnvInfo = { idleMs: 0, battery: null, onBattery: false, fullscreenApp: false };
    envAt = Date.now();
    cursorPos: { x: number; y: number } | null = null;
    /** When the backend last told of the pointer somewhere else. */
    private cursorMovedAt = -Infinity;
    /** When the pointer last moved over the window (ms since the epoch). */
    private pointerSeenAt = -Infinity;
    isPrimary = false;
    label = "";
    displayId = "";
    layer = "top";
    errorShown = false;
    platformList: WalkPlatform[] = [];
    /** The revision of the last update applied, when the backend sends one. */
    lastRevision: number | null = null;
    readonly env: RuntimeEnv;
    /** When the next tick comes. */
    readonly schedule = new TickSchedule({
        stopped: () => this.hidden || this.allPaused || this.castInBackend,
        due: (now, lastTick) => dueTime(this.viewList, now, lastTick, this.frameInterval()),
        tick: () => this.tick(),
    });
    /** The characters, stepped together on every tick. */
    private readonly cast = new Cast(() => this.viewList, () => this.settings?.characterInteractions !== false);
    /** Where the page takes clicks and draws, as the backend is told. */
    readonly regions: StageRegions;
    /** Tips, greetings, the break bubble and the mode toast. */
    readonly texts: StageTexts;
    private ready = false;
    private pending: (() => void)[] = [];
    private updatesWhileStarting = 0;
    private stops: (() => void)[] = [];
    /** Reports the characters to the backend when it draws them natively. */
    readonly sprites = new SpriteReporter(() => this.viewList);
    /** The page clock at the last step: the characters' places are from then. */
    private stepAt: number | undefined;

    constructor() {
        const style = document.createElement("style");
        style.textContent = PAGE_CSS;
        document.head.appendChild(style);
        this.root = document.createElement("div");
        this.root.id = "stage";
        document.body.appendChild(this.root);
        const self = this;
        this.regions = new StageRegions(this.root, {
            get edit() {
                return self.edit;
            },
            get hidden() {
                return self.hidden;
            },
            views: this.views,
            viewList: () => this.viewList,
            breakBox: () => this.texts.breakBox(),
            breakOpen: () => this.texts.breakOpen,
            cursor: () => this.cursorPos,
        });
        this.texts = new StageTexts(this.root, this);
        // Where characters are drawn natively their boxes wait while the
        // pointer is away (see OverlayView); the first move over the window
        // brings them to their characters at once. The engine sends moves of
        // its own, at the place the pointer was last seen, whenever the page
        // changes under it; those say nothing of the user's pointer and
        // would keep the boxes moving for good.
        let seenX = NaN;
        let seenY = NaN;
        const pointerSeen = (e: Event): void => {
            const p = e as PointerEvent;
            if (p.type !== "pointerdown" && p.screenX === seenX && p.screenY === seenY)
                return;
            seenX = p.screenX;
            seenY = p.screenY;
            const near = this.pointerNear;
            this.pointerSeenAt = Date.now();
            if (!near)
                this.tickSoon();
            this.regions.pointerMoved(true);
        };
        for (const type of ["pointermove", "pointerover", "pointerdown"])
            document.addEventListener(type, pointerSeen, { capture: true, passive: true });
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

    get pointerNear(): boolean {
        return Date.now() - this.pointerSeenAt < POINTER_NEAR_MS;
    }

    get cursorStillMs(): number {
        return Date.now() - this.cursorMovedAt;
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

    othersFor = (id: string): OtherCharacter[] => this.cast.others(id);

    nearFor = (id: string, rect: Rect, radius: number): OtherCharacter[] => this.cast.near(id, rect, radius);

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
                const next = p && Number.isFinite(p.x) && Number.isFinite(p.y) ? { x: p.x, y: p.y } : null;
                const moved = next?.x !== this.cursorPos?.x || next?.y !== this.cursorPos?.y;
                if (moved)
                    this.cursorMovedAt = Date.now();
                this.cursorPos = next;
                if (moved && this.ready)
                    this.regions.pointerMoved();
            }),
            on<EnvInfo>(EVENTS.env, (e) => this.onEnv(e)),
            on<{ overlayId: string; text: string; kind?: string }>(EVENTS.tip, (t) =>
                this.whenReady(() => this.texts.showTip(t?.overlayId, t?.text, t?.kind === "say" ? "say" : undefined))),
            on<CastPlace[]>(EVENTS.castPlaces, (places) => this.whenReady(() => this.castPlaces(places))),
            on<{ overlayId: string }>(EVENTS.customSize, (c) => this.whenReady(() => this.views.get(c?.overlayId)?.setResizing(true))),
            on<WalkPlatform[]>(EVENTS.platforms, (p) => {
                this.platformList = isList<WalkPlatform>(p) ? p : [];
                if (this.ready) {
                    this.wake();
                    this.tickSoon();
                }
            }),
            on<BreakPayload>(EVENTS.breakReminder, (b) => this.whenReady(() => this.texts.showBreak(b))),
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
        // A page loaded again for a change of mode shows it as the one before would have.
        const modeChanged = initial ? update.modeToast === true : update.mode !== this.mode;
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
            this.cast.forget(id);
            this.texts.forget(id);
        }
        this.viewList = [...this.views.values()];
        const backend = update.castInBackend === true;
        const handedBack = this.castInBackend && !backend;
        this.castInBackend = backend;
        // Handed to the backend, what it draws stays: the reporter stops without taking it back.
        this.sprites.setEnabled(update.nativeSprites === true && !backend, backend);
        for (const view of this.viewList)
            view.setPassive(backend);
        if (handedBack && !this.sprites.active)
            for (const view of this.viewList)
                view.setNative(false);
        this.nativeBubbles = update.nativeBubbles === true;
        this.texts.stageChanged();
        this.root.style.display = this.hidden ? "none" : "";
        for (const view of this.views.values())
            view.applyProps(true);
        if (modeChanged)
            void this.texts.maybeToast(this.mode);
        // No tick comes while everything is paused or hidden: the last move
        // is told now, or the store keeps a place the character has left.
        if (this.hidden || this.allPaused)
            for (const view of this.views.values())
                view.flushReport();
        this.layoutChanged(true);
        this.wake();
    }

    // ---- ticking

    frameInterval(): number {
        return frameInterval(this.settings, this.envState.onBattery);
    }

    wake = (): void => {
        this.schedule.wake();
    };

    tickSoon(): void {
        this.schedule.soon();
    }

    tick(): void {
        const { now, dt } = this.schedule.begin();
        this.stepAt = now;
        const changed = this.cast.step(dt, now, this.frameInterval());
        if (changed)
            this.layoutChanged();
        else
            this.sprites.update(!this.hidden, now);
        this.wake();
        // No step is coming: what the backend draws must not walk on.
        if (!this.schedule.pending)
            this.sprites.standStill();
    }

    // ---- what the backend is told of the page

    layoutChanged = (force = false): void => {
        this.regions.reportDrawn();
        this.sprites.update(!this.hidden, this.stepAt);
        this.regions.hitsChanged(force);
    };

    overlayError = (): void => {
        if (this.errorShown)
            return;
        this.errorShown = true;
        this.layoutChanged(true);
    };

    /**
     * Where the backend's characters are (at the pace of its position
     * reports): the views stand there, so that the break reminder's bubble
     * and the tips are placed next to them.
     */
    private castPlaces(places: CastPlace[]): void {
        if (!this.castInBackend || !isList<CastPlace>(places))
            return;
        for (const place of places) {
            const view = place && typeof place.id === "string" ? this.views.get(place.id) : undefined;
            if (view && [place.x, place.y, place.width, place.height].every(Number.isFinite))
                view.placeAt(place);
        }
        this.regions.hitsChanged(false);
    }

    characterEvent = (view: OverlayView, event: string): void => {
        this.texts.characterEvent(view, event);
    };
}
