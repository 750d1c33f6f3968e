// Asset cards with their add and favourite buttons, and the rows and grids
// that hold them.
import { Check, ChevronLeft, ChevronRight, Heart, LoaderCircle, Plus, Repeat, Users } from "lucide-react";
import { memo, type ReactNode, useEffect, useRef, useState } from "react";
import { formatCompact } from "../../shared/constants.ts";
import type { AssetSummary } from "../api.ts";
import { useI18n } from "../i18n/index.ts";
import { useStore } from "../store/context.ts";
import { AssetPreview } from "./player.tsx";

export type CardSize = "sm" | "md" | "lg";

/** How long a successful add shows its done state. */
export const ADD_DONE_MS = 1600;

type AddPhase = "idle" | "busy" | "done";

export interface AddButtonProps {
    asset: AssetSummary;
    via?: string;
    size?: CardSize;
    block?: boolean;
}

/** Adds the asset to the screen (or, while a replace target is set, puts it in that overlay's place). */
export function AddButton({ asset, via = "library", size = "md", block }: AddButtonProps) {
    const store = useStore();
    const { t } = useI18n();
    const [phase, setPhase] = useState<AddPhase>("idle");
    const [wasReplace, setWasReplace] = useState(false);
    const live = useRef(true);
    const doneTimer = useRef<ReturnType<typeof setTimeout> | null>(null);

    useEffect(() => {
        live.current = true;
        return () => {
            live.current = false;
            if (doneTimer.current)
                clearTimeout(doneTimer.current);
        };
    }, []);

    const replacing = store.replaceTarget !== null;

    const add = async () => {
        if (phase === "busy")
            return;
        if (doneTimer.current)
            clearTimeout(doneTimer.current);
        setWasReplace(replacing);
        setPhase("busy");
        let overlay = null;
        try {
            overlay = await store.addToScreen(asset, via);
        } catch {
            // The store has told the user; the button just becomes usable again.
        }
        if (!live.current)
            return;
        if (!overlay) {
            setPhase("idle");
            return;
        }
        setPhase("done");
        doneTimer.current = setTimeout(() => {
            if (live.current)
                setPhase("idle");
        }, ADD_DONE_MS);
    };

    let label: string;
    if (phase === "done")
        label = t(wasReplace ? "card.swapped" : "card.added");
    else
        label = t(replacing ? "card.useThis" : "card.addToScreen");
    let icon: ReactNode;
    if (phase === "busy")
        icon = <LoaderCircle size={16} className="spin" aria-hidden="true" />;
    else if (phase === "done")
        icon = <Check size={16} aria-hidden="true" />;
    else if (replacing)
        icon = <Repeat size={16} aria-hidden="true" />;
    else
        icon = <Plus size={16} aria-hidden="true" />;

    const classes = ["btn", "btn-primary", `btn-${size}`, "add-btn"];
    if (phase === "done")
        classes.push("is-done");
    if (block)
        classes.push("btn-block");
    return (
        <button
            type="button"
            className={classes.join(" ")}
            aria-label={t(replacing ? "card.useInsteadAria" : "card.addAria", { name: asset.name })}
            aria-busy={phase === "busy"}
            onClick={(event) => {
                event.stopPropagation();
                void add();
            }}
        >
            {icon}
            <span>{label}</span>
        </button>
    );
}

export interface FavoriteButtonProps {
    asset: AssetSummary;
    className?: string | undefined;
}

export function FavoriteButton({ asset, className }: FavoriteButtonProps) {
    const store = useStore();
    const { t } = useI18n();
    const on = store.isFavorite(asset);
    const classes = ["heart-btn"];
    if (on)
        classes.push("is-on");
    if (className)
        classes.push(className);
    return (
        <button
            type="button"
            className={classes.join(" ")}
            aria-pressed={on}
            aria-label={t(on ? "card.unfavoriteAria" : "card.favoriteAria", { name: asset.name })}
            onClick={(event) => {
                event.stopPropagation();
                store.toggleFavorite(asset);
            }}
        >
            <Heart size={16} fill={on ? "currentColor" : "none"} aria-hidden="true" />
        </button>
    );
}

export function CardBadges({ asset }: { asset: AssetSummary }) {
    const { t } = useI18n();
    return <div className="card-badges">{asset.kind === "character" && <span className="badge badge-pet">{t("card.pet")}</span>}</div>;
}

interface DetailButtonProps {
    asset: AssetSummary;
    className: string;
    label?: string | undefined;
    tabIndex?: number | undefined;
    onFocusChange?: ((focused: boolean) => void) | undefined;
    children: ReactNode;
}

