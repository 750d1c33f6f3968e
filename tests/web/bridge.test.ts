import { BRIDGE_UNAVAILABLE, hasBridge, invoke, listen, rejectionMessage, shellOp } from "../../web/shared/bridge.ts";
import type { KobaluneBridge } from "../../web/shared/bridge.ts";

// The wrappers read the global on every call, so a test can install and
// remove a fake shell around each case.
type Global = { window?: { __kobalune?: KobaluneBridge } };
const global = globalThis as Global;

afterEach(() => {
    delete global.window;
});

describe("without the shell", () => {
    it("reports no bridge, with or without a window", () => {
        expect(hasBridge()).toBe(false);
        global.window = {};
        expect(hasBridge()).toBe(false);
    });

    it.each([
        ["invoke", () => invoke("get_state")],
        ["shellOp", () => shellOp("window_close")],
    ])("%s rejects with the unavailable message", async (_name, call) => {
        global.window = {};
        await expect(call()).rejects.toBe(BRIDGE_UNAVAILABLE);
    });

    it("listen returns a callable no-op", () => {
        const handler = vi.fn();
        const stop = listen("kobalune://navigate", handler);
        expect(() => stop()).not.toThrow();
        expect(handler).not.toHaveBeenCalled();
    });
});

describe("with the shell", () => {
    function installFake() {
        const fake = {
            invoke: vi.fn(async (cmd: string) => {
                if (cmd === "fail")
                    throw "Unknown command: fail";
                return { appVersion: "1.2.3" };
            }),
            shell: vi.fn(async () => null),
            listen: vi.fn(() => unsubscribe),
        };
        const unsubscribe = vi.fn();
        global.window = { __kobalune: Object.freeze(fake) };
        return { fake, unsubscribe };
    }

    it("passes commands, operations and their arguments through", async () => {
        const { fake } = installFake();
        expect(hasBridge()).toBe(true);
        await expect(invoke("get_state", { a: 1 })).resolves.toEqual({ appVersion: "1.2.3" });
        expect(fake.invoke).toHaveBeenCalledWith("get_state", { a: 1 });
        await shellOp("window_close", { label: "main" });
        expect(fake.shell).toHaveBeenCalledWith("window_close", { label: "main" });
    });

    it("keeps the backend's rejection text", async () => {
        installFake();
        const reason = await invoke("fail").catch((e: unknown) => e);
        expect(reason).toBe("Unknown command: fail");
        expect(rejectionMessage(reason)).toBe("Unknown command: fail");
    });

    it("returns the shell's own unsubscribe function", () => {
        const { fake, unsubscribe } = installFake();
        const handler = () => {};
        const stop = listen("kobalune://state", handler);
        expect(fake.listen).toHaveBeenCalledWith("kobalune://state", handler);
        stop();
        expect(unsubscribe).toHaveBeenCalledOnce();
    });
});

describe("rejectionMessage", () => {
    it.each([
        ["a string", "No such item", "No such item"],
        ["an Error", new Error("boom"), "boom"],
        ["anything else", 42, "42"],
    ])("takes the text of %s", (_name, reason, text) => {
        expect(rejectionMessage(reason)).toBe(text);
    });
});
