// The stage's passing texts: tips, a character's greeting, the break reminder's bubble and the mode toast.
// Where the backend draws on a composited surface, it draws the tips and greetings too (see StageTexts.handOver).
import { type BubbleReport, ipc } from "../shared/ipc.ts";
import { placeBubble, toastBelongsHere, toastMarkup } from "./geometry.ts";
import type { OverlayInstance, OverlayView } from "./view.ts";

export interface BreakPayload {
    kind: string;
    text: string;
    okLabel: string;
    snoozeLabel: string;
    overlayId?: string | null;
}

/** What the texts need of a view. */
export type TextSpeaker = Pick<OverlayView, "id" | "character" | "data" | "react" | "rect">;

/** What the texts need of their stage. */
export interface TextsHost {
    readonly hidden: boolean;
    readonly settings: { locale?: string; shortcuts?: { toggleMode?: string } } | undefined;
    readonly views: ReadonlyMap<string, TextSpeaker>;
    /** Where this stage is, for whether the mode toast belongs here. */
    readonly displayId: string;
    readonly layer: string;
    readonly isPrimary: boolean;
    /**
     * The backend may draw the greetings' and tips' bubbles (the stage's
     * surface is composited): the page lays each out and reports it instead
     * of showing it.
     */
    readonly nativeBubbles: boolean;
    layoutChanged(force?: boolean): void;
}

export type SendBubbles = (bubbles: BubbleReport[]) => Promise<{ native: string[] } | null | undefined>;

/** A bubble handed to the backend, with what the page needs to show it itself after all. */
interface NativeBubble {
    report: BubbleReport;
    kind: string | undefined;
}

const TIP_MS = 4000;
const TIP_OUT_MS = 260;
const TOAST_MS = 1500;
const TOAST_OUT_MS = 320;
const BREAK_MS = 20000;
const GREET_SPACING_MS = 45000;

/**
 * The styles of the texts, part of the page's stylesheet. Where the program
 * marks the page `stepped-motion` (its view composes every frame on the CPU)
 * the texts pop and fade in four steps, so WebKit composes far fewer frames
 * for each than one on every display refresh.
 */
export const TEXTS_CSS = `.tip { position: absolute; z-index: 10; max-width: 240px; padding: 9px 13px; border-radius: 14px;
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
:root.stepped-motion .tip, :root.stepped-motion .toast { animation-timing-function: steps(4, jump-start); }
`;

function isList<T>(v: unknown): v is T[] {
    return Array.isArray(v);
}

export class StageTexts {
    private breakTip: { el: HTMLDivElement; overlayId: string; timer: ReturnType<typeof setTimeout> } | null = null;
    /** When each character last greeted. */
    private readonly lastSay = new Map<string, number>();
    /** The bubbles the backend was asked to draw, one per character at most, while they may show. */
    private native: NativeBubble[] = [];
    private sending = false;
    private sendAgain = false;

    constructor(
        private readonly root: HTMLElement,
        private readonly host: TextsHost,
        private readonly send: SendBubbles = (bubbles) => ipc.stageSetBubbles(bubbles),
    ) {}

    private speechBubble(id: string): HTMLElement | null {
        for (const el of this.root.querySelectorAll<HTMLElement>(".tip:not(.break)"))
            if (el.dataset["for"] === id)
                return el;
        return null;
    }

    /** A character's greeting or tip goes, wherever it is drawn. */
    private removeSpeech(id: string): void {
        this.speechBubble(id)?.remove();
        const before = this.native.length;
        this.native = this.native.filter((b) => b.report.id !== id);
        if (this.native.length !== before)
            this.sendNative();
    }

    /** A character that left the stage takes its bubble along. */
    forget(id: string): void {
        this.removeSpeech(id);
    }

    /**
     * The stage is shown or hidden, and the backend may draw bubbles or not:
     * a hidden stage shows none, and bubbles the backend may no longer draw go.
     */
    stageChanged(): void {
        if (this.native.length > 0 && (this.host.hidden || !this.host.nativeBubbles)) {
            this.native = [];
            this.sendNative();
        }
    }

    private positionTip(el: HTMLElement, overlayId: string): { left: number; top: number; below: boolean } | null {
        const view = this.host.views.get(overlayId);
        if (!view)
            return null;
        const place = placeBubble(view.rect(), { width: el.offsetWidth, height: el.offsetHeight }, window.innerWidth);
        el.classList.toggle("below", place.below);
        el.style.left = `${place.left}px`;
        el.style.top = `${place.top}px`;
        return place;
    }

    private speechElement(overlayId: string, text: string, kind: string | undefined): HTMLDivElement {
        const el = document.createElement("div");
        el.className = kind ? `tip ${kind}` : "tip";
        el.dataset["for"] = overlayId;
        el.textContent = text;
        return el;
    }

    /** Shows a bubble in the page, fading out after `ms`. */
    private showInPage(overlayId: string, text: string, kind: string | undefined, ms: number): void {
        const el = this.speechElement(overlayId, text, kind);
        this.root.appendChild(el);
        this.positionTip(el, overlayId);
        setTimeout(() => {
            el.classList.add("out");
            setTimeout(() => el.remove(), TIP_OUT_MS);
        }, ms);
    }

