// How often the page asks whether the product server is there, and how long
// it waits before signing the device in again after the server refused the
// device's token. Both are plain functions of the previous step, so their
// sequences can be checked without a clock.

/** The wait after a successful check. */
export const HEALTH_OK_MS = 60_000;
/** The first wait after a failed check. */
export const HEALTH_RETRY_MS = 8_000;
/** The longest wait between failed checks. */
export const HEALTH_MAX_MS = 60_000;

/**
 * The wait before the next check. `wasOffline` is whether the connection was
 * already known to be down before this check; failures in a row then grow
 * the wait by half each time: 8, 12, 18, 27, 40.5, 60, 60 ... seconds.
 */
export function nextHealthDelay(ok: boolean, wasOffline: boolean, previousMs: number): number {
    if (ok)
        return HEALTH_OK_MS;
    if (!wasOffline)
        return HEALTH_RETRY_MS;
    return Math.min(previousMs * 1.5, HEALTH_MAX_MS);
}

/** The clock of the long waits: tests run it faster. */
export interface Timers {
    setTimeout(fn: () => void, ms: number): unknown;
    clearTimeout(handle: unknown): void;
    /** Milliseconds since the epoch. */
    now(): number;
}

export const realTimers: Timers = {
    setTimeout: (fn, ms) => globalThis.setTimeout(fn, ms),
    clearTimeout: (handle) => globalThis.clearTimeout(handle as ReturnType<typeof setTimeout>),
    now: () => Date.now(),
};

export interface HealthLoop {
    /** Whether the server answered; never rejects. */
    check(): Promise<boolean>;
    /** The connection state as the loop's owner sees it now. */
    online(): boolean | null;
    /** Called with each result while the loop runs, and the state from before the check. */
    report(ok: boolean, before: boolean | null): void;
    timers?: Timers | undefined;
}

/** Checks at once, then again after each wait; returns the function that stops it. */
export function startHealthLoop(loop: HealthLoop): () => void {
    const timers = loop.timers ?? realTimers;
    let stopped = false;
    let timer: unknown = null;
    let delay = HEALTH_RETRY_MS;
    const run = async () => {
        timer = null;
        // Taken before the check: a failed request may already have marked
        // the connection lost by the time the answer is here.
        const before = loop.online();
        const ok = await loop.check();
        if (stopped)
            return;
        loop.report(ok, before);
        delay = nextHealthDelay(ok, before === false, delay);
        timer = timers.setTimeout(run, delay);
    };
    void run();
    return () => {
        stopped = true;
        if (timer !== null)
            timers.clearTimeout(timer);
    };
}

// ---- device sign-in after a refused token

/** The wait after the first refusal. */
export const SIGN_IN_BACKOFF_MS = 30_000;
/** The longest wait. */
export const SIGN_IN_BACKOFF_MAX_MS = 600_000;

export interface SignInBackoff {
    /** Refusals in a row. */
    refusals: number;
    /** When the device may sign in again (ms since the epoch). */
    notBefore: number;
    /** When the device last signed in (ms since the epoch), or 0. */
    signedInAt: number;
}

export const noBackoff: SignInBackoff = { refusals: 0, notBefore: 0, signedInAt: 0 };

/**
 * The back-off after the server refused the device token at `now`. A token
 * that lasted longer than the longest wait counts as a fresh start, so a
 * server that forgets sessions now and then is not punished for it; refusals
 * in quick succession double the wait from 30 s up to 10 min.
 */
export function afterRefusal(state: SignInBackoff, now: number): SignInBackoff {
    const fresh = state.refusals === 0 || (state.signedInAt > 0 && now - state.signedInAt >= SIGN_IN_BACKOFF_MAX_MS);
    const refusals = fresh ? 1 : state.refusals + 1;
    const wait = Math.min(SIGN_IN_BACKOFF_MS * 2 ** (refusals - 1), SIGN_IN_BACKOFF_MAX_MS);
    return { refusals, notBefore: now + wait, signedInAt: state.signedInAt };
}

export function afterSignIn(state: SignInBackoff, now: number): SignInBackoff {
    return { ...state, signedInAt: now };
}

/** How long the device must still wait before signing in (0: now). */
export function signInWait(state: SignInBackoff, now: number): number {
    return Math.max(0, state.notBefore - now);
}
