// Form and choice widgets.
import type { ReactNode } from "react";
import { colorProperty } from "./color.ts";
import { formatAccelerator } from "./keys.ts";

export interface SegmentedOption<T extends string | number> {
    value: T;
    label: ReactNode;
    title?: string | undefined;
}

export interface SegmentedProps<T extends string | number> {
    value: T;
    options: readonly SegmentedOption<T>[];
    onChange(value: NoInfer<T>): void;
    label: string;
    size?: "sm" | "md" | "lg";
}

/** A radio group of buttons; choosing the chosen option again still reports it. */
export function Segmented<T extends string | number>({ value, options, onChange, label, size = "md" }: SegmentedProps<T>) {
    return (
        <div role="radiogroup" aria-label={label} className={`segmented segmented-${size}`}>
            {options.map((option) => {
                const on = option.value === value;
                return (
                    <button
                        key={String(option.value)}
                        type="button"
                        role="radio"
                        aria-checked={on}
                        className={on ? "is-on" : undefined}
                        title={option.title}
                        onClick={() => onChange(option.value)}
                    >
                        {option.label}
                    </button>
                );
            })}
        </div>
    );
}

export interface SwitchProps {
    checked: boolean;
    onChange(checked: boolean): void;
    label: string;
    disabled?: boolean | undefined;
}

export function Switch({ checked, onChange, label, disabled }: SwitchProps) {
    return (
        <button
            type="button"
            role="switch"
            aria-checked={checked}
            aria-label={label}
            disabled={disabled}
            className={checked ? "switch is-on" : "switch"}
            onClick={() => onChange(!checked)}
        >
            <span className="switch-knob" />
        </button>
    );
}

export interface ChipProps {
    active?: boolean | undefined;
    onClick?: (() => void) | undefined;
    children?: ReactNode;
    /** An accent colour; only "#rrggbb" is taken, anything else keeps the default. */
    color?: string | null | undefined;
}

export function Chip({ active, onClick, children, color }: ChipProps) {
    return (
        <button type="button" className={active ? "chip is-on" : "chip"} aria-pressed={!!active} style={colorProperty("--chip-color", color)} onClick={onClick}>
            {children}
        </button>
    );
}

export interface FieldProps {
    label: ReactNode;
    hint?: ReactNode;
    error?: ReactNode;
    children?: ReactNode;
}

/** A labelled control with its hint, or its error in the hint's place. */
export function Field({ label, hint, error, children }: FieldProps) {
    return (
        <label className="field">
            <span className="field-label">{label}</span>
            {children}
            {error ? <span className="field-error">{error}</span> : hint ? <span className="field-hint">{hint}</span> : null}
        </label>
    );
}

/** An accelerator as key caps: "CommandOrControl+Alt+L" shows Ctrl, Alt, L. */
export function KeyCaps({ shortcut }: { shortcut: string }) {
    const parts = formatAccelerator(shortcut).split(" + ");
    return (
        <span className="kbd-group">
            {parts.map((part, index) => (
                <kbd key={index}>{part}</kbd>
            ))}
        </span>
    );
}
