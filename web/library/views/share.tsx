// Sharing a character: the clipboard, the share menu of the detail sheet and
// its links (the character's page, X, Reddit, the streaming-software link).
import { Link } from "lucide-react";
import { useEffect, useRef } from "react";
import { webPaths } from "../../shared/constants.ts";
import type { ApiClient, AssetSummary } from "../api.ts";
import { openExternalUrl, trackSafe } from "../bridge.ts";
import { GIF_PREFIX } from "../catalog.ts";
import { useI18n } from "../i18n/index.ts";
import { useToast } from "../store/toast.tsx";
import { joinWebUrl, shareIntent, shareLink } from "./logic.ts";

/**
 * Writes text to the clipboard. Where the clipboard interface is missing or
 * refuses (no permission, no user gesture), the page's copy command copies a
 * hidden selection instead.
 */
export async function copyText(text: string): Promise<boolean> {
    try {
        if (!navigator.clipboard)
            throw new Error("no clipboard");
        await navigator.clipboard.writeText(text);
        return true;
    } catch {
        const area = document.createElement("textarea");
        area.value = text;
        area.setAttribute("readonly", "");
        area.style.position = "fixed";
        area.style.opacity = "0";
        document.body.appendChild(area);
        area.select();
        let copied = false;
        try {
            copied = document.execCommand("copy");
        } catch {
            copied = false;
        }
        area.remove();
        return copied;
    }
}

export type ShareChannel = "link" | "x" | "reddit";

interface ShareMenuProps {
    asset: AssetSummary & { shareUrl?: string | null };
    base: string;
    api: ApiClient;
    resolveApiId: (asset: AssetSummary) => Promise<string | null>;
    onClose: () => void;
}

/** The share menu; it closes on a choice and on a press anywhere outside it. */
export function ShareMenu({ asset, base, api, resolveApiId, onClose }: ShareMenuProps) {
    const { t } = useI18n();
    const toast = useToast();
    const menu = useRef<HTMLDivElement | null>(null);

    useEffect(() => {
        const away = (event: MouseEvent) => {
            const wrap = menu.current?.closest(".share-wrap");
            if (wrap && event.target instanceof Node && !wrap.contains(event.target))
                onClose();
        };
        document.addEventListener("mousedown", away);
        return () => document.removeEventListener("mousedown", away);
    }, [onClose]);

    const share = async (channel: ShareChannel) => {
        onClose();
        trackSafe("share", asset.id, { channel });
        const link = shareLink(asset, base);
        const text = t("share.text", { name: asset.name });
        if (channel === "link") {
            if (await copyText(link))
                toast.success(t("share.copied"));
            else
                toast.error(t("share.copyFailed"));
        } else {
            openExternalUrl(shareIntent(channel, link, text));
        }
        try {
            const id = await resolveApiId(asset);
            if (id)
                await api.share(id, channel);
        } catch {
            // The server's share count is a nicety; the share itself happened.
        }
    };

    const copyStreamLink = async () => {
        onClose();
        if (await copyText(joinWebUrl(base, webPaths.obsCharacter(asset.slug)))) {
            toast.success(t("obs.copiedCharacter"));
            trackSafe("share", asset.id, { channel: "obs" });
        } else {
            toast.error(t("share.copyFailed"));
        }
    };

    const streamable = !asset.id.startsWith("local:") && !asset.id.startsWith(GIF_PREFIX);
    return (
        <div className="menu" role="menu" ref={menu}>
            <button type="button" role="menuitem" onClick={() => void share("link")}>
                <Link size={15} className="menu-glyph" aria-hidden="true" />
                {t("share.copyLink")}
            </button>
            <button type="button" role="menuitem" onClick={() => void share("x")}>
                <span className="menu-glyph" aria-hidden="true">𝕏</span>
                {t("share.x")}
            </button>
            <button type="button" role="menuitem" onClick={() => void share("reddit")}>
                <span className="menu-glyph" aria-hidden="true">r/</span>
                {t("share.reddit")}
            </button>
            {streamable && (
                <button type="button" role="menuitem" onClick={() => void copyStreamLink()}>
                    <span className="menu-glyph" aria-hidden="true">◉</span>
                    {t("obs.copyCharacter")}
                </button>
            )}
        </div>
    );
}
