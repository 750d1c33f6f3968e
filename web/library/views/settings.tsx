// The settings view: every setting the backend keeps, in twelve sections.
// A change shows at once and goes to the backend; when the backend refuses
// it, the view shows the settings as they were and says why.
import {
    CircleCheck,
    Coffee,
    Download,
    ExternalLink,
    Footprints,
    Gamepad2,
    Globe,
    Keyboard,
    LoaderCircle,
    Monitor,
    Moon,
    RefreshCw,
    ShieldCheck,
    Sun,
    UserRound,
    Zap,
} from "lucide-react";
import { type ReactNode, useCallback, useEffect, useRef, useState } from "react";
import { defaultShortcuts, seasonalEvents } from "../../shared/index.ts";
import { errorText } from "../api.ts";
import { insideShell, ipcBridge, openExternalUrl } from "../bridge.ts";
import { seasonalOverride, setSeasonalOverride } from "../catalog.ts";
import { useI18n } from "../i18n/index.ts";
import { LogoMark } from "../shell/logo.tsx";
import { useStore } from "../store/context.ts";
import { useToast } from "../store/toast.tsx";
import type { AppSettings, BreakBuddy, SettingsPatch, Shortcuts, UpdateInfo } from "../types.ts";
import { Field, Segmented, Switch } from "../widgets/index.ts";
import { AccountSection } from "./account.tsx";
import { LanguageSwitch, ShortcutCapture } from "./settings-controls.tsx";
import { isWebAddress, patchedSettings, sent, storedAddress } from "./settings-logic.ts";

type SaveSetting = (patch: SettingsPatch) => void;

/**
 * The view's one way to change settings: shown at once, sent, replaced by
 * what the backend kept (it clamps and repairs), and taken back with a
 * toast when the backend refuses.
 */
export function useSaveSetting(): SaveSetting {
    const { app, setApp } = useStore();
    const { t } = useI18n();
    const toast = useToast();
    const appRef = useRef(app);
    appRef.current = app;
    return useCallback(
        (patch: SettingsPatch) => {
            const before = appRef.current;
            if (!before)
                return;
            const shown = { ...before, settings: patchedSettings(before.settings, patch) };
            appRef.current = shown;
            setApp(shown);
            sent(() => ipcBridge.setSettings<AppSettings>(patch)).then(
                (settings) => {
                    const current = appRef.current ?? shown;
                    if (settings && typeof settings === "object")
                        setApp({ ...current, settings });
                },
                (error: unknown) => {
                    appRef.current = before;
                    setApp(before);
                    toast.error(t("settings.saveFailed", { error: errorText(error) }));
                },
            );
        },
        [setApp, t, toast],
    );
}

function SettingsSection({ id, icon, title, children }: { id: string; icon: ReactNode; title: string; children?: ReactNode }) {
    return (
        <section className="set-section" id={`set-${id}`} aria-labelledby={`set-${id}-h`}>
            <h2 className="set-title" id={`set-${id}-h`}>
                <span aria-hidden="true" className="set-title-icon">
                    {icon}
                </span>
                {title}
            </h2>
            <div className="set-card">{children}</div>
        </section>
    );
}

function SettingsRow({ title, desc, children }: { title: ReactNode; desc?: ReactNode; children?: ReactNode }) {
    return (
        <div className="set-row">
            <div className="set-row-text">
                <div className="set-row-title">{title}</div>
                {desc !== undefined && <div className="set-row-desc">{desc}</div>}
            </div>
            <div className="set-row-ctl">{children}</div>
        </div>
    );
}

/** A row with a switch, its title labelling the switch and its key plus "Desc" describing it. */
function SwitchRow({ titleKey, checked, onChange, disabled }: { titleKey: string; checked: boolean; onChange(on: boolean): void; disabled?: boolean }) {
    const { t } = useI18n();
    return (
        <SettingsRow title={t(titleKey)} desc={t(titleKey + "Desc")}>
            <Switch checked={checked} onChange={onChange} label={t(titleKey)} disabled={disabled} />
        </SettingsRow>
    );
}

const THEMES = [
    { value: "system", icon: Monitor },
    { value: "light", icon: Sun },
    { value: "dark", icon: Moon },
] as const;