    /**
     * Lays a bubble out and places it as the page would show it, and hands
     * it to the backend, which draws it over the characters: its pop and
     * fade in the page would have the engine compose the whole stage on
     * every frame of them. False when it cannot be placed.
     */
    private handOver(overlayId: string, text: string, kind: string | undefined): boolean {
        const el = this.speechElement(overlayId, text, kind);
        // Measured at rest and unseen, then taken out again before anything is drawn.
        el.style.animation = "none";
        el.style.visibility = "hidden";
        this.root.appendChild(el);
        const place = this.positionTip(el, overlayId);
        const box = el.getBoundingClientRect();
        el.remove();
        if (!place || !(box.width > 0) || !(box.height > 0))
            return false;
        const start = Date.now();
        this.native.push({
            report: { id: overlayId, text, x: place.left, y: place.top, width: box.width, height: box.height, below: place.below, startMs: start, outMs: start + TIP_MS },
            kind,
        });
        this.sendNative();
        return true;
    }

    /**
     * Tells the backend the bubbles it draws, the whole list, one call at a
     * time (a later list waits for the answer to the one before). A bubble
     * it does not draw is shown by the page for the rest of its time.
     */
    private sendNative(): void {
        if (this.sending) {
            this.sendAgain = true;
            return;
        }
        const now = Date.now();
        this.native = this.native.filter((b) => b.report.outMs + TIP_OUT_MS > now);
        const sent = [...this.native];
        this.sending = true;
        this.send(sent.map((b) => b.report)).then(
            (answer) => (Array.isArray(answer?.native) ? answer.native : []),
            () => [] as string[],
        ).then((drawn) => {
            this.sending = false;
            for (const bubble of sent) {
                if (drawn.includes(bubble.report.id) || !this.native.includes(bubble))
                    continue;
                this.native = this.native.filter((b) => b !== bubble);
                const left = bubble.report.outMs - Date.now();
                if (left > 0 && !this.host.hidden && this.host.views.has(bubble.report.id))
                    this.showInPage(bubble.report.id, bubble.report.text, bubble.kind, left);
            }
            if (this.sendAgain) {
                this.sendAgain = false;
                this.sendNative();
            }
        });
    }

    /** Whether the break bubble is open. */
    get breakOpen(): boolean {
        return this.breakTip !== null;
    }

    /** The open break bubble, placed on its character again and measured; null when none is open. */
    breakBox(): DOMRect | null {
        const tip = this.breakTip;
        if (!tip)
            return null;
        this.positionTip(tip.el, tip.overlayId);
        return tip.el.getBoundingClientRect();
    }

    showTip(overlayId: string | undefined, text: unknown, kind?: string): void {
        if (typeof overlayId !== "string" || !this.host.views.has(overlayId) || this.host.hidden)
            return;
        if (this.breakTip?.overlayId === overlayId)
            return;
        this.removeSpeech(overlayId);
        const said = String(text ?? "");
        if (this.host.nativeBubbles && this.handOver(overlayId, said, kind))
            return;
        this.showInPage(overlayId, said, kind, TIP_MS);
    }

    /** A character's event: meeting another one greets it, at most every 45 s. */
    characterEvent(view: TextSpeaker, event: string): void {
        if (event !== "meet" || this.host.hidden)
            return;
        const language = this.host.settings?.locale === "en" ? "en" : "tr";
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
    }

    private breakTarget(overlayId: unknown): TextSpeaker | null {
        if (typeof overlayId === "string") {
            const view = this.host.views.get(overlayId);
            if (view)
                return view;
        }
        const all = [...this.host.views.values()];
        return all.find((v) => v.data.petMode && v.character.lines && typeof v.character.lines === "object")
            ?? all.find((v) => v.data.petMode)
            ?? all[0]
            ?? null;
    }

    showBreak(payload: BreakPayload): void {
        if (this.host.hidden || !payload || typeof payload !== "object")
            return;
        const target = this.breakTarget(payload.overlayId);
        if (!target)
            return;
        this.closeBreak();
        this.removeSpeech(target.id);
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
        this.host.layoutChanged(true);
    }

    closeBreak(): void {
        const tip = this.breakTip;
        if (!tip)
            return;
        this.breakTip = null;
        clearTimeout(tip.timer);
        tip.el.classList.add("out");
        setTimeout(() => tip.el.remove(), TIP_OUT_MS);
        this.host.layoutChanged(true);
    }

    /** Shows the mode toast when this stage is the one that shows it. */
    async maybeToast(mode: string): Promise<void> {
        let here: boolean;
        try {
            const state = await ipc.getState<{ displays?: { id: string; primary?: boolean }[]; overlays?: OverlayInstance[] }>();
            here = toastBelongsHere(state ?? {}, this.host.displayId, this.host.layer);
        } catch {
            here = this.host.isPrimary && this.host.layer === "top";
        }
        if (here)
            this.toast(mode);
    }

    toast(mode: string): void {
        for (const old of document.querySelectorAll(".toast"))
            old.remove();
        const el = document.createElement("div");
        el.className = "toast";
        el.innerHTML = toastMarkup(mode, this.host.settings?.locale, this.host.settings?.shortcuts?.toggleMode);
        this.root.appendChild(el);
        setTimeout(() => {
            el.classList.add("out");
            setTimeout(() => el.remove(), TOAST_OUT_MS);
        }, TOAST_MS);
    }
}
