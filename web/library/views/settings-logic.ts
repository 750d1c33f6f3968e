// The settings view's rules that need no screen: accelerators from key
// presses, the address check, the account form's messages, and how a
// settings change is shown before the backend confirms it.
import type { AssetSummary, HomeFeed } from "../api.ts";
import type { AppSettings, SettingsPatch } from "../types.ts";

/** A backend command as a promise, also when the bridge throws instead of rejecting. */
export function sent<T>(call: () => Promise<T>): Promise<T> {
    try {
        return Promise.resolve(call());
    } catch (error) {
        return Promise.reject(error);
    }
}

/** The keys without a letter, digit or function-key name of their own, by physical key code. */
const NAMED_KEYS: Readonly<Record<string, string>> = {
    Space: "Space",
    Enter: "Enter",
    Tab: "Tab",
    Backspace: "Backspace",
    Delete: "Delete",
    Insert: "Insert",
    Home: "Home",
    End: "End",
    PageUp: "PageUp",
    PageDown: "PageDown",
    ArrowUp: "Up",
    ArrowDown: "Down",
    ArrowLeft: "Left",
    ArrowRight: "Right",
    Backquote: "`",
    Minus: "-",
    Equal: "=",
    BracketLeft: "[",
    BracketRight: "]",
    Semicolon: ";",
    Quote: "'",
    Comma: ",",
    Period: ".",
    Slash: "/",
    Backslash: "\\",
};

export interface KeyPress {
    code: string;
    ctrlKey: boolean;
    metaKey: boolean;
    altKey: boolean;
    shiftKey: boolean;
}

function keyOfCode(code: string): string | null {
    let match = /^Key([A-Z])$/.exec(code);
    if (match)
        return match[1]!;
    match = /^Digit([0-9])$/.exec(code);
    if (match)
        return match[1]!;
    if (/^F[0-9]{1,2}$/.test(code))
        return code;
    return Object.hasOwn(NAMED_KEYS, code) ? NAMED_KEYS[code]! : null;
}

/**
 * The accelerator of a key press ("CommandOrControl+Alt+K"), or null. The
 * key comes from the physical key, so a layout or Shift never changes it;
 * without a modifier only a function key counts.
 */
export function accelFromKeyEvent(event: KeyPress): string | null {
    const key = keyOfCode(event.code);
    if (key === null)
        return null;
    const modifiers: string[] = [];
    if (event.ctrlKey || event.metaKey)
        modifiers.push("CommandOrControl");
    if (event.altKey)
        modifiers.push("Alt");
    if (event.shiftKey)
        modifiers.push("Shift");
    if (modifiers.length === 0 && !/^F[0-9]/.test(key))
        return null;
    return [...modifiers, key].join("+");
}

/** Whether a text is a full web address: http:// or https:// and no white space after it. */
export function isWebAddress(text: string): boolean {
    return /^https?:\/\/\S+$/i.test(text.trim());
}

/** The address to store for a field's text: trimmed, without trailing slashes. */
export function storedAddress(text: string): string {
    return text.trim().replace(/\/+$/, "");
}

/** The dictionary key (or the text itself) for a failed account form check. */
export function accountMessage(message: string): { key: string } | { text: string } {
    if (!message)
        return { key: "account.errors.generic" };
    if (/email/i.test(message))
        return { key: "account.errors.email" };
    if (message.includes("8 characters"))
        return { key: "account.errors.password" };
    if (message.includes("Username"))
        return { key: "account.errors.username" };
    return { text: message };
}

/** The settings as shown while a change is on its way: the nested records member by member. */
export function patchedSettings(settings: AppSettings, patch: SettingsPatch): AppSettings {
    const { shortcuts, breakBuddy, ...plain } = patch;
    const next: AppSettings = { ...settings, ...plain };
    if (shortcuts)
        next.shortcuts = { ...settings.shortcuts, ...shortcuts };
    if (breakBuddy) {
        const { kinds, ...rest } = breakBuddy;
        next.breakBuddy = { ...settings.breakBuddy, ...rest, kinds: { ...settings.breakBuddy.kinds, ...kinds } };
    }
    return next;
}

/** The first-run starters: the home's starter list, else its featured one, at most six. */
export function onboardingStarters(home: Pick<HomeFeed, "starter" | "featured"> | null | undefined): AssetSummary[] {
    if (!home)
        return [];
    const list = home.starter && home.starter.length > 0 ? home.starter : (home.featured ?? []);
    return list.slice(0, 6);
}
