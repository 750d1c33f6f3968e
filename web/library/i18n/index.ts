// The library page's one translation engine, made from both dictionaries.
import { en } from "./en.ts";
import { createI18n } from "./engine.tsx";
import { tr } from "./tr.ts";

export { LANGUAGE_NAMES, LOCALES, LOCALE_STORAGE_KEY, isLocale, lookupKey, storedLocale } from "./engine.tsx";
export type { Dictionary, I18nValue, Locale, Values } from "./engine.tsx";

export const dictionaries = { tr, en };

export const { translate, I18nProvider, useI18n } = createI18n(dictionaries);