const FRAME_RATES = [15, 30, 60] as const;

const BREAK_KINDS = ["stretch", "water", "eyes"] as const;

function BreakReminders({ settings, save }: { settings: AppSettings; save: SaveSetting }) {
    const { t } = useI18n();
    const toast = useToast();
    const breaks = settings.breakBuddy;
    const [interval, setIntervalValue] = useState(breaks.intervalMin);
    const [trying, setTrying] = useState(false);
    useEffect(() => setIntervalValue(breaks.intervalMin), [breaks.intervalMin]);

    const change = (patch: Partial<BreakBuddy>) => save({ breakBuddy: { ...breaks, ...patch } });
    const release = () => {
        if (interval !== breaks.intervalMin)
            change({ intervalMin: interval });
    };
    const tryIt = () => {
        setTrying(true);
        sent(() => ipcBridge.testBreakReminder()).then(
            () => toast.info(t("settings.breakTried")),
            (error: unknown) => toast.error(errorText(error)),
        ).finally(() => setTrying(false));
    };
    const off = !breaks.enabled;

    return (
        <>
            <SwitchRow titleKey="settings.breakEnable" checked={breaks.enabled} onChange={(enabled) => change({ enabled })} />
            <div className={"break-body" + (off ? " is-off" : "")}>
                <div className="set-row">
                    <label className="slider slider-wide">
                        <span className="set-row-title">{t("settings.breakInterval")}</span>
                        <input
                            type="range"
                            min={20}
                            max={120}
                            step={5}
                            value={interval}
                            disabled={off}
                            onChange={(event) => setIntervalValue(Number(event.target.value))}
                            onPointerUp={release}
                            onKeyUp={release}
                        />
                        <span className="slider-value">{t("settings.breakMinutes", { n: interval })}</span>
                    </label>
                </div>
                <div className="set-row">
                    <div className="break-kinds" role="group" aria-label={t("settings.breakKinds")}>
                        {BREAK_KINDS.map((kind) => {
                            const on = breaks.kinds[kind];
                            return (
                                <label key={kind} className={"check" + (on ? " is-on" : "")}>
                                    <input
                                        type="checkbox"
                                        checked={on}
                                        disabled={off}
                                        onChange={(event) => change({ kinds: { ...breaks.kinds, [kind]: event.target.checked } })}
                                    />
                                    {t("settings.breakKind." + kind)}
                                </label>
                            );
                        })}
                    </div>
                </div>
                <SwitchRow titleKey="settings.breakQuiet" checked={breaks.quietWhenBusy} disabled={off} onChange={(quietWhenBusy) => change({ quietWhenBusy })} />
            </div>
            <div className="set-foot">
                <button type="button" className="btn btn-soft btn-sm" disabled={trying} onClick={tryIt}>
                    {trying && <LoaderCircle size={14} className="spin" aria-hidden="true" />}
                    {t("settings.breakTry")}
                </button>
            </div>
        </>
    );
}

const SHORTCUT_NAMES = ["toggleMode", "toggleHidden", "openLibrary"] as const;

function ShortcutSettings({ settings, errors, save }: { settings: AppSettings; errors: readonly string[]; save: SaveSetting }) {
    const { t } = useI18n();
    const set = (name: keyof Shortcuts, accelerator: string) => save({ shortcuts: { ...settings.shortcuts, [name]: accelerator } });
    return (
        <>
            {errors.length > 0 && (
                <div className="set-warning" role="alert">
                    {t("settings.shortcutConflict", { keys: errors.join(", ") })}
                </div>
            )}
            {SHORTCUT_NAMES.map((name) => (
                <SettingsRow key={name} title={t("settings.shortcut." + name)} desc={name === "toggleMode" ? t("settings.shortcut.toggleModeDesc") : undefined}>
                    <ShortcutCapture value={settings.shortcuts[name]} label={t("settings.shortcut." + name)} onChange={(accelerator) => set(name, accelerator)} />
                </SettingsRow>
            ))}
            <div className="set-foot">
                <button type="button" className="link" onClick={() => save({ shortcuts: { ...defaultShortcuts } })}>
                    {t("settings.resetShortcuts")}
                </button>
            </div>
        </>
    );
}

