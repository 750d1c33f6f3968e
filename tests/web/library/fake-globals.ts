// Small stand-ins for the browser globals the library page's modules read,
// so their pure parts run under Node.
import type { KobaluneBridge } from "../../../web/shared/bridge.ts";

export class MemoryStorage {
    private items = new Map<string, string>();
    getItem(key: string): string | null {
        return this.items.has(key) ? this.items.get(key)! : null;
    }
    setItem(key: string, value: string): void {
        this.items.set(key, String(value));
    }
    removeItem(key: string): void {
        this.items.delete(key);
    }
    clear(): void {
        this.items.clear();
    }
}

type Globals = {
    window?: unknown;
    localStorage?: unknown;
};
const globals = globalThis as Globals;

/** The data folder of the fake shell: its paths are the local files. */
export const FAKE_DATA_FOLDER = "/home/u/.local/share/app.kobalune.desktop";

/** A recorded shell: every call with its argument object, replies and events by hand. */
export function installFakeShell(reply: (kind: "invoke" | "shell", name: string, args: object) => unknown = () => null) {
    const calls: { kind: "invoke" | "shell"; name: string; args: object }[] = [];
    const listeners = new Map<string, Set<(payload: unknown) => void>>();
    const answer = (kind: "invoke" | "shell", name: string, args: object | undefined) => {
        calls.push({ kind, name, args: args ?? {} });
        try {
            return Promise.resolve(reply(kind, name, args ?? {}));
        } catch (error) {
            return Promise.reject(error);
        }
    };
    const bridge: KobaluneBridge = {
        invoke: (cmd, args) => answer("invoke", cmd, args),
        shell: (op, args) => answer("shell", op, args),
        listen(event, handler) {
            let set = listeners.get(event);
            if (!set) {
                set = new Set();
                listeners.set(event, set);
            }
            set.add(handler);
            return () => set.delete(handler);
        },
        fileUrl: (path) => (path.startsWith(`${FAKE_DATA_FOLDER}/`) ? `kobalune-asset://localhost${path.split("/").map(encodeURIComponent).join("/")}` : null),
    };
    const target = new EventTarget() as EventTarget & Record<string, unknown>;
    target["__kobalune"] = bridge;
    globals.window = target;
    return {
        calls,
        emit(event: string, payload: unknown) {
            for (const handler of [...(listeners.get(event) ?? [])])
                handler(payload);
        },
        listenerCount: (event: string) => listeners.get(event)?.size ?? 0,
    };
}

/** A plain browser window: events, storage and window.open, without the shell. */
export function installBrowserWindow() {
    const target = new EventTarget() as EventTarget & Record<string, unknown>;
    const opened: unknown[][] = [];
    target["open"] = (...args: unknown[]) => {
        opened.push(args);
        return null;
    };
    globals.window = target;
    globals.localStorage = new MemoryStorage();
    return { window: target, opened };
}

export function removeGlobals(): void {
    delete globals.window;
    delete globals.localStorage;
}

/** A drag event whose data carries the given types (and files). */
export function dragEvent(type: string, types: string[], files: unknown[] = []): Event {
    const event = new Event(type, { cancelable: true });
    Object.defineProperty(event, "dataTransfer", { value: { types, files } });
    return event;
}
