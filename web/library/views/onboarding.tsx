// The welcome of a first start: a few characters to put on the desktop with
// one click, a few hints once one is there, and the way on (or past it).
import { AppWindow, ArrowRight, Hand, LoaderCircle, MousePointer2, Move, Scaling } from "lucide-react";
import { useEffect, useRef, useState } from "react";
import { defaultShortcuts } from "../../shared/index.ts";
import { type AssetSummary, errorText } from "../api.ts";
import { ipcBridge, trackSafe } from "../bridge.ts";
import { useI18n } from "../i18n/index.ts";
import { LogoMark } from "../shell/logo.tsx";
import { useAsync } from "../store/async.ts";
import { useStore } from "../store/context.ts";
import { loadHome } from "../store/loaders.ts";
import { useToast } from "../store/toast.tsx";
import { AssetPreview, KeyCaps, useClockedAnimations, useCover } from "../widgets/index.ts";
import { LanguageSwitch } from "./settings-controls.tsx";
import { onboardingStarters, sent } from "./settings-logic.ts";

const PLACEHOLDERS = [0, 1, 2, 3, 4, 5];

export function OnboardingModal({ onDone }: { onDone(): void }) {
    const { api, online, dataVersion, app, addToScreen } = useStore();
    const { t, locale } = useI18n();
    const toast = useToast();
    const [added, setAdded] = useState<string[]>([]);
    const [adding, setAdding] = useState<string | null>(null);
    const [closing, setClosing] = useState(false);
    const addingRef = useRef(false);
    const addedRef = useRef<string[]>([]);

    useEffect(() => trackSafe("onboarding_step", null, { step: "welcome" }), []);
    // The way past the welcome has the focus from the start, so a keyboard
    // user gets past it at once; the welcome itself stays scrolled to its top.
    const skipRef = useRef<HTMLButtonElement>(null);
    useEffect(() => skipRef.current?.focus({ preventScroll: true }), []);

    // The welcome covers the whole window, opaque: nothing under it shows.
    const cover = useCover(true);
    const mark = useClockedAnimations();

    const home = useAsync(() => loadHome(api, online, locale), [api, online, locale, dataVersion]);
    const starters = onboardingStarters(home.data?.data);

    const add = async (asset: AssetSummary) => {
        if (addingRef.current)
            return;
        addingRef.current = true;
        setAdding(asset.id);
        try {
            const overlay = await addToScreen(asset, "onboarding");
            if (overlay) {
                if (addedRef.current.length === 0)
                    trackSafe("onboarding_step", asset.id, { step: "first_character_added" });
                if (!addedRef.current.includes(asset.slug))
                    addedRef.current = [...addedRef.current, asset.slug];
                setAdded(addedRef.current);
            }
        } finally {
            addingRef.current = false;
            setAdding(null);
        }
    };

    const finish = (step: "done" | "skipped") => {
        setClosing(true);
        trackSafe("onboarding_step", null, { step, added: addedRef.current.length });
        sent(() => ipcBridge.setSettings({ onboardingDone: true })).catch((error: unknown) => toast.error(errorText(error)));
        // The layer goes at once, not when the backend answers: what the user
        // presses next reaches the library under it even on a busy machine.
        onDone();
    };

    const toggleMode = app?.settings.shortcuts.toggleMode ?? defaultShortcuts.toggleMode;
    const waiting = home.loading && starters.length === 0;

    return (
        <div className="onboarding" ref={cover}>
            <div className="onb-glow" />
            <div className="onb-lang">
                <LanguageSwitch size="sm" />
            </div>
            <div className="onb-inner">
                <span className="onb-mark" ref={mark}>
                    <LogoMark size={84} />
                </span>
                <h1 className="onb-title">{t("onboarding.title")}</h1>
                <p className="onb-sub">{t("onboarding.sub")}</p>
                <div className="onb-grid">
                    {waiting
                        ? PLACEHOLDERS.map((index) => <div key={index} className="onb-card skeleton" />)
                        : starters.map((asset) => {
                            const isAdded = added.includes(asset.slug);
                            return (
                                <button
                                    key={asset.id}
                                    type="button"
                                    className={"onb-card" + (isAdded ? " is-added" : "")}
                                    aria-label={t("card.addAria", { name: asset.name })}
                                    disabled={adding !== null || closing}
                                    onClick={() => void add(asset)}
                                >
                                    <span className="onb-media checker">
                                        <AssetPreview asset={asset} />
                                    </span>
                                    <span className="onb-name">{asset.name}</span>
                                    <span className="onb-tag">
                                        {adding === asset.id
                                            ? <LoaderCircle size={14} className="spin" aria-hidden="true" />
                                            : t(isAdded ? "onboarding.added" : "onboarding.tap")}
                                    </span>
                                </button>
                            );
                        })}
                </div>
                {starters.length === 0 && !home.loading && home.error !== null && <p className="error-text">{errorText(home.error)}</p>}
                {added.length > 0
                    ? (
                        <>
                            <div className="onb-hints" role="status">
                                <p className="onb-hint">
                                    <Move size={18} aria-hidden="true" />
                                    {t("onboarding.tipDrag")}
                                </p>
                                <p className="onb-hint">
                                    <Scaling size={18} aria-hidden="true" />
                                    {t("onboarding.tipResize")}
                                </p>
                                <p className="onb-hint">
                                    <MousePointer2 size={18} aria-hidden="true" />
                                    {t("onboarding.tipPlay")} <KeyCaps shortcut={toggleMode} />
                                </p>
                                {app?.settings.windowWalking && (
                                    <p className="onb-hint">
                                        <AppWindow size={18} aria-hidden="true" />
                                        {t("onboarding.tipWindows")}
                                    </p>
                                )}
                            </div>
                            <button type="button" className="btn btn-primary btn-lg onb-continue" autoFocus disabled={closing} onClick={() => finish("done")}>
                                {t("onboarding.continue")}
                                <ArrowRight size={18} aria-hidden="true" />
                            </button>
                        </>
                    )
                    : (
                        <div>
                            <button type="button" className="link onb-skip" ref={skipRef} disabled={closing} onClick={() => finish("skipped")}>
                                <Hand size={14} aria-hidden="true" /> {t("onboarding.skip")}
                            </button>
                        </div>
                    )}
            </div>
        </div>
    );
}
