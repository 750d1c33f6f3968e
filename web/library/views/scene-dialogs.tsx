// Scenes around the on-screen view: saving the current arrangement on the
// product server, loading one from a link or code, and the streaming
// software's link to the scene saved last.
import { Download, Radio } from "lucide-react";
import { type FocusEvent, useCallback, useEffect, useMemo, useState } from "react";
import { webPaths } from "../../shared/constants.ts";
import { cutText } from "../../shared/text.ts";
import { errorText, type SceneRecord } from "../api.ts";
import { trackSafe } from "../bridge.ts";
import { useI18n } from "../i18n/index.ts";
import { exportScene, importScene, LAST_SCENE_EVENT, type LastScene, readLastScene, saveLastScene } from "../scenes.ts";
import { useStore } from "../store/context.ts";
import { Modal } from "../store/modal.tsx";
import { useToast } from "../store/toast.tsx";
import { Field, Segmented } from "../widgets/index.ts";
import { joinWebUrl } from "./logic.ts";
import { copyText } from "./share.tsx";

const VISIBILITIES = ["private", "unlisted", "public"] as const;
/** The longest scene name the server takes, in characters. */
const SCENE_NAME_LIMIT = 60;
type Visibility = (typeof VISIBILITIES)[number];

const selectAll = (event: FocusEvent<HTMLInputElement>) => event.currentTarget.select();

/**
 * What a press on "save scene" does: scenes live on the server under an
 * account, so without a connection or a registered account the user is told
 * why (and sent to the account settings); with nothing on screen there is
 * nothing to save. Otherwise `open` opens the dialog.
 */
export function useSceneSaveRequest(open: () => void): (hasOverlays: boolean) => void {
    const { online, registered, navigate } = useStore();
    const { t } = useI18n();
    const toast = useToast();
    return useCallback(
        (hasOverlays: boolean) => {
            if (online !== true) {
                toast.info(t("scene.needsConnection"));
            } else if (!registered) {
                toast.info(t("scene.needsAccount"));
                navigate("settings:account");
            } else if (!hasOverlays) {
                toast.info(t("obs.addFirst"));
            } else {
                open();
            }
        },
        [online, registered, navigate, t, toast, open],
    );
}

/** The scene's page on the website. */
export function sceneLink(webBaseUrl: string, slug: string): string {
    const base = webBaseUrl.endsWith("/") ? webBaseUrl.slice(0, -1) : webBaseUrl;
    return base + webPaths.scene(slug);
}

/** The browser-source link that shows a scene in streaming software. */
export function obsSceneLink(webBaseUrl: string, slug: string): string {
    return joinWebUrl(webBaseUrl, webPaths.obsScene(slug), "?pets=1");
}

export function SaveSceneDialog({ onClose }: { onClose(): void }) {
    const { app, api } = useStore();
    const { t } = useI18n();
    const toast = useToast();
    const [name, setName] = useState(() => t("scene.defaultName"));
    const [visibility, setVisibility] = useState<Visibility>("unlisted");
    const [saving, setSaving] = useState(false);
    const [saved, setSaved] = useState<SceneRecord | null>(null);
    const { items, skipped } = useMemo(() => (app ? exportScene(app) : { items: [], skipped: 0 }), [app]);

    const save = async () => {
        setSaving(true);
        try {
            const scene = await api.createScene({ name: name.trim() || t("scene.defaultName"), visibility, items });
            setSaved(scene);
            saveLastScene(scene.slug, scene.name);
            trackSafe("scene_saved", null, { count: items.length, visibility });
        } catch (error) {
            toast.error(errorText(error));
        } finally {
            setSaving(false);
        }
    };

    if (saved) {
        const link = sceneLink(app?.settings.webBaseUrl ?? "", saved.slug);
        const copy = async () => {
            if (await copyText(link))
                toast.success(t("scene.copied"));
        };
        return (
            <Modal open onClose={onClose} title={t("scene.savedTitle")} className="scene-dialog">
                <p>{t("scene.savedBody")}</p>
                <Field label={t("scene.link")}>
                    <div className="copy-row">
                        <input className="input" readOnly value={link} onFocus={selectAll} />
                        <button type="button" className="btn btn-primary" onClick={() => void copy()}>
                            {t("common.copy")}
                        </button>
                    </div>
                </Field>
                <p className="muted small">
                    {t("scene.orShare")} <code>kobalune://scene/{saved.slug}</code>
                </p>
                <div className="modal-actions">
                    <button type="button" className="btn btn-ghost" onClick={onClose}>
                        {t("common.done")}
                    </button>
                </div>
            </Modal>
        );
    }

    return (
        <Modal open onClose={onClose} title={t("scene.save")} className="scene-dialog">
            <form
                onSubmit={(event) => {
                    event.preventDefault();
                    if (!saving && items.length > 0)
                        void save();
                }}
            >
                <Field label={t("common.name")}>
                    <input className="input" name="name" value={name} data-autofocus onChange={(event) => setName(cutText(event.currentTarget.value, SCENE_NAME_LIMIT))} />
                </Field>
                <Field label={t("scene.whoCanSee")}>
                    <Segmented
                        label={t("scene.whoCanSee")}
                        value={visibility}
                        options={VISIBILITIES.map((value) => ({ value, label: t("scene.vis." + value) }))}
                        onChange={setVisibility}
                    />
                </Field>
                <p className="muted small scene-count">
                    {t("scene.willSave", { count: items.length })}
                    {skipped > 0 && " " + t("scene.skipped", { count: skipped })}
                </p>
                <div className="modal-actions">
                    <button type="button" className="btn btn-ghost" onClick={onClose}>
                        {t("common.cancel")}
                    </button>
                    <button type="submit" className="btn btn-primary" disabled={saving || items.length === 0}>
                        {t(saving ? "common.saving" : "scene.saveButton")}
                    </button>
                </div>
            </form>
        </Modal>
    );
}

