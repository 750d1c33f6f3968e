import type { GifRecord } from "../api.ts";
import { gifTitle } from "../catalog.ts";
import { useI18n } from "../i18n/index.ts";
import { useStore } from "../store/context.ts";
import { Modal } from "../store/modal.tsx";

// Stand-ins for the views and sheets that are still being built: each names
// itself and says it isn't available yet.

export function PendingView({ title }: { title: string }) {
    const { t } = useI18n();
    return (
        <div className="view view-pending">
            <div className="view-head">
                <h1 className="view-title">{t(title)}</h1>
            </div>
            <p className="muted">{t("errors.notConfigured")}</p>
        </div>
    );
}

/** The GIF sheet: the GIF's name, until the sheet itself comes. */
export function PendingGifSheet({ gif }: { gif: GifRecord }) {
    const { closeGif } = useStore();
    const { t } = useI18n();
    return (
        <Modal open onClose={closeGif} title={gifTitle(gif, t("gifs.untitled"))} className="gif-sheet">
            <p className="muted">{t("errors.notConfigured")}</p>
        </Modal>
    );
}
