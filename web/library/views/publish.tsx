// Publishing a new character to the product server: privately or for
// public review, as a multipart upload with a thumbnail made in the page.
import { Check, Cloud, Globe, LoaderCircle, Lock } from "lucide-react";
import { useState } from "react";
import { builtinCategories, categoryName } from "../../shared/constants.ts";
import { cutText } from "../../shared/text.ts";
import { type AssetSummary, errorText } from "../api.ts";
import { trackSafe } from "../bridge.ts";
import { useI18n } from "../i18n/index.ts";
import { useStore } from "../store/context.ts";
import { useToast } from "../store/toast.tsx";
import type { LocalAsset } from "../types.ts";
import { Field, Segmented, type SegmentedOption } from "../widgets/index.ts";
import { buildUploadForm, type PublishChoices, uploadMeta } from "./create-logic.ts";
import { NAME_LIMIT } from "./mine.tsx";

export function PublishForm({ asset }: { asset: LocalAsset }) {
    const { api, registered, navigate, flags, online } = useStore();
    const { t, locale } = useI18n();
    const toast = useToast();
    const [name, setName] = useState(asset.name);
    const [categorySlug, setCategorySlug] = useState("");
    const [tags, setTags] = useState("");
    const [visibility, setVisibility] = useState<PublishChoices["visibility"]>("private");
    const [uploading, setUploading] = useState(false);
    const [answer, setAnswer] = useState<AssetSummary | null>(null);
    const publicAllowed = flags["public_uploads_enabled"] !== false;

    if (online !== true)
        return (
            <div className="publish">
                <p className="muted">{t("publish.offline")}</p>
            </div>
        );

    if (!registered)
        return (
            <div className="publish">
                <div className="publish-cta">
                    <Globe size={22} aria-hidden="true" />
                    <div>
                        <strong>{t("publish.ctaTitle")}</strong>
                        <p className="muted small">{t("publish.ctaBody")}</p>
                    </div>
                    <button type="button" className="btn btn-soft" onClick={() => navigate("settings:account")}>
                        {t("account.signUp")}
                    </button>
                </div>
            </div>
        );

    if (answer)
        return (
            <div className="publish">
                <div className="publish-done">
                    <Check size={18} aria-hidden="true" />
                    <strong>{t("publish.doneTitle")}</strong>
                </div>
                <p className="muted">{t(answer.visibility === "public" ? "publish.donePublic" : "publish.donePrivate")}</p>
                <button type="button" className="btn btn-soft" onClick={() => navigate("mine")}>
                    {t("nav.mine")}
                </button>
            </div>
        );

    const upload = async () => {
        if (uploading)
            return;
        const chosen = visibility === "public" && publicAllowed ? "public" : "private";
        setUploading(true);
        trackSafe("upload_started", null, { type: asset.assetType });
        try {
            const meta = uploadMeta(asset, { name, categorySlug, tags, visibility: chosen }, t("create.defaultName"));
            const form = await buildUploadForm(asset, meta, t);
            const created = await api.uploadAsset(form);
            trackSafe("upload_completed", created.id, { type: asset.assetType, visibility: created.visibility });
            setAnswer(created);
            toast.success(t(chosen === "public" ? "publish.submitted" : "publish.savedPrivate"));
        } catch (error) {
            toast.error(t("publish.failed", { error: errorText(error) }));
        } finally {
            setUploading(false);
        }
    };

    const options: SegmentedOption<PublishChoices["visibility"]>[] = [
        { value: "private", label: <><Lock size={14} aria-hidden="true" /> {t("visibility.private")}</> },
    ];
    if (publicAllowed)
        options.push({ value: "public", label: <><Globe size={14} aria-hidden="true" /> {t("visibility.public")}</> });

    return (
        <div className="publish">
            <div className="publish-form">
                <h3 className="publish-title">
                    <Cloud size={18} aria-hidden="true" /> {t("publish.title")} <span className="muted small">{t("publish.optional")}</span>
                </h3>
                <Field label={t("common.name")}>
                    <input className="input" value={name} onChange={(event) => setName(cutText(event.target.value, NAME_LIMIT))} />
                </Field>
                <Field label={t("publish.category")}>
                    <select className="input" value={categorySlug} onChange={(event) => setCategorySlug(event.target.value)}>
                        <option value="">{t("publish.pickCategory")}</option>
                        {builtinCategories.map((category) => (
                            <option key={category.slug} value={category.slug}>
                                {category.emoji} {categoryName(category.slug, locale)}
                            </option>
                        ))}
                    </select>
                </Field>
                <Field label={t("publish.tags")} hint={t("publish.tagsHint")}>
                    <input className="input" value={tags} placeholder={t("publish.tagsPlaceholder")} onChange={(event) => setTags(event.target.value)} />
                </Field>
                <Field label={t("publish.visibility")} hint={t(visibility === "public" ? "publish.publicHint" : "publish.privateHint")}>
                    <Segmented label={t("publish.visibility")} value={visibility} options={options} onChange={setVisibility} />
                </Field>
                <p className="muted small">{t("publish.rights")}</p>
                <button type="button" className="btn btn-primary" disabled={uploading} aria-busy={uploading} onClick={() => void upload()}>
                    {uploading && <LoaderCircle size={16} className="spin" aria-hidden="true" />}
                    {t(uploading ? "publish.uploading" : "publish.button")}
                </button>
            </div>
        </div>
    );
}