export function LoadSceneDialog({ onClose }: { onClose(): void }) {
    const store = useStore();
    const { t } = useI18n();
    const toast = useToast();
    const [text, setText] = useState("");
    const [loading, setLoading] = useState(false);
    const blank = text.trim() === "";

    const load = async () => {
        if (blank || loading)
            return;
        setLoading(true);
        try {
            const { scene, added, failed } = await importScene(store, text);
            toast.success(t("scene.loaded", { name: scene.name, count: added.length }));
            if (failed > 0)
                toast.error(t("scene.loadFailed", { count: failed }));
            onClose();
        } catch (error) {
            toast.error(errorText(error));
            setLoading(false);
        }
    };

    return (
        <Modal open onClose={onClose} title={t("scene.loadTitle")} className="scene-dialog">
            <form
                onSubmit={(event) => {
                    event.preventDefault();
                    void load();
                }}
            >
                <Field label={t("scene.linkOrCode")}>
                    <input
                        className="input"
                        name="scene"
                        value={text}
                        placeholder={t("scene.linkPlaceholder")}
                        data-autofocus
                        onChange={(event) => setText(event.currentTarget.value)}
                    />
                </Field>
                <div className="modal-actions">
                    <button type="button" className="btn btn-ghost" onClick={onClose}>
                        {t("common.cancel")}
                    </button>
                    <button type="submit" className="btn btn-primary" disabled={loading || blank}>
                        <Download size={15} aria-hidden="true" />
                        {t(loading ? "common.loading" : "scene.load")}
                    </button>
                </div>
            </form>
        </Modal>
    );
}

/** The scene saved last, kept current by every later save in this window. */
function useLastScene(): LastScene | null {
    const [scene, setScene] = useState(readLastScene);
    useEffect(() => {
        const reread = () => setScene(readLastScene());
        reread();
        window.addEventListener(LAST_SCENE_EVENT, reread);
        return () => window.removeEventListener(LAST_SCENE_EVENT, reread);
    }, []);
    return scene;
}

export function ObsPanel({ onSaveScene }: { onSaveScene(): void }) {
    const { app } = useStore();
    const { t } = useI18n();
    const toast = useToast();
    const scene = useLastScene();
    if (!app)
        return null;

    const link = scene ? obsSceneLink(app.settings.webBaseUrl, scene.slug) : "";
    const copy = async () => {
        if (await copyText(link)) {
            toast.success(t("obs.copied"));
            trackSafe("share", null, { channel: "obs" });
        }
    };

    return (
        <section className="obs-panel" aria-labelledby="obs-title">
            <h2 className="obs-title" id="obs-title">
                <Radio size={17} aria-hidden="true" /> {t("obs.title")}
            </h2>
            <p className="muted">{t("obs.sub")}</p>
            {scene ? (
                <>
                    <Field label={t("obs.urlLabel", { name: scene.name })}>
                        <div className="copy-row">
                            <input className="input" readOnly value={link} onFocus={selectAll} />
                            <button type="button" className="btn btn-primary" onClick={() => void copy()}>
                                {t("common.copy")}
                            </button>
                        </div>
                    </Field>
                    <p className="muted small">{t("obs.forScene", { name: scene.name })}</p>
                </>
            ) : (
                <div className="obs-empty">
                    <p>{t("obs.needScene")}</p>
                    <button type="button" className="btn btn-soft btn-sm" onClick={onSaveScene}>
                        {t("scene.save")}
                    </button>
                </div>
            )}
            <ol className="obs-steps">
                <li>{t("obs.step1")}</li>
                <li>{t("obs.step2")}</li>
                <li>{t("obs.step3")}</li>
            </ol>
        </section>
    );
}
