// The window's remote control for everything on the desktop: one row per
// character with its size, opacity, speed and switches, and the scenes made
// of them. The characters live in the backend; the rows change them through
// commands and show what comes back in the state.
import {
    ArrowRight,
    Copy,
    Download,
    FlipHorizontal2,
    Layers,
    Lock,
    MousePointerClick,
    Pause,
    PawPrint,
    Pin,
    Play,
    Repeat,
    Trash2,
    type LucideIcon,
} from "lucide-react";
import { type ChangeEvent, useCallback, useEffect, useRef, useState } from "react";
import { speedPresets } from "../../shared/constants.ts";
import { errorText } from "../api.ts";
import { ipcBridge } from "../bridge.ts";
import { useI18n } from "../i18n/index.ts";
import { useConfirm } from "../store/confirm.tsx";
import { useStore } from "../store/context.ts";
import { useToast } from "../store/toast.tsx";
import type { OverlayInstance } from "../types.ts";
import { CharacterPreview, EmptyState, Segmented } from "../widgets/index.ts";
import { useOverlayPatcher } from "./patcher.ts";
import { LoadSceneDialog, ObsPanel, SaveSceneDialog, useSceneSaveRequest } from "./scene-dialogs.tsx";

export interface ToggleButtonProps {
    on: boolean;
    onClick(): void;
    icon: LucideIcon;
    label: string;
}

export function ToggleButton({ on, onClick, icon: Glyph, label }: ToggleButtonProps) {
    return (
        <button type="button" className={on ? "tog is-on" : "tog"} aria-pressed={on} title={label} onClick={onClick}>
            <Glyph size={14} aria-hidden="true" />
            {label}
        </button>
    );
}

/** Whether a character definition has any behaviour, enabled or not: only those can be pets. */
function hasBehaviors(character: unknown): boolean {
    if (typeof character !== "object" || character === null)
        return false;
    const behaviors = (character as { behaviors?: unknown }).behaviors;
    return Array.isArray(behaviors) && behaviors.length > 0;
}

/** The speed the control shows as chosen: the overlay's when it is a preset, else 1. */
export function shownSpeed(speed: number): number {
    return (speedPresets as readonly number[]).includes(speed) ? speed : 1;
}

/** The size and opacity the sliders show: the backend's, except while the pointer holds one. */
function useSliderValues(o: OverlayInstance) {
    const [size, setSize] = useState(o.size);
    const [opacity, setOpacity] = useState(o.opacity);
    const shown = useRef({ size: o.size, opacity: o.opacity });
    const dragging = useRef<null | (() => void)>(null);
    const latest = useRef(o);
    latest.current = o;

    const showState = useCallback(() => {
        const { size: stateSize, opacity: stateOpacity } = latest.current;
        shown.current = { size: stateSize, opacity: stateOpacity };
        setSize(stateSize);
        setOpacity(stateOpacity);
    }, []);

    // Every state shows, also one with the values the row had before: the
    // backend may have kept those instead of what the slider sent. Values
    // coming back while a slider is held would pull its thumb back under
    // the pointer; they show once it is let go.
    useEffect(() => {
        if (!dragging.current)
            showState();
    }, [o, showState]);

    const patch = useOverlayPatcher(o.id, () => {
        if (!dragging.current)
            showState();
    });

    useEffect(() => () => dragging.current?.(), []);

    /** The pointer went down on a slider: from its release on, the exact value goes out at once. */
    const hold = (field: "size" | "opacity") => {
        if (dragging.current)
            return;
        const release = () => {
            window.removeEventListener("pointerup", release, true);
            window.removeEventListener("pointercancel", release, true);
            dragging.current = null;
            patch({ [field]: shown.current[field] }, true);
        };
        dragging.current = () => {
            window.removeEventListener("pointerup", release, true);
            window.removeEventListener("pointercancel", release, true);
        };
        window.addEventListener("pointerup", release, true);
        window.addEventListener("pointercancel", release, true);
    };

    const change = (field: "size" | "opacity") => (event: ChangeEvent<HTMLInputElement>) => {
        const value = Number(event.currentTarget.value);
        shown.current = { ...shown.current, [field]: value };
        if (field === "size")
            setSize(value);
        else
            setOpacity(value);
        patch({ [field]: value });
    };

    return { size, opacity, hold, change, patch };
}

