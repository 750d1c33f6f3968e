// The library page's bridge to its backend. Inside the program it binds the
// shared module (commands through the shell); in an ordinary browser, as a
// preview while the page is developed, it binds the mock backend instead.
// The mock is loaded with a dynamic import so that it is a chunk of its own
// that the program never fetches.
import { hasBridge, listen, shellOp, SHELL_EVENTS, SHELL_OPS } from "../shared/bridge.ts";
import { ipc as sharedIpc, on as sharedOn, resolveFileUrl as sharedResolveFileUrl } from "../shared/index.ts";

export type Ipc = typeof sharedIpc;
export type On = <T = unknown>(event: string, handler: (payload: T) => void) => Promise<() => void>;
export type ResolveFileUrl = (reference: string) => string;

interface Slots {
    ipc: Ipc;
    on: On;
    resolveFileUrl: ResolveFileUrl;
}

/** Decided once, when the page loads: the shell installs its page API before any page script runs. */
export const insideShell = hasBridge();

let slots: Slots | null = null;
let starting: Promise<void> | null = null;

const loadMock = () => import("./mock/index.ts");

/** Binds the bridge once; later calls do nothing (and share the first start). */
export function initBridge(): Promise<void> {
    if (slots)
        return Promise.resolve();
    if (!starting) {
        starting = (async () => {
            if (insideShell) {
                slots = { ipc: sharedIpc, on: sharedOn, resolveFileUrl: sharedResolveFileUrl };
                return;
            }
            const mock = await loadMock();
            slots = { ipc: mock.mockIpc, on: mock.mockOn, resolveFileUrl: mock.mockResolveFileUrl };
        })();
        // A failed start may be tried again; until then the page runs unbound.
        starting.catch(() => {
            starting = null;
        });
    }
    return starting;
}

/** Whether the bridge has started. */
export function bridgeReady(): boolean {
    return slots !== null;
}

/** The page's commands: every read goes to the bound backend. */
export const ipcBridge: Ipc = new Proxy({} as Ipc, {
    get(_target, property) {
        if (!slots)
            throw new Error("bridge not initialised");
        return Reflect.get(slots.ipc, property);
    },
});

/** Subscribes through the bound backend; before the start it subscribes to nothing. */
export const on: On = (event, handler) => {
    if (!slots)
        return Promise.resolve(() => {});
    return slots.on(event, handler);
};

/** A loadable URL for a stored file reference; never throws. */
export function toFileUrl(path: string | null | undefined): string {
    if (!path)
        return "";
    if (!slots)
        return path;
    try {
        return slots.resolveFileUrl(path);
    } catch {
        return path;
    }
}

/** Records a usage event and ignores every failure, including a bridge that has not started. */
export function trackSafe(name: string, assetId?: string | null, props?: object | null): void {
    try {
        const result = ipcBridge.track(name, assetId, props) as unknown;
        if (result instanceof Promise)
            result.catch(() => {});
    } catch {
        // Usage events never get in the user's way.
    }
}

export interface PickOptions {
    multiple?: boolean | undefined;
    title?: string | undefined;
    extensions: readonly string[];
}

/**
 * Lets the user choose media files. Inside the program these are absolute
 * paths from the native dialog (an empty list when cancelled); in a browser
 * they are blob URLs registered with the mock (a cancelled browser picker
 * never resolves).
 */
export async function pickMediaFiles(options: PickOptions): Promise<string[]> {
    const multiple = Boolean(options.multiple);
    if (insideShell) {
        const chosen = await shellOp<string | string[] | null>(SHELL_OPS.openDialog, {
            multiple,
            title: options.title,
            filters: [{ name: "Media", extensions: [...options.extensions] }],
        });
        if (chosen === null || chosen === undefined)
            return [];
        return Array.isArray(chosen) ? chosen : [chosen];
    }
    const input = document.createElement("input");
    input.type = "file";
    input.multiple = multiple;
    input.accept = options.extensions.map((extension) => "." + extension).join(",");
    return new Promise<string[]>((resolve, reject) => {
        input.addEventListener("change", () => {
            const files = [...(input.files ?? [])];
            loadMock().then((mock) => resolve(files.map((file) => mock.registerBrowserFile(file))), reject);
        });
        input.click();
    });
}

export interface FileDropCallbacks {
    onEnter?: (() => void) | undefined;
    onLeave?: (() => void) | undefined;
    onDrop: (references: string[]) => void;
}

/** What the shell sends the watching page while files are dragged over its window. */
interface ShellDragDrop {
    type?: unknown;
    paths?: unknown;
}