/** A server address field: checked while typed, sent when left, trimmed and without trailing slashes. */
function AddressField({ label, hint, stored, onSave }: { label: string; hint?: string | undefined; stored: string; onSave(address: string): void }) {
    const { t } = useI18n();
    const [text, setText] = useState(stored);
    useEffect(() => setText(stored), [stored]);
    const invalid = text.trim() !== "" && !isWebAddress(text);
    const leave = () => {
        if (!isWebAddress(text))
            return;
        const address = storedAddress(text);
        if (text.trim() !== stored)
            onSave(address);
    };
    return (
        <Field label={label} hint={hint} error={invalid ? t("settings.urlInvalid") : undefined}>
            <input
                className="input"
                type="url"
                spellCheck={false}
                value={text}
                aria-invalid={invalid || undefined}
                onChange={(event) => setText(event.target.value)}
                onBlur={leave}
            />
        </Field>
    );
}

function AdvancedSettings({ settings, save }: { settings: AppSettings; save: SaveSetting }) {
    const { online, bumpData } = useStore();
    const { t } = useI18n();
    const toast = useToast();
    const [event, setEvent] = useState(seasonalOverride);
    const connection = online === true ? "settings.apiConnected" : online === false ? "settings.apiOffline" : "settings.apiChecking";
    const chooseEvent = (value: string) => {
        setEvent(value);
        setSeasonalOverride(value);
        bumpData();
        toast.info(t("settings.devEventSaved"));
    };
    return (
        <div className="set-row">
            <div className="form-grid">
                <AddressField label={t("settings.apiServer")} hint={t(connection)} stored={settings.apiBaseUrl} onSave={(apiBaseUrl) => save({ apiBaseUrl })} />
                <AddressField label={t("settings.webUrl")} stored={settings.webBaseUrl} onSave={(webBaseUrl) => save({ webBaseUrl })} />
                <Field label={t("settings.devEvent")} hint={t("settings.devEventHint")}>
                    <select className="select" value={event} onChange={(change) => chooseEvent(change.target.value)}>
                        <option value="auto">{t("settings.devEventAuto")}</option>
                        <option value="none">{t("settings.devEventNone")}</option>
                        {seasonalEvents.map((seasonal) => (
                            <option key={seasonal.key} value={seasonal.key}>
                                {seasonal.emoji} {t(`seasonal.${seasonal.key}.name`)}
                            </option>
                        ))}
                    </select>
                </Field>
            </div>
        </div>
    );
}

function UpdatesSection({ settings, save }: { settings: AppSettings; save: SaveSetting }) {
    const { app, setApp } = useStore();
    const { t } = useI18n();
    const toast = useToast();
    const [checking, setChecking] = useState(false);
    const appRef = useRef(app);
    appRef.current = app;
    const update = app?.update ?? null;
    const downloading = update?.progress !== null && update?.progress !== undefined;
    const available = Boolean(update?.available);

    const check = () => {
        setChecking(true);
        sent(() => ipcBridge.checkForUpdate<UpdateInfo>()).then(
            (info) => {
                const current = appRef.current;
                if (current && info && typeof info === "object")
                    setApp({ ...current, update: info });
                if (info?.error)
                    toast.error(info.error);
                else if (!info?.available)
                    toast.success(t("update.upToDate"));
            },
            (error: unknown) => toast.error(errorText(error)),
        ).finally(() => setChecking(false));
    };
    const install = () => {
        sent(() => ipcBridge.installUpdate()).catch((error: unknown) => toast.error(errorText(error)));
    };

    // A failed check or installation is shown as such: its error, not a
    // result the last attempt never reached.
    let status: ReactNode;
    if (downloading)
        status = t("update.installing", { progress: update!.progress! });
    else if (update?.error)
        status = <span className="error-text">{t("update.failed", { error: update.error })}</span>;
    else if (available)
        status = t("update.availableShort", { version: update!.version ?? "" });
    else
        status = (
            <span className="ok-line">
                <CircleCheck size={14} aria-hidden="true" />
                {t("update.upToDate")}
            </span>
        );

    return (
        <>
            <SwitchRow titleKey="settings.autoUpdate" checked={settings.autoUpdate} onChange={(autoUpdate) => save({ autoUpdate })} />
            <SettingsRow title={t("settings.currentVersion", { version: app?.appVersion ?? "" })} desc={status}>
                {available && !downloading
                    ? (
                        <button type="button" className="btn btn-primary btn-sm" onClick={install}>
                            <Download size={14} aria-hidden="true" />
                            {t("update.install")}
                        </button>
                    )
                    : (
                        <button type="button" className="btn btn-soft btn-sm" disabled={checking || downloading} onClick={check}>
                            {checking && <LoaderCircle size={14} className="spin" aria-hidden="true" />}
                            {t("settings.checkUpdates")}
                        </button>
                    )}
            </SettingsRow>
        </>
    );
}

