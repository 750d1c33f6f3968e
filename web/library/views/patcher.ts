// Changes to one character on screen, coalesced while a slider is dragged.
// Every update makes the backend save and broadcast the whole state, so a
// drag sends at most one patch per interval, each holding the latest values,
// and one exact patch when it ends.
import { createContext, useCallback, useContext, useEffect, useRef } from "react";
import { errorText } from "../api.ts";
import { ipcBridge } from "../bridge.ts";
import { useToast } from "../store/toast.tsx";
import type { OverlayPatch } from "../types.ts";

export const PATCH_INTERVAL_MS = 70;

/** The timers the coalescer runs on; tests hand in one they move by hand. */
export interface PatchClock {
    setTimeout(fn: () => void, ms: number): unknown;
    clearTimeout(handle: unknown): void;
}

export const realPatchClock: PatchClock = {
    setTimeout: (fn, ms) => globalThis.setTimeout(fn, ms),
    clearTimeout: (handle) => globalThis.clearTimeout(handle as ReturnType<typeof setTimeout>),
};

export const PatchClockContext = createContext<PatchClock>(realPatchClock);

export class PatchCoalescer {
    private pending: OverlayPatch | null = null;
    private timer: unknown = null;

    constructor(
        private readonly send: (patch: OverlayPatch) => void,
        private readonly clock: PatchClock = realPatchClock,
    ) {}

    /**
     * Merges the patch into the pending one (later fields win). Without
     * `immediately` the pending patch goes out when the running interval
     * ends; a running interval is not restarted, so a steady stream of
     * changes still goes out once per interval.
     */
    push(patch: OverlayPatch, immediately = false): void {
        this.pending = { ...this.pending, ...patch };
        if (immediately) {
            this.flush();
            return;
        }
        if (this.timer === null)
            this.timer = this.clock.setTimeout(() => this.flush(), PATCH_INTERVAL_MS);
    }

    /** Sends what is pending, if anything, at once. */
    flush(): void {
        if (this.timer !== null) {
            this.clock.clearTimeout(this.timer);
            this.timer = null;
        }
        const patch = this.pending;
        this.pending = null;
        if (patch)
            this.send(patch);
    }
}

/**
 * The patch function of one overlay's row. Whatever is still pending when
 * the row goes (its overlay left, or the view closed) is sent then. A
 * refused patch shows its error and calls `onFailed`: no state follows it,
 * so the row has to take back what it showed.
 */
export function useOverlayPatcher(id: string, onFailed?: () => void): (patch: OverlayPatch, immediately?: boolean) => void {
    const toast = useToast();
    const clock = useContext(PatchClockContext);
    const latest = useRef({ id, toast, onFailed });
    latest.current = { id, toast, onFailed };
    const coalescer = useRef<PatchCoalescer | null>(null);
    coalescer.current ??= new PatchCoalescer((patch) => {
        ipcBridge.updateOverlay(latest.current.id, patch).catch((error: unknown) => {
            latest.current.toast.error(errorText(error));
            latest.current.onFailed?.();
        });
    }, clock);

    useEffect(() => () => coalescer.current?.flush(), []);

    return useCallback((patch: OverlayPatch, immediately = false) => coalescer.current!.push(patch, immediately), []);
}
