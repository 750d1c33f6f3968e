// The translation engine's rules and the two dictionaries' shape.
import { createElement } from "react";
import { renderToStaticMarkup } from "react-dom/server";
import { createI18n, type Dictionary, lookupKey, storedLocale } from "../../../web/library/i18n/engine.tsx";
import { dictionaries, useI18n } from "../../../web/library/i18n/index.ts";
import { MemoryStorage, removeGlobals } from "./fake-globals.ts";

import fixture from "../../fixtures/library-dictionary-keys.json";
import pinned from "../../fixtures/library-texts.json";

function keysOf(dictionary: Dictionary, prefix = ""): string[] {
    return Object.entries(dictionary).flatMap(([name, value]) =>
        typeof value === "string" ? [prefix + name] : keysOf(value, prefix + name + "."),
    );
}

const tr = {
    scene: { loaded_other: "“{name}” yüklendi — {count} karakter ekranında" },
    only: { turkish: "yalnız Türkçe" },
    fill: { text: "{a}/{b}/{c}/{missing}" },
} satisfies Dictionary;
const en = {
    scene: { loaded_one: "Loaded “{name}” — {count} character on screen", loaded_other: "Loaded “{name}” — {count} characters on screen" },
    fill: { text: "{a}/{b}/{c}/{missing}" },
} satisfies Dictionary;

function engine() {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    return { ...createI18n({ tr, en }), warn };
}

afterEach(() => {
    vi.restoreAllMocks();
    removeGlobals();
});

describe("translate", () => {
    it.each([
        ["en", 1, "Loaded “Desk” — 1 character on screen"],
        ["en", 0, "Loaded “Desk” — 0 characters on screen"],
        ["en", 2, "Loaded “Desk” — 2 characters on screen"],
        ["tr", 1, "“Desk” yüklendi — 1 karakter ekranında"],
        ["tr", 5, "“Desk” yüklendi — 5 karakter ekranında"],
    ] as const)("picks the plural form: %s with %d", (locale, count, text) => {
        const { translate } = engine();
        expect(translate(locale, "scene.loaded", { count, name: "Desk" })).toBe(text);
    });

    it("does no plural choice for a count that is not a number", () => {
        const { translate, warn } = engine();
        expect(translate("en", "scene.loaded", { count: "1" })).toBe("scene.loaded");
        expect(warn).toHaveBeenCalledWith("[i18n] missing key: scene.loaded");
    });

    it("fills given placeholders, 0 and the empty text included, and leaves the rest", () => {
        const { translate } = engine();
        expect(translate("en", "fill.text", { a: 0, b: "", c: false })).toBe("0//false/{missing}");
        expect(translate("en", "fill.text")).toBe("{a}/{b}/{c}/{missing}");
    });

    it("falls back to Turkish without a warning, for a key and for a missing locale", () => {
        const { translate, warn } = engine();
        expect(translate("en", "only.turkish")).toBe("yalnız Türkçe");
        expect(translate("de" as "en", "only.turkish")).toBe("yalnız Türkçe");
        expect(warn).not.toHaveBeenCalled();
    });

    it("returns a missing key itself and warns once per key", () => {
        const { translate, warn } = engine();
        expect(translate("en", "states.quack")).toBe("states.quack");
        expect(translate("tr", "states.quack")).toBe("states.quack");
        expect(translate("en", "scene")).toBe("scene");
        expect(translate("en", "scene.loaded_other.deeper")).toBe("scene.loaded_other.deeper");
        expect(warn.mock.calls).toEqual([
            ["[i18n] missing key: states.quack"],
            ["[i18n] missing key: scene"],
            ["[i18n] missing key: scene.loaded_other.deeper"],
        ]);
    });

    it("lookupKey finds texts only", () => {
        expect(lookupKey(tr, "only.turkish")).toBe("yalnız Türkçe");
        expect(lookupKey(tr, "only")).toBeUndefined();
        expect(lookupKey(tr, "only.turkish.more")).toBeUndefined();
        expect(lookupKey(tr, "toString")).toBeUndefined();
    });
});

describe("the stored locale", () => {
    it.each([
        ["en", "en"],
        ["tr", "tr"],
        ["de", "tr"],
        [null, "tr"],
    ])("%j starts the page in %j", (stored, expected) => {
        const storage = new MemoryStorage();
        if (stored !== null)
            storage.setItem("kobalune.locale", stored);
        (globalThis as { localStorage?: unknown }).localStorage = storage;
        expect(storedLocale()).toBe(expected);
    });

    it("is Turkish when storage cannot be read", () => {
        Object.defineProperty(globalThis, "localStorage", {
            configurable: true,
            get() {
                throw new Error("denied");
            },
        });
        expect(storedLocale()).toBe("tr");
    });
});

