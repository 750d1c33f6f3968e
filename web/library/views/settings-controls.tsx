// Two controls of the settings view that the welcome uses too: the language
// switch, and the button that records a shortcut from the keyboard.
import { type KeyboardEvent, useRef, useState } from "react";
import type { Locale } from "../i18n/index.ts";
import { useI18n } from "../i18n/index.ts";
import { useStore } from "../store/context.ts";
import { formatAccelerator, KeyCaps, Segmented } from "../widgets/index.ts";
import { accelFromKeyEvent } from "./settings-logic.ts";

const LANGUAGES: readonly { value: Locale; flag: string; name: string }[] = [
    { value: "tr", flag: "🇹🇷", name: "Türkçe" },
    { value: "en", flag: "🇬🇧", name: "English" },
];

export function LanguageSwitch({ size = "md" }: { size?: "sm" | "md" }) {
    const { locale, changeLocale } = useStore();
    const { t } = useI18n();
    const options = LANGUAGES.map((language) => ({
        value: language.value,
        label: (
            <>
                <span aria-hidden="true">{language.flag}</span> {language.name}
            </>
        ),
    }));
    return (
        <Segmented
            value={locale}
            options={options}
            size={size}
            label={t("settings.language")}
            onChange={(next) => {
                if (next !== locale)
                    changeLocale(next);
            }}
        />
    );
}

export interface ShortcutCaptureProps {
    value: string;
    onChange(accelerator: string): void;
    label: string;
}

/**
 * A button showing an accelerator; clicked, it takes the next key
 * combination instead (Escape or leaving it cancels). While it listens no
 * key reaches anything else.
 */
export function ShortcutCapture({ value, onChange, label }: ShortcutCaptureProps) {
    const { t } = useI18n();
    const [capturing, setCapturing] = useState(false);
    // Set from a key press taken while listening until that key comes up:
    // Space or Enter must not then click the button and listen again.
    const swallowing = useRef(false);

    const onKeyDown = (event: KeyboardEvent<HTMLButtonElement>) => {
        if (!capturing)
            return;
        swallowing.current = true;
        event.preventDefault();
        event.stopPropagation();
        if (event.key === "Escape") {
            setCapturing(false);
            return;
        }
        const accelerator = accelFromKeyEvent(event);
        if (accelerator === null)
            return;
        setCapturing(false);
        onChange(accelerator);
    };

    return (
        <button
            type="button"
            className={"shortcut" + (capturing ? " is-capturing" : "")}
            aria-label={t("settings.shortcutAria", { label, keys: formatAccelerator(value) })}
            onClick={() => {
                if (!swallowing.current)
                    setCapturing(true);
            }}
            onBlur={() => setCapturing(false)}
            onKeyDown={onKeyDown}
            onKeyUp={(event) => {
                if (!swallowing.current)
                    return;
                event.preventDefault();
                // After the click a released key may still cause.
                setTimeout(() => {
                    swallowing.current = false;
                }, 0);
            }}
        >
            {capturing ? <span className="muted">{t("settings.pressKeys")}</span> : <KeyCaps shortcut={value} />}
        </button>
    );
}
