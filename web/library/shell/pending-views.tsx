import { FileUp } from "lucide-react";
import { useEffect, useState } from "react";
import { IMPORT_FILE_TYPES } from "../../shared/index.ts";
import { errorText } from "../api.ts";
import { ipcBridge, pickMediaFiles, trackSafe, useFileDrop } from "../bridge.ts";
import { useI18n } from "../i18n/index.ts";
import { useToast } from "../store/toast.tsx";

// Stand-ins for the views and sheets that are still being built: each names
// itself and says it isn't available yet. The create stand-in already takes
// files from the native picker and from drops onto the window, and lists them.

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

export function PendingCreateView() {
    const { t } = useI18n();
    const toast = useToast();
    const [files, setFiles] = useState<string[]>([]);
    const [dragging, setDragging] = useState(false);

    useEffect(
        () =>
            useFileDrop({
                onEnter: () => {
                    console.info("[library] drag entered");
                    setDragging(true);
                },
                onLeave: () => setDragging(false),
                onDrop: (references) => {
                    console.info("[library] dropped " + JSON.stringify(references));
                    setDragging(false);
                    setFiles(references);
                },
            }),
        [],
    );

    const choose = () => {
        pickMediaFiles({ multiple: true, title: t("create.chooseFile"), extensions: IMPORT_FILE_TYPES }).then(
            (references) => {
                console.info("[library] picked " + JSON.stringify(references));
                setFiles(references);
            },
            (error: unknown) => toast.error(errorText(error)),
        );
    };

    return (
        <div className="view view-pending">
            <div className="view-head">
                <h1 className="view-title">{t("nav.create")}</h1>
            </div>
            <div className={"dropzone" + (dragging ? " is-over" : "")}>
                <FileUp size={28} className="dropzone-icon" aria-hidden="true" />
                <p>{t(dragging ? "create.dropNow" : "create.drop")}</p>
                <p className="muted small">{t("create.formats")}</p>
                <button type="button" className="btn btn-primary" onClick={choose}>
                    {t("create.chooseFile")}
                </button>
                {files.length > 0 && (
                    <ul className="pending-files" data-testid="files">
                        {files.map((file) => (
                            <li key={file}>{file}</li>
                        ))}
                    </ul>
                )}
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
