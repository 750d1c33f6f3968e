// The home feed: a greeting, the seasonal banner, the featured carousel, the
// category chips, three rows of cards and the popular tags.
import { ChevronLeft, ChevronRight, Hash, PawPrint, Plus } from "lucide-react";
import { type CSSProperties, useEffect, useRef, useState } from "react";
import type { AssetSummary, SeasonalSection } from "../api.ts";
import { errorText } from "../api.ts";
import { trackSafe } from "../bridge.ts";
import { hasSeasonalOverride } from "../catalog.ts";
import { useI18n } from "../i18n/index.ts";
import { useAsync } from "../store/async.ts";
import { useStore } from "../store/context.ts";
import { loadHome } from "../store/loaders.ts";
import { AddButton, AssetPreview, CardRow, Chip, EmptyState, FavoriteButton, OfflinePill, SectionHead, safeColor, useClockedAnimations, useClockedEntrance } from "../widgets/index.ts";
import { CATEGORY_PREFIX, greetingKey, seasonalLook, TAG_PREFIX } from "./logic.ts";

/** How long each featured item shows before the carousel moves on. */
const CAROUSEL_STEP_MS = 6500;
const SNOW_FLAKES = Array.from({ length: 18 }, (_, index) => index);

export function HomeView() {
    const { api, online, dataVersion, app, flags, navigate } = useStore();
    const { t, locale } = useI18n();
    const feed = useAsync(() => loadHome(api, online, locale), [api, online, locale, dataVersion]);

    useEffect(() => {
        trackSafe("discover_viewed", null, { section: "home" });
    }, []);

    const home = feed.data?.data ?? null;
    const offline = feed.data?.offline ?? false;
    if (!home && feed.error && !feed.loading) {
        return (
            <div className="view view-home">
                <EmptyState
                    emoji="🫠"
                    title={t("home.errorTitle")}
                    body={errorText(feed.error)}
                    action={<button type="button" className="btn btn-primary" onClick={feed.reload}>{t("common.retry")}</button>}
                />
            </div>
        );
    }

    const waiting = !home && feed.loading;
    const firstTime = !app || app.overlays.length === 0;
    const seasonal = home?.seasonal ?? null;
    const showSeasonal = seasonal !== null && seasonal.assets.length > 0
        && (flags["seasonal_events_enabled"] !== false || hasSeasonalOverride());
    // Offline, the built-in catalog has nothing in some categories; a chip
    // that leads to an empty list is left out there.
    const categories = (home?.categories ?? []).filter((category) => !offline || category.assetCount > 0);
    const tags = home?.popularTags ?? [];

    return (
        <div className="view view-home">
            <header className="hero-row">
                <div>
                    <p className="hero-kicker">{t(greetingKey(new Date().getHours()))}</p>
                    <h1 className="hero-title">{t(firstTime ? "home.titleFirst" : "home.title")}</h1>
                </div>
                <div className="hero-side">
                    <OfflinePill show={offline && online !== null} />
                    <button type="button" className="btn btn-soft hero-upload" onClick={() => navigate("create")}>
                        <Plus size={16} aria-hidden="true" />
                        {t("home.uploadOwn")}
                    </button>
                </div>
            </header>

            {showSeasonal && seasonal && <SeasonalBanner seasonal={seasonal} />}

            {waiting ? <div className="featured skeleton featured-skel" aria-hidden="true" /> : <FeaturedCarousel items={home?.featured ?? []} />}

            {categories.length > 0 && (
                <div className="chip-row" role="group" aria-label={t("nav.categories")}>
                    {categories.map((category) => (
                        <Chip key={category.slug} color={safeColor(category.color)} onClick={() => navigate(CATEGORY_PREFIX + category.slug)}>
                            <span aria-hidden="true">{category.emoji}</span> {category.name}
                        </Chip>
                    ))}
                </div>
            )}

            <section className="home-section">
                <SectionHead title={t("home.trending")} subtitle={t("home.trendingSub")} action={<SeeAll label={t("common.seeAll")} onClick={() => navigate("trending")} />} />
                <CardRow items={home?.trending ?? []} loading={feed.loading} via="home" />
            </section>
            <section className="home-section">
                <SectionHead title={t("home.fresh")} subtitle={t("home.freshSub")} action={<SeeAll label={t("common.seeAll")} onClick={() => navigate("new")} />} />
                <CardRow items={home?.newest ?? []} loading={feed.loading} via="home" />
            </section>
            <section className="home-section">
                <SectionHead title={t("home.mostUsed")} subtitle={t("home.mostUsedSub")} action={<SeeAll label={t("home.discoverMore")} onClick={() => navigate("discover")} />} />
                <CardRow items={home?.mostUsed ?? []} loading={feed.loading} via="home" />
            </section>

            {tags.length > 0 && (
                <section className="home-section">
                    <SectionHead title={t("home.popularTags")} />
                    <div className="chip-row chip-row-wrap">
                        {tags.map((tag) => (
                            <Chip key={tag.id} onClick={() => navigate(TAG_PREFIX + tag.slug)}>
                                <Hash size={14} aria-hidden="true" />
                                {tag.name}
                            </Chip>
                        ))}
                    </div>
                </section>
            )}
        </div>
    );
}

