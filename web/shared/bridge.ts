// The page side of the shell's bridge. The shell injects a frozen
// `window.__kobalune` before any page script runs; everything on the page goes
// through these wrappers so that a page opened in a plain browser (no shell)
// still loads, with every command rejecting instead of throwing.

/** What the shell injects. */
export interface KobaluneBridge {
    invoke(cmd: string, args?: object): Promise<unknown>;
    shell(op: string, args?: object): Promise<unknown>;
    listen(event: string, handler: (payload: unknown) => void): () => void;
    /**
     * The local-file URL of an absolute path inside the data folder, which
     * only the shell knows; null for any other path.
     */
    fileUrl?(path: string): string | null;
}

declare global {
    interface Window {
        readonly __kobalune?: KobaluneBridge;
    }
}

/** Shell operations the pages use; the shell decides which window may call which. */
export const SHELL_OPS = {
    openDialog: "dialog:open",
    /** Asks the shell to hand this window's file drops to its page. */
    watchDrops: "drop:watch",
} as const;

/** Events the shell itself sends to a window's own page. */
export const SHELL_EVENTS = {
    /** {type: "enter" | "leave" | "drop", paths: absolute paths (on "drop")} */
    dragDrop: "shell://drag-drop",
} as const;

/** The rejection of every call made without the shell. */
export const BRIDGE_UNAVAILABLE = "Kobalune bridge unavailable";

function bridge(): KobaluneBridge | undefined {
    if (typeof window === "undefined")
        return undefined;
    return window.__kobalune;
}

/** Whether the page runs inside the shell. */
export function hasBridge(): boolean {
    return bridge() !== undefined;
}

/**
 * Runs a backend command. Rejects with the backend's message string. The type
 * parameter only names what the caller expects; validate untrusted shapes.
 */
export function invoke<T = unknown>(cmd: string, args?: object): Promise<T> {
    const b = bridge();
    if (!b)
        return Promise.reject(BRIDGE_UNAVAILABLE);
    return b.invoke(cmd, args) as Promise<T>;
}

/** Runs a shell operation (window and desktop work done by the native side). */
export function shellOp<T = unknown>(op: string, args?: object): Promise<T> {
    const b = bridge();
    if (!b)
        return Promise.reject(BRIDGE_UNAVAILABLE);
    return b.shell(op, args) as Promise<T>;
}

/** The shell's local-file URL for an absolute path inside its data folder; null outside the shell and for any other path. */
export function localFileUrl(path: string): string | null {
    const url = bridge()?.fileUrl?.(path);
    return typeof url === "string" && url !== "" ? url : null;
}

/** Subscribes to a shell event; returns the unsubscribe function. */
export function listen(event: string, handler: (payload: unknown) => void): () => void {
    const b = bridge();
    if (!b)
        return () => {};
    return b.listen(event, handler);
}

/** The text of a rejection: the backend rejects with plain strings. */
export function rejectionMessage(reason: unknown): string {
    if (typeof reason === "string")
        return reason;
    if (reason instanceof Error)
        return reason.message;
    return String(reason);
}
