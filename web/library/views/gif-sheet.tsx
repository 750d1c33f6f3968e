// The GIF sheet, over every view while the store holds a GIF: the GIF
// playing, who posted it, its page on the GIF service, a favourite toggle
// and the button that puts it on the screen.
import { ExternalLink, Heart, LoaderCircle, Plus, Repeat } from "lucide-react";
import { useEffect, useMemo, useRef, useState } from "react";
import type { GifRecord } from "../api.ts";
import { openExternalUrl, toFileUrl } from "../bridge.ts";
import { gifTitle, gifToAsset } from "../catalog.ts";
import { useI18n } from "../i18n/index.ts";
import { useStore } from "../store/context.ts";
import { Modal } from "../store/modal.tsx";
import { gifAspect } from "./gif-logic.ts";
import { GiphyBadge } from "./gifs.tsx";

export function GifSheet() {
    const { gifDetail, closeGif } = useStore();
    const { t } = useI18n();
    if (!gifDetail)
        return null;
    return (
        <Modal open onClose={closeGif} title={gifTitle(gifDetail, t("gifs.untitled"))} className="gif-sheet">
            <GifSheetBody key={gifDetail.id} gif={gifDetail} />
        </Modal>
    );
}

// Keyed by the GIF: another GIF starts with no add in progress.
function GifSheetBody({ gif }: { gif: GifRecord }) {
    const { closeGif, addGif, isFavorite, toggleFavorite, replaceTarget } = useStore();
    const { t } = useI18n();
    const [adding, setAdding] = useState(false);
    const live = useRef(true);
    useEffect(() => {
        live.current = true;
        return () => {
            live.current = false;
        };
    }, []);

    const title = gifTitle(gif, t("gifs.untitled"));
    // Favourites are kept by slug: the GIF as an asset record ("giphy-<id>").
    const asset = useMemo(() => gifToAsset(gif, t("gifs.untitled")), [gif, t]);
    const favourite = isFavorite(asset);

    const add = async () => {
        if (adding)
            return;
        setAdding(true);
        let overlay = null;
        try {
            overlay = await addGif(gif, "library");
        } catch {
            // addGif has told the user.
        }
        if (overlay)
            closeGif();
        else if (live.current)
            setAdding(false);
    };

    const pageUrl = gif.pageUrl;
    let icon = <Plus size={16} aria-hidden="true" />;
    if (adding)
        icon = <LoaderCircle size={16} className="spin" aria-hidden="true" />;
    else if (replaceTarget)
        icon = <Repeat size={16} aria-hidden="true" />;

    return (
        <>
            <div className="gif-sheet-media checker" style={{ aspectRatio: String(gifAspect(gif.width, gif.height)) }}>
                {gif.mp4Url
                    ? <video src={toFileUrl(gif.mp4Url)} poster={gif.previewUrl ? toFileUrl(gif.previewUrl) : undefined} muted loop autoPlay playsInline />
                    : <img src={toFileUrl(gif.gifUrl)} alt={title} />}
            </div>
            <div className="gif-sheet-meta">
                {gif.username && <span className="gif-author">@{gif.username}</span>}
                {pageUrl && (
                    <button type="button" className="link" onClick={() => openExternalUrl(pageUrl, "server")}>
                        {t("gifs.viewOnGiphy")}
                        <ExternalLink size={12} aria-hidden="true" />
                    </button>
                )}
                <GiphyBadge />
            </div>
            <p className="muted small">{t("gifs.rectNote")}</p>
            <div className="gif-sheet-actions">
                <button type="button" className={favourite ? "btn btn-soft is-on" : "btn btn-soft"} aria-pressed={favourite} onClick={() => toggleFavorite(asset)}>
                    <Heart size={16} aria-hidden="true" fill={favourite ? "currentColor" : "none"} />
                    {t(favourite ? "detail.saved" : "detail.favorite")}
                </button>
                <button type="button" className="btn btn-primary gif-add" disabled={adding} aria-busy={adding} onClick={() => void add()}>
                    {icon}
                    {t(replaceTarget ? "card.useThis" : "card.addToScreen")}
                </button>
            </div>
        </>
    );
}
