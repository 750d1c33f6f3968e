// The library page's bridge: before and after it starts, on both paths.
import { dragEvent, FAKE_DATA_FOLDER, installBrowserWindow, installFakeShell, removeGlobals } from "./fake-globals.ts";

type BridgeModule = typeof import("../../../web/library/bridge.ts");

/** A fresh copy of the bridge, which decides at load whether it runs inside the shell. */
async function loadBridge(): Promise<BridgeModule> {
    vi.resetModules();
    return import("../../../web/library/bridge.ts");
}

const flush = () => new Promise((resolve) => setTimeout(resolve, 0));

afterEach(() => {
    removeGlobals();
    vi.restoreAllMocks();
});

describe("before the bridge has started", () => {
    it("refuses commands, subscribes to nothing and leaves paths alone", async () => {
        const shell = installFakeShell();
        const bridge = await loadBridge();
        expect(() => bridge.ipcBridge.getState).toThrow("bridge not initialised");
        expect(() => bridge.ipcBridge.addOverlay).toThrow("bridge not initialised");
        const stop = await bridge.on("kobalune://state", () => {});
        expect(() => stop()).not.toThrow();
        expect(shell.listenerCount("kobalune://state")).toBe(0);
        expect(bridge.toFileUrl("/home/u/a.png")).toBe("/home/u/a.png");
        expect(bridge.toFileUrl("")).toBe("");
        expect(bridge.toFileUrl(undefined)).toBe("");
        expect(() => bridge.trackSafe("app_opened")).not.toThrow();
        bridge.openExternalUrl("https://example.org/");
        await flush();
        expect(shell.calls).toEqual([]);
    });
});

describe("inside the shell", () => {
    it("binds the shared commands with their exact argument objects", async () => {
        const shell = installFakeShell((_kind, name) => (name === "get_state" ? { appVersion: "0.1.0" } : null));
        const bridge = await loadBridge();
        await bridge.initBridge();
        await bridge.initBridge();
        expect(bridge.insideShell).toBe(true);
        await expect(bridge.ipcBridge.getState()).resolves.toEqual({ appVersion: "0.1.0" });
        await bridge.ipcBridge.importLocalFile("/home/u/cat.gif");
        await bridge.ipcBridge.importLocalFile("/home/u/cat.gif", "Cat");
        expect(shell.calls.map((c) => [c.name, c.args])).toEqual([
            ["get_state", {}],
            ["import_local_file", { path: "/home/u/cat.gif" }],
            ["import_local_file", { path: "/home/u/cat.gif", name: "Cat" }],
        ]);
        expect(Object.hasOwn(shell.calls[1]!.args, "name")).toBe(false);
        expect(bridge.toFileUrl(`${FAKE_DATA_FOLDER}/library/a b.png`)).toBe("kobalune-asset://localhost/home/u/.local/share/app.kobalune.desktop/library/a%20b.png");
        expect(bridge.toFileUrl("/home/u/a b.png")).toBe("/seed//home/u/a b.png");
    });

    it("passes a rejection through unchanged, except for usage events", async () => {
        installFakeShell(() => {
            throw "Overlay not found";
        });
        const bridge = await loadBridge();
        await bridge.initBridge();
        await expect(bridge.ipcBridge.removeOverlay("x")).rejects.toBe("Overlay not found");
        await expect(bridge.ipcBridge.track("app_opened")).resolves.toBeUndefined();
        expect(() => bridge.trackSafe("app_opened", null, { a: 1 })).not.toThrow();
    });

    it.each([
        ["a cancelled dialog", null, []],
        ["one chosen path", "/home/u/a.png", ["/home/u/a.png"]],
        ["several paths", ["/a.png", "/b.png"], ["/a.png", "/b.png"]],
    ])("the native picker: %s", async (_name, answer, expected) => {
        const shell = installFakeShell((kind) => (kind === "shell" ? answer : null));
        const bridge = await loadBridge();
        await bridge.initBridge();
        await expect(bridge.pickMediaFiles({ multiple: 1 as unknown as boolean, title: "Pick", extensions: ["png", "gif"] })).resolves.toEqual(expected);
        expect(shell.calls).toEqual([
            { kind: "shell", name: "dialog:open", args: { multiple: true, title: "Pick", filters: [{ name: "Media", extensions: ["png", "gif"] }] } },
        ]);
    });

    it("forwards the window's drag and drop events, ignoring the rest", async () => {
        const shell = installFakeShell();
        const bridge = await loadBridge();
        const seen: unknown[] = [];
        const stop = bridge.useFileDrop({
            onEnter: () => seen.push("enter"),
            onLeave: () => seen.push("leave"),
            onDrop: (paths) => seen.push(paths),
        });
        await flush();
        expect(shell.calls).toEqual([{ kind: "shell", name: "drop:watch", args: {} }]);
        for (const payload of [{ type: "enter" }, { type: "over" }, { type: "leave" }, { type: "drop", paths: ["/tmp/a.png", 7] }])
            shell.emit("shell://drag-drop", payload);
        expect(seen).toEqual(["enter", "leave", ["/tmp/a.png"]]);
        stop();
        shell.emit("shell://drag-drop", { type: "enter" });
        expect(seen).toHaveLength(3);
    });

    it("leaves no subscription behind when stopped before it completes, or refused", async () => {
        const shell = installFakeShell();
        const bridge = await loadBridge();
        const stop = bridge.useFileDrop({ onDrop: () => {} });
        stop();
        await flush();
        expect(shell.listenerCount("shell://drag-drop")).toBe(0);

        const refused = installFakeShell(() => {
            throw "drop:watch not allowed in this window";
        });
        const again = await loadBridge();
        again.useFileDrop({ onDrop: () => {} });
        await flush();
        expect(refused.listenerCount("shell://drag-drop")).toBe(0);
    });

    it.each([
        ["a web link", "https://example.org/a", "app", true],
        ["a mail link", "mailto:hi@example.org", "app", true],
        ["a mail link from a server", "mailto:hi@example.org", "server", false],
        ["a script link", "javascript:alert(1)", "app", false],
        ["a local file", "file:///etc/passwd", "app", false],
        ["our own scheme", "kobalune://add/cat", "app", false],
        ["no URL at all", "not a url", "app", false],
    ] as const)("opens %s only when allowed", async (_name, url, origin, opened) => {
        const shell = installFakeShell(() => {
            throw "Could not open the link";
        });
        const bridge = await loadBridge();
        await bridge.initBridge();
        vi.spyOn(console, "warn").mockImplementation(() => {});
        bridge.openExternalUrl(url, origin);
        await flush();
        expect(shell.calls).toEqual(opened ? [{ kind: "invoke", name: "open_external", args: { url } }] : []);
    });
});

