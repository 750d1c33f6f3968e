// The detail sheet of one character: a live preview (its states, on a drawn
// desktop if the user likes), who made it, what it does as a pet, its
// description, tags, counters and credits, the actions (add, favourite,
// like, share, report) and up to four recommendations.
import { BadgeCheck, ExternalLink, Flag, Heart, Monitor, PawPrint, Share2, ThumbsUp } from "lucide-react";
import { useCallback, useEffect, useState } from "react";
import { animationTypeFor, formatCompact, formatRelativeTime, oneStateCharacter } from "../../shared/constants.ts";
import type { AssetDetail, AssetSummary, CharacterDef } from "../api.ts";
import { errorText } from "../api.ts";
import { openExternalUrl, toFileUrl, trackSafe } from "../bridge.ts";
import { isInteractive, isSeedId, petCapabilities } from "../catalog.ts";
import { useI18n } from "../i18n/index.ts";
import { useStore } from "../store/context.ts";
import { Modal } from "../store/modal.tsx";
import { useToast } from "../store/toast.tsx";
import { AddButton, CharacterPreview, Chip, Segmented } from "../widgets/index.ts";
import { FakeDesktop } from "./fake-desktop.tsx";
import { CATEGORY_PREFIX, formatList, hostLabel, stateLabel, TAG_PREFIX, webBase } from "./logic.ts";
import { ReportDialog } from "./report.tsx";
import { ShareMenu } from "./share.tsx";

const RECOMMENDED = 4;

type Backdrop = "clear" | "desk";

/** The sheet over every view while the store holds a character to show. */
export function DetailModal() {
    const { detail, closeDetail } = useStore();
    // The backdrop choice stays while the user moves between recommendations.
    const [backdrop, setBackdrop] = useState<Backdrop>("clear");
    if (!detail)
        return null;
    return (
        <Modal open onClose={closeDetail} variant="sheet" className="detail">
            <DetailSheet key={detail.slug} summary={detail} backdrop={backdrop} setBackdrop={setBackdrop} />
        </Modal>
    );
}

interface SheetProps {
    summary: AssetSummary | AssetDetail;
    backdrop: Backdrop;
    setBackdrop: (backdrop: Backdrop) => void;
}