export interface OverlayRowProps {
    o: OverlayInstance;
    monitor: string | null;
}

export function OverlayRow({ o, monitor }: OverlayRowProps) {
    const { t } = useI18n();
    const toast = useToast();
    const { navigate, setReplaceTarget } = useStore();
    const sliders = useSliderValues(o);
    const patch = sliders.patch;
    const name = o.source.name;

    const send = (command: Promise<unknown>) => {
        command.catch((error: unknown) => toast.error(errorText(error)));
    };
    const flip = (field: "paused" | "mirror" | "petMode" | "clickThrough" | "locked" | "alwaysOnTop") => () =>
        patch({ [field]: !o[field] }, true);
    const change = () => {
        setReplaceTarget(o);
        navigate("discover");
    };

    return (
        <li className="ov-row" data-overlay={o.id}>
            <div className="ov-thumb checker">
                <CharacterPreview
                    character={o.source.character}
                    motion={o.source.motionPreset}
                    alt={name}
                    playing={!o.paused}
                    mirror={o.mirror}
                />
            </div>
            <div className="ov-body">
                <div className="ov-head">
                    <div className="ov-title">
                        <h3 className="ov-name">{name}</h3>
                        <p className="muted small ov-where">
                            {monitor ?? t("onscreen.screen")}
                            {" · "}
                            {t("onscreen.origin." + o.source.origin)}
                        </p>
                    </div>
                    <div className="row-btns">
                        <button type="button" className="btn btn-soft btn-sm" onClick={change}>
                            <Repeat size={14} aria-hidden="true" />
                            {t("onscreen.change")}
                        </button>
                        <button
                            type="button"
                            className="icon-btn icon-btn-sm"
                            title={t("onscreen.duplicate")}
                            aria-label={t("onscreen.duplicateAria", { name })}
                            onClick={() => send(ipcBridge.duplicateOverlay(o.id))}
                        >
                            <Copy size={15} aria-hidden="true" />
                        </button>
                        <button
                            type="button"
                            className="icon-btn icon-btn-sm danger"
                            title={t("onscreen.remove")}
                            aria-label={t("onscreen.removeAria", { name })}
                            onClick={() => send(ipcBridge.removeOverlay(o.id))}
                        >
                            <Trash2 size={15} aria-hidden="true" />
                        </button>
                    </div>
                </div>
                <div className="ov-controls">
                    <label className="slider">
                        <span className="muted small">{t("onscreen.size")}</span>
                        <input
                            type="range"
                            name="size"
                            min={48}
                            max={720}
                            step={4}
                            value={sliders.size}
                            onPointerDown={() => sliders.hold("size")}
                            onChange={sliders.change("size")}
                        />
                        <span className="small">{sliders.size}px</span>
                    </label>
                    <label className="slider">
                        <span className="muted small">{t("onscreen.opacity")}</span>
                        <input
                            type="range"
                            name="opacity"
                            min={0.1}
                            max={1}
                            step={0.05}
                            value={sliders.opacity}
                            onPointerDown={() => sliders.hold("opacity")}
                            onChange={sliders.change("opacity")}
                        />
                        <span className="small">{Math.round(sliders.opacity * 100)}%</span>
                    </label>
                    <Segmented
                        size="sm"
                        label={t("onscreen.speed")}
                        value={shownSpeed(o.speed)}
                        options={speedPresets.map((speed) => ({ value: speed as number, label: `${speed}×` }))}
                        onChange={(speed) => patch({ speed }, true)}
                    />
                </div>
                <div className="ov-toggles">
                    <ToggleButton
                        on={o.paused}
                        onClick={flip("paused")}
                        icon={o.paused ? Play : Pause}
                        label={t(o.paused ? "onscreen.paused" : "onscreen.pause")}
                    />
                    <ToggleButton on={o.mirror} onClick={flip("mirror")} icon={FlipHorizontal2} label={t("onscreen.mirror")} />
                    {hasBehaviors(o.source.character) && (
                        <ToggleButton on={o.petMode} onClick={flip("petMode")} icon={PawPrint} label={t("onscreen.petMode")} />
                    )}
                    <ToggleButton on={o.clickThrough} onClick={flip("clickThrough")} icon={MousePointerClick} label={t("onscreen.clickThrough")} />
                    <ToggleButton on={o.locked} onClick={flip("locked")} icon={Lock} label={t("onscreen.lock")} />
                    <ToggleButton on={o.alwaysOnTop} onClick={flip("alwaysOnTop")} icon={Pin} label={t("onscreen.onTop")} />
                </div>
            </div>
        </li>
    );
}

