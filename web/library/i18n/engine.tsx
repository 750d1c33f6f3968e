// The translation engine: key lookup with a Turkish fallback, the plural
// choice, named placeholders and a one-time warning for missing keys. It is
// usable outside components too (error texts and toasts call `translate`).
import { createContext, createElement, type ReactNode, useCallback, useContext, useEffect, useMemo, useState } from "react";

export type Locale = "tr" | "en";

export const LOCALES: readonly Locale[] = ["tr", "en"];

/** Each locale's own name, for the language picker. */
export const LANGUAGE_NAMES: Record<Locale, string> = { tr: "Türkçe", en: "English" };

/** Where the page keeps the chosen locale between runs. */
export const LOCALE_STORAGE_KEY = "kobalune.locale";

/** A tree of sections whose leaves are texts; a key is the path joined by ".". */
export interface Dictionary {
    readonly [member: string]: string | Dictionary;
}

export type Dictionaries = Record<Locale, Dictionary>;

/** Placeholder values by name; `count` (a number) also picks the plural form. */
export type Values = Readonly<Record<string, unknown>>;

export type Translate = (locale: Locale, key: string, values?: Values) => string;

export function isLocale(value: unknown): value is Locale {
    return value === "tr" || value === "en";
}

/** The text at a key, or undefined when the key names nothing or a section. */
export function lookupKey(dictionary: Dictionary, key: string): string | undefined {
    let node: string | Dictionary | undefined = dictionary;
    for (const part of key.split(".")) {
        if (node === undefined || typeof node === "string" || !Object.hasOwn(node, part))
            return undefined;
        node = node[part];
    }
    return typeof node === "string" ? node : undefined;
}

/** The stored locale; Turkish when nothing valid is stored or storage cannot be read. */
export function storedLocale(): Locale {
    try {
        const value = globalThis.localStorage?.getItem(LOCALE_STORAGE_KEY);
        return isLocale(value) ? value : "tr";
    } catch {
        return "tr";
    }
}

function storeLocale(locale: Locale): void {
    try {
        globalThis.localStorage?.setItem(LOCALE_STORAGE_KEY, locale);
    } catch {
        // A page without storage keeps the locale for this run only.
    }
}

const PLACEHOLDER = /\{(\w+)\}/g;

function fill(text: string, values: Values): string {
    return text.replace(PLACEHOLDER, (whole, name: string) => {
        if (!Object.hasOwn(values, name) || values[name] === undefined)
            return whole;
        return String(values[name]);
    });
}

export interface I18nValue {
    locale: Locale;
    setLocale(locale: Locale): void;
    t(key: string, values?: Values): string;
}

export interface I18nProviderProps {
    children?: ReactNode;
    initial?: Locale | undefined;
    onChange?: ((locale: Locale) => void) | undefined;
}

export function createI18n(dictionaries: Dictionaries) {
    const warned = new Set<string>();

    const translate: Translate = (locale, key, values) => {
        const own = dictionaries[locale] ?? dictionaries.tr;
        const has = (candidate: string) =>
            lookupKey(own, candidate) !== undefined || lookupKey(dictionaries.tr, candidate) !== undefined;

        let lookup = key;
        const count = values?.["count"];
        if (typeof count === "number") {
            const candidate = key + (count === 1 && locale === "en" ? "_one" : "_other");
            if (has(candidate))
                lookup = candidate;
        }
        const text = lookupKey(own, lookup) ?? lookupKey(dictionaries.tr, lookup);
        if (text === undefined) {
            if (!warned.has(key)) {
                warned.add(key);
                console.warn("[i18n] missing key: " + key);
            }
            return key;
        }
        return values === undefined ? text : fill(text, values);
    };

    const fallback: I18nValue = {
        locale: "tr",
        setLocale: () => {},
        t: (key, values) => translate("tr", key, values),
    };
    const Context = createContext<I18nValue>(fallback);

    function I18nProvider({ children, initial, onChange }: I18nProviderProps) {
        const [locale, setLocaleState] = useState<Locale>(() => initial ?? storedLocale());

        useEffect(() => {
            if (typeof document !== "undefined")
                document.documentElement.lang = locale;
        }, [locale]);

        const setLocale = useCallback(
            (next: Locale) => {
                setLocaleState(next);
                storeLocale(next);
                onChange?.(next);
            },
            [onChange],
        );
        const value = useMemo<I18nValue>(
            () => ({ locale, setLocale, t: (key, values) => translate(locale, key, values) }),
            [locale, setLocale],
        );
        return createElement(Context.Provider, { value }, children);
    }

    function useI18n(): I18nValue {
        return useContext(Context);
    }

    return { translate, I18nProvider, useI18n };
}