// Keyed by slug: moving to another character starts with nothing loaded, so
// the previous one never shows under the new name.
function DetailSheet({ summary, backdrop, setBackdrop }: SheetProps) {
    const { closeDetail, openDetail, getDetail, resolveApiId, api, app, online, replaceTarget, dataVersion, navigate, isFavorite, toggleFavorite } = useStore();
    const { t, locale } = useI18n();
    const toast = useToast();
    const [loaded, setLoaded] = useState<AssetDetail | null>(null);
    const [failure, setFailure] = useState<string | null>(null);
    const [chosenState, setChosenState] = useState<string | null>(null);
    const [liked, setLiked] = useState(false);
    const [likeCount, setLikeCount] = useState(0);
    const [shareOpen, setShareOpen] = useState(false);
    const [reportOpen, setReportOpen] = useState(false);
    const [recommended, setRecommended] = useState<AssetSummary[]>([]);

    useEffect(() => {
        trackSafe("character_viewed", summary.id);
    }, [summary.id]);

    useEffect(() => {
        let active = true;
        setFailure(null);
        setShareOpen(false);
        getDetail(summary.slug).then(
            (record) => {
                if (!active)
                    return;
                setLoaded(record);
                setLiked(Boolean(record.isLiked));
                setLikeCount(record.likesCount ?? 0);
            },
            (error: unknown) => {
                if (active)
                    setFailure(errorText(error));
            },
        );
        if (online === true && !isSeedId(summary.id)) {
            api.recommended(summary.slug).then(
                (answer) => {
                    if (active)
                        setRecommended(answer.items.filter((item) => item.slug !== summary.slug).slice(0, RECOMMENDED));
                },
                () => {},
            );
        }
        return () => {
            active = false;
        };
    }, [summary, getDetail, api, online, dataVersion]);

    const shown: AssetSummary | AssetDetail = loaded ?? summary;
    const character = previewCharacter(loaded, shown);
    const states = Object.keys((character["states"] ?? {}) as object);
    const base = webBase(app?.settings.webBaseUrl);
    const closeShare = useCallback(() => setShareOpen(false), []);

    const leaveTo = (route: string) => {
        closeDetail();
        navigate(route);
    };

    const like = async () => {
        if (online !== true || !app?.account?.token) {
            toast.info(t("detail.likeOffline"));
            return;
        }
        const want = !liked;
        const step = want ? 1 : -1;
        setLiked(want);
        setLikeCount((count) => count + step);
        try {
            const id = await resolveApiId(shown);
            if (!id)
                throw new Error(t("detail.likeOffline"));
            const answer = await api.like(id, want);
            setLiked(answer.liked);
            setLikeCount(answer.likesCount);
            if (want)
                trackSafe("like_added", id);
        } catch (error) {
            setLiked(!want);
            setLikeCount((count) => count - step);
            toast.error(errorText(error));
        }
    };

    const favourite = isFavorite(shown);
    const capabilities = loaded ? petCapabilities(loaded.character) : [];
    const uses = shown.usesCount ?? 0;

    return (
        <>
            <div className="detail-media">
                {backdrop === "desk"
                    ? (
                        <FakeDesktop>
                            <CharacterPreview character={character} state={chosenState ?? undefined} motion={shown.motionPreset} alt={shown.name} />
                        </FakeDesktop>
                    )
                    : (
                        <div className="detail-preview checker">
                            <CharacterPreview character={character} state={chosenState ?? undefined} motion={shown.motionPreset} alt={shown.name} />
                        </div>
                    )}
                <Segmented
                    size="sm"
                    label={t("preview.background")}
                    value={backdrop}
                    onChange={(value: string) => setBackdrop(value as Backdrop)}
                    options={[
                        { value: "clear", label: t("preview.transparent") },
                        {
                            value: "desk",
                            label: (
                                <>
                                    <Monitor size={14} aria-hidden="true" /> {t("preview.onDesktop")}
                                </>
                            ),
                        },
                    ]}
                />
                {states.length > 1 && (
                    <div className="state-chips" role="group" aria-label={t("detail.states")}>
                        {states.map((state) => (
                            <Chip key={state} active={(chosenState ?? defaultState(character, states)) === state} onClick={() => setChosenState(state)}>
                                {stateLabel(state, t)}
                            </Chip>
                        ))}
                    </div>
                )}
            </div>

            <div className="detail-info">
                <div className="detail-meta">
                    {shown.category && (
                        <button type="button" className="link" onClick={() => leaveTo(CATEGORY_PREFIX + shown.category!.slug)}>
                            {shown.category.name}
                        </button>
                    )}
                    {shown.isFeatured && <span className="badge">{t("home.featured")}</span>}
                </div>
                <h2 className="detail-title">{shown.name}</h2>

                {shown.creator && (
                    <div className="creator">
                        <span className="avatar avatar-sm" aria-hidden="true">
                            {shown.creator.avatarUrl ? <img src={toFileUrl(shown.creator.avatarUrl)} alt="" /> : Array.from(shown.creator.displayName)[0] ?? ""}
                        </span>
                        <span className="creator-name">{shown.creator.displayName}</span>
                        {shown.creator.verified && (
                            <span className="verified" role="img" aria-label={t("detail.verified")} title={t("detail.verified")}>
                                <BadgeCheck size={14} aria-hidden="true" />
                            </span>
                        )}
                        <span className="muted">@{shown.creator.username}</span>
                    </div>
                )}

                {loaded && isInteractive(loaded.character) && (
                    <p className="detail-pet">
                        {/* The dash stays on the badge's line; the list wraps after it. */}
                        <span className="detail-pet-lead">
                            <span className="pet-badge">
                                <PawPrint size={14} aria-hidden="true" />
                                <strong>{t("detail.interactivePet")}</strong>
                            </span>
                            {capabilities.length > 0 && " —"}
                        </span>
                        {capabilities.length > 0 && (
                            <>
                                {" "}
                                {t("detail.petDoes", { list: formatList(capabilities.map((code) => t(`pet.${code}`)), locale) })}
                            </>
                        )}
                    </p>
                )}

                {failure && <p className="error-text" role="alert">{failure}</p>}

                {loaded
                    ? <p className="detail-desc">{loaded.description || t("detail.noDescription")}</p>
                    : !failure && <div className="skeleton skel-line" style={{ width: "90%", height: 40 }} aria-hidden="true" />}

                {loaded && loaded.tags.length > 0 && (
                    <div className="tag-list">
                        {loaded.tags.map((tag) => (
                            <Chip key={tag.id} onClick={() => leaveTo(TAG_PREFIX + tag.slug)}>
                                #{tag.name}
                            </Chip>
                        ))}
                    </div>
                )}

                {(uses > 0 || likeCount > 0) && (
                    <p className="stats">
                        <span>{t("detail.uses", { count: uses, n: formatCompact(uses, locale) })}</span>
                        <span>{t("detail.likes", { count: likeCount, n: formatCompact(likeCount, locale) })}</span>
                        <span>
                            <Heart size={12} aria-hidden="true" /> {formatCompact(shown.favoritesCount ?? 0, locale)}
                        </span>
                        {loaded?.publishedAt && <span>{formatRelativeTime(Date.parse(loaded.publishedAt), Date.now(), locale)}</span>}
                    </p>
                )}

                {loaded && <CreditsLine asset={loaded} />}

                <AddButton asset={shown} size="lg" block via="detail" />
                {replaceTarget && <p className="muted small">{t("detail.replacing", { name: replaceTarget.source.name })}</p>}
                <div className="detail-actions">
                    <button type="button" className={favourite ? "btn btn-soft is-on" : "btn btn-soft"} aria-pressed={favourite} onClick={() => toggleFavorite(shown)}>
                        <Heart size={16} aria-hidden="true" fill={favourite ? "currentColor" : "none"} />
                        {t(favourite ? "detail.saved" : "detail.favorite")}
                    </button>
                    <button type="button" className={liked ? "btn btn-soft is-on detail-like" : "btn btn-soft detail-like"} aria-pressed={liked} onClick={() => void like()}>
                        <ThumbsUp size={16} aria-hidden="true" fill={liked ? "currentColor" : "none"} />
                        {t("detail.like")}
                    </button>
                    <div className="share-wrap">
                        <button type="button" className="btn btn-soft" aria-haspopup="menu" aria-expanded={shareOpen} onClick={() => setShareOpen((open) => !open)}>
                            <Share2 size={16} aria-hidden="true" />
                            {t("share.button")}
                        </button>
                        {shareOpen && <ShareMenu asset={shown} base={base} api={api} resolveApiId={resolveApiId} onClose={closeShare} />}
                    </div>
                    <button type="button" className="icon-btn" aria-label={t("report.button")} title={t("report.button")} disabled={!loaded} onClick={() => setReportOpen(true)}>
                        <Flag size={16} aria-hidden="true" />
                    </button>
                </div>

                {recommended.length > 0 && (
                    <section className="detail-recs">
                        <h3 className="recs-title">{t("detail.recommended")}</h3>
                        <div className="recs-grid">
                            {recommended.map((item) => (
                                <button key={item.id} type="button" className="rec" title={item.name} aria-label={item.name} onClick={() => openDetail(item)}>
                                    <span className="checker">
                                        <img src={toFileUrl(item.thumbnailUrl || item.previewUrl || item.assetUrl)} alt="" loading="lazy" />
                                    </span>
                                </button>
                            ))}
                        </div>
                    </section>
                )}
            </div>
            {reportOpen && loaded && <ReportDialog asset={loaded} onClose={() => setReportOpen(false)} />}
        </>
    );
}

