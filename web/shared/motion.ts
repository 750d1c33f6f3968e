// Motion presets: named, endlessly repeating transform animations that give a
// still picture some life.

export interface MotionPreset {
    label: string;
    keyframes: Keyframe[];
    duration: number;
    easing: string;
    origin: string;
}

const t = (transform: string): Keyframe => ({ transform });
const at = (offset: number, transform: string): Keyframe => ({ offset, transform });

export const motionPresets: Readonly<Record<string, MotionPreset>> = {
    float: {
        label: "Float",
        keyframes: [t("translateY(0)"), t("translateY(-8%)"), t("translateY(0)")],
        duration: 3200, easing: "ease-in-out", origin: "50% 50%",
    },
    bounce: {
        label: "Bounce",
        keyframes: [
            at(0, "translateY(0) scale(1, 1)"),
            at(0.1, "translateY(0) scale(1.08, 0.92)"),
            at(0.45, "translateY(-22%) scale(0.96, 1.05)"),
            at(0.8, "translateY(0) scale(1.06, 0.94)"),
            at(1, "translateY(0) scale(1, 1)"),
        ],
        duration: 900, easing: "ease-in-out", origin: "50% 100%",
    },
    wiggle: {
        label: "Wiggle",
        keyframes: [t("rotate(0deg)"), t("rotate(-7deg)"), t("rotate(7deg)"), t("rotate(-4deg)"), t("rotate(0deg)")],
        duration: 1100, easing: "ease-in-out", origin: "50% 90%",
    },
    breathe: {
        label: "Breathe",
        keyframes: [t("scale(1)"), t("scale(1.05)"), t("scale(1)")],
        duration: 3600, easing: "ease-in-out", origin: "50% 100%",
    },
    spin: {
        label: "Spin",
        keyframes: [t("rotate(0deg)"), t("rotate(360deg)")],
        duration: 4000, easing: "linear", origin: "50% 50%",
    },
    jelly: {
        label: "Jelly",
        keyframes: [
            t("scale(1, 1)"), t("scale(1.18, 0.84)"), t("scale(0.86, 1.14)"),
            t("scale(1.08, 0.94)"), t("scale(0.97, 1.03)"), t("scale(1, 1)"),
        ],
        duration: 1300, easing: "ease-in-out", origin: "50% 100%",
    },
    swing: {
        label: "Swing",
        keyframes: [t("rotate(-10deg)"), t("rotate(10deg)"), t("rotate(-10deg)")],
        duration: 2400, easing: "ease-in-out", origin: "50% 0%",
    },
    hop: {
        label: "Hop",
        keyframes: [
            at(0, "translateY(0) rotate(0deg)"),
            at(0.25, "translateY(-18%) rotate(-6deg)"),
            at(0.5, "translateY(0) rotate(0deg)"),
            at(0.75, "translateY(-18%) rotate(6deg)"),
            at(1, "translateY(0) rotate(0deg)"),
        ],
        duration: 1400, easing: "ease-in-out", origin: "50% 100%",
    },
    shake: {
        label: "Shake",
        keyframes: [
            t("translateX(0)"), t("translateX(-5%)"), t("translateX(5%)"),
            t("translateX(-4%)"), t("translateX(4%)"), t("translateX(0)"),
        ],
        duration: 500, easing: "linear", origin: "50% 50%",
    },
    pulse: {
        label: "Pulse",
        keyframes: [
            { transform: "scale(1)", opacity: 1 },
            { transform: "scale(1.12)", opacity: 0.85 },
            { transform: "scale(1)", opacity: 1 },
        ],
        duration: 1000, easing: "ease-in-out", origin: "50% 50%",
    },
    drift: {
        label: "Drift",
        keyframes: [
            t("translate(0, 0) rotate(0deg)"), t("translate(4%, -5%) rotate(3deg)"),
            t("translate(-3%, -8%) rotate(-2deg)"), t("translate(0, 0) rotate(0deg)"),
        ],
        duration: 6000, easing: "ease-in-out", origin: "50% 50%",
    },
};

export function getMotionPreset(name: string | null | undefined): MotionPreset | null {
    if (!name || name === "none" || !Object.prototype.hasOwnProperty.call(motionPresets, name))
        return null;
    return motionPresets[name] ?? null;
}

/** Starts a preset on an element, freely running (the library's previews). */
export function applyMotionPreset(el: Element, name: string, playbackRate = 1): Animation | null {
    const preset = getMotionPreset(name);
    if (!preset || !el || typeof (el as HTMLElement).animate !== "function")
        return null;
    (el as HTMLElement).style.transformOrigin = preset.origin;
    const animation = (el as HTMLElement).animate(preset.keyframes, {
        duration: preset.duration,
        iterations: Infinity,
        easing: preset.easing,
    });
    animation.playbackRate = playbackRate;
    return animation;
}
