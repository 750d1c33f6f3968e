import { Download, Sparkles, X } from "lucide-react";
import { useEffect, useRef, useState } from "react";
import { errorText } from "../api.ts";
import { ipcBridge } from "../bridge.ts";
import { useI18n } from "../i18n/index.ts";
import { useStore } from "../store/context.ts";
import { Modal } from "../store/modal.tsx";
import { useToast } from "../store/toast.tsx";

// Tells the user about a new version: offered with its notes, then the
// download's progress. A dismissed version stays hidden for the rest of the
// window's page; a different version, or a running download, shows again.

export const DISMISSED_KEY = "kobalune.update.dismissed";

function readDismissed(): string | null {
    try {
        return sessionStorage.getItem(DISMISSED_KEY);
    } catch {
        return null;
    }
}

function writeDismissed(version: string): void {
    try {
        sessionStorage.setItem(DISMISSED_KEY, version);
    } catch {
        // Without storage the banner stays hidden for this render only.
    }
}

/** The progress bar's scale: the share done, never quite empty. */
export function progressScale(progress: number): number {
    return Math.max(progress / 100, 0.02);
}

export function UpdateBanner() {
    const { app } = useStore();
    const { t } = useI18n();
    const toast = useToast();
    const [dismissed, setDismissed] = useState(readDismissed);
    const [notesOpen, setNotesOpen] = useState(false);
    const lastError = useRef<string | null>(null);
    const update = app?.update ?? null;

    useEffect(() => {
        const error = update?.error ?? null;
        if (!error) {
            lastError.current = null;
            return;
        }
        if (error !== lastError.current) {
            lastError.current = error;
            toast.error(t("update.failed", { error }));
        }
    }, [update?.error, toast, t]);

    if (!update)
        return null;
    const downloading = update.progress !== null && update.progress !== undefined;
    if (!downloading && (!update.available || update.version === dismissed))
        return null;

    const install = () => {
        setNotesOpen(false);
        ipcBridge.installUpdate().catch((error: unknown) => toast.error(t("update.failed", { error: errorText(error) })));
    };

    if (downloading) {
        const progress = update.progress ?? 0;
        return (
            <div className="update-banner" role="status">
                <Sparkles size={16} aria-hidden="true" />
                <span className="update-text">{t("update.installing", { progress })}</span>
                <div className="update-progress" aria-hidden="true">
                    <div style={{ transform: `scaleX(${progressScale(progress)})` }} />
                </div>
            </div>
        );
    }

    const version = update.version ?? "";
    return (
        <div className="update-banner" role="status">
            <Sparkles size={16} aria-hidden="true" />
            <span className="update-text">{t("update.available", { version })}</span>
            {update.notes && (
                <button type="button" className="link" onClick={() => setNotesOpen(true)}>
                    {t("update.whatsNew")}
                </button>
            )}
            <button type="button" className="btn btn-primary btn-sm" onClick={install}>
                <Download size={14} aria-hidden="true" />
                {t("update.installRestart")}
            </button>
            <button
                type="button"
                className="icon-btn icon-btn-sm"
                aria-label={t("common.dismiss")}
                title={t("common.dismiss")}
                onClick={() => {
                    writeDismissed(version);
                    setDismissed(version);
                }}
            >
                <X size={16} aria-hidden="true" />
            </button>
            <Modal open={notesOpen} onClose={() => setNotesOpen(false)} title={t("update.notesTitle", { version })}>
                <pre className="release-notes">{update.notes}</pre>
                <div className="modal-actions">
                    <button type="button" className="btn btn-ghost" onClick={() => setNotesOpen(false)}>
                        {t("update.later")}
                    </button>
                    <button type="button" className="btn btn-primary" onClick={install}>
                        <Download size={14} aria-hidden="true" />
                        {t("update.installRestart")}
                    </button>
                </div>
            </Modal>
        </div>
    );
}