function watchShellDrops(callbacks: FileDropCallbacks): () => void {
    let stopped = false;
    let unlisten: (() => void) | null = null;
    shellOp(SHELL_OPS.watchDrops).then(
        () => {
            if (stopped)
                return;
            unlisten = listen(SHELL_EVENTS.dragDrop, (payload) => {
                const event = (payload ?? {}) as ShellDragDrop;
                if (event.type === "enter")
                    callbacks.onEnter?.();
                else if (event.type === "leave")
                    callbacks.onLeave?.();
                else if (event.type === "drop")
                    callbacks.onDrop(Array.isArray(event.paths) ? event.paths.filter((p): p is string => typeof p === "string") : []);
            });
        },
        () => {
            // A window that may not watch drops simply gets none.
        },
    );
    return () => {
        stopped = true;
        unlisten?.();
        unlisten = null;
    };
}

function carriesFiles(event: DragEvent): boolean {
    const types = event.dataTransfer?.types;
    return !!types && Array.from(types).includes("Files");
}

function watchBrowserDrops(callbacks: FileDropCallbacks): () => void {
    let depth = 0;
    const enter = (event: DragEvent) => {
        if (!carriesFiles(event))
            return;
        event.preventDefault();
        depth += 1;
        if (depth === 1)
            callbacks.onEnter?.();
    };
    const over = (event: DragEvent) => {
        if (carriesFiles(event))
            event.preventDefault();
    };
    const leave = (event: DragEvent) => {
        if (!carriesFiles(event))
            return;
        depth -= 1;
        if (depth <= 0) {
            depth = 0;
            callbacks.onLeave?.();
        }
    };
    const drop = (event: DragEvent) => {
        if (!carriesFiles(event))
            return;
        event.preventDefault();
        depth = 0;
        const files = [...(event.dataTransfer?.files ?? [])];
        loadMock().then(
            (mock) => callbacks.onDrop(files.map((file) => mock.registerBrowserFile(file))),
            (error: unknown) => console.error(error),
        );
    };
    window.addEventListener("dragenter", enter);
    window.addEventListener("dragover", over);
    window.addEventListener("dragleave", leave);
    window.addEventListener("drop", drop);
    return () => {
        window.removeEventListener("dragenter", enter);
        window.removeEventListener("dragover", over);
        window.removeEventListener("dragleave", leave);
        window.removeEventListener("drop", drop);
    };
}

/** Watches for files dragged onto the window; returns the function that stops watching. */
export function useFileDrop(callbacks: FileDropCallbacks): () => void {
    return insideShell ? watchShellDrops(callbacks) : watchBrowserDrops(callbacks);
}

/** The lower-cased extension of a path or URL ("" when there is none of ASCII letters and digits). */
export function fileExtension(path: string): string {
    const match = /\.([A-Za-z0-9]+)(?:[?#].*)?$/s.exec(String(path ?? ""));
    return match ? match[1]!.toLowerCase() : "";
}

/** The last segment of a path, without its extension. */
export function fileBaseName(path: string): string {
    const segments = String(path ?? "").split(/[/\\]/);
    return segments[segments.length - 1]!.replace(/\.[A-Za-z0-9]+$/, "");
}

/**
 * Where a link comes from: the program's own texts and settings, or data a
 * server sent (which may only point at web pages).
 */
export type LinkOrigin = "app" | "server";

const OPENABLE: Record<LinkOrigin, readonly string[]> = {
    app: ["http:", "https:", "mailto:"],
    server: ["http:", "https:"],
};

/** Whether a link may be opened: web links, and mail links unless a server sent them. */
export function isOpenableUrl(url: string, origin: LinkOrigin = "app"): boolean {
    try {
        return OPENABLE[origin].includes(new URL(url).protocol);
    } catch {
        return false;
    }
}

/**
 * Opens a link in the user's programs. A link of any other kind (javascript:,
 * file:, a custom scheme) is never opened. Outside the program a failed
 * request opens it in a new browser tab instead.
 */
export function openExternalUrl(url: string, origin: LinkOrigin = "app"): void {
    if (!slots)
        return;
    if (!isOpenableUrl(url, origin)) {
        console.warn("[links] not opened: " + String(url).slice(0, 80));
        return;
    }
    let request: Promise<unknown>;
    try {
        request = Promise.resolve(slots.ipc.openExternal(url));
    } catch (error) {
        request = Promise.reject(error);
    }
    request.catch(() => {
        if (!insideShell)
            window.open(url, "_blank", "noopener");
    });
}
