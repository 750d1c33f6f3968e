import { useEffect, useState } from "react";
import { errorText, type GifRecord } from "../api.ts";
import { ipcBridge, trackSafe } from "../bridge.ts";
import { gifTitle } from "../catalog.ts";
import { useI18n } from "../i18n/index.ts";
import { useStore } from "../store/context.ts";
import { Modal } from "../store/modal.tsx";
import { useToast } from "../store/toast.tsx";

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

/** The first-run welcome, for now only the way past it. */
export function PendingOnboarding({ onDone }: { onDone(): void }) {
    const { t } = useI18n();
    const toast = useToast();
    const [closing, setClosing] = useState(false);

    useEffect(() => trackSafe("onboarding_step", null, { step: "welcome" }), []);

    const skip = () => {
        setClosing(true);
        trackSafe("onboarding_step", null, { step: "skipped", added: 0 });
        ipcBridge
            .setSettings({ onboardingDone: true })
            .catch((error: unknown) => toast.error(errorText(error)))
            .finally(onDone);
    };

    return (
        <div className="onboarding">
            <div className="onb-inner">
                <h1 className="onb-title">{t("app.tagline")}</h1>
                <p className="onb-sub">{t("errors.notConfigured")}</p>
                <button type="button" className="onb-skip link" autoFocus disabled={closing} onClick={skip}>
                    {t("onboarding.skip")}
                </button>
            </div>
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
