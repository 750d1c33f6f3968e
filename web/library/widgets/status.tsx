// Headings and status blocks.
import { WifiOff } from "lucide-react";
import type { ReactNode } from "react";
import { useI18n } from "../i18n/index.ts";

export interface EmptyStateProps {
    emoji: string;
    title: ReactNode;
    body?: ReactNode;
    action?: ReactNode;
}

export function EmptyState({ emoji, title, body, action }: EmptyStateProps) {
    return (
        <div className="empty">
            <div className="empty-emoji" aria-hidden="true">
                {emoji}
            </div>
            <h3>{title}</h3>
            {body ? <p>{body}</p> : null}
            {action}
        </div>
    );
}

/** Shown by views whose loader answered from the built-in catalog. */
export function OfflinePill({ show }: { show: boolean }) {
    const { t } = useI18n();
    if (!show)
        return null;
    return (
        <span className="offline-pill" title={t("offline.tooltip")}>
            <WifiOff size={13} aria-hidden="true" />
            {t("offline.pill")}
        </span>
    );
}

export interface SectionHeadProps {
    title: ReactNode;
    subtitle?: ReactNode;
    action?: ReactNode;
}

export function SectionHead({ title, subtitle, action }: SectionHeadProps) {
    return (
        <div className="section-head">
            <div>
                <h2 className="section-title">{title}</h2>
                {subtitle ? <p className="section-sub">{subtitle}</p> : null}
            </div>
            {action}
        </div>
    );
}