describe("in a browser", () => {
    it("binds the mock backend", async () => {
        installBrowserWindow();
        const bridge = await loadBridge();
        expect(bridge.insideShell).toBe(false);
        await bridge.initBridge();
        vi.useFakeTimers();
        const state = bridge.ipcBridge.getState<{ appVersion: string }>();
        await vi.advanceTimersByTimeAsync(120);
        await expect(state).resolves.toMatchObject({ appVersion: "0.1.0-dev" });
        vi.useRealTimers();
        expect(bridge.toFileUrl("C:\\Users\\me\\cat.gif")).toBe("C:\\Users\\me\\cat.gif");
        expect(bridge.toFileUrl("cat.svg")).toBe("/seed/cat.svg");
    });

    it("opens allowed links in a new tab and never others", async () => {
        const { opened } = installBrowserWindow();
        const bridge = await loadBridge();
        await bridge.initBridge();
        vi.spyOn(console, "warn").mockImplementation(() => {});
        bridge.openExternalUrl("https://example.org/");
        bridge.openExternalUrl("javascript:alert(1)");
        await flush();
        expect(opened).toEqual([["https://example.org/", "_blank", "noopener"]]);
    });

    it("handles only drags of files, counting nested enters", async () => {
        const { window } = installBrowserWindow();
        const bridge = await loadBridge();
        const seen: unknown[] = [];
        const stop = bridge.useFileDrop({ onEnter: () => seen.push("enter"), onLeave: () => seen.push("leave"), onDrop: (refs) => seen.push(refs) });

        const text = dragEvent("dragenter", ["text/plain"]);
        window.dispatchEvent(text);
        window.dispatchEvent(dragEvent("drop", ["text/plain"]));
        expect(text.defaultPrevented).toBe(false);
        expect(seen).toEqual([]);

        const first = dragEvent("dragenter", ["Files"]);
        window.dispatchEvent(first);
        window.dispatchEvent(dragEvent("dragenter", ["Files"]));
        window.dispatchEvent(dragEvent("dragleave", ["Files"]));
        expect(first.defaultPrevented).toBe(true);
        expect(seen).toEqual(["enter"]);
        window.dispatchEvent(dragEvent("dragleave", ["Files"]));
        expect(seen).toEqual(["enter", "leave"]);

        window.dispatchEvent(dragEvent("dragenter", ["Files"]));
        const file = new File(["GIF89a"], "cat.gif", { type: "image/gif" });
        const drop = dragEvent("drop", ["Files"], [file]);
        window.dispatchEvent(drop);
        expect(drop.defaultPrevented).toBe(true);
        await vi.waitFor(() => expect(seen).toHaveLength(4));
        expect(seen[2]).toBe("enter");
        expect(seen[3]).toEqual([expect.stringMatching(/^blob:/)]);

        stop();
        window.dispatchEvent(dragEvent("dragenter", ["Files"]));
        expect(seen).toHaveLength(4);
    });
});

describe("file names", () => {
    let names: BridgeModule;
    beforeAll(async () => {
        names = await loadBridge();
    });

    it.each([
        ["C:\\Users\\me\\Pictures\\CAT.GIF?raw=1", "gif"],
        ["/home/me/anim.webm#t=2", "webm"],
        ["https://cdn.example.org/a/b.mp4", "mp4"],
        ["archive.tar.gz", "gz"],
        ["noextension", ""],
        ["/home/me.d/file", ""],
        ["name.gíf", ""],
        ["trailing.", ""],
    ])("fileExtension(%j) is %j", (path, expected) => {
        expect(names.fileExtension(path)).toBe(expected);
    });

    it.each([
        ["/home/me/frames/frame-01.png", "frame-01"],
        ["C:\\Users\\me\\cat.gif", "cat"],
        ["mixed\\dir/sleepy.cat.webp", "sleepy.cat"],
        ["no-extension", "no-extension"],
        ["/trailing/", ""],
    ])("fileBaseName(%j) is %j", (path, expected) => {
        expect(names.fileBaseName(path)).toBe(expected);
    });
});