// The one part of a card that needs the store for itself: kept apart so
// that the card does not re-render with every change of the store.
function DetailButton({ asset, className, label, tabIndex, onFocusChange, children }: DetailButtonProps) {
    const { openDetail } = useStore();
    return (
        <button
            type="button"
            className={className}
            aria-label={label}
            tabIndex={tabIndex}
            onClick={() => openDetail(asset)}
            onFocus={onFocusChange && (() => onFocusChange(true))}
            onBlur={onFocusChange && (() => onFocusChange(false))}
        >
            {children}
        </button>
    );
}

export interface AssetCardProps {
    asset: AssetSummary;
    size?: CardSize;
    via?: string | undefined;
}

function AssetCardView({ asset, size = "md", via }: AssetCardProps) {
    const { t, locale } = useI18n();
    const [hovered, setHovered] = useState(false);
    const [focused, setFocused] = useState(false);
    const showStats = asset.usesCount > 0 || asset.likesCount > 0;
    return (
        <div className={`card card-${size}`} onMouseEnter={() => setHovered(true)} onMouseLeave={() => setHovered(false)}>
            <DetailButton asset={asset} className="card-media checker" label={t("card.openAria", { name: asset.name })} onFocusChange={setFocused}>
                <AssetPreview asset={asset} active={hovered || focused} />
                <CardBadges asset={asset} />
            </DetailButton>
            <FavoriteButton asset={asset} className="card-heart" />
            <div className="card-body">
                <div className="card-text">
                    <DetailButton asset={asset} className="card-name" tabIndex={-1}>
                        {asset.name}
                    </DetailButton>
                    <div className="card-meta">
                        {asset.creator && <span className="card-creator">@{asset.creator.username}</span>}
                        {showStats && (
                            <span className="card-stats">
                                <Users size={12} aria-hidden="true" />
                                {formatCompact(asset.usesCount, locale)}
                                <Heart size={12} aria-hidden="true" />
                                {formatCompact(asset.likesCount, locale)}
                            </span>
                        )}
                    </div>
                </div>
                <AddButton asset={asset} size={size === "lg" ? "md" : "sm"} {...(via === undefined ? {} : { via })} />
            </div>
        </div>
    );
}

/** One asset: its preview opens the detail sheet; re-renders only when a property changes. */
export const AssetCard = memo(AssetCardView);

export function SkeletonCard({ size = "md" }: { size?: CardSize }) {
    return (
        <div className={`card card-${size} is-skeleton`} aria-hidden="true">
            <div className="card-media skeleton" />
            <div className="card-body">
                <div className="card-text">
                    <div className="skeleton skel-line" style={{ width: "70%" }} />
                    <div className="skeleton skel-line" style={{ width: "40%" }} />
                </div>
            </div>
        </div>
    );
}

function placeholders(count: number, size: CardSize): ReactNode[] {
    return Array.from({ length: count }, (_, index) => <SkeletonCard key={`skeleton-${index}`} size={size} />);
}

export interface CardRowProps {
    items: readonly AssetSummary[];
    loading?: boolean;
    size?: CardSize;
    via?: string | undefined;
}

/** A sideways-scrolling row of cards with arrow buttons. */
export function CardRow({ items, loading, size = "md", via }: CardRowProps) {
    const { t } = useI18n();
    const row = useRef<HTMLDivElement>(null);
    const scroll = (direction: -1 | 1) => {
        const element = row.current;
        if (element)
            element.scrollBy({ left: direction * element.clientWidth * 0.8, behavior: "smooth" });
    };
    return (
        <div className="row-wrap">
            <button type="button" className="row-arrow row-arrow-l" aria-label={t("common.scrollLeft")} onClick={() => scroll(-1)}>
                <ChevronLeft size={18} aria-hidden="true" />
            </button>
            <div className={`card-row card-row-${size}`} ref={row}>
                {loading && items.length === 0
                    ? placeholders(size === "lg" ? 3 : 6, size)
                    : items.map((item) => <AssetCard key={item.id} asset={item} size={size} via={via} />)}
            </div>
            <button type="button" className="row-arrow row-arrow-r" aria-label={t("common.scrollRight")} onClick={() => scroll(1)}>
                <ChevronRight size={18} aria-hidden="true" />
            </button>
        </div>
    );
}

export interface CardGridProps {
    items: readonly AssetSummary[];
    loading?: boolean;
    skeletons?: number;
    via?: string | undefined;
}

/** A grid of cards; while loading, placeholders follow the cards already shown. */
export function CardGrid({ items, loading, skeletons = 8, via }: CardGridProps) {
    return (
        <div className="card-grid">
            {items.map((item) => (
                <AssetCard key={item.id} asset={item} via={via} />
            ))}
            {loading && placeholders(skeletons, "md")}
        </div>
    );
}