export function OnScreenView() {
    const { app, flags, online, navigate } = useStore();
    const { t } = useI18n();
    const toast = useToast();
    const { confirm } = useConfirm();
    const [dialog, setDialog] = useState<"save" | "load" | null>(null);
    const requestSave = useSceneSaveRequest(() => setDialog("save"));

    const overlays = app?.overlays ?? [];
    const displays = app?.displays ?? [];
    const scenes = flags["scenes_enabled"] !== false;
    const multiDisplay = displays.length > 1;
    const any = overlays.length > 0;

    const removeAll = async () => {
        const yes = await confirm({
            title: t("onscreen.removeAllTitle"),
            body: t("onscreen.removeAllBody"),
            confirmLabel: t("onscreen.removeAll"),
            danger: true,
        });
        if (yes)
            ipcBridge.removeAllOverlays().catch((error: unknown) => toast.error(errorText(error)));
    };

    return (
        <div className="view view-onscreen">
            <header className="view-head">
                <div>
                    <h1 className="view-title">{t("nav.onScreen")}</h1>
                    <p className="view-sub">{any ? t("onscreen.count", { count: overlays.length }) : t("onscreen.none")}</p>
                </div>
                <div className="view-head-side">
                    {scenes && online === true && (
                        <button type="button" className="btn btn-soft" onClick={() => setDialog("load")}>
                            <Download size={15} aria-hidden="true" />
                            {t("scene.load")}
                        </button>
                    )}
                    {scenes && any && (
                        <button type="button" className="btn btn-soft" onClick={() => requestSave(true)}>
                            <Layers size={15} aria-hidden="true" />
                            {t("scene.save")}
                        </button>
                    )}
                    {any && (
                        <button type="button" className="btn btn-ghost danger" onClick={() => void removeAll()}>
                            {t("onscreen.removeAll")}
                        </button>
                    )}
                </div>
            </header>
            {any ? (
                <ul className="ov-list">
                    {overlays.map((o) => (
                        <OverlayRow
                            key={o.id}
                            o={o}
                            monitor={multiDisplay ? (displays.find((display) => display.id === o.displayId)?.name ?? null) : null}
                        />
                    ))}
                </ul>
            ) : (
                <EmptyState
                    emoji="🖥️"
                    title={t("onscreen.emptyTitle")}
                    body={t("onscreen.emptyBody")}
                    action={
                        <button type="button" className="btn btn-primary" onClick={() => navigate("home")}>
                            {t("onscreen.findSomething")}
                        </button>
                    }
                />
            )}
            {scenes && <ObsPanel onSaveScene={() => requestSave(any)} />}
            <p className="hint-line">
                <ArrowRight size={14} aria-hidden="true" />
                {t("onscreen.tip")}
            </p>
            {dialog === "save" && <SaveSceneDialog onClose={() => setDialog(null)} />}
            {dialog === "load" && <LoadSceneDialog onClose={() => setDialog(null)} />}
        </div>
    );
}
