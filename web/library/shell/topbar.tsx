import { ArrowLeft, Eye, EyeOff, Hand, MousePointer2, Pause, Play } from "lucide-react";
import type { ReactNode } from "react";
import { errorText } from "../api.ts";
import { ipcBridge, trackSafe } from "../bridge.ts";
import { useI18n } from "../i18n/index.ts";
import { useStore } from "../store/context.ts";
import { useToast } from "../store/toast.tsx";
import type { AppState, Mode } from "../types.ts";
import { formatAccelerator, KeyCaps } from "../widgets/index.ts";
import { SearchBox } from "./search.tsx";

// The bar above the views: back, search, and the switches the backend owns
// (mode, hide all, pause all). A switch shows its new value at once, sends
// the command, and puts the old state back when the command fails; the
// backend's next state snapshot replaces the guess either way.

/**
 * Shows `next` at once and sends the command; on failure puts `previous`
 * back and shows the error. Resolves to whether the command succeeded.
 */
function useOptimistic() {
    const { setApp } = useStore();
    const toast = useToast();
    return async (previous: AppState, next: AppState, send: () => Promise<unknown>): Promise<boolean> => {
        setApp(next);
        try {
            await send();
            return true;
        } catch (error) {
            setApp(previous);
            toast.error(errorText(error));
            return false;
        }
    };
}

function ModeSwitch({ app }: { app: AppState }) {
    const { t } = useI18n();
    const optimistic = useOptimistic();
    const keys = app.settings.shortcuts.toggleMode;

    const choose = (mode: Mode) => {
        if (mode === app.mode)
            return;
        void optimistic(app, { ...app, mode }, () => ipcBridge.setMode(mode)).then((ok) => {
            if (ok)
                trackSafe("mode_changed", null, { mode });
        });
    };

    const option = (mode: Mode, label: string, icon: ReactNode) => (
        <button type="button" role="radio" aria-checked={app.mode === mode} className={app.mode === mode ? "is-on" : undefined} onClick={() => choose(mode)}>
            {icon}
            <span>{t(label)}</span>
        </button>
    );

    return (
        <div className="mode-toggle" role="radiogroup" aria-label={t("mode.aria")} title={t("mode.switchHint", { keys: formatAccelerator(keys) })}>
            <span className={"mode-thumb" + (app.mode === "play" ? " is-play" : "")} aria-hidden="true" />
            {option("edit", "mode.edit", <Hand size={16} aria-hidden="true" />)}
            {option("play", "mode.play", <MousePointer2 size={16} aria-hidden="true" />)}
        </div>
    );
}

function ToggleButton({ on, onLabel, offLabel, onIcon, offIcon, flip }: {
    on: boolean;
    onLabel: string;
    offLabel: string;
    onIcon: ReactNode;
    offIcon: ReactNode;
    flip(): void;
}) {
    const { t } = useI18n();
    const label = t(on ? onLabel : offLabel);
    return (
        <button type="button" className={"icon-btn" + (on ? " is-on" : "")} aria-pressed={on} aria-label={label} title={label} onClick={flip}>
            {on ? onIcon : offIcon}
        </button>
    );
}

export function TopBar() {
    const { app, route, goBack } = useStore();
    const { t } = useI18n();
    const optimistic = useOptimistic();
    if (!app)
        return <header className="topbar" />;
    return (
        <header className="topbar">
            {route !== "home" && (
                <button type="button" className="icon-btn" aria-label={t("common.back")} title={t("common.back")} onClick={goBack}>
                    <ArrowLeft size={18} aria-hidden="true" />
                </button>
            )}
            <SearchBox />
            <div className="topbar-right">
                <ModeSwitch app={app} />
                <span className="mode-hint">
                    <KeyCaps shortcut={app.settings.shortcuts.toggleMode} />
                </span>
                <ToggleButton
                    on={app.hidden}
                    onLabel="topbar.showAll"
                    offLabel="topbar.hideAll"
                    onIcon={<EyeOff size={18} aria-hidden="true" />}
                    offIcon={<Eye size={18} aria-hidden="true" />}
                    flip={() => void optimistic(app, { ...app, hidden: !app.hidden }, () => ipcBridge.setHidden(!app.hidden))}
                />
                <ToggleButton
                    on={app.allPaused}
                    onLabel="topbar.resumeAll"
                    offLabel="topbar.pauseAll"
                    onIcon={<Play size={18} aria-hidden="true" />}
                    offIcon={<Pause size={18} aria-hidden="true" />}
                    flip={() => void optimistic(app, { ...app, allPaused: !app.allPaused }, () => ipcBridge.setAllPaused(!app.allPaused))}
                />
            </div>
        </header>
    );
}
