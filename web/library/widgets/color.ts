// Colours that come from the server go into style rules only in one plain
// form: "#rrggbb". Anything else (a url(), a var(), a stray semicolon) could
// change more than a colour, so it falls back to the stylesheet's default.
import type { CSSProperties } from "react";

const HEX_COLOUR = /^#[0-9a-fA-F]{6}$/;

/** The colour when it is "#rrggbb", else the fallback. */
export function safeColor(value: unknown, fallback?: string): string | undefined {
    return typeof value === "string" && HEX_COLOUR.test(value) ? value : fallback;
}

/** A style that sets one custom property (such as "--cat") to a checked colour; empty when it fails the check. */
export function colorProperty(name: `--${string}`, value: unknown): CSSProperties {
    const colour = safeColor(value);
    return colour === undefined ? {} : ({ [name]: colour } as CSSProperties);
}