describe("the provider", () => {
    function Probe() {
        const { locale, t } = useI18n();
        return createElement("span", null, `${locale}:${t("errors.generic")}`);
    }

    it("defaults to Turkish without a provider and follows `initial` inside one", async () => {
        const { I18nProvider } = await import("../../../web/library/i18n/index.ts");
        expect(renderToStaticMarkup(createElement(Probe))).toBe("<span>tr:Bir şeyler ters gitti.</span>");
        expect(renderToStaticMarkup(createElement(I18nProvider, { initial: "en" }, createElement(Probe)))).toBe(
            "<span>en:Something went wrong.</span>",
        );
    });
});

describe("the dictionaries", () => {
    const trKeys = keysOf(dictionaries.tr);
    const enKeys = keysOf(dictionaries.en);

    it("have the same keys in the same order, English adding only singular forms", () => {
        const extra = enKeys.filter((key) => !trKeys.includes(key));
        expect(extra.every((key) => key.endsWith("_one"))).toBe(true);
        expect(enKeys.filter((key) => !extra.includes(key))).toEqual(trKeys);
        expect(trKeys.every((key) => enKeys.includes(key))).toBe(true);
    });

    it("keep the page's section and key order, and only its singular forms", () => {
        const order = new Map(fixture.keys.map((key, index) => [key, index]));
        const positions = enKeys.map((key) => order.get(key));
        expect(enKeys.filter((key) => !order.has(key))).toEqual([]);
        expect(positions).toEqual([...positions].sort((a, b) => a! - b!));
        const singulars = enKeys.filter((key) => key.endsWith("_one"));
        expect(singulars.every((key) => fixture.englishOnly.includes(key))).toBe(true);
        for (const key of singulars)
            expect(enKeys).toContain(key.replace(/_one$/, "_other"));
    });

    it("are complete: every pinned key, 524 Turkish and 533 English, plus the two server-address notices", () => {
        // The two notices (an account kept off plain http, and signing in
        // again after the address changed) came with the server client's
        // safety rules; every other key is the window's own list.
        const notices = ["errors.insecureServer", "errors.signInAgain"];
        expect(enKeys).toEqual(fixture.keys);
        expect(fixture.englishOnly.every((key) => enKeys.includes(key) && !trKeys.includes(key))).toBe(true);
        expect(notices.every((key) => trKeys.includes(key))).toBe(true);
        expect([trKeys.length - notices.length, enKeys.length - notices.length]).toEqual([524, 533]);
        const sections = (keys: string[]) => [...new Set(keys.map((key) => key.split(".")[0]))];
        expect(sections(trKeys)).toEqual(sections(enKeys));
    });

    it("word the pinned texts exactly, in both languages", () => {
        // Promises to the user (what is never collected), limits and the
        // product's voice: a reworded copy here is a broken promise there.
        const wrong: string[] = [];
        const texts: Record<string, (string | null)[]> = pinned.texts;
        for (const [key, [english = null, turkish = null]] of Object.entries(texts)) {
            if (english !== null && lookupKey(dictionaries.en, key) !== english)
                wrong.push(`en ${key}: ${lookupKey(dictionaries.en, key)}`);
            if (turkish !== null && lookupKey(dictionaries.tr, key) !== turkish)
                wrong.push(`tr ${key}: ${lookupKey(dictionaries.tr, key)}`);
        }
        expect(wrong).toEqual([]);
    });

    it("write Turkish suffixes after a name with the typographic apostrophe", () => {
        // "Kobalune’ı aç", "Kobalune’tan çık": one spelling across the window.
        const straight = keysOf(dictionaries.tr).filter((key) => lookupKey(dictionaries.tr, key)!.includes("'"));
        expect(straight).toEqual([]);
    });

    it("use only the known placeholders and no empty texts", () => {
        const known = new Set(["count", "error", "keys", "label", "license", "list", "n", "name", "progress", "q", "reason", "source", "status", "title", "version"]);
        for (const dictionary of [dictionaries.tr, dictionaries.en]) {
            for (const key of keysOf(dictionary)) {
                const text = lookupKey(dictionary, key)!;
                expect(text.trim(), key).not.toBe("");
                for (const [, name] of text.matchAll(/\{(\w+)\}/g))
                    expect(known.has(name!), `${key}: {${name}}`).toBe(true);
            }
        }
    });
});
