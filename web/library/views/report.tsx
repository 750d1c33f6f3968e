// Reporting a character to the server's moderators: a reason, optional
// details, and a thank-you once the report is in.
import { useState } from "react";
import { REPORT_REASONS } from "../../shared/schemas.ts";
import { cutText } from "../../shared/text.ts";
import type { AssetSummary } from "../api.ts";
import { errorText } from "../api.ts";
import { useI18n } from "../i18n/index.ts";
import { useStore } from "../store/context.ts";
import { Modal } from "../store/modal.tsx";
import { useToast } from "../store/toast.tsx";

const DETAILS_LIMIT = 1000;

export function ReportDialog({ asset, onClose }: { asset: AssetSummary; onClose: () => void }) {
    const { t } = useI18n();
    const { api, resolveApiId } = useStore();
    const toast = useToast();
    const [reason, setReason] = useState<string | null>(null);
    const [details, setDetails] = useState("");
    const [sending, setSending] = useState(false);

    const send = async () => {
        if (!reason || sending)
            return;
        setSending(true);
        try {
            const id = await resolveApiId(asset);
            if (!id)
                throw new Error(t("report.offline"));
            const text = details.trim();
            await api.report(id, text ? { reason, details: text } : { reason });
            toast.success(t("report.thanks"));
            onClose();
        } catch (error) {
            toast.error(errorText(error));
            setSending(false);
        }
    };

    return (
        <Modal open onClose={onClose} className="report" title={t("report.title", { name: asset.name })}>
            <p className="muted">{t("report.intro")}</p>
            <div className="reason-list" role="radiogroup" aria-label={t("report.reason")}>
                {REPORT_REASONS.map((value) => (
                    <button
                        key={value}
                        type="button"
                        role="radio"
                        aria-checked={reason === value}
                        className={reason === value ? "reason is-on" : "reason"}
                        onClick={() => setReason(value)}
                    >
                        <span className="radio-dot" aria-hidden="true" />
                        {t(`report.reasons.${value}`)}
                    </button>
                ))}
            </div>
            <textarea
                className="input"
                rows={3}
                placeholder={t("report.detailsPlaceholder")}
                value={details}
                onChange={(event) => setDetails(cutText(event.target.value, DETAILS_LIMIT))}
            />
            <div className="modal-actions">
                <button type="button" className="btn btn-ghost" onClick={onClose}>
                    {t("common.cancel")}
                </button>
                <button type="button" className="btn btn-danger" disabled={!reason || sending} onClick={() => void send()}>
                    {t(sending ? "report.sending" : "report.send")}
                </button>
            </div>
        </Modal>
    );
}