function AboutSection({ settings, version }: { settings: AppSettings; version: string }) {
    const { t } = useI18n();
    const toast = useToast();
    const web = settings.webBaseUrl;
    const links = [
        { key: "settings.website", url: web },
        { key: "settings.privacyPolicy", url: web + "/privacy" },
        { key: "settings.terms", url: web + "/terms" },
    ];
    const quit = () => {
        sent(() => ipcBridge.quit()).catch((error: unknown) => toast.error(errorText(error)));
    };
    return (
        <div className="about">
            <LogoMark size={44} />
            <div>
                <div className="set-row-title">Kobalune {version}</div>
                <div className="set-row-desc">{t("app.tagline")}</div>
                {!insideShell && <div className="set-row-desc">{t("settings.browserPreview")}</div>}
                <div className="about-links">
                    {links.map((link) => (
                        <button key={link.key} type="button" className="link" onClick={() => openExternalUrl(link.url)}>
                            {t(link.key)} <ExternalLink size={12} aria-hidden="true" />
                        </button>
                    ))}
                </div>
            </div>
            {insideShell && (
                <button type="button" className="btn btn-ghost btn-sm danger" onClick={quit}>
                    {t("settings.quit")}
                </button>
            )}
        </div>
    );
}

export function SettingsView() {
    const { app, route } = useStore();
    const { t } = useI18n();
    const save = useSaveSetting();

    useEffect(() => {
        if (route !== "settings:account")
            return;
        const section = document.getElementById("set-account");
        const scroller = document.querySelector(".main-scroll");
        if (!section || !scroller)
            return;
        let done = false;
        const align = () => {
            if (!done)
                scroller.scrollTo({ top: section.getBoundingClientRect().top - scroller.getBoundingClientRect().top + scroller.scrollTop, behavior: "smooth" });
        };
        align();
        // The view rises into place as it opens, and the section's box moves
        // with it: aim again once that has ended (it can take seconds on a
        // busy machine, when frames come late).
        for (const animation of section.closest(".view")?.getAnimations() ?? [])
            animation.finished.then(align, () => {});
        // The rows above can still grow while the page settles (the flags'
        // emoji font arrives on first use, texts come in): follow them for a
        // moment, until the user takes the scrolling over.
        const content = scroller.firstElementChild;
        const follow = new ResizeObserver(align);
        if (content)
            follow.observe(content);
        const stop = () => follow.disconnect();
        const timer = window.setTimeout(stop, 1500);
        const takeOver = () => {
            done = true;
            stop();
        };
        const taken = ["wheel", "pointerdown", "keydown", "touchstart"] as const;
        for (const kind of taken)
            scroller.addEventListener(kind, takeOver, { once: true, passive: true });
        return () => {
            window.clearTimeout(timer);
            takeOver();
            for (const kind of taken)
                scroller.removeEventListener(kind, takeOver);
        };
    }, [route]);

    if (!app)
        return null;
    const settings = app.settings;

    return (
        <div className="view view-settings">
            <header className="view-head">
                <div>
                    <h1 className="view-title">{t("nav.settings")}</h1>
                    <p className="view-sub">{t("settings.sub")}</p>
                </div>
            </header>

            <SettingsSection id="language" icon={<Globe size={18} />} title={t("settings.language")}>
                <SettingsRow title={t("settings.languageTitle")} desc={t("settings.languageDesc")}>
                    <LanguageSwitch />
                </SettingsRow>
            </SettingsSection>

            <SettingsSection id="appearance" icon={<Sun size={18} />} title={t("settings.appearance")}>
                <SettingsRow title={t("settings.theme")} desc={t("settings.themeDesc")}>
                    <Segmented
                        value={settings.theme}
                        label={t("settings.theme")}
                        options={THEMES.map(({ value, icon: Icon }) => ({
                            value,
                            label: (
                                <>
                                    <Icon size={14} aria-hidden="true" /> {t("settings.themes." + value)}
                                </>
                            ),
                        }))}
                        onChange={(theme) => save({ theme })}
                    />
                </SettingsRow>
            </SettingsSection>

            <SettingsSection id="startup" icon={<Zap size={18} />} title={t("settings.startup")}>
                <SwitchRow titleKey="settings.launchAtStartup" checked={settings.launchAtStartup} onChange={(launchAtStartup) => save({ launchAtStartup })} />
            </SettingsSection>

            <SettingsSection id="performance" icon={<Gamepad2 size={18} />} title={t("settings.performance")}>
                <SettingsRow title={t("settings.fps")} desc={t("settings.fpsDesc")}>
                    <Segmented
                        value={settings.fpsCap}
                        label={t("settings.fps")}
                        options={FRAME_RATES.map((value) => ({ value, label: String(value) }))}
                        onChange={(fpsCap) => save({ fpsCap })}
                    />
                </SettingsRow>
                <SwitchRow titleKey="settings.batterySaver" checked={settings.batterySaver} onChange={(batterySaver) => save({ batterySaver })} />
                <SwitchRow titleKey="settings.hideFullscreen" checked={settings.hideInFullscreen} onChange={(hideInFullscreen) => save({ hideInFullscreen })} />
            </SettingsSection>

            <SettingsSection id="behavior" icon={<Footprints size={18} />} title={t("settings.behavior")}>
                <SwitchRow titleKey="settings.windowWalking" checked={settings.windowWalking} onChange={(windowWalking) => save({ windowWalking })} />
                <SwitchRow titleKey="settings.interactions" checked={settings.characterInteractions} onChange={(characterInteractions) => save({ characterInteractions })} />
            </SettingsSection>

            <SettingsSection id="breaks" icon={<Coffee size={18} />} title={t("settings.breakBuddy")}>
                <BreakReminders settings={settings} save={save} />
            </SettingsSection>

            <SettingsSection id="shortcuts" icon={<Keyboard size={18} />} title={t("settings.shortcuts")}>
                <ShortcutSettings settings={settings} errors={app.shortcutErrors ?? []} save={save} />
            </SettingsSection>

            <SettingsSection id="privacy" icon={<ShieldCheck size={18} />} title={t("settings.privacy")}>
                <SettingsRow
                    title={t("settings.analytics")}
                    desc={
                        <>
                            {t("settings.analyticsWhat")}
                            <br />
                            <strong>{t("settings.analyticsNeverLabel")}</strong> {t("settings.analyticsNever")}
                        </>
                    }
                >
                    <Switch checked={settings.analyticsEnabled} label={t("settings.analytics")} onChange={(analyticsEnabled) => save({ analyticsEnabled })} />
                </SettingsRow>
            </SettingsSection>

            <SettingsSection id="account" icon={<UserRound size={18} />} title={t("settings.account")}>
                <AccountSection />
            </SettingsSection>

            <SettingsSection id="advanced" icon={<Monitor size={18} />} title={t("settings.advanced")}>
                <AdvancedSettings settings={settings} save={save} />
            </SettingsSection>

            <SettingsSection id="updates" icon={<RefreshCw size={18} />} title={t("settings.updates")}>
                <UpdatesSection settings={settings} save={save} />
            </SettingsSection>

            <SettingsSection id="about" icon={<LogoMark size={18} />} title={t("settings.about")}>
                <AboutSection settings={settings} version={app.appVersion} />
            </SettingsSection>
        </div>
    );
}