function SeeAll({ label, onClick }: { label: string; onClick: () => void }) {
    return (
        <button type="button" className="link" onClick={onClick}>
            {label}
        </button>
    );
}

export function FeaturedCarousel({ items }: { items: readonly AssetSummary[] }) {
    const { t } = useI18n();
    const { openDetail } = useStore();
    const [index, setIndex] = useState(0);
    const hovered = useRef(false);
    const count = items.length;
    // Each item's card rises in as it is shown, drawn on the preview clock.
    const rise = useClockedEntrance();

    // The timer keeps running under the pointer and only skips its steps, so
    // leaving the carousel does not restart the wait.
    useEffect(() => {
        if (count < 2)
            return;
        const timer = setInterval(() => {
            if (!hovered.current)
                setIndex((current) => (current + 1) % count);
        }, CAROUSEL_STEP_MS);
        return () => clearInterval(timer);
    }, [count]);

    if (count === 0)
        return null;
    const shown = index % count;
    const item = items[shown]!;
    const move = (step: number) => setIndex((shown + step + count) % count);

    return (
        <section
            className="featured-wrap"
            aria-roledescription="carousel"
            aria-label={t("home.featured")}
            onMouseEnter={() => {
                hovered.current = true;
            }}
            onMouseLeave={() => {
                hovered.current = false;
            }}
        >
            <div className="featured" key={item.id} ref={rise}>
                <div className="featured-text">
                    <span className="badge featured-badge">{t("home.featured")}</span>
                    <h2 className="featured-name">{item.name}</h2>
                    <p className="featured-sub">
                        {item.kind === "character"
                            ? (
                                <>
                                    <PawPrint size={14} aria-hidden="true" /> {t("detail.interactivePet")}
                                </>
                            )
                            : item.category?.name ?? t("home.overlay")}
                        {item.creator && <> · {t("home.by", { name: item.creator.username })}</>}
                    </p>
                    <div className="featured-actions">
                        <AddButton asset={item} size="lg" via="featured" />
                        <button type="button" className="btn btn-glass" onClick={() => openDetail(item)}>
                            {t("home.details")}
                        </button>
                        <FavoriteButton asset={item} className="heart-lg" />
                    </div>
                </div>
                <button type="button" className="featured-media" aria-label={t("card.openAria", { name: item.name })} onClick={() => openDetail(item)}>
                    <AssetPreview asset={item} />
                </button>
            </div>
            {count > 1 && (
                <div className="featured-nav">
                    <button type="button" className="icon-btn icon-btn-sm" aria-label={t("common.previous")} onClick={() => move(-1)}>
                        <ChevronLeft size={16} aria-hidden="true" />
                    </button>
                    <div className="dots">
                        {items.map((entry, position) => (
                            <button
                                key={entry.id}
                                type="button"
                                className={position === shown ? "dot is-on" : "dot"}
                                aria-label={t("home.show", { name: entry.name })}
                                aria-current={position === shown ? "true" : undefined}
                                onClick={() => setIndex(position)}
                            />
                        ))}
                    </div>
                    <button type="button" className="icon-btn icon-btn-sm" aria-label={t("common.next")} onClick={() => move(1)}>
                        <ChevronRight size={16} aria-hidden="true" />
                    </button>
                </div>
            )}
        </section>
    );
}

export function SeasonalBanner({ seasonal }: { seasonal: SeasonalSection }) {
    const { t } = useI18n();
    const { navigate } = useStore();
    const look = seasonalLook(seasonal.key);
    // The snow falls on the preview clock, and only while the banner is seen.
    const snow = useClockedAnimations();
    const text = (part: string) => t(`seasonal.${look}.${part}`, { title: seasonal.title });
    return (
        <section className={`seasonal seasonal-${look}`} aria-label={seasonal.title}>
            <div className="seasonal-head">
                <div className="seasonal-snow" aria-hidden="true" ref={snow}>
                    {SNOW_FLAKES.map((flake) => (
                        <i key={flake} className="seasonal-flake" style={{ "--i": flake } as CSSProperties} />
                    ))}
                </div>
                <div>
                    <p className="seasonal-kicker">{text("kicker")}</p>
                    <h2 className="seasonal-title">
                        <span aria-hidden="true">{seasonal.emoji}</span> {text("title")}
                    </h2>
                    <p className="seasonal-sub">{text("sub")}</p>
                </div>
                <button type="button" className="btn btn-glass" onClick={() => navigate(CATEGORY_PREFIX + "seasonal")}>
                    {t("common.seeAll")}
                </button>
            </div>
            <CardRow items={seasonal.assets} via="seasonal" />
        </section>
    );
}
