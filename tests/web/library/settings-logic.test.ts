// What the settings view, the account form and the welcome work out on
// their own: accelerators from key presses, the address rule, the form's
// messages from the real schemas, the settings shown while a change is on
// its way, and the welcome's starters.
import type { AssetSummary } from "../../../web/library/api.ts";
import { loginSchema, registerSchema } from "../../../web/shared/schemas.ts";
import type { AppSettings } from "../../../web/library/types.ts";
import {
    accelFromKeyEvent,
    accountMessage,
    isWebAddress,
    onboardingStarters,
    patchedSettings,
    storedAddress,
} from "../../../web/library/views/settings-logic.ts";

const press = (code: string, held = "") => ({
    code,
    ctrlKey: held.includes("c"),
    metaKey: held.includes("m"),
    altKey: held.includes("a"),
    shiftKey: held.includes("s"),
});

describe("accelFromKeyEvent", () => {
    it.each([
        ["KeyK", "ca", "CommandOrControl+Alt+K"],
        ["F4", "a", "Alt+F4"],
        ["F9", "", "F9"],
        ["F12", "", "F12"],
        ["KeyK", "", null],
        ["Digit1", "cs", "CommandOrControl+Shift+1"],
        ["KeyL", "m", "CommandOrControl+L"],
        ["KeyL", "cmas", "CommandOrControl+Alt+Shift+L"],
        ["Minus", "ca", "CommandOrControl+Alt+-"],
        ["Equal", "c", "CommandOrControl+="],
        ["Backslash", "a", "Alt+\\"],
        ["Quote", "a", "Alt+'"],
        ["ArrowLeft", "c", "CommandOrControl+Left"],
        ["PageDown", "s", "Shift+PageDown"],
        ["Space", "c", "CommandOrControl+Space"],
        ["Space", "", null],
        // Modifiers alone, keys outside the table and near-misses of the patterns.
        ["ControlLeft", "c", null],
        ["AltLeft", "ca", null],
        ["Numpad1", "c", null],
        ["F123", "c", null],
        ["Keyk", "c", null],
        ["IntlBackslash", "c", null],
    ])("%s with %j gives %j", (code, held, accelerator) => {
        expect(accelFromKeyEvent(press(code, held))).toBe(accelerator);
    });
});

describe("the address rule", () => {
    it.each([
        ["https://api.kobalune.app", true],
        ["  HTTP://127.0.0.1:4000/  ", true],
        ["http://", false],
        ["ftp://files.example.com", false],
        ["api.kobalune.app", false],
        ["https://api.example.com/a b", false],
        ["", false],
    ])("%j is an address: %s", (text, ok) => {
        expect(isWebAddress(text)).toBe(ok);
    });

    it("stores the trimmed text without its trailing slashes", () => {
        expect(storedAddress("  https://api.example.com/v2/// ")).toBe("https://api.example.com/v2");
        expect(storedAddress("https://api.example.com")).toBe("https://api.example.com");
    });
});

describe("the account form's messages", () => {
    const firstMessage = (result: { success: boolean; error?: { issues: { message: string }[] } }) => result.error!.issues[0]!.message;

    it.each([
        ["register", { email: "not-an-address", password: "longenough", username: "ayse" }, { key: "account.errors.email" }],
        ["register", { email: "ayse@example.com", password: "short", username: "ayse" }, { key: "account.errors.password" }],
        ["register", { email: "ayse@example.com", password: "longenough", username: "a!" }, { key: "account.errors.username" }],
        ["login", { email: "", password: "x" }, { key: "account.errors.email" }],
    ] as const)("%s with %j shows %j", (form, values, expected) => {
        const result = form === "register" ? registerSchema.safeParse(values) : loginSchema.safeParse(values);
        expect(result.success).toBe(false);
        expect(accountMessage(firstMessage(result as never))).toEqual(expected);
    });

    it("shows any other message as it is, and an empty one as the generic text", () => {
        expect(accountMessage("String must contain at least 1 character(s)")).toEqual({ text: "String must contain at least 1 character(s)" });
        expect(accountMessage("")).toEqual({ key: "account.errors.generic" });
    });

    it("trims and lower-cases what it sends", () => {
        const result = registerSchema.parse({ email: "  Ayse@Example.COM ", password: "longenough", username: " AyseK " });
        expect(result).toEqual({ email: "ayse@example.com", password: "longenough", username: "aysek" });
    });
});

describe("the settings shown while a change is on its way", () => {
    const settings = {
        theme: "system",
        fpsCap: 30,
        shortcuts: { toggleMode: "CommandOrControl+Alt+L", toggleHidden: "CommandOrControl+Alt+H", openLibrary: "CommandOrControl+Alt+O" },
        breakBuddy: { enabled: false, intervalMin: 50, kinds: { stretch: true, water: true, eyes: true }, quietWhenBusy: true },
    } as unknown as AppSettings;

    it("overlays plain members and the nested records member by member, leaving the original alone", () => {
        const before = structuredClone(settings);
        const next = patchedSettings(settings, { theme: "dark", shortcuts: { toggleMode: "Alt+K" }, breakBuddy: { kinds: { water: false } } });
        expect(next.theme).toBe("dark");
        expect(next.fpsCap).toBe(30);
        expect(next.shortcuts).toEqual({ ...settings.shortcuts, toggleMode: "Alt+K" });
        expect(next.breakBuddy).toEqual({ ...settings.breakBuddy, kinds: { stretch: true, water: false, eyes: true } });
        expect(settings).toEqual(before);
    });
});

describe("the welcome's starters", () => {
    const assets = (prefix: string, n: number) => Array.from({ length: n }, (_, i) => ({ id: `${prefix}${i}` }) as AssetSummary);

    it.each([
        ["the starter list, cut to six", { starter: assets("s", 8), featured: assets("f", 3) }, ["s0", "s1", "s2", "s3", "s4", "s5"]],
        ["the featured list when there are no starters", { starter: [], featured: assets("f", 2) }, ["f0", "f1"]],
        ["nothing before the home has loaded", null, []],
    ])("%s", (_, home, ids) => {
        expect(onboardingStarters(home).map((asset) => asset.id)).toEqual(ids);
    });
});