function defaultState(character: CharacterDef, states: readonly string[]): string | undefined {
    const named = character["defaultState"];
    return typeof named === "string" && states.includes(named) ? named : states[0];
}

/** The character to preview: the loaded definition, else one state made from the record's picture. */
function previewCharacter(loaded: AssetDetail | null, shown: AssetSummary): CharacterDef {
    if (loaded?.character)
        return loaded.character;
    return oneStateCharacter({
        id: shown.slug,
        name: shown.name,
        width: shown.width,
        height: shown.height,
        animation: { type: animationTypeFor(shown.assetType), src: shown.previewUrl || shown.assetUrl },
    }) as CharacterDef;
}

/** Licence, source and attribution of a character, when it has any. */
export function CreditsLine({ asset }: { asset: Pick<AssetDetail, "license" | "sourceUrl" | "attribution"> }) {
    const { t } = useI18n();
    if (!asset.license && !asset.sourceUrl && !asset.attribution)
        return null;
    const source = asset.sourceUrl;
    return (
        <p className="credits">
            {asset.license && <span>{t("detail.license", { license: asset.license })}</span>}
            {source && (
                <button type="button" className="link" onClick={() => openExternalUrl(source, "server")}>
                    {t("detail.source", { source: hostLabel(source) })}
                    <ExternalLink size={12} aria-hidden="true" />
                </button>
            )}
            {asset.attribution && <span>{t("detail.attribution", { name: asset.attribution })}</span>}
        </p>
    );
}
